#!/usr/bin/env bash
# Runs a command inside Xvfb with a fresh, warmed-up Wine prefix that lives in
# the given build folder, then ends Wine and Xvfb again.
#   wine-run.sh BUILD_DIR -- COMMAND [ARG ...]   (the command runs in BUILD_DIR)
set -uo pipefail
build=$(cd "$1" && pwd)
shift
[ "${1:-}" = "--" ] && shift

export WINEPREFIX="$build/wineprefix"
export WINEARCH=win64
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
rm -rf "$WINEPREFIX"

inner=$(mktemp)
trap 'rm -f "$inner"' EXIT
cat > "$inner" <<'INNER'
set -uo pipefail
wineboot --init >/dev/null 2>&1
wineserver -w
# A persistent server: without it every test process waits ~3 s for Wine's
# helpers to let go of ctest's pipes.
wineserver -p
wine winecfg -v win10 >/dev/null 2>&1
wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f >/dev/null 2>&1
wine cmd /c exit </dev/null >/dev/null 2>&1
cd "$ZKV_BUILD"
"$@"
rc=$?
wineserver -k
wineserver -w
exit $rc
INNER
ZKV_BUILD="$build" xvfb-run -a -s '-screen 0 1280x800x24' bash "$inner" "$@"
