#!/usr/bin/env bash
# scripts/test-steps.sh's run_tests and summary, run as scripts/test.sh runs
# them, on the toy project beside this file (tests that pass, one that fails
# once, one that always fails, one skipped), configured once in a temporary
# directory and run with its time-limit check and without. Each case checks
# the exit status, the SKIPPED, FLAKY and FAILED lines of the summary, and
# how often each toy test ran (a rerun runs only the failed ones).
#
# Tools from the environment (tests/scripts/CMakeLists.txt): ZOQ_CMAKE,
# ZOQ_CTEST, ZOQ_SOURCE_DIR.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
src=${ZOQ_SOURCE_DIR:-$here/../..}
cmake=${ZOQ_CMAKE:-cmake}
[ -z "${ZOQ_CTEST:-}" ] || PATH=$(dirname "$ZOQ_CTEST"):$PATH
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
state=$tmp/state
mkdir "$state"
failures=0

fail() {
	echo "FAIL: $*" >&2
	failures=$((failures + 1))
}

"$cmake" -G Ninja -S "$here/toy" -B "$tmp/toy" -DTOY_STATE="$state" >"$tmp/configure.log" 2>&1 || {
	cat "$tmp/configure.log" >&2
	exit 1
}

# How often the toy test NAME ran in the last case.
runs() {	# NAME
	if [ -f "$state/$1.runs" ]; then
		wc -l <"$state/$1.runs"
	else
		echo 0
	fi
}

# Runs run_tests on the toy project with ARGS (those after its tree) and
# the summary, in a shell of its own under set -e as in scripts/test.sh,
# and checks the exit status, the summary lines that name tests (';'
# between them) and how often each toy test ran (NAME=COUNT ...).
check_case() {	# NAME STATUS LINES RUNS ARGS...
	local name=$1 want_status=$2 want_lines=$3 want_runs=$4 log=$tmp/case.log status=0 bad=0 lines want got
	shift 4
	rm -f "$state"/*
	bash -c 'set -euo pipefail; . "$1"; shift; run_tests "$@"; summary; exit "$status"' run \
		"$src/scripts/test-steps.sh" toy "$tmp/toy" "$@" >"$log" 2>&1 </dev/null || status=$?
	[ "$status" = "$want_status" ] || { fail "$name: exit status $status, not $want_status"; bad=1; }
	lines=$(sed -n '/^step times/,$p' "$log" | grep -E '^(SKIPPED|FLAKY|FAILED|every step passed)' |
		sed 's/ *$//' || :)
	[ "$lines" = "${want_lines//;/$'\n'}" ] ||
		{ fail "$name: the summary says"$'\n'"$lines"$'\n'"instead of"$'\n'"${want_lines//;/$'\n'}"; bad=1; }
	for want in $want_runs; do
		got=$(runs "${want%=*}")
		[ "$got" = "${want#*=}" ] || { fail "$name: ${want%=*} ran $got times, not ${want#*=}"; bad=1; }
	done
	[ "$bad" -eq 0 ] || cat "$log" >&2
}

check_case "rerun the failed" 1 \
	"SKIPPED toy: skipped;FLAKY toy: flaky;FAILED toy: broken" \
	"time_limits=1 passes=1 passes_too=1 flaky=2 broken=2 skipped=1" \
	RERUN -- -j 4 -LE time_limits
check_case "no rerun" 1 \
	"SKIPPED toy: skipped;FAILED toy: flaky broken" \
	"time_limits=1 passes=1 flaky=1 broken=1" \
	-- -j 4 -LE time_limits
check_case "all pass" 0 \
	"every step passed" \
	"time_limits=1 passes=1 passes_too=1 flaky=0" \
	RERUN -- -j 4 -L pass
# as a build without the check: the selection of its label finds no test
check_case "no time-limit check" 1 \
	"FAILED toy: the time-limit check: no test selected" \
	"time_limits=0 passes=1 passes_too=1" \
	RERUN env TOY_NO_TIME_LIMITS=1 -- -j 4 -L pass

if [ "$failures" -gt 0 ]; then
	echo "$failures check(s) failed" >&2
	exit 1
fi
echo "all checks passed"
