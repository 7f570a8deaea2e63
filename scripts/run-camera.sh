#!/usr/bin/env bash
# Installs what is missing, builds the camera software and runs it against the
# simulated FPGA: the FPGA simulator first, then the message broker, then the
# other module programs, in private IPC and mount namespaces and under a user
# of their own (scripts/camera-session.sh). scripts/camera-shell.sh opens a
# shell inside the running camera.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

bash scripts/install-deps.sh

build=${ZOQ_RUN_DIR:-build-run}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZOQ_TESTS=OFF -DZOQ_BENCH=OFF -DZOQ_UNITY=OFF
cmake --build "$build" -j "$(nproc)"

# The simulator and the broker are the least the camera needs; the other
# module programs are started by the session when they are built.
for p in platform/session/zoq_camera_session platform/fpga/sim/zoq_fpga_sim \
	 platform/fpga/ctl/zoq_fpga_ctl platform/fpga/preload/libzoq_fpga_preload.so \
	 modules/mbr/zoq_ipsm_mbr; do
	if [ ! -e "$build/$p" ]; then
		echo "run-camera: $p is not built in this tree; nothing was started" >&2
		exit 1
	fi
done
# The session enters private IPC and mount namespaces itself.
exec "$top/scripts/camera-session.sh" "$build"
