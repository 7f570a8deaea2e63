#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the camera run need.
# Idempotent: packages already present are skipped, and the package lists are
# refreshed at most once per call.
set -euo pipefail

packages=(
	build-essential cmake ninja-build pkg-config git lld
	clang libclang-rt-14-dev
	libgtest-dev libgmock-dev libbenchmark-dev
	libpugixml-dev libarchive-dev
	libboost-dev libboost-thread-dev libboost-log-dev libboost-filesystem-dev
	libboost-program-options-dev libboost-system-dev
	libwebsocketpp-dev nlohmann-json3-dev
	libmicrohttpd-dev libsystemd-dev
	tcl8.6 tcl8.6-dev
	libjpeg62-turbo-dev
	linux-headers-amd64 kmod bc sparse
	dbus dbus-daemon systemd iproute2 util-linux procps curl libcurl4-openssl-dev
	# cross build for armhf: toolchain, emulator, and what extracts the
	# armhf root (scripts/armhf-sysroot.sh)
	gcc-arm-linux-gnueabihf g++-arm-linux-gnueabihf qemu-user
	mmdebstrap debian-archive-keyring
)

missing=()
for p in "${packages[@]}"; do
	if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
		missing+=("$p")
	fi
done

if [ ${#missing[@]} -eq 0 ]; then
	echo "install-deps: all packages present"
	exit 0
fi

SUDO=
[ "$(id -u)" -eq 0 ] || SUDO=sudo
echo "install-deps: installing ${missing[*]}"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
