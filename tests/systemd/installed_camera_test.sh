#!/usr/bin/env bash
# Checks of the camera as `cmake --install` lays it out, in a staging root.
#
#   installed_camera_test.sh install|layout|verify|sysctl|tcl
#
# install  installs the build tree into $ZOQ_STAGE/root (DESTDIR)
# layout   every unit starts an installed program that sends READY=1, and
#          every installed module program has a unit
# verify   enabling the broker enables every module with it, and
#          systemd-analyze verify then passes the units without a word
# sysctl   the sysctl.d drop-in, applied in a private IPC namespace, gives
#          the queue depth the broker creates
# tcl      the Tcl packages are where tclsh looks by default, and tclsh
#          finds every one with its library there
#
# Paths come from the environment (tests/systemd/CMakeLists.txt): ZOQ_CMAKE,
# ZOQ_BUILD_DIR, ZOQ_STAGE, ZOQ_BINDIR, ZOQ_UNIT_DIR, ZOQ_SYSCTL_DIR,
# ZOQ_TCL_DIR (install paths as on the camera; staged below $ZOQ_STAGE/root),
# and the tools ZOQ_NM, ZOQ_SYSTEMD_ANALYZE, ZOQ_SYSTEMCTL, ZOQ_TCLSH.
set -uo pipefail

root=$ZOQ_STAGE/root
units=$root$ZOQ_UNIT_DIR
failures=0

fail() {
	echo "FAIL: $*" >&2
	failures=$((failures + 1))
}

finish() {
	if [ "$failures" -gt 0 ]; then
		echo "$failures check(s) failed" >&2
		exit 1
	fi
	echo "all checks passed"
	exit 0
}

# The value of KEY in the [Service] or [Unit] lines of a unit file, the
# last assignment winning as in systemd.
unit_value() {
	sed -n "s/^$2=//p" "$1" | tail -n 1
}

do_install() {
	rm -rf "$ZOQ_STAGE"
	mkdir -p "$ZOQ_STAGE"
	if ! DESTDIR=$root "$ZOQ_CMAKE" --install "$ZOQ_BUILD_DIR" \
	     >"$ZOQ_STAGE/install.log" 2>&1; then
		cat "$ZOQ_STAGE/install.log" >&2
		fail "cmake --install into $root"
	fi
	finish
}

# A program that a Type=notify unit starts must tell systemd it is ready,
# or the start hangs until it times out.
sends_ready() {
	local symbols
	symbols=$("$ZOQ_NM" -D --undefined-only "$1" 2>/dev/null)
	grep -qw sd_notify <<<"$symbols"
}

