#!/usr/bin/env bash
# Runs the camera on a build tree: the FPGA simulator, then the message
# broker, then every other module program that is built, supervised by
# zoq_camera_session (platform/session/README.md). The supervisor enters
# mount, IPC and PID namespaces of its own before it makes anything, so it may
# be started from anywhere; scripts/run-camera.sh builds the tree first.
#
#   camera-session.sh BUILD_DIR
# Environment: ZOQ_LOG_LEVEL, ZOQ_IMG_RATE, ZOQ_STATUS, ZOQ_START_INTERVAL,
#              ZOQ_START_TIMEOUT,
#              ZOQ_STOP_WAIT, ZOQ_OFFLINE (see the README).
set -euo pipefail
if [ $# != 1 ]; then
	echo "usage: camera-session.sh BUILD_DIR" >&2
	exit 1
fi
top=$(cd "$(dirname "$0")/.." && pwd)
supervisor=$1/platform/session/zoq_camera_session
if [ ! -x "$supervisor" ]; then
	echo "camera: $supervisor is not built; nothing was started" >&2
	exit 1
fi
exec "$supervisor" "$1" "$top"
