#!/usr/bin/env bash
# Installs everything the two builds and the tests need on a Debian 12 machine.
# Run as root. Safe to run again: it only does what is missing.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)

packages=(
  build-essential cmake ninja-build git pkg-config dpkg-dev
  g++-mingw-w64-x86-64-posix mingw-w64-tools
  wine wine64
  xvfb xauth libgl1-mesa-dri xdotool
  libglfw3-dev libgl-dev
  googletest libgtest-dev libgmock-dev
  fonts-dejavu-core fonts-wine
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

sources=/etc/apt/sources.list.d/debian.sources
need_src=0
if [ -f "$sources" ] && ! grep -q '^Types:.*deb-src' "$sources"; then
  need_src=1
fi

imgui_dir="$here/.deps/imgui"
if [ "${#missing[@]}" -gt 0 ] || [ "$need_src" = 1 ] || [ ! -f "$imgui_dir/imgui.h" ]; then
  if [ "$need_src" = 1 ]; then
    # A deb-src twin of every deb stanza, so that `apt-get source imgui` works.
    awk 'BEGIN{RS=""; ORS="\n\n"} /Types: deb/ {print; s=$0; sub(/Types: deb/, "Types: deb-src", s); print s; next} {print}' \
      "$sources" > "$sources.new"
    mv "$sources.new" "$sources"
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  if [ "${#missing[@]}" -gt 0 ]; then
    apt-get install -y -qq --no-install-recommends "${missing[@]}"
  fi
fi

if [ ! -f "$imgui_dir/imgui.h" ]; then
  scratch=$(mktemp -d)
  (cd "$scratch" && apt-get source -qq --download-only imgui >/dev/null && dpkg-source -x --skip-patches imgui_*.dsc src >/dev/null)
  mkdir -p "$here/.deps"
  rm -rf "$imgui_dir"
  mv "$scratch/src" "$imgui_dir"
  rm -rf "$scratch"
fi
echo "dependencies ready"
