/*
 * The image server's request handlers over one connection of a daemon of
 * the same handlers, for the fuzz targets: a socket pair instead of a
 * port, a well-formed 64 x 64 image current (httpdb_fuzz_server.h).
 */
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <microhttpd.h>

#include "fpga_data.h"
#include "http_request.h"
#include "httpdb_fuzz_server.h"
#include "jpeg_encode.h"
#include "imxvpuapi/imxvpuapi_sim.h"

#define BUF_SIZE (64u * 1024u)
#define IMG_W 64u
#define IMG_H 64u
#define BUS_ADDR 0x10000000u
/* Bounds the exchange, so a connection that neither closes nor fails cannot hang the fuzzer. */
#define MAX_PASSES 200

/* Version in bytes 0 and 1, width in 4 and 5, height in 6 and 7, low byte first as in
   HttpdbModule::acqConfig; 64 fits the low byte. */
const uint8_t fuzzServerAcq[IPS_ACQ_CONFIG_LEN] = { 100, 0, 0, 0, IMG_W, 0, IMG_H, 0 };

/* Lives across inputs: setUp fills it once, and fuzzServerReset then restores just the block and
   the current image. */
static HttpdbModuleData d;
static uint32_t desc[2];
static uint8_t *buf;
static int wantCurrent;

static void setUp(void)
{
	uint32_t k;

	buf = calloc(1, BUF_SIZE);
	if (!buf)
		abort();
	IdHeader_init((IdHeader *)buf);
	/* The sections lie end to end, 512 + 2048 = 2560 and so on up to the image at 5380, which ends
	   at 5380 + 4096 = 9476, well inside the 65536 bytes. */
	DataId_write((IdHeader *)buf, DATA_ID_BMP_SPACE, 512, 2048);
	DataId_write((IdHeader *)buf, DATA_ID_NETTIME, 2560, 4);
	DataId_write((IdHeader *)buf, DATA_ID_CYCLIC, 2564, 1792);
	DataId_write((IdHeader *)buf, DATA_ID_STATISTICS, 4356, 1024);
	DataId_write((IdHeader *)buf, DATA_ID_IMAGE, 5380, IMG_W * IMG_H);
	for (k = 0; k < IMG_W * IMG_H; k++)
		buf[5380 + k] = (uint8_t)k;
	desc[0] = BUS_ADDR;
	if (imx_vpu_sim_phys_register(BUS_ADDR, BUF_SIZE, buf))
		abort();

	d.rxMq = (mqd_t)-1;
	d.imgDir[0].buf[0].addr = buf;
	d.imgDir[0].buf[0].size = BUF_SIZE;
	d.imgDir[0].size = BUF_SIZE;
	d.imgDir[0].num = 1;
	d.imgDir[0].descTab = desc;
	pthread_mutex_init(&d.bufShuf.mutexBufShuf, NULL);
	memcpy(d.acqConfig, fuzzServerAcq, sizeof(fuzzServerAcq));
	d.jpegOutputSize = httpdbJpegWorstCase(IMG_W, IMG_H);
	d.jpegOutputBuffer = malloc(d.jpegOutputSize);
	if (!d.jpegOutputBuffer)
		abort();
	/* image 0 is the current one, as after IMG_DBENTER */
	d.bufShuf.currentValid = 1;
	d.bufShuf.currentImgBuffer = 0;
}

/* Sends the request, half-closes, and reads until the server closes. */
static void exchange(struct MHD_Daemon *daemon, int client, const uint8_t *req, size_t len)
{
	char sink[65536];
	size_t sent = 0;
	int pass;

	/* One thread plays both ends, so neither side may block: each pass sends what fits, lets the
	   daemon work and drops what it answered. */
	for (pass = 0; pass < MAX_PASSES; pass++) {
		ssize_t n;

		if (sent < len) {
			n = send(client, req + sent, len - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
			if (n > 0)
				sent += (size_t)n;
			if (sent == len)
				shutdown(client, SHUT_WR);
		}
		MHD_run(daemon);
		n = recv(client, sink, sizeof(sink), MSG_DONTWAIT);
		if (n == 0)
			return;
		if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
			return;
	}
}


void fuzzServerReset(const uint8_t acq[IPS_ACQ_CONFIG_LEN], int current)
{
	if (!buf)
		setUp();
	memcpy(d.acqConfig, acq, IPS_ACQ_CONFIG_LEN);
	/* wantCurrent is kept apart from d so that the check after the exchange can tell whether the
	   request changed currentValid. */
	d.bufShuf.currentValid = wantCurrent = current;
	d.bufShuf.currentImgBuffer = 0;
}

void fuzzServerExchange(const uint8_t *req, size_t len)
{
	struct MHD_Daemon *daemon;
	int sv[2];

	/* A new daemon for each input, so that no connection carries over to the next; it is driven by
	   MHD_run in exchange. */
	daemon = MHD_start_daemon(MHD_USE_NO_LISTEN_SOCKET, 0, NULL, NULL,
				  answer_to_connection, &d,
				  MHD_OPTION_CONNECTION_LIMIT, 1u,
				  MHD_OPTION_CONNECTION_TIMEOUT, 1u,
				  MHD_OPTION_NOTIFY_COMPLETED, release_connection, &d,
				  MHD_OPTION_END);
	if (!daemon)
		abort();
	if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv))
		abort();
	fcntl(sv[1], F_SETFL, O_NONBLOCK);
	if (MHD_add_connection(daemon, sv[1], NULL, 0) == MHD_YES)
		exchange(daemon, sv[0], req, len);
	else
		close(sv[1]);
	MHD_stop_daemon(daemon); /* ends a connection still open */
	close(sv[0]);

	/* Checked after the daemon has stopped, since ending an open connection runs
	   release_connection, which has its part in giving things back. abort makes the fuzzer record
	   the input. */
	if (d.bufShuf.inFlightValid || d.jpegInUse || d.bufShuf.currentValid != wantCurrent ||
	    d.bufShuf.currentImgBuffer != 0) {
		fprintf(stderr, "request kept the image or the JPEG buffer: in flight %d, "
			"JPEG in use %d, current %d (buffer %u)\n", (int)d.bufShuf.inFlightValid,
			d.jpegInUse, (int)d.bufShuf.currentValid,
			(unsigned)d.bufShuf.currentImgBuffer);
		abort();
	}
}
