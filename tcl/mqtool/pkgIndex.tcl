# The library's start-up sources posix_mq.tcl through tcl_findLibrary
# (TCL_POSIX_MQ_PATH, else this directory on auto_path).
package ifneeded posix_mq 0.0.1 \
	[list load [file join $dir libmqtool[info sharedlibextension]] Posix_mq]
