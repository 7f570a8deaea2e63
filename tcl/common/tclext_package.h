/*
 * Start of an extension's load: the interpreter's table of entry points,
 * the package's script and the package itself.
 */
#ifndef TCLEXT_PACKAGE_H
#define TCLEXT_PACKAGE_H

#include <tcl.h>

/* Initialises the stubs for Tcl stubs_version or later, evaluates
 * find_script (a tcl_findLibrary call; NULL when the package has no script)
 * and provides name at version.  TCL_OK or TCL_ERROR. */
int tclext_start_package(Tcl_Interp *interp, const char *stubs_version,
			 const char *find_script, const char *name, const char *version);

#endif /* TCLEXT_PACKAGE_H */
