#!/usr/bin/env bash
# Installs what is missing, builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs every test with CTest; then builds the
# fuzz targets with clang and runs each for a bounded time; then cross-builds
# everything for the camera's processor (32-bit ARM, Debian armhf) and runs
# its tests under qemu-arm, all but those labelled native-only.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

bash scripts/install-deps.sh

jobs=$(nproc)
build=${ZOQ_BUILD_DIR:-build-test}
cmake -S . -B "$build" -DZOQ_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
cmake --build "$build" -j "$jobs"

fuzz=${ZOQ_FUZZ_DIR:-build-fuzz}
CC=clang CXX=clang++ cmake -S . -B "$fuzz" -DZOQ_FUZZ=ON -DZOQ_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$fuzz" -j "$jobs"

# AddressSanitizer cannot run under qemu-user (see cmake/armhf-toolchain.cmake).
armhf=${ZOQ_ARMHF_DIR:-build-armhf}
sysroot=$(realpath -m "${ZOQ_ARMHF_SYSROOT:-build-armhf-sysroot}")
bash scripts/armhf-sysroot.sh "$sysroot"
cmake -S . -B "$armhf" -DCMAKE_TOOLCHAIN_FILE=cmake/armhf-toolchain.cmake \
	-DZOQ_ARMHF_SYSROOT="$sysroot" -DZOQ_SANITIZE=ON -DZOQ_SANITIZERS=undefined \
	-DZOQ_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug
cmake --build "$armhf" -j "$jobs"

status=0
(cd "$build" && ctest --output-on-failure -j "$jobs") || status=1
(cd "$fuzz" && ctest --output-on-failure -j "$jobs") || status=1
echo "armhf: $(cd "$armhf" && ctest -N -L native-only | tail -n 1 | sed 's/.*: //') tests labelled native-only are left to the host run"
(cd "$armhf" && ctest --output-on-failure -j "$jobs" -LE native-only --timeout 600) || status=1
exit $status
