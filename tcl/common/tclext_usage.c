/*
 * Collects the whole usage text in one object before it becomes the result, walking the forms up
 * to the NULL text.
 */
#include "tclext_usage.h"

int tclext_usage(Tcl_Interp *interp, Tcl_Obj *cmd, const char *header,
		 const struct tclext_form *forms)
{
	Tcl_Obj *msg = Tcl_NewStringObj(header, -1);
	const struct tclext_form *f;

	Tcl_AppendToObj(msg, "\n", 1);
	for (f = forms; f->text; f++) {
		/* Written before each form but the first, so none follows the last. */
		if (f != forms)
			Tcl_AppendToObj(msg, " or\n", -1);
		if (!f->bare)
			Tcl_AppendStringsToObj(msg, "  ", Tcl_GetString(cmd), (char *)NULL);
		Tcl_AppendStringsToObj(msg, f->text, "\n", (char *)NULL);
	}
	Tcl_SetObjResult(interp, msg);
	return TCL_ERROR;
}
