/*
 * Tcl package semver: the command
 *   semver parse V | compare V1 V2 | satisfies V1 OP V2
 * over the module library's semantic-version functions.
 */
#include <string.h>

#include <tcl.h>

#include "semver.h"
#include "tclext_package.h"
#include "tclext_usage.h"

enum semver_op { OP_PARSE, OP_COMPARE, OP_SATISFIES };

static const char *const semver_ops[] = { "parse", "compare", "satisfies", NULL };

/* Words each operation needs after its name; more are ignored. */
static const int semver_op_words[] = { 1, 2, 3 };

static const struct tclext_form semver_forms[] = {
	{ " parse semver", 0 },
	{ " compare semver1 semver2", 0 },
	{ " satisfies semver1 op semver2", 0 },
	{ NULL, 0 },
};

/* Parses into a zeroed record; on failure the result names the text. */
static int parse_word(Tcl_Interp *interp, Tcl_Obj *word, semver_t *ver)
{
	const char *text = Tcl_GetString(word);

	memset(ver, 0, sizeof(*ver));
	if (semver_parse(text, ver) == 0)
		return TCL_OK;
	semver_free(ver);
	Tcl_SetObjResult(interp, Tcl_ObjPrintf("failure parsing \"%s\"", text));
	return TCL_ERROR;
}

static Tcl_Obj *string_or_empty(const char *s)
{
	return Tcl_NewStringObj(s ? s : "", -1);
}

static int semver_parse_op(Tcl_Interp *interp, Tcl_Obj *word)
{
	semver_t ver;
	Tcl_Obj *dict;

	if (parse_word(interp, word, &ver) != TCL_OK)
		return TCL_ERROR;
	dict = Tcl_NewDictObj();
	Tcl_DictObjPut(NULL, dict, Tcl_NewStringObj("major", -1), Tcl_NewIntObj(ver.major));
	Tcl_DictObjPut(NULL, dict, Tcl_NewStringObj("minor", -1), Tcl_NewIntObj(ver.minor));
	Tcl_DictObjPut(NULL, dict, Tcl_NewStringObj("patch", -1), Tcl_NewIntObj(ver.patch));
	Tcl_DictObjPut(NULL, dict, Tcl_NewStringObj("metadata", -1), string_or_empty(ver.metadata));
	/* Key spelled as the scripts in the field expect it. */
	Tcl_DictObjPut(NULL, dict, Tcl_NewStringObj("prerelase", -1), string_or_empty(ver.prerelease));
	semver_free(&ver);
	Tcl_SetObjResult(interp, dict);
	return TCL_OK;
}

/* compare V1 V2, or satisfies V1 OP V2 when op is given. */
static int semver_relation_op(Tcl_Interp *interp, Tcl_Obj *w1, Tcl_Obj *w2, const char *op)
{
	semver_t x, y;
	int result;

	if (parse_word(interp, w1, &x) != TCL_OK)
		return TCL_ERROR;
	if (parse_word(interp, w2, &y) != TCL_OK) {
		semver_free(&x);
		return TCL_ERROR;
	}
	result = op ? semver_satisfies(x, y, op) : semver_compare(x, y);
	semver_free(&x);
	semver_free(&y);
	Tcl_SetObjResult(interp, Tcl_NewIntObj(result));
	return TCL_OK;
}

static int semver_command(ClientData cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
	int op;

	(void)cd;
	if (objc < 2)
		return tclext_usage(interp, objv[0], TCLEXT_USAGE_EITHER, semver_forms);
	if (Tcl_GetIndexFromObj(interp, objv[1], semver_ops, "operation", 0, &op) != TCL_OK)
		return TCL_ERROR;
	if (objc - 2 < semver_op_words[op])
		return tclext_usage(interp, objv[0], TCLEXT_USAGE_EITHER, semver_forms);

	switch (op) {
	case OP_PARSE:
		return semver_parse_op(interp, objv[2]);
	case OP_COMPARE:
		return semver_relation_op(interp, objv[2], objv[3], NULL);
	default:
		return semver_relation_op(interp, objv[2], objv[4], Tcl_GetString(objv[3]));
	}
}

DLLEXPORT int Semver_Init(Tcl_Interp *interp)
{
	if (tclext_start_package(interp, "8.1", NULL, "semver", "0.1.1") != TCL_OK)
		return TCL_ERROR;
	Tcl_CreateObjCommand(interp, "semver", semver_command, NULL, NULL);
	return TCL_OK;
}
