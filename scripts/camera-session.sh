#!/usr/bin/env bash
# Runs the camera inside the current (private) IPC and mount namespaces: the
# FPGA simulator, then the message broker, then every other module program
# that is built, all under a user of the session's own without any
# capability, so that nothing they are asked to do (reboot, set the clock,
# write a file through the file object) reaches the host. What they write
# lands in the session's private mounts, which vanish with it.
#
# A module program that fails (ends with a status other than 0, or killed by
# a signal other than SIGTERM, SIGINT, SIGHUP or SIGPIPE) is started again
# 1 s later, as its service unit would be (Restart=on-failure, RestartSec=1);
# one that has been started 5 times within 10 s is not started again: the
# session gives up, reports it and stops the camera (the units' start limit).
# A failed broker first stops the other modules, which are bound to it, and
# starts them again once the new broker is ready (READY=1, as the units are
# Type=notify). A module that ends cleanly (status 0, as on application exit)
# or the simulator ending stops the camera. Ctrl-C asks the FPGA for
# application exit, which stops the modules the way the camera stops them;
# whatever has not ended after ZOQ_STOP_WAIT seconds is killed and
# reported. Exit status 0 when every program ended by itself with status 0.
#
# The simulated FPGA acquires moving bright blobs at ZOQ_IMG_RATE images per
# second; every second a status line tells images processed per second, the
# Status, MeanGrey and Count of the newest result the FPGA took and the image
# buffers the camera holds.
#
#   camera-session.sh BUILD_DIR
# Environment: ZOQ_LOG_LEVEL (module log level, default 4),
#              ZOQ_IMG_RATE (simulated images per second, default 5),
#              ZOQ_STATUS (0: no status line),
#              ZOQ_START_INTERVAL (seconds in which 5 starts of a module
#                make the session give up, default 10),
#              ZOQ_STOP_WAIT (seconds a program has to end, default 5),
#              ZOQ_OFFLINE (1: the vision runtime starts offline, LH_OFFLINE,
#                as a configuration tool drives it; default 0).
# Run by scripts/run-camera.sh (as root, in fresh IPC and mount namespaces);
# scripts/camera-shell.sh enters a running session.
set -uo pipefail
build=$(cd "$1" && pwd) || exit 1
top=$(cd "$(dirname "$0")/.." && pwd)
level=${ZOQ_LOG_LEVEL:-4}
rate=${ZOQ_IMG_RATE:-5}
stop_wait=${ZOQ_STOP_WAIT:-5}
show_status=${ZOQ_STATUS:-1}
offline=${ZOQ_OFFLINE:-0}
# what the service units say: Restart=on-failure, RestartSec=1, and
# systemd's start limit (5 starts within 10 s)
restart_us=1000000
start_burst=5
start_interval_s=${ZOQ_START_INTERVAL:-10}

say() { echo "camera: $*" >&2; }

# Ctrl-C or SIGTERM only asks for the stop: the main loop (or the start-up
# step under way) carries it out. A trap that waited for the programs itself
# could run while bash waits in wait -n, which bash does not survive.
stop_asked=
trap 'stop_asked=1' INT TERM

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

# What the host sees of the session: its state file (for camera-shell.sh),
# in the build tree. The session's overlays may hide the build tree (one
# under /tmp, say), so the state directory is written through a descriptor
# opened before them.
state=$build/camera-sessions/$$
mkdir -p "$state" || exit 1
exec {state_fd}<"$state"
state_now=/proc/self/fd/$state_fd
# The mount point of its scratch file system: in no directory the session
# lays an overlay over, which would hide it from the session's own later
# mounts (a scratch area in a build tree under /tmp would be).
runs=/run/zoq-camera
root=$runs/$$
if ! mkdir -p "$root"; then
	say "cannot make the session's scratch mount point $root"
	exit 1
