#!/usr/bin/env bash
# Installs what is missing, builds both programs and runs every test: first
# the native build (with sanitizers), then the Windows build under Wine.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

bash scripts/install-deps.sh || exit 1

jobs=$(nproc)
status=0
# Each test has its own time limit (300 s); a suite that still runs after
# this long is stuck on something no test limit reaches (a process left
# holding ctest's pipes) and fails.
suite_limit=30m

echo "== native build"
cmake -S . -B build/native -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZKV_SANITIZE=ON >/dev/null || exit 1
cmake --build build/native -j "$jobs" || exit 1
echo "== native tests"
# The window tests open real GLFW windows: a virtual display for all of them.
(cd build/native && xvfb-run -a -s '-screen 0 1280x800x24' \
  timeout -k 30s "$suite_limit" ctest --output-on-failure -j "$jobs") || status=1

echo "== Windows build"
cmake -S . -B build/win -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" >/dev/null || exit 1
cmake --build build/win -j "$jobs" || exit 1
echo "== Windows window tests at 144 DPI under Wine"
# A prefix of its own: the DPI holds for the whole Wine server, which must be
# restarted to take it.
mkdir -p build/win/dpi144
bash scripts/wine-run.sh build/win/dpi144 -- timeout -k 30s "$suite_limit" bash -c '
  wine reg add "HKCU\\Control Panel\\Desktop" /v LogPixels /t REG_DWORD /d 144 /f >/dev/null 2>&1 &&
  wineserver -k && wineserver -w && wineserver -p &&
  wine cmd /c exit </dev/null >/dev/null 2>&1 &&
  ZKV_TEST_WINDOW_DPI=144 ctest --test-dir .. -R "^window_runner" --output-on-failure' || status=1

echo "== Windows tests under Wine"
bash scripts/wine-run.sh build/win -- timeout -k 30s "$suite_limit" ctest --output-on-failure -j 4 || status=1

exit $status
