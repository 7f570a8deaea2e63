/*
 * Received bytes of any shape through the message checks and index
 * functions, and argument vectors through the command-line parse.
 */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "ips_lib_testing.h"

/* Feeds each input to the message checks, the index functions and the command-line parse, and
   aborts when an accepted result lies outside its bounds. The library is set up once, with 8 image
   and 16 message buffers per direction, the limits the index results are compared with. */
static int setUp(void)
{
	IpsModuleCfg cfg = {"FUZZ", 2};
	IpsLibTestSetup s;

	ipsLibConfigure(0, cfg);
	memset(&s, 0, sizeof(s));
	s.img[0].num = 8;
	s.msc[0].num = s.msc[1].num = 16;
	s.msc[0].size = s.msc[1].size = IPS_MSC_BUF_SIZE_MIN;
	s.mbrRxMq = s.mbrTxMq = (mqd_t)-1;
	return ipsLibTestSetupChannels(&s);
}

static void parseArgs(const uint8_t *data, size_t size)
{
	char *text = malloc(size + 1);
	char *argv[16];
	int argc = 0;
	unsigned level;
	size_t i, start = 0;

	memcpy(text, data, size);
	text[size] = '\0';
	argv[argc++] = (char *)"prog";
	/* The loop includes the added terminator, so the last word is stored too. Stopping at 15
	   leaves a slot for the closing NULL. */
	for (i = 0; i <= size && argc < 15; i++)
		if (text[i] == '\0' || text[i] == ' ') {
			text[i] = '\0';
			argv[argc++] = text + start;
			start = i + 1;
		}
	argv[argc] = NULL;
	if (ipsParseCmdLine(&argc, argv, &level) == 0 && level > 5)
		abort();
	free(text);
}

int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	static int ready;
	IpsMsg msg;
	uint32_t a, b;

	if (!ready)
		ready = setUp() == 0;
	/* Input shorter than a message leaves the rest zero instead of undefined. */
	memset(&msg, 0, sizeof(msg));
	memcpy(msg.raw, data, size < sizeof(msg.raw) ? size : sizeof(msg.raw));

	if (ipsMsgCheckEventDataLen(msg.hdr.eType, size) == 0 &&
	    msg.hdr.eType == 0)
		abort();
	if (ipsMsgGetMscBufIdx(&msg, &a, &b) == 0 && (a >= 16 || b >= 16))
		abort();
	if (ipsMsgGetImgBufIdx(&msg, &a) == 0 && a >= 8)
		abort();
	parseArgs(data, size);
	return 0;
}
