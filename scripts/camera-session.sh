#!/usr/bin/env bash
# Runs the camera inside the current (private) IPC and mount namespaces: the FPGA
# simulator, then the message broker, then every other module program that
# is built. Ctrl-C asks the FPGA for application exit, which stops the
# modules the way the camera stops them, then stops the simulator.
#   camera-session.sh BUILD_DIR
# Environment: ZOQ_LOG_LEVEL (module log level, default 4),
#              ZOQ_IMG_RATE (simulated images per second, default 1).
set -uo pipefail
build=$1
level=${ZOQ_LOG_LEVEL:-4}
rate=${ZOQ_IMG_RATE:-1}
export ZOQ_FPGA_SIM_SOCKET=${ZOQ_FPGA_SIM_SOCKET:-/tmp/zoq_camera_$$.sock}
preload=$build/platform/fpga/preload/libzoq_fpga_preload.so
ctl=$build/platform/fpga/ctl/zoq_fpga_ctl

# The camera's file system, where this machine lacks it: the jobs and
# vision-program directories under /mnt/user and the system version file.
# Only this private mount namespace sees them.
scratch=$(mktemp -d /tmp/zoq-camera.XXXXXX)
mount --make-rprivate /
mount -t tmpfs tmpfs "$scratch"
mkdir -p "$scratch/etc-up" "$scratch/etc-work" "$scratch/mnt-up" "$scratch/mnt-work"
mount -t overlay overlay -o lowerdir=/etc,upperdir="$scratch/etc-up",workdir="$scratch/etc-work" /etc
mount -t overlay overlay -o lowerdir=/mnt,upperdir="$scratch/mnt-up",workdir="$scratch/mnt-work" /mnt
mkdir -p /mnt/user/jobs /mnt/user/VP
[ -s /etc/vision-version ] || uname -r > /etc/vision-version

pids=()
stop() {
	trap - INT TERM
	echo "camera: application exit" >&2
	"$ctl" app-exit >/dev/null 2>&1
	for p in "${pids[@]}"; do
		for _ in $(seq 50); do kill -0 "$p" 2>/dev/null || break; sleep 0.1; done
		kill "$p" 2>/dev/null
	done
	kill -TERM "$sim" 2>/dev/null
	wait 2>/dev/null
	umount /etc /mnt "$scratch" 2>/dev/null
	rmdir "$scratch" 2>/dev/null
	exit 0
}

# The simulator prints "ready" once clients may connect. It and the modules
# run in sessions of their own, so that Ctrl-C reaches only this script,
# which stops them in order.
coproc SIM { exec setsid "$build/platform/fpga/sim/zoq_fpga_sim"; }
sim=$SIM_PID
read -r -t 20 line <&"${SIM[0]}" || { echo "camera: FPGA simulator did not start" >&2; exit 1; }
[ "$line" = ready ] || { echo "camera: FPGA simulator said: $line" >&2; exit 1; }
echo "camera: FPGA simulator ready on $ZOQ_FPGA_SIM_SOCKET" >&2
trap stop INT TERM

start() {
	local prog=$build/$1
	if [ ! -x "$prog" ]; then
		echo "camera: $(basename "$prog") is not built in this tree; running without it" >&2
		return 1
	fi
	LD_PRELOAD=$preload setsid "$prog" "$level" &
	pids+=($!)
	echo "camera: started $(basename "$prog") (pid $!)" >&2
}

start modules/mbr/zoq_ipsm_mbr || { kill -TERM "$sim"; exit 1; }
sleep 1	# the broker creates the queues every other module opens
start modules/sys/zoq_ipsm_sys
start modules/ipm/zoq_ipsm_ipm
start modules/httpdb/zoq_ipsm_httpdb
start modules/jobs/zoq_ipsm_jobs

# The FPGA acquires images while the vision side reports ready.
"$ctl" img-stream "$rate" >/dev/null 2>&1 || true
echo "camera: running; status: ZOQ_FPGA_SIM_SOCKET=$ZOQ_FPGA_SIM_SOCKET $ctl status; Ctrl-C stops" >&2
wait "${pids[0]}"
stop
