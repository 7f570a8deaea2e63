// SPDX-License-Identifier: GPL-2.0
/*
 * zoq_pcie_drv: the unrecoverable-error path and kernel-log hex dumps.
 */
#include <linux/delay.h>
#include <linux/kernel.h>
#include <linux/printk.h>

#include "zoq_pcie_drv.h"
#include "zpd_regs.h"

// Reports serious trouble in the kernel log. setUnrecoverableError prints a banner, flags the
// FPGA, counts down and panics, while dumpStream only frames the rows of printHexDump with a title
// and dashes.
#define ZPD_LINE50 "**************************************************"
#define ZPD_DASHES76 \
	"----------------------------------------------------------------------------"
#define ZPD_REBOOT_COUNT	10
#define ZPD_REBOOT_STEP_MS	500

/*
 * Flags the FPGA and stops the kernel. Entered from the receive poll, where
 * sleeping is not allowed: the countdown busy-waits.
 */
void setUnrecoverableError(int line, const char *text)
{
	struct ZpdModuleData *md = pPciDrv;
	int i;

	printk(KERN_ALERT "\a\n");
	printk(KERN_ALERT ZPD_LINE50 "\n");
	printk(KERN_ALERT "     Z&Q PCIe Driver Fatal Error:\n");
	printk(KERN_ALERT "     %s(line:%d)\n", text, line);
	printk(KERN_ALERT ZPD_LINE50 "\n");
	printk(KERN_ALERT "\a\n");

	// The control register lies in BAR 0, so it is touched only while that is mapped.
	if (md->bar0Mapped)
		zpdRegUpdate(md->cpuCtrlReg, ZPD_CPU_CTRL_DRIVER_READY,
			     ZPD_CPU_CTRL_FATAL_ERROR);

	// Ten steps of 500 ms delay the panic by about 5 seconds.
	for (i = ZPD_REBOOT_COUNT; i > 0; i--) {
		mdelay(ZPD_REBOOT_STEP_MS);
		printk(KERN_ALERT "\a reboot(%d) ... \n", i);
	}
	panic("%s", text);
}

void printHexDump(const void *addr, u32 len)
{
	const u8 *p = addr;
	// A 16-byte row with ASCII needs 16*3 + 2 + 16 + 1 = 67 bytes, so nothing is cut off.
	char line[131];
	u32 ofs;

	for (ofs = 0; ofs < len; ofs += 16) {
		// The last row may be short: 20 bytes print as 16 at offset 0 and 4 at 00000010.
		hex_dump_to_buffer(p + ofs, min_t(u32, 16, len - ofs), 16, 1,
				   line, sizeof(line), true);
		printk("%s%s%.8x: %s\n", KERN_ALERT, "", ofs, line);
	}
}

void dumpStream(const char *name, const void *addr, u32 len)
{
	if (name)
		printk(KERN_ALERT "%s: dataLen:%d Byte\n", name, len);
	printk(KERN_ALERT ZPD_DASHES76 "\n");
	printHexDump(addr, len);
	printk(KERN_ALERT ZPD_DASHES76 "\n");
}
