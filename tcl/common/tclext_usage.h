/*
 * Usage error of an extension command: a header line, then one line per
 * form, forms separated by " or".
 */
#ifndef TCLEXT_USAGE_H
#define TCLEXT_USAGE_H

#include <tcl.h>

struct tclext_form {
	const char *text;	/* begins with a blank: " open name oflag"; NULL ends */
	int bare;		/* 1: line without "  <command>" before the text */
};

#define TCLEXT_USAGE_EITHER "wrong # args: should be either:"

/* Sets "<header>\n" and the forms, each "  <cmd><text>\n", joined by
 * " or\n", as the interpreter's result; returns TCL_ERROR. */
int tclext_usage(Tcl_Interp *interp, Tcl_Obj *cmd, const char *header,
		 const struct tclext_form *forms);

#endif /* TCLEXT_USAGE_H */
