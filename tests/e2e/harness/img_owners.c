/*
 * e2e_img_owners: prints how many IMG F2C buffers the camera holds, as the
 * FPGA sees them (owner bit of each descriptor set), on one line:
 * "held N of M indexes I J ..." with the indexes. Runs under the preload library
 * like any module program; exit status 1 when the device cannot be read.
 */
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "zoq_pcie_drv_ioctl.h"

int main(void)
{
	ZpdIoctlArg arg;
	ZpdComChanInfo info;
	const uint32_t *desc;
	size_t len;
	long page = sysconf(_SC_PAGESIZE);
	uint32_t i, held = 0;
	int fd = open(ZPD_DEVICE_PATH, O_RDWR);

	if (fd < 0) {
		perror(ZPD_DEVICE_PATH);
		return 1;
	}
	memset(&arg, 0, sizeof(arg));
	arg.w[0] = ZPD_CHAN_IMG;
	if (ioctl(fd, ZPD_IOCTL_CMD_GET_COM_CHAN_INFO, &arg) != 0) {
		perror("GET_COM_CHAN_INFO");
		return 1;
	}
	memcpy(&info, arg.w, sizeof(info));
	len = ((size_t)info.dir[ZPD_DIR_F2C].num * 8 + (size_t)page - 1) & ~((size_t)page - 1);
	desc = mmap(NULL, len, PROT_READ, MAP_SHARED, fd,
		    (off_t)info.dir[ZPD_DIR_F2C].descTabHnd * page);
	if (desc == MAP_FAILED) {
		perror("mmap descriptor table");
		return 1;
	}
	for (i = 0; i < info.dir[ZPD_DIR_F2C].num; i++)
		held += __atomic_load_n(&desc[2 * i + 1], __ATOMIC_ACQUIRE) & ZPD_DESC_OWNER;
	printf("held %u of %u indexes", held, info.dir[ZPD_DIR_F2C].num);
	for (i = 0; i < info.dir[ZPD_DIR_F2C].num; i++)
		if (__atomic_load_n(&desc[2 * i + 1], __ATOMIC_ACQUIRE) & ZPD_DESC_OWNER)
			printf(" %u", i);
	printf("\n");
	munmap((void *)desc, len);
	close(fd);
	return 0;
}
