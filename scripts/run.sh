#!/usr/bin/env bash
# Installs what is missing, builds the native program and starts it with the
# given arguments. With --windows first, builds zkv-setup.exe and starts it
# under Wine instead.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/install-deps.sh >/dev/null
if [ "${1:-}" = "--windows" ]; then
  shift
  cmake -S . -B build/win -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" >/dev/null
  cmake --build build/win --target zkv-setup >/dev/null
  exec bash scripts/wine-run.sh build/win -- wine bin/zkv-setup.exe "$@"
fi
cmake -S . -B build/native -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/native --target zkv-setup >/dev/null
exec build/native/bin/zkv-setup "$@"