fi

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
	# the build and source trees under paths every user may traverse and
	# no overlay below hides (a tree under /tmp would be hidden)
	mkdir "$root/build" "$root/src" "$root/bin"
	mount --bind "$build" "$root/build"
	mounts+=("$root/build")
	mount -o remount,bind,ro "$root/build"
	tree=$root/build
	mount --bind "$top" "$root/src"
	mounts+=("$root/src")
	mount -o remount,bind,ro "$root/src"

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
	cp -r "$root/src/tests/fixtures/sample-program/." /mnt/user/VP/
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
		 modules/jobs/zoq_ipsm_jobs modules/plog/zoq_ipsm_plog \
		 platform/configtool/zoq_ws_client; do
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
	# (grep -q would end the pipe early: ldd's SIGPIPE fails it under pipefail)
	if ldd "$tree/modules/mbr/zoq_ipsm_mbr" 2>/dev/null | grep libasan > /dev/null; then
		session_env+=(ASAN_OPTIONS=verify_asan_link_order=0)
		export ASAN_OPTIONS=verify_asan_link_order=0
	fi
}

# ---- programs --------------------------------------------------------------

now_us() { echo "${EPOCHREALTIME/[.,]/}"; }

# The module programs in the order the units start them: the broker first.
module_paths=(modules/mbr/zoq_ipsm_mbr modules/sys/zoq_ipsm_sys modules/ipm/zoq_ipsm_ipm
	      modules/httpdb/zoq_ipsm_httpdb modules/jobs/zoq_ipsm_jobs)
broker=zoq_ipsm_mbr
declare -A names	# pid -> program
declare -A pid_of	# module -> pid while it runs
declare -A starts	# module -> start times (us) within the start-limit interval
declare -A due		# module -> time (us) of its restart
modules=()		# the modules built in this tree, in start order
sim=
notifier=
ticker=

# Starts module NAME as the session's user, in a session of its own (so that
# Ctrl-C reaches only this script), from / as a service is; its READY=1 goes
# to the session's notification socket for it.
start() {
	local name=$1 prog p
	for p in "${module_paths[@]}"; do
		[ "$(basename "$p")" != "$name" ] || prog=$tree/$p
	done
	(exec {notify_fd}<&- {state_fd}<&-; cd / && exec setsid "${as_user[@]}" env -i "${session_env[@]}" \
		NOTIFY_SOCKET="$root/notify/$name" "$prog" "$level") &
	pid_of[$name]=$!
	names[$!]=$name
	starts[$name]="${starts[$name]:-} $(now_us)"
	say "started $name (pid $!)"
}

# Whether module NAME runs.
running() {
	[ -n "${pid_of[$1]:-}" ] && kill -0 "${pid_of[$1]}" 2>/dev/null
}

# Whether NAME may start once more: fewer than start_burst starts within the
# last start_interval_s seconds.
start_allowed() {
	local t n=0 kept= since=$(($(now_us) - start_interval_s * 1000000))
	for t in ${starts[$1]:-}; do
		((t < since)) || { kept+=" $t"; n=$((n + 1)); }
	done
	starts[$1]=$kept
	((n < start_burst))
}

describe() {	# STATUS as "exit status N" or "killed by signal NAME"
	if [ "$1" -gt 128 ]; then
		echo "killed by signal $(kill -l "$(($1 - 128))" 2>/dev/null || echo $(($1 - 128)))"
	else
		echo "exit status $1"
	fi
}

# A clean end for Restart=on-failure: status 0, or SIGHUP, SIGINT, SIGTERM,
# SIGPIPE.
clean_end() {
	case $1 in 0 | 129 | 130 | 141 | 143) return 0 ;; esac
	return 1
}

# Waits up to stop_wait seconds for the programs PID... to end; kills and
# reports those still there after that (a stopped one included). 0 when
# every one ended by itself.
end_all() {
	# by the clock: a busy machine makes every sleep longer
	local p left rc=0 deadline=$(($(now_us) + stop_wait * 1000000))
	while (($(now_us) < deadline)); do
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
		unset 'names[$p]'
	done
	return $rc
}

clean=1
stop_if_asked() {
	[ -z "$stop_asked" ] || stop
}

