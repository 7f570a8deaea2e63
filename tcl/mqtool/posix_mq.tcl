# posix_mq: POSIX message queues for job programs.  The library provides
# posix_mq::__mqIO and sources this script while it loads; the helpers
# here are what scripts use around the command.
namespace eval ::posix_mq {
	namespace export mq deadline

	# posix_mq::mq open|close|send|receive|... : the queue command.
	proc mq {op args} {
		tailcall ::posix_mq::__mqIO $op {*}$args
	}

	# The absolute time ms milliseconds from now, as the abs-seconds and
	# abs-nanosecs words of timedsend and timedreceive.
	proc deadline {ms} {
		set us [expr {[clock microseconds] + $ms * 1000}]
		list [expr {$us / 1000000}] [expr {$us % 1000000 * 1000}]
	}
}
