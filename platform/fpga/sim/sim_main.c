/*
 * zoq_fpga_sim: hosts the PCIe driver on the kernel stand-in together with
 * a model of the FPGA, and serves both over a Unix socket: device requests
 * from programs running under the preload library, control requests from
 * zoq_fpga_ctl and tests. Prints "ready" once clients can connect; SIGTERM
 * or SIGINT unload the driver and end it.
 */
#include <errno.h>
#include <getopt.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "kstub/kstub.h"
#include "fpga_model.h"
#include "sim_daemon.h"
#include "sim_events.h"
#include "sim_files.h"
#include "sim_hw.h"
#include "sim_server.h"
#include "zoq_fpga_proto.h"
#include "zoq_pcie_drv_ioctl.h"

static struct {
	pthread_rwlock_t driver;	/* held shared by every call into it */
	int stopping;
	FpgaModel *model;
} d = { .driver = PTHREAD_RWLOCK_INITIALIZER };

int simDaemonStopping(void)
{
	return __atomic_load_n(&d.stopping, __ATOMIC_ACQUIRE);
}

int simDriverEnter(void)
{
	pthread_rwlock_rdlock(&d.driver);
	if (simDaemonStopping()) {
		pthread_rwlock_unlock(&d.driver);
		return -ESHUTDOWN;
	}
	return 0;
}

void simDriverLeave(void)
{
	pthread_rwlock_unlock(&d.driver);
}

FpgaModel *simModel(void)
{
	return d.model;
}

static void usage(FILE *out)
{
	fprintf(out,
		"usage: zoq_fpga_sim [options]\n"
		"  -s, --socket PATH     socket (default $%s or %s)\n"
		"      --not-ready       power on with the FPGA ready bit low\n"
		"      --img-count N     IMG buffers per direction (driver default 4)\n"
		"      --img-size BYTES  IMG buffer size (driver default 0x200000)\n"
		"      --msc-count N     MSC buffers per direction (driver default 8)\n"
		"      --net-count N     NET buffers per direction (driver default 4)\n"
		"      --width W --height H  image section (default 640 x 480)\n"
		"  -h, --help\n",
		ZFS_SOCKET_ENV, ZFS_SOCKET_DEFAULT);
}

static int parseNum(const char *s, uint32_t *v)
{
	char *end;
	unsigned long n;

	errno = 0;
	n = strtoul(s, &end, 0);
	if (errno || *s == '\0' || *end != '\0' || n > UINT32_MAX ||
	    s[0] == '-')
		return -1;
	*v = (uint32_t)n;
	return 0;
}

typedef struct Options {
	const char *socket;
	FpgaSimConfig hw;
	uint32_t width, height;
} Options;

static int parseOptions(int argc, char **argv, Options *o)
{
	static const struct option opts[] = {
		{ "socket", required_argument, NULL, 's' },
		{ "not-ready", no_argument, NULL, 'r' },
		{ "img-count", required_argument, NULL, 'i' },
		{ "img-size", required_argument, NULL, 'I' },
		{ "msc-count", required_argument, NULL, 'm' },
		{ "net-count", required_argument, NULL, 'n' },
		{ "width", required_argument, NULL, 'W' },
		{ "height", required_argument, NULL, 'H' },
		{ "help", no_argument, NULL, 'h' },
		{ NULL, 0, NULL, 0 },
	};
	uint32_t v;
	int c;

	memset(o, 0, sizeof(*o));
	o->socket = zfsSocketPath();
	fpgaSimDefaultConfig(&o->hw);
	o->width = 640;
	o->height = 480;
	while ((c = getopt_long(argc, argv, "s:h", opts, NULL)) != -1) {
		if (c == 'h') {
			usage(stdout);
			exit(0);
		}
		if (c == 's') {
			o->socket = optarg;
			continue;
		}
		if (c == 'r') {
			o->hw.ready = 0;
			continue;
		}
		if (c == '?' || parseNum(optarg, &v)) {
			if (c != '?')
				fprintf(stderr, "zoq_fpga_sim: bad number '%s'\n",
					optarg);
			usage(stderr);
			return -1;
		}
		switch (c) {
		case 'i':
			o->hw.num[ZPD_CHAN_IMG][0] = o->hw.num[ZPD_CHAN_IMG][1] = v;
			break;
		case 'I':
			o->hw.size[ZPD_CHAN_IMG][0] = o->hw.size[ZPD_CHAN_IMG][1] = v;
			break;
		case 'm':
			o->hw.num[ZPD_CHAN_MSC][0] = o->hw.num[ZPD_CHAN_MSC][1] = v;
			break;
		case 'n':
			o->hw.num[ZPD_CHAN_NET][0] = o->hw.num[ZPD_CHAN_NET][1] = v;
			break;
		case 'W':
			o->width = v;
			break;
		case 'H':
			o->height = v;
			break;
		}
	}
	if (optind != argc) {
		usage(stderr);
		return -1;
	}
	return 0;
}

