#!/usr/bin/env bash
# Installs what is missing, builds the native program and starts it with the
# given arguments. With --windows first, builds zkv-setup.exe and starts it
# under Wine instead. Its build folders are its own (build/run, build/run-win):
# test.sh's build/native is configured with sanitizers, which the program a
# player runs has no use for.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/install-deps.sh >/dev/null
if [ "${1:-}" = "--windows" ]; then
  shift
  cmake -S . -B build/run-win -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" >/dev/null
  cmake --build build/run-win --target zkv-setup >/dev/null
  exec bash scripts/wine-run.sh build/run-win -- wine bin/zkv-setup.exe "$@"
fi
cmake -S . -B build/run -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZKV_SANITIZE=OFF >/dev/null
cmake --build build/run --target zkv-setup >/dev/null
exec build/run/bin/zkv-setup "$@"
