/*
 * Tcl package zoq_pcie_drv: the command
 *   zoq_pcie_drv::__drvIO OPERATION ...
 * through which job programs read the PCIe driver's configuration, BAR 0
 * registers, descriptor words and buffer headers.  Loading the package
 * opens and maps the device; the command owns that state.
 */
#include <stdint.h>
#include <stdio.h>

#include <tcl.h>

#include "drv_access.h"
#include "drv_log.h"
#include "drv_state.h"
#include "tclext_usage.h"

/* The three names are spliced into the library lookup and the package and command registration
   below, so they must stay string literals. */
#define PKG_NAME	"zoq_pcie_drv"
#define PKG_VERSION	"0.0.7"
#define PKG_COMMAND	"zoq_pcie_drv::__drvIO"

/* The values are positions in drv_ops and indexes into drv_op_words, so a new operation needs its
   place in all three. */
enum drv_op {
	OP_SET_LOGGING_LEVEL, OP_GET_REGISTER, OP_GET_DESCRIPTOR, OP_GET_CONFIG,
	OP_GET_DESCRIPTOR_COUNT, OP_GET_OFFSET_HEADER
};

/* Tcl_GetIndexFromObj is called with flags 0, so unique abbreviations work: get_c selects
   get_config. An exact match wins, which is why get_descriptor is not ambiguous with
   get_descriptor_count. The NULL ends the search. */
static const char *const drv_ops[] = {
	"set_logging_level", "get_register", "get_descriptor", "get_config",
	"get_descriptor_count", "get_offset_header", NULL
};

/* Words each operation needs after its name; more are ignored. */
static const int drv_op_words[] = {
	[OP_SET_LOGGING_LEVEL] = 1, [OP_GET_REGISTER] = 1, [OP_GET_DESCRIPTOR] = 2,
	[OP_GET_CONFIG] = 0, [OP_GET_DESCRIPTOR_COUNT] = 2, [OP_GET_OFFSET_HEADER] = 3,
};

/* Shown as help text only; its order is independent of enum drv_op. */
static const struct tclext_form drv_forms[] = {
	{ " set_logging_level level", 0 },
	{ " get_register start_index {count 1}", 0 },
	{ " get_descriptor chan dir", 0 },
	{ " get_descriptor_count chan dir", 0 },
	{ " get_offset_header chan dir buffer", 0 },
	{ " get_config", 0 },
	{ NULL, 0 },
};

/* Reads n integer words into values; Tcl's message on a non-integer. */
static int read_numbers(Tcl_Interp *interp, Tcl_Obj *const w[], int n, uint32_t *values)
{
	int i, v;

	for (i = 0; i < n; i++) {
		if (Tcl_GetIntFromObj(interp, w[i], &v) != TCL_OK)
			return TCL_ERROR;
		/* Negative numbers turn into large unsigned ones: a channel of -1 becomes 4294967295 and
		   is refused by the range check of the step. */
		values[i] = (uint32_t)v;
	}
	return TCL_OK;
}

/* Hands the text kept by log_fail to the script as the error message, so it belongs only after a
   step that returned 1. */
static int step_failed(Tcl_Interp *interp, const struct drv_why *why)
{
	Tcl_SetObjResult(interp, Tcl_NewStringObj(why->text, -1));
	return TCL_ERROR;
}

static int op_get_register(Tcl_Interp *interp, struct drv_state *st, int words,
			   Tcl_Obj *const w[])
{
	struct drv_why why = { "" };
	/* Start and count; the count stays 1 when the script gives only a start. */
	uint32_t arg[2] = { 0, 1 };
	uint64_t bytes;
	Tcl_Obj *result;

	if (read_numbers(interp, w, words >= 2 ? 2 : 1, arg) != TCL_OK)
		return TCL_ERROR;
	/* A count beyond the mapping is refused by the step: allocate nothing. */
	bytes = (uint64_t)arg[1] * 4;
	/* The zero-length result is never written to: if count x 4 is more than len, count alone is
	   already above the len / 4 registers that get_register_range allows. */
	if (bytes > st->bar[st->reg_bar].len)
		bytes = 0;
	/* A new, unshared object, as Tcl_SetByteArrayLength requires. The registers are read straight
	   into its storage, which saves a second copy. */
	result = Tcl_NewByteArrayObj(NULL, 0);
	if (get_register_range(st, arg[0], arg[1], Tcl_SetByteArrayLength(result, (int)bytes),
			       &why)) {
		/* The object was never given to the interpreter and has no references, so this call frees
		   it. */
		Tcl_DecrRefCount(result);
		return step_failed(interp, &why);
	}
	Tcl_SetObjResult(interp, result);
	return TCL_OK;
}

