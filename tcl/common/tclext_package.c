/*
 * Loads the stubs first, since a stubs build reaches the later Tcl calls through them, and
 * provides the package only after its script succeeded.
 */
#include "tclext_package.h"

int tclext_start_package(Tcl_Interp *interp, const char *stubs_version,
			 const char *find_script, const char *name, const char *version)
{
	if (Tcl_InitStubs(interp, stubs_version, 0) == NULL)
		return TCL_ERROR;
	if (find_script && Tcl_Eval(interp, find_script) != TCL_OK)
		return TCL_ERROR;
	return Tcl_PkgProvide(interp, name, version);
}
