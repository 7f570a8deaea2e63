#!/usr/bin/env bash
# Opens a shell inside the running camera session (scripts/run-camera.sh), or
# runs COMMAND there: in the session's IPC, mount and network namespaces, as
# the session's user, with the simulated driver preloaded, the Tcl packages
# where tclsh finds them and the camera's programs on the path, as on the
# camera. The working directory stays the caller's.
#   camera-shell.sh [COMMAND [ARG...]]
# Environment: ZOQ_RUN_DIR (build tree of the session, default build-run),
#              ZOQ_SESSION (state directory of one session, when several run).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)

say() { echo "camera-shell: $*" >&2; }

if [ "$(id -u)" != 0 ]; then
	say "needs root to enter the session's namespaces"
	exit 1
fi

# A session is live while its supervisor runs: it holds its state
# directory's lock (a pid may be another process's by now, or one of
# another PID namespace).
live() {
	[ -s "$1/info" ] && ! flock -n "$1" true 2>/dev/null
}

if [ -n "${ZOQ_SESSION:-}" ]; then
	session=$ZOQ_SESSION
	live "$session" || { say "no camera session runs in $session"; exit 1; }
else
	build=${ZOQ_RUN_DIR:-build-run}
	case $build in /*) ;; *) build=$top/$build ;; esac
	sessions=()
	for d in "$build"/camera-sessions/*/; do
		! live "$d" || sessions+=("${d%/}")
	done
	if [ ${#sessions[@]} = 0 ]; then
		say "no camera session is running in $build (start one: bash scripts/run-camera.sh)"
		exit 1
	fi
	if [ ${#sessions[@]} -gt 1 ]; then
		say "several camera sessions run; name one with ZOQ_SESSION:"
		printf '  %s\n' "${sessions[@]}" >&2
		exit 1
	fi
	session=${sessions[0]}
fi

pid=$(sed -n 's/^pid=//p' "$session/info")
# Only a process in namespaces of its own is a session to enter; one whose
# namespaces cannot be read is refused.
for ns in mnt ipc; do
	theirs=$(readlink "/proc/$pid/ns/$ns" 2>/dev/null) || theirs=
	ours=$(readlink "/proc/self/ns/$ns" 2>/dev/null) || ours=
	if [ -z "$theirs" ] || [ -z "$ours" ] || [ "$theirs" = "$ours" ]; then
		say "process $pid is not a camera session in namespaces of its own; not entered"
		exit 1
	fi
done
# its PID namespace is that of its first process: what runs there ends with
# the session. The pids are those its caller's PID namespace sees: the first
# process must be in the namespace the supervisor made, not in ours.
init=$(sed -n 's/^init=//p' "$session/info")
made=$(readlink "/proc/$pid/ns/pid_for_children" 2>/dev/null) || made=
theirs=$(readlink "/proc/$init/ns/pid" 2>/dev/null) || theirs=
ours=$(readlink /proc/self/ns/pid 2>/dev/null) || ours=
if [ -z "$made" ] || [ "$made" != "$theirs" ] || [ "$theirs" = "$ours" ]; then
	say "process $init is not the first process of the session's PID namespace (a session started in another PID namespace is entered from there); not entered"
	exit 1
fi
uid=$(sed -n 's/^uid=//p' "$session/info")
mapfile -t env < <(sed -n 's/^env=//p' "$session/info")
env+=("TERM=${TERM:-dumb}" "PS1=[camera \\W]\\$ ")

if [ $# = 0 ]; then
	set -- bash --norc -i
fi
exec nsenter --target "$init" --pid --ipc --mount --net --wd="$PWD" -- \
	setpriv --reuid="$uid" --regid="$uid" --clear-groups --inh-caps=-all \
		--bounding-set=-all --no-new-privs \
	env -i "${env[@]}" "$@"
