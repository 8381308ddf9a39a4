#!/usr/bin/env bash
# Shakes the test suites: runs the native and the Windows suites N times in a
# row at full parallelism while another build loads the machine, and stops at
# the first failure with its output. No test is ever retried.
#   stress-tests.sh [N]          (default 10)
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
rounds=${1:-10}
jobs=$(nproc)

bash scripts/install-deps.sh >/dev/null || exit 1
cmake -S . -B build/native -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZKV_SANITIZE=ON >/dev/null || exit 1
cmake --build build/native -j "$jobs" >/dev/null || exit 1
cmake -S . -B build/win -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" >/dev/null || exit 1
cmake --build build/win -j "$jobs" >/dev/null || exit 1

# The load: the Windows build made again from nothing, over and over, on
# half the cores, in a folder of its own.
load_dir="$root/build/stress-load"
# In a session of its own, so that the whole load ends with it.
setsid bash -c '
  while :; do
    rm -rf "$1"
    cmake -S "$2" -B "$1" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_TOOLCHAIN_FILE="$2/cmake/mingw-w64-x86_64.cmake" >/dev/null 2>&1
    cmake --build "$1" -j "$3" >/dev/null 2>&1
  done' load "$load_dir" "$root" "$(( (jobs + 1) / 2 ))" &
load_pid=$!
stop_load() {
  kill -- -"$load_pid" 2>/dev/null
  wait "$load_pid" 2>/dev/null
  rm -rf "$load_dir"
}
trap stop_load EXIT

log=$(mktemp -d)
for round in $(seq 1 "$rounds"); do
  start=$(date +%s)
  if ! (cd build/native && xvfb-run -a -s '-screen 0 1280x800x24' \
          ctest --output-on-failure -j "$jobs") >"$log/native.txt" 2>&1; then
    echo "round $round: the native suite failed"
    cat "$log/native.txt"
    exit 1
  fi
  if ! bash scripts/wine-run.sh build/win -- ctest --output-on-failure -j 4 >"$log/win.txt" 2>&1; then
    echo "round $round: the Windows suite failed"
    cat "$log/win.txt"
    exit 1
  fi
  echo "round $round: both suites passed ($(( $(date +%s) - start )) s; load average $(cut -d' ' -f1 /proc/loadavg))"
done
rm -rf "$log"
echo "$rounds rounds, no failure"
