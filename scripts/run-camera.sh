#!/usr/bin/env bash
# Installs what is missing, builds the camera software and runs it against the
# simulated FPGA: the FPGA simulator first, then the message broker, then the
# other module programs, each in one private IPC namespace.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

bash scripts/install-deps.sh

build=${ZOQ_RUN_DIR:-build-run}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZOQ_TESTS=OFF -DZOQ_BENCH=OFF
cmake --build "$build" -j "$(nproc)"

# The programs in start order; the broker must run before every module.
programs=(
	platform/fpga/zoq_fpga_sim
	modules/mbr/zoq_ipsm_mbr
	modules/sys/zoq_ipsm_sys
	modules/ipm/zoq_ipsm_ipm
	modules/httpdb/zoq_ipsm_httpdb
	modules/jobs/zoq_ipsm_jobs
)
missing=()
for p in "${programs[@]}"; do
	[ -x "$build/$p" ] || missing+=("$(basename "$p")")
done
if [ ${#missing[@]} -gt 0 ]; then
	echo "run-camera: built what exists; not built in this tree: ${missing[*]}" >&2
	echo "run-camera: the camera needs all of them, so nothing was started" >&2
	exit 1
fi
exec tests/tools/in-ipc-ns "$top/scripts/camera-session.sh" "$top/$build"
