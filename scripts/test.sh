#!/usr/bin/env bash
# Installs what is missing, builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs every test with CTest; then builds the
# fuzz targets with clang and runs each for a bounded time.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

bash scripts/install-deps.sh

jobs=$(nproc)
build=${ZOQ_BUILD_DIR:-build-test}
cmake -S . -B "$build" -DZOQ_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
cmake --build "$build" -j "$jobs"

fuzz=${ZOQ_FUZZ_DIR:-build-fuzz}
CC=clang CXX=clang++ cmake -S . -B "$fuzz" -DZOQ_FUZZ=ON -DZOQ_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$fuzz" -j "$jobs"

status=0
(cd "$build" && ctest --output-on-failure -j "$jobs") || status=1
(cd "$fuzz" && ctest --output-on-failure -j "$jobs") || status=1
exit $status
