# shellcheck shell=bash
# Sourced by scripts/test.sh: the state of a run and the functions that run,
# time and judge its steps and print its summary (tests/scripts tries them
# on a project of its own).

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
