#!/usr/bin/env bash
# Creates the Debian 12 armhf root that the cross build compiles and links
# against and that qemu-arm runs the test programs in: every library the
# project uses, as the camera's 32-bit ARM build of it, plus the ARM kernel
# headers for the driver's cross kbuild.
#
# usage: armhf-sysroot.sh <directory>
#
# The root is extracted from Debian's packages (mmdebstrap, no package is
# configured and nothing runs inside it) into the given directory, which
# belongs to a build tree; the host's package database is left alone, so the
# amd64 -dev packages never meet armhf ones (several of them, e.g. Boost.Log,
# cannot be installed for two architectures at once). A stamp records the
# package list and this script: the root is made again only when they change.
set -euo pipefail

root=${1:?usage: armhf-sysroot.sh <directory>}

packages=(
	libc6-dev libstdc++-12-dev
	libgtest-dev libgmock-dev libbenchmark-dev
	tcl8.6 tcl8.6-dev
	libmicrohttpd-dev libsystemd-dev libjpeg62-turbo-dev libcurl4-openssl-dev
	libpugixml-dev nlohmann-json3-dev libwebsocketpp-dev libarchive-dev
	libboost-thread-dev libboost-log-dev libboost-filesystem-dev
	libboost-program-options-dev libboost-system-dev
	linux-headers-armmp
)
mirrors=(
	"deb http://deb.debian.org/debian bookworm main"
	"deb http://deb.debian.org/debian bookworm-updates main"
	"deb http://deb.debian.org/debian-security bookworm-security main"
)

stamp="$root/.zoq-sysroot"
want=$(printf '%s\n' "${packages[@]}" "${mirrors[@]}"; sha256sum < "${BASH_SOURCE[0]}")
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$want" ]; then
	echo "armhf-sysroot: $root is up to date"
	exit 0
fi

rm -rf "$root"
mkdir -p "$(dirname "$root")"
echo "armhf-sysroot: extracting ${#packages[@]} packages and their dependencies into $root"
include=$(IFS=,; echo "${packages[*]}")
mmdebstrap --quiet --mode=root --variant=extract --architectures=armhf \
	--include="$include" bookworm "$root" "${mirrors[@]}"

# qemu-arm looks up every absolute path of a program in the root first: only
# what building and running ARM programs needs stays there (libraries,
# headers, package files, kernel headers, tclsh for the Tcl extensions'
# tests), so that /etc, /tmp, /usr/libexec, /bin ... are the machine's own.
for top in "$root"/*; do
	case "${top##*/}" in
	usr|lib) ;;
	*) rm -rf "$top" ;;
	esac
done
for dir in "$root"/usr/*; do
	case "${dir##*/}" in
	include|lib|share|src) ;;
	bin) find "$dir" -mindepth 1 ! -name 'tclsh*' -exec rm -rf {} + ;;
	*) rm -rf "$dir" ;;
	esac
done

# The linker and qemu resolve paths inside the root: an absolute link
# (libm.so -> /lib/arm-linux-gnueabihf/libm.so.6) would reach the host's
# amd64 file, so every one becomes relative.
find "$root" -type l -lname '/*' -print0 |
while IFS= read -r -d '' link; do
	target=$(readlink "$link")
	ln -sfn "$(realpath -m --relative-to="$(dirname "$link")" "$root$target")" "$link"
done

# Kernel headers for the cross kbuild: the ARM tree includes its common part
# by absolute path (kbuild runs in the tree, so a relative one serves), and
# runs kbuild's helper programs (fixdep, modpost), which must be the host's
# build of the same kernel series, not the ARM one.
for kdir in "$root"/usr/src/linux-headers-*-armmp; do
	[ -d "$kdir" ] || continue
	sed -i "s|^include /usr/src/|include ../|" "$kdir/Makefile"
	for tool in scripts tools; do
		ln -sfn "/usr/lib/$(basename "$(dirname "$(readlink -f "$kdir/$tool")")")/$tool" \
			"$kdir/$tool"
	done
done

printf '%s\n' "$want" > "$stamp"
echo "armhf-sysroot: done"