stop() {
	trap '' INT TERM
	[ -z "$ticker" ] || kill "$ticker" 2>/dev/null
	if [ -n "$sim" ]; then
		say "application exit"
		"$tree/platform/fpga/ctl/zoq_fpga_ctl" app-exit >/dev/null 2>&1
	fi
	end_all "${pid_of[@]}" || clean=0
	if [ -n "$sim" ]; then
		kill -TERM "$sim" 2>/dev/null
		end_all "$sim" || clean=0
	fi
	[ -z "$notifier" ] || { kill "$notifier" 2>/dev/null; wait "$notifier" 2>/dev/null; }
	# whatever still runs as the session's user (job programs, shells)
	"${as_user[@]}" kill -KILL -1 2>/dev/null
	rm -f "$state_now/info"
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
	rmdir "$root" "$runs" "$state" 2>/dev/null
}

# A step of the set-up failed: a Ctrl-C (which the step's command gets too)
# stops the session; else the session says which step and gives up.
setup_failed() {
	set +eE
	trap - ERR
	stop_if_asked
	say "cannot set up the session's private file system: \"$1\" failed (its message is above)"
	unmount_all
	exit 1
}

stop_if_asked
trap 'setup_failed "$BASH_COMMAND"' ERR
set -eE
setup_fs
set +eE
trap - ERR
stop_if_asked

# What every program of the session starts with.
session_env=(PATH=/usr/local/bin:/usr/bin:/bin HOME=/mnt/user USER=$user LOGNAME=$user
	     LANG=C.UTF-8 ZQ_VF_DIR=/mnt/user/VP LH_OFFLINE=$offline)

for p in "${module_paths[@]}"; do
	if [ -x "$tree/$p" ]; then
		modules+=("$(basename "$p")")
	else
		say "$(basename "$p") is not built in this tree; running without it"
	fi
done

# ---- readiness (sd_notify) ---------------------------------------------------

# One datagram socket per module where its NOTIFY_SOCKET points; a line
# "ready NAME" on the notification pipe for every READY=1 that arrives.
mkdir -m 0755 "$root/notify"
mkfifo -m 0600 "$root/notify.out"
exec {notify_fd}<>"$root/notify.out"
perl -e '
	use strict;
	use Socket;
	use IO::Select;
	$| = 1;
	# a terminal'"'"'s Ctrl-C reaches it too: the session ends it
	$SIG{INT} = "IGNORE";
	my ($dir, @modules) = @ARGV;
	my (%name, $sel);
	$sel = IO::Select->new;
	for my $n (@modules) {
		socket(my $s, PF_UNIX, SOCK_DGRAM, 0) or die "socket: $!\n";
		bind($s, pack_sockaddr_un("$dir/$n")) or die "$dir/$n: $!\n";
		chmod 0666, "$dir/$n";
		$name{fileno $s} = $n;
		$sel->add($s);
	}
	print "listening\n";
	while (1) {
		for my $s ($sel->can_read) {
			my $msg;
			defined recv($s, $msg, 4096, 0) or next;
			print "ready $name{fileno $s}\n" if $msg =~ /^READY=1$/m;
		}
	}' "$root/notify" "${modules[@]}" >&"$notify_fd" &
notifier=$!
names[$notifier]="readiness listener"
if ! read -r -t 20 -u "$notify_fd" line || [ "$line" != listening ]; then
	stop_if_asked
	say "cannot listen for the modules' readiness${line:+: $line}"
	clean=0
	stop
fi

# Reads readiness lines for up to WAIT seconds (0: those already there) and
# acts on them; 0 once a line for NAME came (NAME empty: none awaited), 1
# after WAIT seconds or when NAME has ended.
on_ready() {
	local name=${2:-} line left deadline=$(($(now_us) + $1 * 1000000))
	while :; do
		# read -t 0 would only look, never read: a millisecond at least
		left=$((deadline - $(now_us)))
		((left > 1000)) || left=1000
		((left < 250000)) || left=250000
		if read -r -t "0.$(printf '%06d' "$left")" -u "$notify_fd" line; then
			[ "$line" != "ready zoq_ipsm_ipm" ] || apply_vp
			[ "$line" != "ready $name" ] || return 0
			continue
		fi
		(($(now_us) < deadline)) || return 1
		[ -z "$name" ] || running "$name" || return 1
		[ -z "$stop_asked" ] || return 1
	done
}

