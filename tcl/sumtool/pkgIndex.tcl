# The library's start-up sources crcsum.tcl through tcl_findLibrary
# (TCL_CRC32_PATH, else this directory on auto_path).
package ifneeded crcsum 0.0.1 \
	[list load [file join $dir libsumtool[info sharedlibextension]] Crcsum]