check_layout() {
	local unit prog name broker=zoq_ipsm_mbr.service
	[ -f "$units/$broker" ] || fail "no unit $broker in $ZOQ_UNIT_DIR"
	for unit in "$units"/zoq_ipsm_*.service; do
		[ -f "$unit" ] || continue
		name=$(basename "$unit")
		prog=$(unit_value "$unit" ExecStart | cut -d' ' -f1)
		case $prog in
		"$ZOQ_BINDIR"/*) ;;
		*) fail "$name starts '$prog', not a program of $ZOQ_BINDIR" ;;
		esac
		if [ ! -f "$root$prog" ] || [ ! -x "$root$prog" ]; then
			fail "$name starts $prog, which is not installed"
			continue
		fi
		[ "$(unit_value "$unit" Type)" = notify ] ||
			fail "$name is not Type=notify"
		sends_ready "$root$prog" || fail "$prog never calls sd_notify, yet $name waits for it"
		[ "$(unit_value "$unit" Restart)" = on-failure ] ||
			fail "$name is not restarted on failure"
		[ "$name" != "$broker" ] || continue
		# the modules open the broker's queues: they start after it
		# and end with it
		grep -qx "After=$broker" "$unit" || fail "$name does not start after $broker"
		grep -qx "BindsTo=$broker" "$unit" || fail "$name does not end with $broker"
	done
	# every module program (the log-entry tool is a command) runs as a unit
	for prog in "$root$ZOQ_BINDIR"/zoq_ipsm_*; do
		name=$(basename "$prog")
		[ "$name" != zoq_ipsm_plog ] || continue
		[ -f "$units/$name.service" ] || fail "$name is installed without a unit"
	done
	finish
}

# systemctl enable and systemd-analyze verify look up each unit's
# dependencies (multi-user.target, sysinit.target ...) and each ExecStart
# program inside --root: the root is a copy of the staged camera with the
# host's standard units beside its own.
check_verify() {
	local host_units vroot=$ZOQ_STAGE/verify-root out rc name list=()
	for host_units in /usr/lib/systemd/system /lib/systemd/system; do
		[ -d "$host_units" ] && break
	done
	rm -rf "$vroot"
	cp -a "$root" "$vroot" || { fail "copying $root"; finish; }
	mkdir -p "$vroot/usr/lib/systemd/system"
	cp -an "$host_units"/. "$vroot/usr/lib/systemd/system/"
	for unit in "$units"/*.service; do
		[ -f "$unit" ] && list+=("$(basename "$unit")")
	done
	[ ${#list[@]} -gt 0 ] || { fail "no units to verify"; finish; }
	# one enable brings every module up with the broker
	out=$("$ZOQ_SYSTEMCTL" --root="$vroot" enable zoq_ipsm_mbr.service 2>&1) ||
		fail "systemctl enable zoq_ipsm_mbr.service: $out"
	[ -L "$vroot/etc/systemd/system/multi-user.target.wants/zoq_ipsm_mbr.service" ] ||
		fail "enabling zoq_ipsm_mbr.service does not start it at boot"
	for name in "${list[@]}"; do
		[ "$name" != zoq_ipsm_mbr.service ] || continue
		[ -L "$vroot/etc/systemd/system/zoq_ipsm_mbr.service.wants/$name" ] ||
			fail "enabling zoq_ipsm_mbr.service does not enable $name"
	done
	# its warnings (unknown keys, bad values) leave the status at 0
	out=$("$ZOQ_SYSTEMD_ANALYZE" verify --root="$vroot" "${list[@]}" 2>&1)
	rc=$?
	if [ $rc -ne 0 ] || [ -n "$out" ]; then
		printf '%s\n' "$out" >&2
		fail "systemd-analyze verify ${list[*]}: status $rc"
	else
		echo "verified: ${list[*]}"
	fi
	rm -rf "$vroot"
	finish
}

check_sysctl() {
	local conf depth
	conf=$(ls "$root$ZOQ_SYSCTL_DIR"/*.conf 2>/dev/null)
	[ -n "$conf" ] || { fail "no drop-in in $ZOQ_SYSCTL_DIR"; finish; }
	# the queue limits belong to the IPC namespace: the host's stay as
	# they are. Any other key would be the host's: not applied.
	if grep -Ehv '^[[:space:]]*([#;]|$)' $conf | grep -Ev '^[[:space:]]*-?fs\.mqueue\.' >&2; then
		fail "the drop-in sets more than queue limits (above); not applied here"
		finish
	fi
	depth=$(unshare --ipc sh -c '
		echo 10 > /proc/sys/fs/mqueue/msg_max &&
		/usr/lib/systemd/systemd-sysctl "$@" &&
		cat /proc/sys/fs/mqueue/msg_max' sh $conf)
	[ "$depth" = 256 ] || fail "the drop-in leaves fs.mqueue.msg_max at '$depth', not 256"
	finish
}

check_tcl() {
	local out
	# job programs start with a fixed environment (no TCLLIBPATH): the
	# packages must be on tclsh's own auto_path
	out=$(echo 'puts [join $auto_path \n]' | env -u TCLLIBPATH "$ZOQ_TCLSH")
	grep -qx "$ZOQ_TCL_DIR" <<<"$out" ||
		fail "$ZOQ_TCL_DIR is not on tclsh's default auto_path"
	out=$("$ZOQ_TCLSH" <<EOF 2>&1
set auto_path [list {$root$ZOQ_TCL_DIR}]
# an unknown package makes tclsh read every pkgIndex.tcl on auto_path
catch {package require zoq-no-such-package}
foreach {name version} {zoq_pcie_drv 0.0.7 semver 0.1.1 posix_mq 0.0.1 crcsum 0.0.1} {
	if {\$version ni [package versions \$name]} {
		puts "package \$name \$version not found"
		continue
	}
	set lib [lindex [package ifneeded \$name \$version] 1]
	if {![file isfile \$lib]} {
		puts "package \$name \$version: no library \$lib"
	}
}
EOF
)
	[ -z "$out" ] || fail "$out"
	finish
}

case ${1:-} in
install) do_install ;;
layout) check_layout ;;
verify) check_verify ;;
sysctl) check_sysctl ;;
tcl) check_tcl ;;
*) echo "usage: $0 install|layout|verify|sysctl|tcl" >&2; exit 2 ;;
esac
