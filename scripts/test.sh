#!/usr/bin/env bash
# Installs what is missing, then runs five steps, each one's tests right
# after its build (so that a log cut short still shows what passed):
#   host   everything with AddressSanitizer and UndefinedBehaviorSanitizer,
#          every test with CTest;
#   release  the websocket server's memory under attack (label
#          adversary_memory) beside a Release manager, whose allocator
#          gives memory back as on the camera (only what that test needs);
#   fuzz   the fuzz targets with clang (only what they link), each run for a
#          bounded time;
#   tsan   the threading tests of the vision runtime and the tests of its
#          service shell (the websocket server among them) under
#          ThreadSanitizer (only those programs);
#   armhf  everything for the camera's processor (32-bit ARM, Debian armhf),
#          its tests under qemu-arm, all but those labelled native-only,
#          whose programs it does not build.
# Each step's tests begin with the check that every test of its build has a
# time limit of its own (label time_limits), required: a build without it
# fails its step, as does a selection that finds no test.
# At the end it prints the wall time of every build and test step, the tests
# a step skipped (SKIPPED), those that passed only when run again (FLAKY)
# and those that failed (FAILED).
# Its builds compile in batches (-DZOQ_UNITY=ON), which shortens them;
# the builds that run the camera or the benchmarks compile each source on its
# own (the default): in batches GCC makes slower code.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

jobs=$(nproc)
# shellcheck source=scripts/test-steps.sh
. "$top/scripts/test-steps.sh"

step install bash scripts/install-deps.sh

# host: GCC, AddressSanitizer and UndefinedBehaviorSanitizer, every test;
# at -O1, as AddressSanitizer advises. The websocket server's promise to
# its clients (a reply within 2 s beside the costliest commands) is judged
# here with the room a sanitized manager needs, and as promised in the
# release step. Line tables only (-g1): enough for the sanitizers'
# reports, and a quarter less compile time than full debug information.
# The runtime's unit tests' own code, which times nothing, at -O0: half its
# compile time, the code under test as optimised as before.
# The end-to-end and session tests start whole cameras side by side; on a
# loaded machine one can miss a deadline: a failed test runs once more.
build=${ZOQ_BUILD_DIR:-build-test}
host_build() {
	configure "$build" -DZOQ_SANITIZE=ON -DZOQ_BENCH=OFF -DZOQ_UNITY=ON -DZOQ_LINKER=lld -DCMAKE_BUILD_TYPE=Debug \
		-DCMAKE_C_FLAGS_DEBUG="-g1 -O1" -DCMAKE_CXX_FLAGS_DEBUG="-g1 -O1" -DZOQ_TEST_CODE_O0=ON &&
		cmake --build "$build" -j "$jobs"
}
step "host build" host_build
# Most of the end-to-end tests wait (for images, starts, time-outs) more
# than they compute: on a small machine two at a time per core keep it busy
# (a fifth less time on 2 cores).
host_jobs=$((jobs < 4 ? 4 : jobs))
run_tests "host tests" "$build" RERUN -- -j "$host_jobs" -LE time_limits

# release: the memory the manager gives back is glibc's doing, which
# AddressSanitizer's allocator replaces; the same attacks beside a manager
# built as for the camera, whose replies to a victim beside the costliest
# commands are judged by the 2 s promised.
release=${ZOQ_RELEASE_DIR:-build-release}
release_build() {
	configure "$release" -DCMAKE_BUILD_TYPE=Release -DZOQ_BENCH=OFF -DZOQ_UNITY=ON -DZOQ_LINKER=lld &&
		cmake --build "$release" -j "$jobs" --target ws_adversary_memory_e2e_test time_limits_check
}
step "release build" release_build
run_tests "release tests" "$release" -- -L adversary_memory

# fuzz: clang with libFuzzer's coverage, only the fuzz targets and what they
# link; -O1 as libFuzzer advises, line tables for the crash reports.
fuzz=${ZOQ_FUZZ_DIR:-build-fuzz}
fuzz_build() {
	CC=clang CXX=clang++ configure "$fuzz" -DZOQ_FUZZ=ON -DZOQ_BENCH=OFF -DZOQ_UNITY=ON -DZOQ_LINKER=lld \
		-DCMAKE_BUILD_TYPE=RelWithDebInfo \
		-DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -gline-tables-only -DNDEBUG" \
		-DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -gline-tables-only -DNDEBUG" &&
		cmake --build "$fuzz" -j "$jobs" --target fuzz_targets
}
step "fuzz build" fuzz_build
run_tests "fuzz tests" "$fuzz" -- -j "$jobs" -L fuzz

# tsan: only what the threading tests of the runtime and the shell's tests
# need (the websocket server's event loop meets the parser's thread and
# the senders of other threads); without address-space randomisation, which
# some kernels set too wide for ThreadSanitizer. Most of the server's tests
# wait for its clients rather than compute: two at a time per core.
tsan=${ZOQ_TSAN_DIR:-build-tsan}
tsan_targets=(vision_shell_test vision_shell_threads_test vision_threads_test vision_program_threads_test
	vision_commands_threads_test time_limits_check)
tsan_build() {
	configure "$tsan" -DZOQ_BENCH=OFF -DZOQ_UNITY=ON -DZOQ_LINKER=lld \
		-DZOQ_ONLY="modules/lib;platform/halcon;platform/imxvpu;modules/ipm;shared/vision-runtime;service;tests/vision;tests/vision_shell;tests/vision_program;tests/vision_commands;tests/support" \
		-DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_FLAGS=-fsanitize=thread \
		-DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" \
		-DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" \
		-DCMAKE_CXX_FLAGS="-fsanitize=thread -Wno-tsan" -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread &&
		setarch "$(uname -m)" -R cmake --build "$tsan" -j "$jobs" --target "${tsan_targets[@]}"
}
step "tsan build" tsan_build
run_tests "tsan tests" "$tsan" setarch "$(uname -m)" -R -- -j "$host_jobs" \
	-L 'vision_shell|vision_threads|vision_program_threads|vision_commands_threads'

# armhf: AddressSanitizer cannot run under qemu-user (see
# cmake/armhf-toolchain.cmake); UndefinedBehaviorSanitizer only.
armhf=${ZOQ_ARMHF_DIR:-build-armhf}
sysroot=$(realpath -m "${ZOQ_ARMHF_SYSROOT:-build-armhf-sysroot}")
step "armhf root" bash scripts/armhf-sysroot.sh "$sysroot"
armhf_build() {
	configure "$armhf" -DCMAKE_TOOLCHAIN_FILE=cmake/armhf-toolchain.cmake \
		-DZOQ_ARMHF_SYSROOT="$sysroot" -DZOQ_SANITIZE=ON -DZOQ_SANITIZERS=undefined \
		-DZOQ_BENCH=OFF -DZOQ_UNITY=ON -DZOQ_LINKER=lld -DCMAKE_BUILD_TYPE=Debug \
		-DCMAKE_C_FLAGS_DEBUG=-g1 -DCMAKE_CXX_FLAGS_DEBUG=-g1 &&
		cmake --build "$armhf" -j "$jobs"
}
step "armhf build" armhf_build
echo "armhf: $(cd "$armhf" && ctest -N -L native-only | tail -n 1 | sed 's/.*: //') tests labelled native-only (their programs not built here) are left to the host run"
run_tests "armhf tests" "$armhf" -- -j "$jobs" -LE 'native-only|time_limits' --timeout 600

# The summary comes last, where a cut log still shows it.
summary
exit $status
