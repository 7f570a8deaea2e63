#!/usr/bin/env bash
# Runs the camera inside the current (private) IPC and mount namespaces: the
# FPGA simulator, then the message broker, then every other module program
# that is built, all under a user of the session's own without any
# capability, so that nothing they are asked to do (reboot, set the clock,
# write a file through the file object) reaches the host. What they write
# lands in the session's private mounts, which vanish with it.
#
# A module that ends is reported and stops the camera; Ctrl-C asks the FPGA
# for application exit, which stops the modules the way the camera stops
# them; whatever has not ended after ZOQ_STOP_WAIT seconds is killed and
# reported. Exit status 0 when every program ended by itself with status 0.
#
#   camera-session.sh BUILD_DIR
# Environment: ZOQ_LOG_LEVEL (module log level, default 4),
#              ZOQ_IMG_RATE (simulated images per second, default 1),
#              ZOQ_STOP_WAIT (seconds a program has to end, default 5).
# Run by scripts/run-camera.sh (as root, in fresh IPC and mount namespaces);
# scripts/camera-shell.sh enters a running session.
set -uo pipefail
build=$(cd "$1" && pwd) || exit 1
top=$(cd "$(dirname "$0")/.." && pwd)
level=${ZOQ_LOG_LEVEL:-4}
rate=${ZOQ_IMG_RATE:-1}
stop_wait=${ZOQ_STOP_WAIT:-5}

say() { echo "camera: $*" >&2; }

if [ "$(id -u)" != 0 ]; then
	say "needs root to set up its private mounts"
	exit 1
fi
# Its mounts must never land on the host's own file system.
if [ "$(readlink /proc/self/ns/mnt)" = "$(readlink /proc/1/ns/mnt)" ] ||
   [ "$(readlink /proc/self/ns/ipc)" = "$(readlink /proc/1/ns/ipc)" ]; then
	say "must run in private IPC and mount namespaces (bash scripts/run-camera.sh)"
	exit 1
fi
# overlay mount options cannot carry these characters in a path
case $build in
*[,:]*) say "the build directory '$build' holds ',' or ':'; overlays cannot name it"; exit 1 ;;
esac

# The session's user: a user id of its own (unique among running sessions
# and tests), no groups, no capabilities, no way to gain any.
uid=$((200000 + $$))
user=camera
as_user=(setpriv --reuid="$uid" --regid="$uid" --clear-groups --inh-caps=-all
	 --bounding-set=-all --no-new-privs)

# What the host sees of the session: its state file (for camera-shell.sh)
# and the mount point of its scratch file system.
state=$build/camera-sessions/$$
root=$state/root
mkdir -p "$root" || exit 1

# ---- the session's file system ---------------------------------------------

mounts=()	# in the order made, undone backwards

# DIR gets a private writable view: the host's content below, the session's
# changes in the scratch file system. An OWNER takes over its top directory.
private_dir() {
	local dir=$1 owner=${2:-} name
	[ -d "$dir" ] && [ ! -L "$dir" ] || return 0
	name=$(printf '%s' "$dir" | tr / _)
	mkdir -p "$root/up$name" "$root/work$name"
	chmod --reference="$dir" "$root/up$name"
	chown --reference="$dir" "$root/up$name"
	[ -z "$owner" ] || chown "$owner" "$root/up$name"
	mount -t overlay overlay \
	      -o "lowerdir=$dir,upperdir=$root/up$name,workdir=$root/work$name" "$dir"
	mounts+=("$dir")
}

# DIR shows EXTRA's entries beside its own, read-only.
merged_view() {
	mount -t overlay overlay -o "ro,lowerdir=$2:$1" "$1"
	mounts+=("$1")
}