# The manager starts with an empty vision program; once it is ready it is
# told to apply the program (APPLY_VP, as the jobs module sends it after a
# program upload), and images come back with the program's results.
apply_vp() {
	"${as_user[@]}" env -i "${session_env[@]}" tclsh <<-'EOF' || say "could not send APPLY_VP"
		package require posix_mq
		set q [posix_mq::mq open /RXMQ_IPM WRONLY]
		# header: qTime 0, APPLY_VP (15), priority 1, from the jobs module (5)
		posix_mq::mq send $q [binary format icccc 0 15 1 5 0] 1
		posix_mq::mq close $q
	EOF
}

# The broker, and once it is ready (it creates and empties the queues every
# other module opens) the modules bound to it.
start_camera() {
	start "$broker"
	if ! on_ready 60 "$broker"; then
		stop_if_asked
		# ended: the main loop restarts it; else the modules try anyway
		running "$broker" || return 0
		say "$broker did not report ready within 60 s"
	fi
	local m
	for m in "${modules[@]}"; do
		[ "$m" = "$broker" ] || [ -n "${pid_of[$m]:-}" ] || start_again "$m"
	done
}

# ---- restarts ----------------------------------------------------------------

# Starts NAME again unless it has used up its start limit; then the session
# gives up as systemd would leave the unit failed.
start_again() {
	if ! start_allowed "$1"; then
		say "$1 was started $start_burst times within $start_interval_s s; giving up, stopping the camera"
		clean=0
		stop
	fi
	if [ "$1" = "$broker" ]; then
		start_camera
	else
		start "$1"
	fi
}

# A program ended: PID STATUS. 1 when it was none of the session's programs.
program_ended() {
	local pid=$1 rc=$2 name=${names[$1]:-} m
	unset 'names[$pid]'
	if [ "$pid" = "$sim" ] || [ "$pid" = "$notifier" ]; then
		say "$name (pid $pid) ended: $(describe "$rc"); stopping the camera"
		[ "$pid" != "$sim" ] || sim=
		[ "$pid" != "$notifier" ] || notifier=
		clean=0
		stop
	fi
	[ -n "$name" ] || return 1	# not ours to look after (a stopped ticker)
	unset 'pid_of[$name]'
	if clean_end "$rc"; then
		say "$name (pid $pid) ended: $(describe "$rc"); stopping the camera"
		# an orderly exit (application exit from the FPGA's side) is no failure
		[ "$rc" = 0 ] || clean=0
		stop
	fi
	if [ "$name" = "$broker" ]; then
		say "$name (pid $pid) failed: $(describe "$rc"); stopping the modules bound to it, restarting them in 1 s"
		for m in "${!pid_of[@]}"; do
			kill -TERM "${pid_of[$m]}" 2>/dev/null
		done
		end_all "${pid_of[@]}"
		pid_of=()
		due=()
	else
		say "$name (pid $pid) failed: $(describe "$rc"); restarting it in 1 s"
	fi
	due[$name]=$(($(now_us) + restart_us))
}

# ---- status line -------------------------------------------------------------

# NAME=OFFSET:TYPE of the program's outputs Status, MeanGrey and Count.
result_fields=()
for v in Status MeanGrey Count; do
	field=$(sed -n '/<Outputs>/,/<\/Outputs>/s/.*Name="'"$v"'" Offset="\([0-9]*\)" PLK="\([A-Z]*\)".*/'"$v"'=\1:\2/p' \
		/mnt/user/VP/VP-config.xml 2>/dev/null | head -n 1)
	[ -z "$field" ] || result_fields+=("$field")
