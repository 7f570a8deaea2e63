#!/bin/sh
# Builds the driver as an out-of-tree module with kbuild against the
# installed kernel headers, with sparse checking every source (C=2); any
# compiler or sparse warning fails the test, and so does a forced cast,
# which would hide an address space (__iomem, __user) from sparse.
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
if ! command -v sparse >/dev/null 2>&1; then
	echo "kbuild: sparse not installed (scripts/install-deps.sh installs it)" >&2
	exit 1
fi

if grep -n '__force' "$src"/*.c "$src"/*.h; then
	echo "kbuild: forced casts in the driver" >&2
	exit 1
fi

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cp -r "$src"/. "$tmp"/
rm -f "$tmp"/CMakeLists.txt

log="$tmp/build.log"
if ! make -C "$kdir" M="$tmp" C=2 modules >"$log" 2>&1; then
	cat "$log"
	echo "kbuild: build failed" >&2
	exit 1
fi
cat "$log"
if grep -qi 'warning:\|error:' "$log"; then
	echo "kbuild: warnings" >&2
	exit 1
fi
grep -q 'CHECK ' "$log" || { echo "kbuild: sparse did not run" >&2; exit 1; }
test -f "$tmp/zoq_pcie_drv.ko"
echo "kbuild: zoq_pcie_drv.ko built and checked by sparse against $kdir"
