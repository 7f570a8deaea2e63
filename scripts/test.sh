#!/usr/bin/env bash
# Installs what is missing, builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs every test with CTest; then builds the
# fuzz targets with clang and runs each for a bounded time; then runs the
# vision service shell's threading tests once more under ThreadSanitizer;
# then cross-builds everything for the camera's processor (32-bit ARM, Debian
# armhf) and runs its tests under qemu-arm, all but those labelled
# native-only.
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

# Only what the threading tests of the shell and the runtime need; without address-space
# randomisation, which some kernels set too wide for ThreadSanitizer.
tsan=${ZOQ_TSAN_DIR:-build-tsan}
cmake -S . -B "$tsan" -DZOQ_BENCH=OFF \
	-DZOQ_ONLY="modules/lib;platform/halcon;platform/imxvpu;modules/ipm;shared/vision-runtime;service;tests/vision;tests/vision_shell;tests/vision_program;tests/vision_commands;tests/support" \
	-DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_FLAGS=-fsanitize=thread \
	-DCMAKE_CXX_FLAGS="-fsanitize=thread -Wno-tsan" -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread
setarch "$(uname -m)" -R cmake --build "$tsan" -j "$jobs" --target vision_shell_threads_test vision_threads_test \
	vision_program_threads_test vision_commands_threads_test

# AddressSanitizer cannot run under qemu-user (see cmake/armhf-toolchain.cmake).
armhf=${ZOQ_ARMHF_DIR:-build-armhf}
sysroot=$(realpath -m "${ZOQ_ARMHF_SYSROOT:-build-armhf-sysroot}")
bash scripts/armhf-sysroot.sh "$sysroot"
cmake -S . -B "$armhf" -DCMAKE_TOOLCHAIN_FILE=cmake/armhf-toolchain.cmake \
	-DZOQ_ARMHF_SYSROOT="$sysroot" -DZOQ_SANITIZE=ON -DZOQ_SANITIZERS=undefined \
	-DZOQ_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug
cmake --build "$armhf" -j "$jobs"

status=0
failed=()
# Runs one step's tests; a failing step leaves its failed tests for the summary.
run_tests() {	# NAME DIR CTEST-ARGS...
	local name=$1 dir=$2
	shift 2
	if ! (cd "$dir" && "$@"); then
		status=1
		failed+=("$name: $(cat "$dir/Testing/Temporary/LastTestsFailed.log" 2>/dev/null | tr '\n' ' ')")
	fi
}
# The end-to-end and session tests start whole cameras side by side; on a
# loaded machine one can miss a deadline: a failed test runs once more, and
# the summary names any that fails twice.
run_tests host "$build" ctest --output-on-failure -j "$jobs" --repeat until-pass:2
run_tests fuzz "$fuzz" ctest --output-on-failure -j "$jobs"
run_tests tsan "$tsan" setarch "$(uname -m)" -R ctest --output-on-failure \
	-L 'vision_shell_threads|vision_threads|vision_program_threads|vision_commands_threads'

echo "armhf: $(cd "$armhf" && ctest -N -L native-only | tail -n 1 | sed 's/.*: //') tests labelled native-only are left to the host run"
run_tests armhf "$armhf" ctest --output-on-failure -j "$jobs" -LE native-only --timeout 600

# The summary comes last, where a cut log still shows it.
for f in "${failed[@]}"; do
	echo "FAILED $f"
done
[ "$status" -ne 0 ] || echo "every step passed"
exit $status
