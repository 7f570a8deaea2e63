/*
 * zoq_fpga_ctl: command-line control of the FPGA simulator's model. Every
 * refusal is told in words: which argument is out of which range, and what
 * the simulated FPGA found (no free image buffer, no answer in time ...).
 */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "fpga_data.h"
#include "msc_protocol.h"
#include "zoq_fpga_client.h"
#include "zoq_pcie_drv_ioctl.h"

#define PAYLOAD_MAX	16384u
/* One hour, the longest wait accepted on the command line. */
#define WAIT_MS_MAX	3600000u
/* the tool's own verdicts, apart from errors the daemon answers */
#define BAD_ARGS	(-100000)
/* main() prints nothing more for this one and exits with 1, while BAD_ARGS brings the usage line
   and exit code 2. */
#define BAD_VALUE	(-100001)	/* already told */

/* One call of the tool: what an explanation of a failure needs. */
typedef struct Ctl {
	int c;			/* control connection */
	const char *path;	/* image file of the request, if any */
	uint32_t waitMs;	/* time-out of the request, if any */
} Ctl;

/* One row of commands[]. run gets only the arguments after the command's name and returns 0, one
   of the two verdicts above, or a -errno that explain() puts into words. */
typedef struct Command {
	const char *name;
	const char *args;	/* arguments with their ranges */
	int (*run)(Ctl *t, int argc, char **argv);
} Command;

/* A number 0..max (decimal, 0x hex or 0 octal), else a line saying so. */
static int num(const char *s, const char *what, uint32_t max, uint32_t *v)
{
	char *end;
	unsigned long n;

	errno = 0;
	n = strtoul(s, &end, 0);
	/* strtoul() accepts a minus sign and wraps the value, so '-' is refused separately. "0x10"
	   gives 16 and "010" gives 8, while "12ab" stops at the 'a' and is refused. */
	if (errno || *s == '\0' || *end != '\0' || *s == '-' || n > max) {
		fprintf(stderr, "zoq_fpga_ctl: %s must be a number 0..%u, not '%s'\n",
			what, max, s);
		return -1;
	}
	*v = (uint32_t)n;
	return 0;
}

/* The whole text is checked before the first byte is stored, so a refused text leaves out and *len
   alone. "0aff" gives the two bytes 0x0a and 0xff, "abc" is refused for its odd length, and an
   empty text gives zero bytes. */