# Run with set -eE: the first failure ends the set-up.
setup_fs() {
	mount --make-rprivate /
	mount -t tmpfs -o size=512m,mode=0755 tmpfs "$root"
	mounts+=("$root")
	# the build tree under a path every user may traverse
	mkdir "$root/build" "$root/bin"
	mount --bind "$build" "$root/build"
	mounts+=("$root/build")
	mount -o remount,bind,ro "$root/build"
	tree=$root/build

	# every place an unprivileged process could write on the host
	for d in /etc /mnt /tmp /var/tmp /dev/shm /run/lock; do
		private_dir "$d"
	done
	# the queues of this IPC namespace, not the host's
	mkdir "$root/mqueue"
	mount -t mqueue mqueue "$root/mqueue"
	mounts+=("$root/mqueue")
	if [ -d /dev/mqueue ]; then
		mount -t mqueue mqueue /dev/mqueue
		mounts+=(/dev/mqueue)
	fi
	# no service manager to ask for anything (power-management mode)
	if [ -d /run/dbus ]; then
		mount -t tmpfs -o size=1m,mode=0755 tmpfs /run/dbus
		mounts+=(/run/dbus)
	fi

	# the session's user, and the camera's files and directories
	echo "$user:x:$uid:$uid:Z&Q camera session:/mnt/user:/bin/bash" >> /etc/passwd
	echo "$user:x:$uid:" >> /etc/group
	[ -s /etc/vision-version ] || uname -r > /etc/vision-version
	mkdir -p /mnt/user/jobs /mnt/user/VP
	# the vision program the manager loads (ZQ_VF_DIR): the sample program
	cp -r "$top/tests/fixtures/sample-program/." /mnt/user/VP/
	chown -R "$uid:$uid" /etc/vision-version /mnt/user
	# an acquisition configuration for the simulator's 640 x 480 images, as
	# the manager stores one the fieldbus master wrote (version 100)
	printf '\144\000\001\000\200\002\340\001\000\000\000\000\000\000\200\002\340\001\000\000\000\000' \
		> /tmp/image-acquisition-config
	chown "$uid:$uid" /tmp/image-acquisition-config
	# job programs, which a person in the session may add
	private_dir /usr/libexec "$uid:$uid"

	# the programs where the camera has them, on every program's path
	for p in platform/fpga/sim/zoq_fpga_sim platform/fpga/ctl/zoq_fpga_ctl \
		 modules/mbr/zoq_ipsm_mbr modules/sys/zoq_ipsm_sys \
		 modules/ipm/zoq_ipsm_ipm modules/httpdb/zoq_ipsm_httpdb \
		 modules/jobs/zoq_ipsm_jobs modules/plog/zoq_ipsm_plog; do
		[ ! -x "$tree/$p" ] || ln -s "$tree/$p" "$root/bin/"
	done
	merged_view /usr/local/bin "$root/bin"

	# the Tcl packages where the session's tclsh looks by default (a
	# sanitizer build's plain copies: tclsh is not instrumented)
	tcl_dir=/usr/lib/tcltk
	[ -d "$tcl_dir" ] || tcl_dir=/usr/share/tcltk
	for p in tcl/packages-plain tcl/packages; do
		if [ -d "$tree/$p" ]; then
			merged_view "$tcl_dir" "$tree/$p"
			break
		fi
	done
}

# The simulated driver for every program started from now on, as
# /dev/zoq_pcie_drv is there for every program on the camera.
preload_driver() {
	echo "$tree/platform/fpga/preload/libzoq_fpga_preload.so" >> /etc/ld.so.preload
	# the preloaded library comes before a sanitizer build's runtime
	if ldd "$tree/modules/mbr/zoq_ipsm_mbr" 2>/dev/null | grep -q libasan; then
		session_env+=(ASAN_OPTIONS=verify_asan_link_order=0)
		export ASAN_OPTIONS=verify_asan_link_order=0
	fi
}

# ---- programs --------------------------------------------------------------

declare -A names	# pid -> program
pids=()
sim=

# A program as the session's user, in a session of its own (so that Ctrl-C
# reaches only this script), started from / as a service is.
start() {
	local prog=$tree/$1
	shift
	if [ ! -x "$prog" ]; then
		say "$(basename "$prog") is not built in this tree; running without it"
		return 1
	fi
	(cd / && exec setsid "${as_user[@]}" env -i "${session_env[@]}" "$prog" "$@") &
	pids+=($!)
	names[$!]=$(basename "$prog")
	say "started ${names[$!]} (pid $!)"
}

describe() {	# STATUS as "exit status N" or "killed by signal NAME"
	if [ "$1" -gt 128 ]; then
		echo "killed by signal $(kill -l "$(($1 - 128))" 2>/dev/null || echo $(($1 - 128)))"
	else
		echo "exit status $1"
	fi
}

# Waits up to stop_wait seconds for the programs PID... to end; kills and
# reports those still there after that (a stopped one included). 0 when
# every one ended by itself.
end_all() {
	# by the clock: a busy machine makes every sleep longer
	local p left rc=0 deadline=$((${EPOCHREALTIME/[.,]/} + stop_wait * 1000000))
	while ((${EPOCHREALTIME/[.,]/} < deadline)); do
		left=0
		for p in "$@"; do
			! kill -0 "$p" 2>/dev/null || left=1
		done
		[ "$left" = 1 ] || break
		sleep 0.1
	done
	for p in "$@"; do
		if kill -0 "$p" 2>/dev/null; then
			say "${names[$p]} (pid $p) did not end within $stop_wait s; killed"
			kill -KILL "$p" 2>/dev/null
			rc=1
		fi
		wait "$p" 2>/dev/null
	done
	return $rc
}

