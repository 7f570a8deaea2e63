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
#          its tests under qemu-arm, all but those labelled native-only.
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
status=0
failed=()
flaky=()
skipped=()
step_names=()
step_secs=()
run_start=$SECONDS

summary() {
	echo
	echo "step times (wall clock):"
	local i
	for i in "${!step_names[@]}"; do
		printf '  %-14s %5d s\n' "${step_names[$i]}" "${step_secs[$i]}"
	done
	printf '  %-14s %5d s\n' total $((SECONDS - run_start))
	for f in "${skipped[@]}"; do
		echo "SKIPPED $f"
	done
	for f in "${flaky[@]}"; do
		echo "FLAKY $f"
	done
	for f in "${failed[@]}"; do
		echo "FAILED $f"
	done
	[ "$status" -ne 0 ] || echo "every step passed"
}

# Runs and times one step; a step that fails ends the run with the summary.
# (A function run here does not stop at its first failing command: chain
# its commands with &&.)
step() {	# NAME COMMAND...
	local name=$1 start=$SECONDS rc=0
	shift
	echo "=== $name"
	"$@" || rc=$?
	step_names+=("$name")
	step_secs+=($((SECONDS - start)))
	echo "=== $name: $((SECONDS - start)) s"
	if [ "$rc" -ne 0 ]; then
		status=1
		failed+=("$name (exit status $rc)")
		summary
		exit 1
	fi
}

# Runs one ctest command of a step in DIR; its output also goes to OUT, and
# the tests that failed to FAILED_OUT.
ctest_in() {	# DIR OUT FAILED_OUT COMMAND...
	local dir=$1 out=$2 failed_out=$3 rc=0 arg
	shift 3
	local log="$dir/Testing/Temporary/LastTestsFailed.log"
	# ctest leaves the last run's list where a run that fails early writes
	# none; a rerun of the failed tests reads the list of the run before
	# (without it ctest would run every test again)
	rm -f "$log"
	for arg; do
		if [ "$arg" = --rerun-failed ]; then
			cp "$failed_out.ctest" "$log"
		fi
	done
	(cd "$dir" && "$@") 2>&1 | tee "$out" || rc=$?
	cut -d: -f2- "$log" >"$failed_out" 2>/dev/null || : >"$failed_out"
	cp "$log" "$failed_out.ctest" 2>/dev/null || : >"$failed_out.ctest"
	return "$rc"
}

# The tests ctest names as skipped in its output (a GoogleTest skip: e.g.
# the tests that need root, run without it).
skipped_in() {	# OUT
	awk '/^The following tests did not run:/ { list = 1; next }
		list && !/^\t/ { list = 0 }
		list && sub(/ \(Skipped\)$/, "") { sub(/^\t *[0-9]+ - /, ""); print }' "$1"
}

# Why a ctest run failed: the tests that failed, else what ctest said.
why_failed() {	# OUT FAILED_LIST
	if [ -s "$2" ]; then
		tr '\n' ' ' <"$2"
	elif grep -q 'No tests were found' "$1"; then
		echo "no test selected"
	else
		echo "no test failed; see the log above"
	fi
}

# Runs one step's tests, timed: first, on its own, the check that every test
# of the build has a time limit (label time_limits), then the tests that
# CTEST-ARGS select. A run that selects no test fails, so a build that
# leaves the check out fails its step. PREFIX is a command that runs ctest
# (setarch). With RERUN, a failed test runs once more: one that passes then
# is reported FLAKY, one that fails again FAILED. The tests that ctest
# reports skipped are named SKIPPED.
run_tests() {	# NAME DIR [RERUN] [PREFIX...] -- CTEST-ARGS...
	local name=$1 dir=$2 rerun=0 start=$SECONDS ctest=() first again t
	shift 2
	if [ "${1:-}" = RERUN ]; then
		rerun=1
		shift
	fi
	while [ "$1" != -- ]; do
		ctest+=("$1")
		shift
	done
	shift
	ctest+=(ctest --output-on-failure --no-tests=error)
	echo "=== $name"
	local out="$dir/Testing/test-sh-output.log" list="$dir/Testing/test-sh-failed.log"
	mkdir -p "$dir/Testing"
	if ! ctest_in "$dir" "$out" "$list" "${ctest[@]}" -L time_limits; then
		status=1
		failed+=("$name: the time-limit check: $(why_failed "$out" "$list")")
	fi
	if ! ctest_in "$dir" "$out" "$list" "${ctest[@]}" "$@"; then
		first=$(cat "$list")
		again=$first
		if [ "$rerun" -eq 1 ] && [ -n "$first" ]; then
			echo "=== $name: running the failed tests once more"
			again=
			if ! ctest_in "$dir" "$out.again" "$list" "${ctest[@]}" "$@" --rerun-failed; then
				again=$(cat "$list")
				[ -n "$again" ] || again=$first
			fi
			while IFS= read -r t; do
				[ -n "$t" ] || continue
				grep -qxF -- "$t" <<<"$again" || flaky+=("$name: $t")
			done <<<"$first"
		fi
		if [ -z "$first" ]; then
			status=1
			failed+=("$name: $(why_failed "$out" "$list")")
		elif [ -n "$again" ]; then
			status=1
			failed+=("$name: $(tr '\n' ' ' <<<"$again")")
		fi
	fi
	while IFS= read -r t; do
		skipped+=("$name: $t")
	done < <(skipped_in "$out")
	step_names+=("$name")
	step_secs+=($((SECONDS - start)))
	echo "=== $name: $((SECONDS - start)) s"
}

# A build tree configured with another generator is configured anew.
configure() {	# DIR CMAKE-ARGS...
	local dir=$1
	shift
	if [ -f "$dir/CMakeCache.txt" ] && ! grep -q '^CMAKE_GENERATOR:INTERNAL=Ninja$' "$dir/CMakeCache.txt"; then
		rm -rf "$dir"
	fi
	cmake -G Ninja -S . -B "$dir" "$@"
}

step install bash scripts/install-deps.sh

# host: GCC, AddressSanitizer and UndefinedBehaviorSanitizer, every test;
# at -O1, as AddressSanitizer advises: the websocket server's promises to
# its clients (a reply within 2 s beside the costliest commands) are judged
# in this build too.
# The end-to-end and session tests start whole cameras side by side; on a
# loaded machine one can miss a deadline: a failed test runs once more.
build=${ZOQ_BUILD_DIR:-build-test}
host_build() {
	configure "$build" -DZOQ_SANITIZE=ON -DZOQ_BENCH=OFF -DZOQ_UNITY=ON -DZOQ_LINKER=lld -DCMAKE_BUILD_TYPE=Debug \
		-DCMAKE_C_FLAGS_DEBUG="-g -O1" -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" &&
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
# built as for the camera.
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
		-DZOQ_BENCH=OFF -DZOQ_UNITY=ON -DZOQ_LINKER=lld -DCMAKE_BUILD_TYPE=Debug &&
		cmake --build "$armhf" -j "$jobs"
}
step "armhf build" armhf_build
echo "armhf: $(cd "$armhf" && ctest -N -L native-only | tail -n 1 | sed 's/.*: //') tests labelled native-only are left to the host run"
run_tests "armhf tests" "$armhf" -- -j "$jobs" -LE 'native-only|time_limits' --timeout 600

# The summary comes last, where a cut log still shows it.
summary
exit $status
