#!/usr/bin/env bash
# Installs what is missing, builds the benchmarks in release mode (their own
# build directory, ZOQ_BENCH_DIR, default build-bench), runs each and prints
# one table: every figure beside its baseline measured in the same run, and
# their ratio. Each benchmark prints its figures as lines
#   BENCH name value unit baseline_name baseline_value
# ("-" for a figure without a baseline); its whole output goes to
# <build>/bench-logs/<name>.log. Exit status 1 when a benchmark failed.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

bash scripts/install-deps.sh

build=${ZOQ_BENCH_DIR:-build-bench}
jobs=${ZOQ_BENCH_JOBS:-$(nproc)}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DZOQ_SANITIZE=OFF -DZOQ_BENCH=ON -DZOQ_UNITY=OFF >/dev/null
cmake --build "$build" -j "$jobs" --target benchmarks >/dev/null

logs="$build/bench-logs"
rm -rf "$logs"
mkdir -p "$logs"
status=0
# each bounded: a hung benchmark costs at most its limit
for b in mbr/mbr_bench ipm/ipm_e2e_bench ipm/ipm_bench vision/vision_bench \
	 httpdb/httpdb_bench camera/camera_bench \
	 shell/websocket_parse_bench shell/admission_bench; do
	name=${b#*/}
	if [ ! -x "$build/bench/$b" ]; then
		echo "bench: $name is not built in this tree" >&2
		echo "BENCH $name(not-built) - - - -" >>"$logs/lines"
		status=1
		continue
	fi
	echo "bench: running $name" >&2
	if ! timeout 300 "$build/bench/$b" >"$logs/$name.log" 2>&1; then
		echo "bench: $name failed, see $logs/$name.log" >&2
		echo "BENCH $name(failed) - - - -" >>"$logs/lines"
		status=1
	fi
	grep '^BENCH ' "$logs/$name.log" >>"$logs/lines" || true
done

echo
awk '
function num(v) { return v ~ /^-?[0-9.]+([eE][-+]?[0-9]+)?$/ }
BEGIN {
	fmt = "%-36s %12s %-6s  %-36s %12s  %8s\n"
	printf fmt, "figure", "value", "unit", "baseline (same run)", "value", "ratio"
	printf fmt, "------", "-----", "----", "-------------------", "-----", "-----"
}
$1 == "BENCH" {
	ratio = "-"
	if (num($3) && num($6) && $6 + 0 != 0)
		ratio = sprintf("%.3f", $3 / $6)
	printf fmt, $2, $3, $4, $5, $6, ratio
}' "$logs/lines"
cat <<'NOTE'

Aims: camera_images_per_s at least 0.95 of the procedures' bound (overhead
under 5%); image_bytes_copied_per_image 0 (the procedures work on the FPGA
buffer in place); jpeg_encode_stand_in close to libjpeg-turbo (ratio ~1);
ws_parse_2MB_empty_objects about twice the 1 MB figure (parse time linear in
the message) and close to the unbounded parse (ratio ~1).
NOTE
echo "Each benchmark's own output: $logs/" 
exit $status