/* While the FPGA is held not ready the probe waits; it runs beside the
 * server so that control requests can release it. */
static void *loaderMain(void *arg)
{
	(void)arg;
	if (simHwLoadDriver() != 0)
		fprintf(stderr, "zoq_fpga_sim: the driver did not start\n");
	return NULL;
}

static void shutdownDaemon(void)
{
	__atomic_store_n(&d.stopping, 1, __ATOMIC_RELEASE);
	simEvShutdown();
	simServerStop();
	fpgaModelStop(d.model);
	/* no call into the driver is running or will start */
	pthread_rwlock_wrlock(&d.driver);
	simFileCloseAll();
	simHwUnloadDriver();
	pthread_rwlock_unlock(&d.driver);
}

int main(int argc, char **argv)
{
	FpgaModelHw view;
	Options o;
	sigset_t sigs;
	pthread_t loader;
	int sig, err;

	if (parseOptions(argc, argv, &o))
		return 2;

	/* every thread inherits the mask; main takes the signals */
	sigemptyset(&sigs);
	sigaddset(&sigs, SIGTERM);
	sigaddset(&sigs, SIGINT);
	pthread_sigmask(SIG_BLOCK, &sigs, NULL);
	signal(SIGPIPE, SIG_IGN);

	simEvInit();
	err = simHwCreate(&o.hw);
	if (err) {
		fprintf(stderr, "zoq_fpga_sim: no simulated device: %s\n",
			strerror(-err));
		return 1;
	}
	simHwModelView(&view);
	d.model = fpgaModelCreate(&view);
	if (!d.model || fpgaModelSetGeometry(d.model, o.width, o.height) ||
	    fpgaModelStart(d.model)) {
		fprintf(stderr, "zoq_fpga_sim: FPGA model not started\n");
		return 1;
	}
	err = simServerListen(o.socket);
	if (err) {
		fprintf(stderr, "zoq_fpga_sim: cannot listen at %s: %s\n",
			o.socket, strerror(-err));
		return 1;
	}

	if (o.hw.ready) {
		if (simHwLoadDriver() != 0) {
			fprintf(stderr, "zoq_fpga_sim: the driver did not start\n");
			simServerStop();
			return 1;
		}
	} else if (pthread_create(&loader, NULL, loaderMain, NULL) == 0) {
		pthread_detach(loader);
		/* the device node comes before the probe that waits */
		while (kstub_cdev_node_mode(SIM_DEVICE_NODE) < 0)
			nanosleep(&(struct timespec){ 0, 1000000L }, NULL);
	}
	if (simServerStart()) {
		fprintf(stderr, "zoq_fpga_sim: no server thread\n");
		return 1;
	}
	printf("ready\n");
	fflush(stdout);

	do
		err = sigwait(&sigs, &sig);
	while (err == EINTR);
	shutdownDaemon();
	fprintf(stderr, "zoq_fpga_sim: stopped on signal %d\n", sig);
	return 0;
}
