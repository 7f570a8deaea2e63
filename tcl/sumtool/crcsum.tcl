# crcsum: CRC-32 (IEEE 802.3, as zlib) of files for job programs.  The
# library provides crcsum::__crc32 and sources this script while it loads.
namespace eval ::crcsum {
	namespace export crc32 hex

	# The checksum of the file's content as a signed 32-bit integer.
	proc crc32 {path} {
		tailcall ::crcsum::__crc32 file $path
	}

	# The same checksum as eight hexadecimal digits.
	proc hex {path} {
		format %08x [expr {[::crcsum::__crc32 file $path] & 0xffffffff}]
	}
}
