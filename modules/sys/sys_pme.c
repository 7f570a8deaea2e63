/* "PME Mode": asks systemd over the system bus to start the PME target. */
#include <string.h>

#include <systemd/sd-bus.h>

#include "sys_objects.h"

/* Success leaves the completion code untouched; a failure at one of the bus steps goes through
   fail, which sets it. */
void mscObjExe_PME_Mode(MscReqCtx *ctx)
{
	/* Starting from NULL lets the shared cleanup run whichever step failed, since the sd-bus
	   release calls accept NULL. */
	sd_bus_error error = SD_BUS_ERROR_NULL;
	sd_bus_message *reply = NULL;
	const char *path = NULL;
	sd_bus *bus = NULL;
	int r;

	if (sysRequireEmptyPayload(ctx))
		return;
	ipsLogPrint(IPS_LOG_NOTICE, __func__, "Activating PME Mode ...");

	r = sd_bus_open_system(&bus);
	if (r < 0) {
		ipsLogPrint(IPS_LOG_ERROR, __func__, "Failed to open dbus\n");
		goto fail;
	}
	/* StartUnit answers with the path of the queued job, so a good reply does not mean the target
	   has been reached. */
	r = sd_bus_call_method(bus, "org.freedesktop.systemd1", "/org/freedesktop/systemd1",
			       "org.freedesktop.systemd1.Manager", "StartUnit", &error, &reply,
			       "ss", SYS_PME_UNIT, "replace");
	if (r < 0) {
		ipsLogPrint(IPS_LOG_ERROR, __func__, "Failed to issue method call: %s",
			    error.message ? error.message : strerror(-r));
		goto fail;
	}
	/* The path string belongs to the reply and is valid until the reply is released below. */
	r = sd_bus_message_read(reply, "o", &path);
	if (r < 0) {
		ipsLogPrint(IPS_LOG_ERROR, __func__, "Failed to parse response message: %s",
			    strerror(-r));
		goto fail;
	}
	if (!path || !*path) {
		ipsLogPrint(IPS_LOG_ERROR, __func__, "We haven't been assigned a path!");
		goto fail;
	}
	ipsLogPrint(IPS_LOG_DEBUG, __func__, "Queued service job as %s.", path);
	goto out;

/* Falls through to the cleanup. */
fail:
	ipsMscSetCec(ctx, IPS_MSC_CEC_PME_MODE_FAILED);
out:
	sd_bus_error_free(&error);
	sd_bus_message_unref(reply);
	sd_bus_unref(bus);
}
