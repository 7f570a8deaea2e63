/*
 * Tcl package crcsum: the command crcsum::__crc32 file PATH gives the
 * CRC-32 of the file's content as a signed 32-bit integer.
 */
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <tcl.h>

#include "crc32_ieee.h"
#include "tclext_package.h"
#include "tclext_usage.h"

/* Files are read in chunks of this size into one buffer. */
#define CRC_CHUNK (4u << 20)

static const char *const crc32_ops[] = { "file", NULL };

static const struct tclext_form crc32_forms[] = { { " file f", 0 }, { NULL, 0 } };

static int crc32_usage(Tcl_Interp *interp, Tcl_Obj *cmd)
{
	return tclext_usage(interp, cmd, "wrong # args: should be:", crc32_forms);
}

/* The 32 bits as a signed value: checksums from 2^31 up are negative. */
static int crc_as_signed(uint32_t crc)
{
	return crc >= 0x80000000u ? -(int)(~crc) - 1 : (int)crc;
}

/* Reads fd to its end; short reads do not end the file, only a read of 0. */
static int crc32_of_fd(Tcl_Interp *interp, int fd)
{
	unsigned char *buffer = malloc(CRC_CHUNK);
	uint32_t crc = 0;
	ssize_t n;

	if (!buffer) {
		Tcl_SetObjResult(interp, Tcl_NewStringObj("out of memory for the read buffer", -1));
		return TCL_ERROR;
	}
	for (;;) {
		n = read(fd, buffer, CRC_CHUNK);
		if (n == 0)
			break;
		if (n < 0) {
			if (errno == EINTR)
				continue;
			Tcl_SetObjResult(interp, Tcl_ObjPrintf("read(%d) = %d, %s", fd, (int)n,
							       strerror(errno)));
			free(buffer);
			return TCL_ERROR;
		}
		crc = crc32_ieee_update(crc, buffer, (size_t)n);
	}
	free(buffer);
	Tcl_SetObjResult(interp, Tcl_NewIntObj(crc_as_signed(crc)));
	return TCL_OK;
}

static int crc32_command(ClientData cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
	const char *native;
	int op, fd, rc;

	(void)cd;
	if (objc < 2)
		return crc32_usage(interp, objv[0]);
	if (Tcl_GetIndexFromObj(interp, objv[1], crc32_ops, "operation", 0, &op) != TCL_OK)
		return TCL_ERROR;
	if (objc != 3)
		return crc32_usage(interp, objv[0]);

	native = Tcl_FSGetNativePath(objv[2]);
	fd = native ? open(native, O_RDONLY | O_CLOEXEC) : -1;
	if (fd < 0) {
		int err = native ? errno : ENOENT;

		Tcl_SetObjResult(interp, Tcl_ObjPrintf("open %s: %s", Tcl_GetString(objv[2]),
						       strerror(err)));
		return TCL_ERROR;
	}
	rc = crc32_of_fd(interp, fd);
	close(fd);
	return rc;
}

DLLEXPORT int Crcsum_Init(Tcl_Interp *interp)
{
	if (tclext_start_package(interp, "8.6",
				 "tcl_findLibrary crcsum 0.0.1 0.0.1 crcsum.tcl "
				 "TCL_CRC32_PATH tcl_crc32_path",
				 "crcsum", "0.0.1") != TCL_OK)
		return TCL_ERROR;
	Tcl_CreateObjCommand(interp, "crcsum::__crc32", crc32_command, NULL, NULL);
	return TCL_OK;
}
