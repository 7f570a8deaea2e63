# zoq_pcie_drv: the PCIe driver for job programs.  The library provides
# zoq_pcie_drv::__drvIO and sources this script while it loads; the helpers
# here decode what scripts usually want from its byte arrays.
namespace eval ::zoq_pcie_drv {
	namespace export drv config register descriptors

	# zoq_pcie_drv::drv get_config|get_register|...: the driver command.
	proc drv {op args} {
		tailcall ::zoq_pcie_drv::__drvIO $op {*}$args
	}

	# The driver configuration as a dictionary of its 14 words.
	proc config {} {
		binary scan [::zoq_pcie_drv::__drvIO get_config] iu14 words
		set names {version imgF2cNum imgF2cSize imgC2fNum imgC2fSize
			mscF2cNum mscF2cSize mscC2fNum mscC2fSize
			netF2cNum netF2cSize netC2fNum netC2fSize fpgaPara}
		set result {}
		foreach name $names word $words {
			dict set result $name $word
		}
		return $result
	}

	# The 32-bit register at a byte offset of BAR 0, unsigned.
	proc register {offset} {
		binary scan [::zoq_pcie_drv::__drvIO get_register [expr {$offset / 4}]] iu value
		return $value
	}

	# Word 1 of every descriptor of a channel direction (owner bit 0,
	# error bit 7, length from bit 8), unsigned.
	proc descriptors {chan dir} {
		binary scan [::zoq_pcie_drv::__drvIO get_descriptor $chan $dir] iu* words
		return $words
	}
}
