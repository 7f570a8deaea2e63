/*
 * zoq_fpga_ctl: command-line control of the FPGA simulator's model.
 */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "zoq_fpga_client.h"
#include "zoq_pcie_drv_ioctl.h"

#define PAYLOAD_MAX	16384u
/* the tool's own verdicts, apart from errors the daemon answers */
#define BAD_ARGS	(-100000)
#define UNKNOWN_CMD	(-100001)

static const char usageText[] =
	"usage: zoq_fpga_ctl [-s SOCKET] COMMAND [ARGS]\n"
	"  img-post [pattern | bmp FILE | raw FILE] [COUNT [NETTIME]]\n"
	"  img-force ...       as img-post, also while visReady is clear\n"
	"  img-stream RATE_HZ [pattern | bmp FILE | raw FILE]   (0 stops)\n"
	"  img-result [WAIT_MS] [OUTFILE]\n"
	"  geometry WIDTH HEIGHT\n"
	"  msc-post PID MID FID OID [HEXPAYLOAD]\n"
	"  msc-answer [SLOT|any] [WAIT_MS]\n"
	"  app-exit | raise VECTOR\n"
	"  reg-read OFFSET | reg-write OFFSET VALUE [MASK]\n"
	"  status\n"
	"  fpga-ready 0|1\n"
	"  net-link 0|1 | net-send HEX | net-recv [WAIT_MS]\n"
	"  net-xmit HEX | net-stack-rx\n"
	"  stats\n";

static int num(const char *s, uint32_t *v)
{
	char *end;
	unsigned long n;

	errno = 0;
	n = strtoul(s, &end, 0);
	if (errno || *s == '\0' || *end != '\0' || n > UINT32_MAX || *s == '-') {
		fprintf(stderr, "zoq_fpga_ctl: bad number '%s'\n", s);
		return -1;
	}
	*v = (uint32_t)n;
	return 0;
}

static int hexBytes(const char *s, uint8_t *out, size_t cap, size_t *len)
{
	size_t n = strlen(s), i;

	if (n % 2 || n / 2 > cap) {
		fprintf(stderr, "zoq_fpga_ctl: bad hex payload\n");
		return -1;
	}
	for (i = 0; i < n / 2; i++) {
		unsigned int b;

		if (sscanf(s + 2 * i, "%2x", &b) != 1) {
			fprintf(stderr, "zoq_fpga_ctl: bad hex payload\n");
			return -1;
		}
		out[i] = (uint8_t)b;
	}
	*len = n / 2;
	return 0;
}

static void printHex(const uint8_t *p, size_t n)
{
	size_t i;

	for (i = 0; i < n; i++)
		printf("%02x", p[i]);
	printf("\n");
}

/* [pattern | bmp FILE | raw FILE]: consumed arguments, or -1. */
static int source(int argc, char **argv, ZfsImgSource *src, const char **path)
{
	*src = ZFS_IMG_PATTERN;
	*path = NULL;
	if (argc < 1)
		return 0;
	if (!strcmp(argv[0], "pattern"))
		return 1;
	if ((!strcmp(argv[0], "bmp") || !strcmp(argv[0], "raw")) && argc >= 2) {
		*src = argv[0][0] == 'b' ? ZFS_IMG_BMP : ZFS_IMG_RAW;
		*path = argv[1];
		return 2;
	}
	return argc > 0 && (argv[0][0] < '0' || argv[0][0] > '9') ? -1 : 0;
}

static int imgPost(int c, int argc, char **argv, uint32_t flags)
{
	uint32_t count = 1, netTime = 0, first;
	ZfsImgSource src;
	const char *path;
	int k = source(argc, argv, &src, &path), err;

	if (k < 0 || (argc > k && num(argv[k], &count)) ||
	    (argc > k + 1 && num(argv[k + 1], &netTime)))
		return BAD_ARGS;
	if (argc > k + 1)
		flags |= ZFS_IMG_F_NETTIME;
	err = zfcImgPost(c, src, path, count, flags, netTime, &first);
	if (!err)
		printf("index %u\n", first);
	return err;
}

static int imgStream(int c, int argc, char **argv)
{
	uint32_t hz;
	ZfsImgSource src;
	const char *path;

	if (argc < 1 || num(argv[0], &hz) ||
	    source(argc - 1, argv + 1, &src, &path) < 0)
		return BAD_ARGS;
	return zfcImgStream(c, src, path, hz ? 1000000u / hz : 0, 0);
}