static int hexBytes(const char *s, const char *what, uint8_t *out, size_t cap,
		    size_t *len)
{
	size_t n = strlen(s), i;

	for (i = 0; i < n; i++) {
		if (!strchr("0123456789abcdefABCDEF", s[i]))
			break;
	}
	if (i < n || n % 2 || n / 2 > cap) {
		fprintf(stderr, "zoq_fpga_ctl: %s must be pairs of hex digits, "
			"at most %zu bytes\n", what, cap);
		return -1;
	}
	for (i = 0; i < n / 2; i++) {
		unsigned int b;

		/* The width of 2 stops sscanf() after one pair; without it the digits that follow would be
		   read into the same number. */
		sscanf(s + 2 * i, "%2x", &b);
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

/* Count of a channel direction's buffers, as the driver set it up. */
static unsigned ringCount(int c, uint32_t ringReg)
{
	uint32_t v = 0;

	/* The count is the top byte of the register, so 0x08001000 gives 8. A failed read gives 0,
	   which serves because the number is only printed in a message. */
	return zfcRegRead(c, ringReg, &v) ? 0 : v >> 24;
}

/* [pattern | blobs | bmp FILE | raw FILE]: consumed arguments, or -1. */
static int source(Ctl *t, int argc, char **argv, ZfsImgSource *src,
		  uint32_t *flags)
{
	*src = ZFS_IMG_PATTERN;
	/* Stays null for generated images, which tells explain() that no file was involved. */
	t->path = NULL;
	if (argc < 1)
		return 0;
	if (!strcmp(argv[0], "pattern"))
		return 1;
	if (!strcmp(argv[0], "blobs")) {
		*flags |= ZFS_IMG_F_BLOBS;
		return 1;
	}
	if (!strcmp(argv[0], "bmp") || !strcmp(argv[0], "raw")) {
		if (argc < 2) {
			fprintf(stderr, "zoq_fpga_ctl: %s needs a FILE\n", argv[0]);
			return -1;
		}
		*src = argv[0][0] == 'b' ? ZFS_IMG_BMP : ZFS_IMG_RAW;
		t->path = argv[1];
		return 2;
	}
	/* A leading digit belongs to the argument after the source, so it is left to the caller and
	   the default pattern applies: "img-post 5" posts five patterns. Other text is taken for a
	   misspelt source. */
	if (argv[0][0] < '0' || argv[0][0] > '9') {
		fprintf(stderr, "zoq_fpga_ctl: image source is pattern, blobs, bmp FILE or "
			"raw FILE, not '%s'\n", argv[0]);
		return -1;
	}
	return 0;
}

/* Common part of img-post and img-force, which differ in the flags they start with. k is how many
   arguments the source used: for "bmp a.bmp 3 77" it is 2, then count is 3 and netTime 77. */
static int imgPostAs(Ctl *t, int argc, char **argv, uint32_t flags)
{
	uint32_t count = 1, netTime = 0, first;
	ZfsImgSource src;
	int k = source(t, argc, argv, &src, &flags), err;

	if (k < 0 || argc > k + 2 ||
	    (argc > k && num(argv[k], "COUNT", 1000000u, &count)) ||
	    (argc > k + 1 && num(argv[k + 1], "NETTIME", UINT32_MAX, &netTime)))
		return BAD_ARGS;
	/* The flag tells a NETTIME of 0 that was given from one left out. */
	if (argc > k + 1)
		flags |= ZFS_IMG_F_NETTIME;
	err = zfcImgPost(t->c, src, t->path, count, flags, netTime, &first);
	if (!err)
		printf("index %u\n", first);
	return err;
}

static int imgPost(Ctl *t, int argc, char **argv)
{
	return imgPostAs(t, argc, argv, 0);
}

static int imgForce(Ctl *t, int argc, char **argv)
{
	return imgPostAs(t, argc, argv, ZFS_IMG_F_FORCE);
}

static int imgStream(Ctl *t, int argc, char **argv)
{
	uint32_t hz, flags = 0;
	ZfsImgSource src;
	int k;

	/* The rate comes first, so source() sees the arguments from the second on and k does not count
	   the rate. */
	if (argc < 1 || num(argv[0], "RATE_HZ", 1000u, &hz))
		return BAD_ARGS;
	k = source(t, argc - 1, argv + 1, &src, &flags);
	if (k < 0 || argc > k + 1)
		return BAD_ARGS;
	/* The request takes a period in microseconds: 30 Hz becomes 33333. A rate of 0 is sent as
	   period 0, which also avoids the division by zero. */
	return zfcImgStream(t->c, src, t->path, hz ? 1000000u / hz : 0, flags);
}

static int imgResult(Ctl *t, int argc, char **argv)
{
	static uint8_t block[ZFS_PAYLOAD_MAX];
	ZfcImgResult r;
	size_t len = 0;
	FILE *f;
	int err;

	/* Stored in t rather than in a local variable so that explain() can name the time-out in its
	   message. */
	t->waitMs = 1000;
	if (argc > 2 || (argc > 0 && num(argv[0], "WAIT_MS", WAIT_MS_MAX, &t->waitMs)))
		return BAD_ARGS;
	err = zfcImgResult(t->c, t->waitMs, &r, block, sizeof(block), &len);
	if (err)
		return err;
	printf("index %u handshake 0x%08x length %u\n", r.index, r.handshake, r.length);
	if (argc > 1) {
		/* The block has been received by now, so a failure from here on concerns the output file,
		   and explain() is to name that. */
		t->path = argv[1];
		f = fopen(argv[1], "wb");
		if (!f || fwrite(block, 1, len, f) != len) {
			/* Read before fclose(), which may change errno. */
			err = -errno;
			if (f)
				fclose(f);
			/* Should a short write leave errno at 0, -EIO keeps it from passing as success. */
			return err ? err : -EIO;
		}
		/* Buffered data may be written only now, so a full disk can first show here. */
		if (fclose(f))
			return -errno;
	}
	return 0;
}

/* Fieldbus data types of a value in the results section. */
static const struct {
	const char *name;
	unsigned size;
	/* isReal is tested first; isSigned matters only for the integer types. */
	int isSigned, isReal;
} valueTypes[] = {
	{ "USINT", 1, 0, 0 }, { "SINT", 1, 1, 0 }, { "UINT", 2, 0, 0 },
	{ "INT", 2, 1, 0 }, { "UDINT", 4, 0, 0 }, { "DINT", 4, 1, 0 },
	{ "REAL", 4, 0, 1 },
};

/* NAME=OFFSET:TYPE: the value at OFFSET of the results section, printed
 * as NAME=VALUE; -1 when the argument is malformed or lies beyond. */
static int printValue(const char *arg, const uint8_t *sec, uint32_t secLen)
{
	const char *eq = strchr(arg, '='), *colon = eq ? strchr(eq, ':') : NULL;
	char offText[16];
	uint32_t off, raw = 0;
	size_t k, n;

	/* Refuses an empty name too. The offset may have up to 15 characters, which leaves room in
	   offText for the final zero. */
	if (!eq || !colon || eq == arg || (size_t)(colon - eq - 1) >= sizeof(offText)) {
		fprintf(stderr, "zoq_fpga_ctl: a value is NAME=OFFSET:TYPE, not '%s'\n", arg);
		return -1;
	}
	n = sizeof(valueTypes) / sizeof(valueTypes[0]);
	/* The names are compared exactly, in upper case; k reaches n when none fits. */
	for (k = 0; k < n && strcmp(colon + 1, valueTypes[k].name); k++)
		;
	if (k == n) {
		fprintf(stderr, "zoq_fpga_ctl: TYPE of '%s' is USINT, SINT, UINT, INT, "
			"UDINT, DINT or REAL\n", arg);
		return -1;
	}
	memcpy(offText, eq + 1, (size_t)(colon - eq - 1));
	offText[colon - eq - 1] = '\0';
	if (num(offText, "OFFSET", 0xFFFFFFu, &off))
		return -1;
	/* The value's last byte must lie inside as well: a DINT at offset 6 of an 8-byte section needs
	   6 + 4 = 10 bytes and is refused. A section length of 0 refuses every value, so a null sec is
	   not read. */
	if ((uint64_t)off + valueTypes[k].size > secLen) {
		fprintf(stderr, "zoq_fpga_ctl: %.*s at %u lies beyond the %u-byte results "
			"section\n", (int)(eq - arg), arg, off, secLen);
		return -1;
	}
	/* little-endian, as every value on the fieldbus */
	for (n = 0; n < valueTypes[k].size; n++)
		raw |= (uint32_t)sec[off + n] << (8 * n);
	printf("%.*s=", (int)(eq - arg), arg);
	if (valueTypes[k].isReal) {
		float f;

		/* Copies the bit pattern; a conversion from raw would turn it into the number's integer
		   value instead. */
		memcpy(&f, &raw, sizeof(f));
		printf("%g", f);
	} else if (valueTypes[k].isSigned) {
		uint32_t sign = 1u << (8 * valueTypes[k].size - 1);

		/* Extends the sign of a value of any size: for the INT 0xFFFE, sign is 0x8000, the
		   exclusive or gives 0x7FFE = 32766, and 32766 - 32768 = -2. */
		printf("%lld", (long long)(raw ^ sign) - (long long)sign);
	} else {
		printf("%u", raw);
	}
	return 0;
}

/* Prints the block's line and then, if values are asked for, one more line with them, separated by
   spaces. The first argument that fails ends that line and the command, with the values before it
   already printed. */
static int imgLast(Ctl *t, int argc, char **argv)
{
	static uint8_t block[ZFS_PAYLOAD_MAX];
	ZfcImgResult r;
	IdHeader *idh = (IdHeader *)block;
	const uint8_t *sec = NULL;
	uint32_t secLen = 0;
	size_t len = 0;
	int k, err;

	err = zfcImgLastResult(t->c, &r, block, sizeof(block), &len);
	if (err)
		return err;
	printf("index %u handshake 0x%08x length %u\n", r.index, r.handshake, r.length);
	if (argc == 0)
		return 0;
	/* A block shorter than its header is not searched. sec then stays null and the length 0, so
	   each value asked for is reported as lying beyond the section. */
	if (len >= sizeof(IdHeader))
		sec = DataId_find(idh, DATA_ID_RESULTS, &secLen);
	/* a directory entry may claim more than the block holds */
	if (!sec || sec < block || (size_t)(sec - block) > len ||
	    secLen > len - (size_t)(sec - block))
		secLen = 0;
	for (k = 0; k < argc; k++) {
		if (k)
			putchar(' ');
		if (printValue(argv[k], sec, secLen)) {
			putchar('\n');
			return BAD_VALUE;
		}
	}
	putchar('\n');
	return 0;
}

static int geometry(Ctl *t, int argc, char **argv)
{
	uint32_t w, h;

	if (argc != 2 || num(argv[0], "WIDTH", 65535u, &w) ||
	    num(argv[1], "HEIGHT", 65535u, &h))
		return BAD_ARGS;
	return zfcImgGeometry(t->c, w, h);
}

static int mscPost(Ctl *t, int argc, char **argv)
{
	static uint8_t payload[PAYLOAD_MAX];
	uint32_t pid, mid, fid, oid, slot, pll;
	/* The pll of -1 leaves the length to the real payload, and the len of 0, set by the
	   initializer, holds when no HEXPAYLOAD is given. */
	ZfcMscRequest req = { .pll = -1, .payload = payload };
	int err;

	/* a forged payload length, to try the broker's header checks */
	if (argc > 1 && !strcmp(argv[0], "--pll")) {
		if (num(argv[1], "PLL", 0xFFFFu, &pll))
			return BAD_ARGS;
		req.pll = (int32_t)pll;
		/* Drops the option, so the positions below are the same with and without it. */
		argc -= 2;
		argv += 2;
	}
	/* The payload is capped at IPS_MSC_PRO_PLL_MAX, which must not exceed PAYLOAD_MAX, the size of
	   the buffer it is decoded into. */
	if (argc < 4 || argc > 5 || num(argv[0], "PID", UINT32_MAX, &pid) ||
	    num(argv[1], "MID", IPS_MSC_MID_MAX, &mid) ||
	    num(argv[2], "FID", IPS_MSC_FID_MAX, &fid) ||
	    num(argv[3], "OID", IPS_MSC_OID_MAX, &oid) ||
	    (argc > 4 && hexBytes(argv[4], "HEXPAYLOAD", payload, IPS_MSC_PRO_PLL_MAX,
				  &req.len)))
		return BAD_ARGS;
	req.pid = pid;
	/* The narrowing loses nothing, since num() has held the three numbers to their field's
	   maximum. */
	req.mid = (uint8_t)mid;
	req.fid = (uint8_t)fid;
	req.oid = (uint8_t)oid;
	err = zfcMscPost(t->c, &req, &slot);
	if (!err)
		printf("slot %u\n", slot);
	return err;
}

static int mscAnswer(Ctl *t, int argc, char **argv)
{
	static uint8_t payload[PAYLOAD_MAX];
	uint32_t slot = ZFS_ANY;
	const char *name;
	ZfcMscAnswer a;
	size_t len = 0;
	int err;

	t->waitMs = 1000;
	/* The word "any" skips num() and leaves slot at ZFS_ANY, which makes it possible to give a
	   WAIT_MS without choosing a slot. */
	if (argc > 2 ||
	    (argc > 0 && strcmp(argv[0], "any") && num(argv[0], "SLOT", 255u, &slot)) ||
	    (argc > 1 && num(argv[1], "WAIT_MS", WAIT_MS_MAX, &t->waitMs)))
		return BAD_ARGS;
	err = zfcMscAnswer(t->c, slot, t->waitMs, &a, payload, sizeof(payload), &len);
	if (err)
		return err;
	/* The result may be null for a code without a name, hence the substitute text below. */
	name = ipsMscCecName(a.cec);
	printf("slot %u pid %u sta 0x%02x cec %u (%s) pll %u desc 0x%08x\n", a.slot, a.pid,
	       a.sta, a.cec, name ? name : "unknown code", a.pll, a.descWord);
	printHex(payload, len);
	return 0;
}

static int appExit(Ctl *t, int argc, char **argv)
{
	(void)argv;
	return argc ? BAD_ARGS : zfcAppExit(t->c);
}

static int raise_(Ctl *t, int argc, char **argv)
{
	uint32_t v;

	if (argc != 1 || num(argv[0], "VECTOR", ZPD_MSI_COUNT - 1, &v))
		return BAD_ARGS;
	return zfcRaise(t->c, v);
}

static int regOffset(const char *s, uint32_t *off)
{
	/* The last 32-bit register starts 4 bytes before the end of the register space. */
	if (num(s, "OFFSET", ZPD_BAR0_LEN - 4, off))
		return -1;
	if (*off % 4) {
		fprintf(stderr, "zoq_fpga_ctl: OFFSET must be a multiple of 4, not '%s'\n", s);
		return -1;
	}
	return 0;
}

static int regRead(Ctl *t, int argc, char **argv)
{
	uint32_t off, v;
	int err;

	if (argc != 1 || regOffset(argv[0], &off))
		return BAD_ARGS;
	err = zfcRegRead(t->c, off, &v);
	if (!err)
		printf("0x%08x\n", v);
	return err;
}

static int regWrite(Ctl *t, int argc, char **argv)
{
	/* Without a MASK all bits are replaced. With one, a register of 0xF0 written with value 0x0F
	   and mask 0x03 is asked to become 0xF3. */
	uint32_t off, v, m = UINT32_MAX;
	int err;

	if (argc < 2 || argc > 3 || regOffset(argv[0], &off) ||
	    num(argv[1], "VALUE", UINT32_MAX, &v) ||
	    (argc > 2 && num(argv[2], "MASK", UINT32_MAX, &m)))
		return BAD_ARGS;
	/* v goes in as the value to write and comes back as the register's new content, which is what
	   gets printed. */
	err = zfcRegWrite(t->c, off, v, m, &v);
	if (!err)
		printf("0x%08x\n", v);
	return err;
}

static int status(Ctl *t, int argc, char **argv)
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

	(void)argv;
	if (argc)
		return BAD_ARGS;
	for (i = 0; i < sizeof(regs) / sizeof(regs[0]); i++) {
		/* Each register is a request of its own, so the list is no snapshot: values may change
		   between two lines. */
		err = zfcRegRead(t->c, regs[i].off, &v);
		if (err)
			return err;
		/* Kept for the last line, which splits this register into its named bits without reading
		   it again. */
		if (regs[i].off == ZPD_REG_CPU_CTRL)
			cpu = v;
		printf("%-15s 0x%08x\n", regs[i].name, v);
	}
	printf("driverReady %d fatalError %d logPending %d appReady %d "
	       "visReady %d dbReady %d\n",
	       !!(cpu & ZPD_CPU_CTRL_DRIVER_READY), !!(cpu & ZPD_CPU_CTRL_FATAL_ERROR),
	       !!(cpu & ZPD_CPU_CTRL_LOG_PENDING), !!(cpu & ZPD_CPU_CTRL_APP_READY),
	       !!(cpu & ZPD_CPU_CTRL_VIS_READY), !!(cpu & ZPD_CPU_CTRL_DB_READY));
	return 0;
}

static int fpgaReady(Ctl *t, int argc, char **argv)
{
	uint32_t v;

	if (argc != 1 || num(argv[0], "the ready bit", 1, &v))
		return BAD_ARGS;
	return zfcFpgaReady(t->c, v != 0);
}

static int netLink(Ctl *t, int argc, char **argv)
{
	uint32_t v;

	if (argc != 1 || num(argv[0], "the link state", 1, &v))
		return BAD_ARGS;
	return zfcNetLink(t->c, v != 0);
}

/* toCpu chooses the direction: nonzero sends the frame from the FPGA to zoq0, 0 transmits it as
   the host's network stack would. */
static int netFrameOut(Ctl *t, int argc, char **argv, int toCpu)
{
	static uint8_t frame[ZFS_PAYLOAD_MAX];
	size_t len = 0;

	if (argc != 1 || hexBytes(argv[0], "HEX", frame, sizeof(frame), &len))
		return BAD_ARGS;
	return toCpu ? zfcNetSend(t->c, frame, len) : zfcNetXmit(t->c, frame, len);
}

static int netSend(Ctl *t, int argc, char **argv)
{
	return netFrameOut(t, argc, argv, 1);
}

static int netXmit(Ctl *t, int argc, char **argv)
{
	return netFrameOut(t, argc, argv, 0);
}

static int netFrameIn(Ctl *t, int argc, char **argv, int fromCpu)
{
	static uint8_t frame[ZFS_PAYLOAD_MAX];
	size_t len = 0;
	int err;

	t->waitMs = 1000;
	/* Only the receive from the CPU can wait, so net-stack-rx takes no argument at all and the
	   time-out set above is not used for it. */
	if (!fromCpu && argc)
		return BAD_ARGS;
	if (argc > 1 || (argc > 0 && num(argv[0], "WAIT_MS", WAIT_MS_MAX, &t->waitMs)))
		return BAD_ARGS;
	err = fromCpu ? zfcNetRecv(t->c, t->waitMs, frame, sizeof(frame), &len)
		      : zfcNetStackRx(t->c, frame, sizeof(frame), &len);
	if (!err)
		printHex(frame, len);
	return err;
}

static int netRecv(Ctl *t, int argc, char **argv)
{
	return netFrameIn(t, argc, argv, 1);
}

static int netStackRx(Ctl *t, int argc, char **argv)
{
	return netFrameIn(t, argc, argv, 0);
}

static int stats(Ctl *t, int argc, char **argv)
{
	ZfcStats st;
	int err;

	(void)argv;
	if (argc)
		return BAD_ARGS;
	/* zfcStats() also fills three figures on what the daemon waits in; the line below leaves them
	   out. */
	err = zfcStats(t->c, &st);
	if (!err)
		printf("images %u refused %u results %u answers %u app-exit re-raised %u "
		       "held %u\n", st.imgPosted, st.imgRefused, st.results, st.mscAnswers,
		       st.appExitReraised, st.imgHeld);
	return err;
}

#define SOURCE_ARGS "[pattern | blobs | bmp FILE | raw FILE]"

/* usage() prints the rows in this order. explain() compares against some of these names, so
   renaming a command means changing it there too. */
static const Command commands[] = {
	{ "img-post", SOURCE_ARGS " [COUNT 0..1000000 [NETTIME]]", imgPost },
	{ "img-force", "as img-post, also while visReady is clear", imgForce },
	{ "img-stream", "RATE_HZ 0..1000 " SOURCE_ARGS "   (0 stops)", imgStream },
	{ "img-result", "[WAIT_MS [OUTFILE]]", imgResult },
	{ "img-last", "[NAME=OFFSET:TYPE ...]   (TYPE USINT SINT UINT INT UDINT DINT REAL)",
	  imgLast },
	{ "geometry", "WIDTH HEIGHT   (the image must fit an image buffer)", geometry },
	{ "msc-post", "[--pll 0..65535] PID MID 0..31 FID 0..15 OID 0..127 [HEXPAYLOAD]",
	  mscPost },
	{ "msc-answer", "[SLOT | any [WAIT_MS]]", mscAnswer },
	{ "app-exit", "", appExit },
	{ "raise", "VECTOR 0..7", raise_ },
	{ "reg-read", "OFFSET   (0..0xffc, a multiple of 4)", regRead },
	{ "reg-write", "OFFSET VALUE [MASK]", regWrite },
	{ "status", "", status },
	{ "fpga-ready", "0|1", fpgaReady },
	{ "net-link", "0|1", netLink },
	{ "net-send", "HEX", netSend },
	{ "net-recv", "[WAIT_MS]", netRecv },
	{ "net-xmit", "HEX", netXmit },
	{ "net-stack-rx", "", netStackRx },
	{ "stats", "", stats },
};

static const Command *findCommand(const char *name)
{
	size_t i;

	for (i = 0; i < sizeof(commands) / sizeof(commands[0]); i++)
		if (!strcmp(commands[i].name, name))
			return &commands[i];
	return NULL;
}

static void usage(FILE *f)
{
	size_t i;

	fputs("usage: zoq_fpga_ctl [-s SOCKET] COMMAND [ARGS]\n", f);
	for (i = 0; i < sizeof(commands) / sizeof(commands[0]); i++) {
		if (commands[i].args[0])
			fprintf(f, "  %-13s %s\n", commands[i].name, commands[i].args);
		else
			fprintf(f, "  %s\n", commands[i].name);
	}
}

/* What a refusal of the simulated FPGA means for the command. */
static void explain(Ctl *t, const char *cmd, int err)
{
	/* A case sets what to a fixed text or formats one into line. If it sets neither, the general
	   wording at the end applies. */
	const char *what = NULL;
	char line[256];

	line[0] = '\0';
	switch (-err) {
	case EAGAIN:
		if (!strncmp(cmd, "img-", 4))
			what = "the camera does not take images now (visReady is clear; "
			       "img-force posts anyway)";
		break;
	case EBUSY:
		/* ringCount() makes a new request on the same connection, so main() must not close it
		   before explain() has returned. */
		if (!strncmp(cmd, "img-", 4))
			snprintf(line, sizeof(line), "all %u image buffers are held by the camera",
				 ringCount(t->c, ZPD_REG_IMG_F2C_RING));
		else if (!strcmp(cmd, "msc-post"))
			snprintf(line, sizeof(line),
				 "all %u MSC request buffers wait for their answers",
				 ringCount(t->c, ZPD_REG_MSC_F2C_RING));
		break;
	case ETIMEDOUT:
		/* Of the commands in the table, "img-p" fits only img-post. */
		if (!strncmp(cmd, "img-p", 5) || !strcmp(cmd, "img-force"))
			what = "the camera did not take the last image within 1 s";
		else if (!strcmp(cmd, "img-result"))
			snprintf(line, sizeof(line), "no result block within %u ms", t->waitMs);
		else if (!strcmp(cmd, "msc-answer"))
			snprintf(line, sizeof(line), "no answer within %u ms", t->waitMs);
		else if (!strcmp(cmd, "net-recv"))
			snprintf(line, sizeof(line), "no frame from the camera within %u ms",
				 t->waitMs);
		break;
	case EINVAL:
		/* With a file in the request the file is blamed; t->path is null for geometry and for
		   generated images. */
		if (t->path)
			snprintf(line, sizeof(line), "the simulator refused image %s "
				 "(its output says why)", t->path);
		else if (!strcmp(cmd, "geometry"))
			what = "an image of that size does not fit an image buffer";
		break;
	case EMSGSIZE:
		what = "longer than a buffer of the channel holds";
		break;
	case ENOENT:
		if (!strcmp(cmd, "img-last"))
			what = "no result block has come back yet";
		break;
	case ENODEV:
		what = "the driver has not set up that channel (or zoq0) yet";
		break;
	case ESHUTDOWN:
		what = "the simulator is stopping";
		break;
	default:
		break;
	}
	/* For errors without a text of their own the file is named, such as an OUTFILE of img-result
	   that cannot be opened. */
	if (!what && !line[0] && t->path)
		snprintf(line, sizeof(line), "%s: %s", t->path, strerror(-err));
	if (!what)
		what = line[0] ? line : strerror(-err);
	fprintf(stderr, "zoq_fpga_ctl: %s: %s\n", cmd, what);
}

/* Exit codes: 0 for success, 1 when the simulator cannot be reached or the command fails, 2 when
   the command line is wrong. */
int main(int argc, char **argv)
{
	const char *sock = NULL;
	const Command *cmd;
	Ctl t = { .c = -1 };
	int err, k = 1;

	/* A "-s" with nothing after it is not taken as the option and ends below as an unknown
	   command. */
	if (argc > 2 && !strcmp(argv[1], "-s")) {
		sock = argv[2];
		k = 3;
	}
	/* Help that was asked for goes to stdout with exit code 0; a missing command gets the same
	   text on stderr and 2. */
	if (k >= argc || !strcmp(argv[k], "-h") || !strcmp(argv[k], "--help")) {
		usage(k >= argc ? stderr : stdout);
		return k >= argc ? 2 : 0;
	}
	/* Looked up before connecting, so a misspelt command is reported even with no simulator
	   running. The arguments are checked only by run(), after the connection is made. */
	cmd = findCommand(argv[k]);
	if (!cmd) {
		fprintf(stderr, "zoq_fpga_ctl: %s: unknown command\n", argv[k]);
		usage(stderr);
		return 2;
	}
	t.c = zfcConnect(sock);
	if (t.c < 0) {
		fprintf(stderr, "zoq_fpga_ctl: no simulator at %s: %s\n",
			sock ? sock : zfsSocketPath(), strerror(-t.c));
		return 1;
	}
	/* For "-s S raise 3" argc is 5 and k is 3, so the handler gets one argument, argv[4]. */
	err = cmd->run(&t, argc - k - 1, argv + k + 1);
	if (err == BAD_ARGS) {
		zfcClose(t.c);
		fprintf(stderr, "zoq_fpga_ctl: %s: invalid arguments; usage: %s %s\n",
			cmd->name, cmd->name, cmd->args);
		return 2;
	}
	if (err && err != BAD_VALUE)
		explain(&t, cmd->name, err);
	zfcClose(t.c);
	return err ? 1 : 0;
}
