/*
 * Stands for systemd on a private test bus: owns org.freedesktop.systemd1
 * and answers StartUnit on /org/freedesktop/systemd1. Prints "ready" once
 * the name is owned and one line "StartUnit <unit> <mode>" per call.
 * Usage: fake_systemd_manager ok|fail
 */
#include <stdio.h>
#include <string.h>

#include <systemd/sd-bus.h>

static int failCalls;

static int startUnit(sd_bus_message *m, void *userdata, sd_bus_error *error)
{
	const char *unit, *mode;
	int r;

	(void)userdata;
	r = sd_bus_message_read(m, "ss", &unit, &mode);
	if (r < 0)
		return r;
	printf("StartUnit %s %s\n", unit, mode);
	fflush(stdout);
	if (failCalls)
		return sd_bus_error_setf(error, "org.freedesktop.systemd1.NoSuchUnit",
					 "Unit %s not found.", unit);
	return sd_bus_reply_method_return(m, "o", "/org/freedesktop/systemd1/job/42");
}

static const sd_bus_vtable managerVtable[] = {
	SD_BUS_VTABLE_START(0),
	SD_BUS_METHOD("StartUnit", "ss", "o", startUnit, SD_BUS_VTABLE_UNPRIVILEGED),
	SD_BUS_VTABLE_END
};

int main(int argc, char **argv)
{
	sd_bus_slot *slot = NULL;
	sd_bus *bus = NULL;
	int r;

	if (argc != 2)
		return 2;
	failCalls = strcmp(argv[1], "fail") == 0;
	r = sd_bus_open_system(&bus);
	if (r < 0)
		return 1;
	r = sd_bus_add_object_vtable(bus, &slot, "/org/freedesktop/systemd1",
				     "org.freedesktop.systemd1.Manager", managerVtable, NULL);
	if (r < 0)
		return 1;
	r = sd_bus_request_name(bus, "org.freedesktop.systemd1", 0);
	if (r < 0)
		return 1;
	printf("ready\n");
	fflush(stdout);
	for (;;) {
		r = sd_bus_process(bus, NULL);
		if (r < 0)
			return 1;
		if (r > 0)
			continue;
		if (sd_bus_wait(bus, (uint64_t)-1) < 0)
			return 1;
	}
}