static int imgResult(int c, int argc, char **argv)
{
	static uint8_t block[ZFS_PAYLOAD_MAX];
	uint32_t wait = 1000;
	ZfcImgResult r;
	size_t len = 0;
	FILE *f;
	int err;

	if (argc > 0 && num(argv[0], &wait))
		return BAD_ARGS;
	err = zfcImgResult(c, wait, &r, block, sizeof(block), &len);
	if (err)
		return err;
	printf("index %u handshake 0x%08x length %u\n", r.index, r.handshake,
	       r.length);
	if (argc > 1) {
		f = fopen(argv[1], "wb");
		if (!f || fwrite(block, 1, len, f) != len) {
			err = -errno;
			if (f)
				fclose(f);
			return err ? err : -EIO;
		}
		if (fclose(f))
			return -errno;
	}
	return 0;
}

static int mscPost(int c, int argc, char **argv)
{
	static uint8_t payload[PAYLOAD_MAX];
	uint32_t pid, mid, fid, oid, slot;
	ZfcMscRequest req = { .pll = -1, .payload = payload };
	int err;

	if (argc < 4 || num(argv[0], &pid) || num(argv[1], &mid) ||
	    num(argv[2], &fid) || num(argv[3], &oid) ||
	    (argc > 4 && hexBytes(argv[4], payload, sizeof(payload), &req.len)))
		return BAD_ARGS;
	if (mid > 31 || fid > 15 || oid > 127)
		return BAD_ARGS;
	req.pid = pid;
	req.mid = (uint8_t)mid;
	req.fid = (uint8_t)fid;
	req.oid = (uint8_t)oid;
	err = zfcMscPost(c, &req, &slot);
	if (!err)
		printf("slot %u\n", slot);
	return err;
}

static int mscAnswer(int c, int argc, char **argv)
{
	static uint8_t payload[PAYLOAD_MAX];
	uint32_t slot = ZFS_ANY, wait = 1000;
	ZfcMscAnswer a;
	size_t len = 0;
	int err;

	if (argc > 0 && strcmp(argv[0], "any") && num(argv[0], &slot))
		return BAD_ARGS;
	if (argc > 1 && num(argv[1], &wait))
		return BAD_ARGS;
	err = zfcMscAnswer(c, slot, wait, &a, payload, sizeof(payload), &len);
	if (err)
		return err;
	printf("slot %u pid %u sta 0x%02x cec %u pll %u desc 0x%08x\n", a.slot,
	       a.pid, a.sta, a.cec, a.pll, a.descWord);
	printHex(payload, len);
	return 0;
}

static int status(int c)
{
	static const struct {
		const char *name;
		uint32_t off;
	} regs[] = {
		{ "fpga status", ZPD_REG_FPGA_STATUS },
		{ "cpu control", ZPD_REG_CPU_CTRL },
		{ "ewm error", ZPD_REG_EWM_ERROR },
		{ "ewm error hi", ZPD_REG_EWM_ERROR + 4 },
		{ "ewm warning", ZPD_REG_EWM_WARNING },
		{ "ewm warning hi", ZPD_REG_EWM_WARNING + 4 },
		{ "ewm message", ZPD_REG_EWM_MESSAGE },
		{ "ewm message hi", ZPD_REG_EWM_MESSAGE + 4 },
		{ "img f2c hsh", ZPD_REG_IMG_F2C_HSH },
		{ "img c2f hsh", ZPD_REG_IMG_C2F_HSH },
		{ "msc f2c hsh", ZPD_REG_MSC_F2C_HSH },
		{ "msc c2f hsh", ZPD_REG_MSC_C2F_HSH },
	};
	uint32_t v, cpu = 0;
	size_t i;
	int err;

	for (i = 0; i < sizeof(regs) / sizeof(regs[0]); i++) {
		err = zfcRegRead(c, regs[i].off, &v);
		if (err)
			return err;
		if (regs[i].off == ZPD_REG_CPU_CTRL)
			cpu = v;
		printf("%-15s 0x%08x\n", regs[i].name, v);
	}
	printf("driverReady %d fatalError %d logPending %d appReady %d "
	       "visReady %d dbReady %d\n",
	       !!(cpu & ZPD_CPU_CTRL_DRIVER_READY),
	       !!(cpu & ZPD_CPU_CTRL_FATAL_ERROR),
	       !!(cpu & ZPD_CPU_CTRL_LOG_PENDING),
	       !!(cpu & ZPD_CPU_CTRL_APP_READY),
	       !!(cpu & ZPD_CPU_CTRL_VIS_READY),
	       !!(cpu & ZPD_CPU_CTRL_DB_READY));
	return 0;
}

