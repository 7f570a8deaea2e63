# The driver extension's test needs /dev/zoq_pcie_drv: its script runs
# itself again through with-fpga-sim, which starts a simulator daemon of
# its own around tclsh and preloads the simulator's device library (after
# the sanitizer runtime that ZOQ_TCLSH may already preload).
if(TARGET tcl_zoq_pcie_drv AND TARGET zoq_fpga_sim_daemon AND TARGET zoq_fpga_preload
   AND TARGET zoq_fpga_ctl)
	set_property(TEST tcl_zoq_pcie_drv APPEND PROPERTY ENVIRONMENT
		ZOQ_WITH_FPGA_SIM=${CMAKE_CURRENT_SOURCE_DIR}/with-fpga-sim
		ZOQ_FPGA_SIM_DAEMON=$<TARGET_FILE:zoq_fpga_sim_daemon>
		ZOQ_FPGA_PRELOAD=$<TARGET_FILE:zoq_fpga_preload>
		ZOQ_FPGA_CTL=$<TARGET_FILE:zoq_fpga_ctl>)
	set_tests_properties(tcl_zoq_pcie_drv PROPERTIES TIMEOUT 120
		LABELS "tcl;fpga_sim;${ZOQ_NATIVE_ONLY}")
elseif(TEST tcl_zoq_pcie_drv)
	# Without the simulator there is no device to test against.
	set_tests_properties(tcl_zoq_pcie_drv PROPERTIES DISABLED TRUE)
endif()