clean=1
stop() {
	trap '' INT TERM
	if [ -n "$sim" ]; then
		say "application exit"
		"$tree/platform/fpga/ctl/zoq_fpga_ctl" app-exit >/dev/null 2>&1
	fi
	end_all "${pids[@]}" || clean=0
	if [ -n "$sim" ]; then
		kill -TERM "$sim" 2>/dev/null
		end_all "$sim" || clean=0
	fi
	# whatever still runs as the session's user (job programs, shells)
	"${as_user[@]}" kill -KILL -1 2>/dev/null
	rm -f "$state/info"
	unmount_all
	say "stopped"
	[ "$clean" = 1 ]
	exit $?
}

# Leaves nothing on the host but what was there (the namespace would drop
# the mounts at its end, but the mount point must go too).
unmount_all() {
	local i
	for ((i = ${#mounts[@]} - 1; i >= 0; i--)); do
		umount -l "${mounts[i]}" 2>/dev/null
	done
	rmdir "$root" "$state" 2>/dev/null
}

trap stop INT TERM
trap 'say "cannot set up the session'"'"'s private file system"; unmount_all; exit 1' ERR
set -eE
setup_fs
set +eE
trap - ERR

# What every program of the session starts with.
session_env=(PATH=/usr/local/bin:/usr/bin:/bin HOME=/mnt/user USER=$user LOGNAME=$user
	     LANG=C.UTF-8 ZQ_VF_DIR=/mnt/user/VP)

# The simulator prints "ready" once clients may connect, on the default
# socket in the session's own /tmp.
coproc SIM { cd / && exec setsid "${as_user[@]}" env -i "${session_env[@]}" \
	     "$tree/platform/fpga/sim/zoq_fpga_sim"; }
sim=$SIM_PID
names[$sim]=zoq_fpga_sim
if ! read -r -t 20 line <&"${SIM[0]}" || [ "$line" != ready ]; then
	say "FPGA simulator did not start${line:+: $line}"
	clean=0
	stop
fi
say "FPGA simulator ready (pid $sim)"
preload_driver

start modules/mbr/zoq_ipsm_mbr "$level" || stop
# the broker creates the queues every other module opens
deadline=$((${EPOCHREALTIME/[.,]/} + 30000000))
while ((${EPOCHREALTIME/[.,]/} < deadline)); do
	[ ! -e "$root/mqueue/RXMQ_MBR" ] || [ ! -e "$root/mqueue/TXMQ_MBR" ] || break
	sleep 0.1
done
start modules/sys/zoq_ipsm_sys "$level"
start modules/ipm/zoq_ipsm_ipm "$level"
start modules/httpdb/zoq_ipsm_httpdb "$level"
start modules/jobs/zoq_ipsm_jobs "$level"

# The manager starts with an empty vision program; once it is ready it is
# told to apply the program (APPLY_VP, as the jobs module sends it after a
# program upload), and images come back with the program's results.
apply_vp() {
	local deadline=$((${EPOCHREALTIME/[.,]/} + 30000000))
	while ((${EPOCHREALTIME/[.,]/} < deadline)); do
		! "$tree/platform/fpga/ctl/zoq_fpga_ctl" status 2>/dev/null | grep -q 'visReady 1' || break
		sleep 0.2
	done
	"${as_user[@]}" env -i "${session_env[@]}" tclsh <<-'EOF' || say "could not send APPLY_VP"
		package require posix_mq
		set q [posix_mq::mq open /RXMQ_IPM WRONLY]
		# header: qTime 0, APPLY_VP (15), priority 1, from the jobs module (5)
		posix_mq::mq send $q [binary format icccc 0 15 1 5 0] 1
		posix_mq::mq close $q
	EOF
}
[ ! -x "$tree/modules/ipm/zoq_ipsm_ipm" ] || apply_vp

# The FPGA acquires images while the vision side reports ready.
"$tree/platform/fpga/ctl/zoq_fpga_ctl" img-stream "$rate" >/dev/null 2>&1

{
	echo "pid=$$"
	echo "uid=$uid"
	printf 'env=%s\n' "${session_env[@]}"
} > "$state/info.new" && mv "$state/info.new" "$state/info"
say "running; a shell inside: bash scripts/camera-shell.sh; Ctrl-C stops"

# The camera runs until a program ends or Ctrl-C.
while :; do
	ended=
	wait -n -p ended
	rc=$?
	if [ -z "$ended" ]; then
		[ "$rc" = 127 ] || continue	# a signal: its trap stops the camera
		stop			# nothing left to wait for
	fi
	say "${names[$ended]:-pid $ended} (pid $ended) ended: $(describe "$rc"); stopping the camera"
	# an orderly exit (application exit from the FPGA's side) is no failure
	[ "$rc" = 0 ] || clean=0
	for i in "${!pids[@]}"; do
		[ "${pids[$i]}" != "$ended" ] || unset 'pids[i]'
	done
	[ "$ended" != "$sim" ] || sim=
	stop
done