static int op_channel(Tcl_Interp *interp, struct drv_state *st, enum drv_op op,
		      Tcl_Obj *const w[])
{
	struct drv_why why = { "" };
	/* One buffer serves both byte results and takes the larger need: 256 x 4 = 1024 bytes for
	   descriptors against 512 for a header. */
	unsigned char store[DRV_DESC_LIMIT * 4 > DRV_HEADER_SIZE ? DRV_DESC_LIMIT * 4 : DRV_HEADER_SIZE];
	uint32_t arg[3], n;
	int rc;

	if (read_numbers(interp, w, op == OP_GET_OFFSET_HEADER ? 3 : 2, arg) != TCL_OK)
		return TCL_ERROR;
	switch (op) {
	case OP_GET_DESCRIPTOR_COUNT:
		if (get_desc_count(st, arg[0], arg[1], &n, &why))
			return step_failed(interp, &why);
		/* A wide integer, because an unsigned 32-bit count may not fit a signed int. */
		Tcl_SetObjResult(interp, Tcl_NewWideIntObj(n));
		return TCL_OK;
	case OP_GET_DESCRIPTOR:
		rc = get_desc_tab(st, arg[0], arg[1], store, &n, &why);
		/* get_desc_tab counts descriptors while the byte array needs bytes: 128 descriptors give
		   512. */
		n *= 4;
		break;
	default:
		rc = get_offset_header(st, arg[0], arg[1], arg[2], store, &n, &why);
		break;
	}
	if (rc)
		return step_failed(interp, &why);
	Tcl_SetObjResult(interp, Tcl_NewByteArrayObj(store, (int)n));
	return TCL_OK;
}

static int drv_io_command(ClientData cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
	struct drv_state *st = cd;
	struct drv_why why = { "" };
	/* Points at the words after the operation's name. They may be read only once the count has
	   been checked against drv_op_words; for get_config there may be none. */
	Tcl_Obj *const *w = objv + 2;
	int op, words = objc - 2;
	uint32_t level;
	unsigned char cfg[DRV_CFG_WORDS * 4];

	if (objc < 2)
		return tclext_usage(interp, objv[0], TCLEXT_USAGE_EITHER, drv_forms);
	if (Tcl_GetIndexFromObj(interp, objv[1], drv_ops, "operation", 0, &op) != TCL_OK)
		return TCL_ERROR;
	if (words < drv_op_words[op])
		return tclext_usage(interp, objv[0], TCLEXT_USAGE_EITHER, drv_forms);

	switch ((enum drv_op)op) {
	case OP_SET_LOGGING_LEVEL:
		if (read_numbers(interp, w, 1, &level) != TCL_OK)
			return TCL_ERROR;
		if (set_logging_level(st, (uint8_t)(level & 0xFF), &why))
			return step_failed(interp, &why);
		/* Leaves an empty result, so the script gets no value back from a successful call. */
		Tcl_ResetResult(interp);
		return TCL_OK;
	case OP_GET_REGISTER:
		return op_get_register(interp, st, words, w);
	case OP_GET_CONFIG:
		if (get_drv_cfg(st, cfg, &why))
			return step_failed(interp, &why);
		Tcl_SetObjResult(interp, Tcl_NewByteArrayObj(cfg, (int)sizeof(cfg)));
		return TCL_OK;
	case OP_GET_DESCRIPTOR:
	case OP_GET_DESCRIPTOR_COUNT:
	case OP_GET_OFFSET_HEADER:
		return op_channel(interp, st, (enum drv_op)op, w);
	}
	return tclext_usage(interp, objv[0], TCLEXT_USAGE_EITHER, drv_forms);
}

/* Tcl's load command finds this function by its name, formed from the package name with a capital
   first letter and _Init. */
DLLEXPORT int Zoq_pcie_drv_Init(Tcl_Interp *interp)
{
	struct drv_why why = { "" };
	struct drv_state *st;
	/* Holds the package version with the driver version appended. It appears only in the log line;
	   Tcl is told the plain PKG_VERSION. */
	char build[64];

	/* Has to come first: in a stubs build the other Tcl calls go through the table that this call
	   fills in. */
	if (Tcl_InitStubs(interp, "8.6", 0) == NULL)
		return TCL_ERROR;
	if (Tcl_Eval(interp, "tcl_findLibrary " PKG_NAME " " PKG_VERSION " " PKG_VERSION
			     " zoq_pcie_drv.tcl TCL_ZOQ_PCIE_DRV_PATH pcie_drv_path") != TCL_OK) {
		log_stderr("loading 'zoq_pcie_drv.tcl' failed: %s", Tcl_GetStringResult(interp));
		return TCL_ERROR;
	}
	/* The driver version this extension is built for. */
	snprintf(build, sizeof(build), "%s+pcie.%d.%d.%d", PKG_VERSION, ZPD_DRV_VERSION_MAJOR,
		 ZPD_DRV_VERSION_MINOR, ZPD_DRV_VERSION_PATCH);
	if (Tcl_PkgProvide(interp, PKG_NAME, PKG_VERSION) != TCL_OK)
		return TCL_ERROR;
	log_stderr("providing package '%s' v%s (but really it's %s)\n", PKG_NAME, PKG_VERSION, build);

	st = init_drv_state(&why);
	if (!st) {
		log_stderr("initializing driver data failed.\n");
		Tcl_SetObjResult(interp, Tcl_ObjPrintf("initializing driver data failed: %s", why.text));
		return TCL_ERROR;
	}
	/* From here the command holds the state: deleting the command, or the interpreter with it,
	   runs free_drv_state. Nothing else may free it. */
	Tcl_CreateObjCommand(interp, PKG_COMMAND, drv_io_command, st, free_drv_state);
	return TCL_OK;
}
