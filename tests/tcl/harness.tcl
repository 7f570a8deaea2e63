# Start of every extension test script: tcltest, a scratch directory, and
# an exit status that tells CTest whether anything failed.
package require tcltest 2
namespace import ::tcltest::*
configure -verbose {error}

set ::scratch [makeDirectory scratch-[pid]]

proc finish {} {
	set failed $::tcltest::numTests(Failed)
	if {$::tcltest::numTests(Total) == 0} {
		puts "no tests ran"
		set failed 1
	}
	# rm, not Tcl's own delete: a 32-bit tclsh under qemu cannot list a
	# directory on a 64-bit host's ext4 (offsets past 32 bits)
	exec rm -rf -- $::scratch
	cleanupTests
	exit [expr {$failed != 0}]
}

# Writes bytes to a new file in the scratch directory and returns its path.
proc scratch_file {name bytes} {
	set path [file join $::scratch $name]
	set f [open $path wb]
	puts -nonewline $f $bytes
	close $f
	return $path
}