static int net(int c, const char *cmd, int argc, char **argv)
{
	static uint8_t frame[ZFS_PAYLOAD_MAX];
	uint32_t v = 1000;
	size_t len = 0;
	int err;

	if (!strcmp(cmd, "net-link"))
		return argc == 1 && !num(argv[0], &v) ? zfcNetLink(c, v != 0)
						      : BAD_ARGS;
	if (!strcmp(cmd, "net-send") || !strcmp(cmd, "net-xmit")) {
		if (argc != 1 || hexBytes(argv[0], frame, sizeof(frame), &len))
			return BAD_ARGS;
		return cmd[4] == 's' ? zfcNetSend(c, frame, len)
				     : zfcNetXmit(c, frame, len);
	}
	if (!strcmp(cmd, "net-recv")) {
		if (argc > 0 && num(argv[0], &v))
			return BAD_ARGS;
		err = zfcNetRecv(c, v, frame, sizeof(frame), &len);
	} else {
		err = zfcNetStackRx(c, frame, sizeof(frame), &len);
	}
	if (!err)
		printHex(frame, len);
	return err;
}

static int run(int c, const char *cmd, int argc, char **argv)
{
	uint32_t a, b, m = UINT32_MAX;
	ZfcStats st;
	int err;

	if (!strcmp(cmd, "img-post"))
		return imgPost(c, argc, argv, 0);
	if (!strcmp(cmd, "img-force"))
		return imgPost(c, argc, argv, ZFS_IMG_F_FORCE);
	if (!strcmp(cmd, "img-stream"))
		return imgStream(c, argc, argv);
	if (!strcmp(cmd, "img-result"))
		return imgResult(c, argc, argv);
	if (!strcmp(cmd, "geometry"))
		return argc == 2 && !num(argv[0], &a) && !num(argv[1], &b) ?
			zfcImgGeometry(c, a, b) : BAD_ARGS;
	if (!strcmp(cmd, "msc-post"))
		return mscPost(c, argc, argv);
	if (!strcmp(cmd, "msc-answer"))
		return mscAnswer(c, argc, argv);
	if (!strcmp(cmd, "app-exit"))
		return zfcAppExit(c);
	if (!strcmp(cmd, "raise"))
		return argc == 1 && !num(argv[0], &a) ? zfcRaise(c, a) : BAD_ARGS;
	if (!strcmp(cmd, "reg-read")) {
		if (argc != 1 || num(argv[0], &a))
			return BAD_ARGS;
		err = zfcRegRead(c, a, &b);
		if (!err)
			printf("0x%08x\n", b);
		return err;
	}
	if (!strcmp(cmd, "reg-write")) {
		if (argc < 2 || num(argv[0], &a) || num(argv[1], &b) ||
		    (argc > 2 && num(argv[2], &m)))
			return BAD_ARGS;
		err = zfcRegWrite(c, a, b, m, &b);
		if (!err)
			printf("0x%08x\n", b);
		return err;
	}
	if (!strcmp(cmd, "status"))
		return status(c);
	if (!strcmp(cmd, "fpga-ready"))
		return argc == 1 && !num(argv[0], &a) ? zfcFpgaReady(c, a != 0)
						      : BAD_ARGS;
	if (!strncmp(cmd, "net-", 4))
		return net(c, cmd, argc, argv);
	if (!strcmp(cmd, "stats")) {
		err = zfcStats(c, &st);
		if (!err)
			printf("images %u refused %u results %u answers %u "
			       "app-exit re-raised %u\n", st.imgPosted,
			       st.imgRefused, st.results, st.mscAnswers,
			       st.appExitReraised);
		return err;
	}
	return UNKNOWN_CMD;
}

int main(int argc, char **argv)
{
	const char *sock = NULL;
	int c, err, k = 1;

	if (argc > 2 && !strcmp(argv[1], "-s")) {
		sock = argv[2];
		k = 3;
	}
	if (k >= argc || !strcmp(argv[k], "-h") || !strcmp(argv[k], "--help")) {
		fputs(usageText, k >= argc ? stderr : stdout);
		return k >= argc ? 2 : 0;
	}
	c = zfcConnect(sock);
	if (c < 0) {
		fprintf(stderr, "zoq_fpga_ctl: no simulator at %s: %s\n",
			sock ? sock : zfsSocketPath(), strerror(-c));
		return 1;
	}
	err = run(c, argv[k], argc - k - 1, argv + k + 1);
	zfcClose(c);
	if (err == BAD_ARGS || err == UNKNOWN_CMD) {
		fprintf(stderr, "zoq_fpga_ctl: %s: %s\n", argv[k],
			err == UNKNOWN_CMD ? "unknown command" : "invalid arguments");
		if (err == UNKNOWN_CMD)
			fputs(usageText, stderr);
		return 2;
	}
	if (err) {
		fprintf(stderr, "zoq_fpga_ctl: %s: %s\n", argv[k], strerror(-err));
		return 1;
	}
	return 0;
}
