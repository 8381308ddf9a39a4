#!/usr/bin/env bash
# Runs a command inside Xvfb with a fresh, warmed-up Wine prefix that lives in
# the given build folder, then ends Wine and Xvfb again.
#   wine-run.sh BUILD_DIR -- COMMAND [ARG ...]   (the command runs in BUILD_DIR)
set -uo pipefail
build=$(cd "$1" && pwd)
shift
[ "${1:-}" = "--" ] && shift

# Wine turns file names into Unix bytes by the locale: without a UTF-8 one (a
# fresh system sets none) a name such as "wörk" cannot be made.
case "${LC_ALL:-${LC_CTYPE:-${LANG:-}}}" in
  *UTF-8*|*utf8*) ;;
  *) export LC_ALL=C.UTF-8 ;;
esac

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
# Address-space randomisation off for every Wine process (children inherit
# it). Debian's Wine has no preloader: its loader sits at a fixed address
# (0x7d000000) and the kernel starts its heap up to 1 GiB above that, now
# and then over the range where Wine must map the shared user data
# (0x7ffe0000). That process then dies before it starts and its parent's
# CreateProcess fails with "Internal error." (about one start in a
# thousand). Without randomisation the heap starts right after the loader.
ZKV_BUILD="$build" setarch "$(uname -m)" -R \
  xvfb-run -a -s '-screen 0 1280x800x24' bash "$inner" "$@"
