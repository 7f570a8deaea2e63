# The library's start-up sources zoq_pcie_drv.tcl through tcl_findLibrary
# (TCL_ZOQ_PCIE_DRV_PATH, else this directory on auto_path), then opens and
# maps /dev/zoq_pcie_drv.
package ifneeded zoq_pcie_drv 0.0.7 \
	[list load [file join $dir libzoq_pcie_drv0.0.7[info sharedlibextension]] Zoq_pcie_drv]
