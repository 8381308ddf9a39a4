#!/usr/bin/env bash
# The native suite under the thread sanitizer: a build of its own
# (build/tsan) and every native test, at full parallelism. Any report fails
# the process that makes it, test program or program under test, at once.
#   test-threads.sh [ctest arguments...]
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
jobs=$(nproc)

bash scripts/install-deps.sh >/dev/null || exit 1
cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZKV_SANITIZE=thread >/dev/null || exit 1
cmake --build build/tsan -j "$jobs" || exit 1

export TSAN_OPTIONS="suppressions=$root/scripts/tsan-suppressions.txt halt_on_error=1 second_deadlock_stack=1"
cd build/tsan && xvfb-run -a -s '-screen 0 1280x800x24' \
  timeout -k 30s 30m ctest --output-on-failure -j "$jobs" "$@"
