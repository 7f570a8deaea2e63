# Cross build for the camera's processor: 32-bit ARM, hard-float (Debian's
# armhf), with Debian's arm-linux-gnueabihf toolchain against the root that
# scripts/armhf-sysroot.sh extracts. Test programs run under qemu-arm with
# that root as the ARM library prefix.
#
#   cmake -S . -B build-armhf -DCMAKE_TOOLCHAIN_FILE=cmake/armhf-toolchain.cmake \
#         -DZOQ_ARMHF_SYSROOT=<root>
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR armv7l)

set(ZOQ_ARMHF_SYSROOT "" CACHE PATH "Debian armhf root (scripts/armhf-sysroot.sh)")
# try_compile projects read this file again: pass the root on to them.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ZOQ_ARMHF_SYSROOT)
if(NOT IS_DIRECTORY "${ZOQ_ARMHF_SYSROOT}/usr/lib/arm-linux-gnueabihf")
	message(FATAL_ERROR "ZOQ_ARMHF_SYSROOT must name an armhf root "
		"(scripts/armhf-sysroot.sh <dir>), got '${ZOQ_ARMHF_SYSROOT}'")
endif()

set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
set(CMAKE_SYSROOT ${ZOQ_ARMHF_SYSROOT})
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)

# Libraries, headers and packages from the root only; programs (tclsh for
# the tests, pkg-config) are the host's unless a caller names the root.
set(CMAKE_FIND_ROOT_PATH ${ZOQ_ARMHF_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(ENV{PKG_CONFIG_SYSROOT_DIR} ${ZOQ_ARMHF_SYSROOT})
set(ENV{PKG_CONFIG_LIBDIR}
	"${ZOQ_ARMHF_SYSROOT}/usr/lib/arm-linux-gnueabihf/pkgconfig:${ZOQ_ARMHF_SYSROOT}/usr/share/pkgconfig")

# AddressSanitizer does not work under qemu-user: its fixed shadow area of a
# 32-bit program is where qemu puts the stack and the libraries. Sanitized
# cross builds take -DZOQ_SANITIZERS=undefined.
find_program(ZOQ_QEMU_ARM NAMES qemu-arm qemu-arm-static REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${ZOQ_QEMU_ARM} -L ${ZOQ_ARMHF_SYSROOT})

# Code is Thumb-2, Debian's default; a sanitized build is
# ARM code instead (see ZOQ_SANITIZE in the top CMakeLists.txt).
#
# Every part is built by this one compiler: the notes on argument passing
# that changed in GCC 7.1 concern nothing here.
set(CMAKE_CXX_FLAGS_INIT -Wno-psabi)
