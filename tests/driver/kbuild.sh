#!/bin/sh
# Builds the driver as an out-of-tree module with kbuild against the
# installed kernel headers; any compiler warning fails the test.
# usage: kbuild.sh <driver dir> [kernel build dir]
set -eu

src=$1
kdir=${2:-}
if [ -z "$kdir" ]; then
	kdir=$(ls -d /usr/src/linux-headers-*-amd64 2>/dev/null | sort -V | tail -n 1)
fi
if [ -z "$kdir" ] || [ ! -f "$kdir/Makefile" ]; then
	echo "kbuild: no kernel headers found" >&2
	exit 1
fi

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cp -r "$src"/. "$tmp"/
rm -f "$tmp"/CMakeLists.txt

log="$tmp/build.log"
if ! make -C "$kdir" M="$tmp" modules >"$log" 2>&1; then
	cat "$log"
	echo "kbuild: build failed" >&2
	exit 1
fi
cat "$log"
if grep -qi 'warning:' "$log"; then
	echo "kbuild: warnings" >&2
	exit 1
fi
test -f "$tmp/zoq_pcie_drv.ko"
echo "kbuild: zoq_pcie_drv.ko built against $kdir"
