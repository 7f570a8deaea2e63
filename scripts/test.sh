#!/usr/bin/env bash
# Installs what is missing, builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs every test with CTest; then builds the
# fuzz targets with clang and runs each for a bounded time; then runs the
# vision service shell's threading tests once more under ThreadSanitizer.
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

# Only what the shell's threading tests need; without address-space
# randomisation, which some kernels set too wide for ThreadSanitizer.
tsan=${ZOQ_TSAN_DIR:-build-tsan}
cmake -S . -B "$tsan" -DZOQ_ONLY="service;tests/vision_shell" -DZOQ_BENCH=OFF \
	-DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_FLAGS=-fsanitize=thread \
	-DCMAKE_CXX_FLAGS="-fsanitize=thread -Wno-tsan" -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread
setarch "$(uname -m)" -R cmake --build "$tsan" -j "$jobs" --target vision_shell_threads_test

status=0
(cd "$build" && ctest --output-on-failure -j "$jobs") || status=1
(cd "$fuzz" && ctest --output-on-failure -j "$jobs") || status=1
(cd "$tsan" && setarch "$(uname -m)" -R ctest --output-on-failure -L vision_shell_threads) || status=1
exit $status