done
last_results=
last_t=

status_line() {
	local ctl=$tree/platform/fpga/ctl/zoq_fpga_ctl st results held values rate now
	st=$("$ctl" stats 2>/dev/null) || return 0
	results=$(sed -n 's/.* results \([0-9]*\) .*/\1/p' <<< "$st")
	held=$(sed -n 's/.* held \([0-9]*\)$/\1/p' <<< "$st")
	now=$(now_us)
	if [ -n "$last_t" ] && ((now > last_t)); then
		rate=$(((results - last_results) * 10000000 / (now - last_t)))
		rate="$((rate / 10)).$((rate % 10))"
	else
		rate=-
	fi
	last_results=$results
	last_t=$now
	values=-
	if [ ${#result_fields[@]} -gt 0 ]; then
		values=$("$ctl" img-last "${result_fields[@]}" 2>/dev/null |
			 sed -n '2{s/=/ /g;s/ \([A-Za-z]\)/, \1/g;p}')
	fi
	say "status: $rate images/s, ${values:--}, image buffers in use $held"
}

# Readiness, due restarts, and once a second the status line.
last_status=0
tick() {
	local m now
	on_ready 0
	now=$(now_us)
	for m in "${!due[@]}"; do
		if ((now >= due[$m])); then
			unset 'due[$m]'
			start_again "$m"
		fi
	done
	now=$(now_us)
	if [ "$show_status" != 0 ] && ((now - last_status >= 990000)); then
		last_status=$now
		status_line
	fi
}

# The ticker wakes the main loop four times a second: restarts come due
# within a quarter of a second, the status line once a second.
start_ticker() {
	sleep 0.25 &
	ticker=$!
}

# ---- the camera ----------------------------------------------------------------

# The simulator prints "ready" once clients may connect, on the default
# socket in the session's own /tmp.
coproc SIM { cd / && exec setsid "${as_user[@]}" env -i "${session_env[@]}" \
	     "$tree/platform/fpga/sim/zoq_fpga_sim"; }
sim=$SIM_PID
names[$sim]=zoq_fpga_sim
if ! read -r -t 20 line <&"${SIM[0]}" || [ "$line" != ready ]; then
	stop_if_asked
	say "FPGA simulator did not start${line:+: $line}"
	clean=0
	stop
fi
say "FPGA simulator ready (pid $sim)"
preload_driver

start_camera
if [ -n "${pid_of[zoq_ipsm_ipm]:-}" ]; then
	on_ready 60 zoq_ipsm_ipm || ! running zoq_ipsm_ipm || [ -n "$stop_asked" ] ||
		say "zoq_ipsm_ipm did not report ready within 60 s"
fi
stop_if_asked

# The FPGA acquires images while the vision side reports ready.
"$tree/platform/fpga/ctl/zoq_fpga_ctl" img-stream "$rate" blobs >/dev/null 2>&1

{
	echo "pid=$$"
	echo "uid=$uid"
	printf 'env=%s\n' "${session_env[@]}"
} > "$state_now/info.new" && mv "$state_now/info.new" "$state_now/info"
say "running; a shell inside: bash scripts/camera-shell.sh; Ctrl-C stops"

# The camera runs until a program ends cleanly, one gives up, or Ctrl-C.
# wait -n misses a program that ended while the loop was busy elsewhere
# (bash has reported and dropped that job): every wake-up looks at them all.
start_ticker
while :; do
	stop_if_asked
	ended=
	wait -n -p ended
	rc=$?
	stop_if_asked
	if [ -n "$ended" ] && [ -n "${names[$ended]:-}" ]; then
		program_ended "$ended" "$rc"
	fi
	for p in "${!names[@]}"; do
		[ -n "${names[$p]:-}" ] && ! kill -0 "$p" 2>/dev/null || continue
		wait "$p"
		program_ended "$p" $?
	done
	if [ -z "$ticker" ] || ! kill -0 "$ticker" 2>/dev/null; then
		ticker=
		tick
		start_ticker
	fi
done
