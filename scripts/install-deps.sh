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

imgui_dir="$here/.deps/imgui"
if [ "${#missing[@]}" -eq 0 ] && [ -f "$imgui_dir/imgui.h" ]; then
  echo "dependencies ready"
  exit 0
fi

scratch=
own_new=
trap 'rm -rf ${scratch:+"$scratch"} ${own_new:+"$own_new"}' EXIT

eval "$(apt-config shell list_file Dir::Etc::SourceList/f parts_dir Dir::Etc::SourceParts/d)"
parts_dir=${parts_dir%/}
# The only apt sources file this script writes; nothing else of apt's is edited.
own="$parts_dir/zkv-setup-src.sources"

# Writes deb822 stanzas that give a deb-src twin to every enabled deb entry
# (one-line or deb822, in any file) whose URI, suite and component no deb-src
# entry of the machine's own covers yet, keeping options such as Signed-By
# that apt wants equal on both. The stanzas of this script's own file are not
# read, so that running again replaces them instead of piling up.
deb_src_twins() {
  local inputs=() f
  [ -f "$list_file" ] && inputs+=("$list_file")
  for f in "$parts_dir"/*.list "$parts_dir"/*.sources; do
    [ -f "$f" ] && [ "$f" != "$own" ] || continue
    # apt skips names with other characters than these.
    case "${f##*/}" in *[!A-Za-z0-9_.-]*) continue ;; esac
    inputs+=("$f")
  done
  [ "${#inputs[@]}" -gt 0 ] || return 0
  awk '
    function key(uri, suite, comp) {
      if (uri !~ /\/$/) uri = uri "/"
      return uri " " suite " " comp
    }
    # Records one entry. comps is space separated, empty for a flat repository
    # (a suite ending in "/").
    function entry(types, uri, suite, comps, opts,    n, c, i) {
      if (comps == "" && suite !~ /\/$/) return
      n = split(comps, c, " ")
      if (types ~ /(^| )deb-src( |$)/) {
        if (n == 0) covered[key(uri, suite, "")] = 1
        for (i = 1; i <= n; i++) covered[key(uri, suite, c[i])] = 1
      }
      if (types ~ /(^| )deb( |$)/) {
        ndeb++
        deb_uri[ndeb] = uri; deb_suite[ndeb] = suite
        deb_comps[ndeb] = comps; deb_opts[ndeb] = opts
      }
    }
    # Options that only matter to binary indexes are left out.
    function binary_only(name) {
      name = tolower(name)
      return name ~ /^(arch|architectures|lang|languages|target|targets)([-+].*)?$/ ||
             name ~ /^(architectures|languages|targets)-(add|remove)$/
    }
    function one_line(line,    type, opts, inner, rest, w, n, i, eq, name, value, comps) {
      sub(/#.*/, "", line)
      if (line !~ /^[ \t]*deb(-src)?[ \t]/) return
      sub(/^[ \t]+/, "", line)
      type = line; sub(/[ \t].*/, "", type)
      rest = line; sub(/^[^ \t]+[ \t]+/, "", rest)
      opts = ""
      if (rest ~ /^\[/) {
        inner = rest; sub(/\].*/, "", inner); sub(/^\[/, "", inner)
        sub(/^[^\]]*\][ \t]*/, "", rest)
        n = split(inner, w, /[ \t]+/)
        for (i = 1; i <= n; i++) {
          eq = index(w[i], "=")
          if (eq == 0) continue
          name = substr(w[i], 1, eq - 1); value = substr(w[i], eq + 1)
          if (binary_only(name) || name ~ /[-+]$/) continue
          gsub(/,/, " ", value)
          opts = opts name ": " value "\n"
        }
      }
      n = split(rest, w, /[ \t]+/)
      comps = ""
      for (i = 3; i <= n; i++) if (w[i] != "") comps = comps (comps == "" ? "" : " ") w[i]
      if (n >= 2) entry(type, w[1], w[2], comps, opts)
    }
    function stanza_end(    nu, ns, u, s, i, j) {
      if (types != "" && tolower(enabled) != "no") {
        nu = split(uris, u, /[ \t]+/); ns = split(suites, s, /[ \t]+/)
        for (i = 1; i <= nu; i++) for (j = 1; j <= ns; j++)
          if (u[i] != "" && s[j] != "") entry(types, u[i], s[j], comps, opts)
      }
      types = uris = suites = comps = enabled = opts = field = ""
    }
    function stanza_line(line,    name, value) {
      sub(/[ \t]+$/, "", line)
      if (line ~ /^#/) return
      if (line ~ /^[ \t]*$/) { stanza_end(); return }
      if (line ~ /^[ \t]/) {
        # A continuation line (an inline key in Signed-By, for one) belongs
        # to the field above it.
        if (field == "opt") opts = opts line "\n"
        else if (field == "types") types = types " " line
        else if (field == "uris") uris = uris " " line
        else if (field == "suites") suites = suites " " line
        else if (field == "components") comps = comps " " line
        return
      }
      name = line; sub(/:.*/, "", name)
      value = line; sub(/^[^:]*:[ \t]*/, "", value)
      field = tolower(name)
      if (field == "types") types = value
      else if (field == "uris") uris = value
      else if (field == "suites") suites = value
      else if (field == "components") comps = value
      else if (field == "enabled") enabled = value
      else if (binary_only(field)) field = "skip"
      else { opts = opts line "\n"; field = "opt" }
    }
    FNR == 1 && NR > 1 && deb822 { stanza_end() }
    FNR == 1 { deb822 = FILENAME ~ /\.sources$/; types = uris = suites = comps = enabled = opts = field = "" }
    { sub(/\r$/, "") }
    deb822 { stanza_line($0); next }
    { one_line($0) }
    END {
      if (deb822) stanza_end()
      for (d = 1; d <= ndeb; d++) {
        n = split(deb_comps[d], c, " ")
        wanted = ""
        if (n == 0 && !(key(deb_uri[d], deb_suite[d], "") in covered)) {
          covered[key(deb_uri[d], deb_suite[d], "")] = 1
          wanted = "/"
        }
        for (i = 1; i <= n; i++) {
          k = key(deb_uri[d], deb_suite[d], c[i])
          if (k in covered) continue
          covered[k] = 1
          wanted = wanted (wanted == "" ? "" : " ") c[i]
        }
        if (wanted == "") continue
        printf "\nTypes: deb-src\nURIs: %s\nSuites: %s\n", deb_uri[d], deb_suite[d]
        if (wanted != "/") printf "Components: %s\n", wanted
        printf "%s", deb_opts[d]
      }
    }
  ' "${inputs[@]}"
}

# The sources of Dear ImGui come from its Debian source package, which needs
# deb-src entries; many machines have only deb ones.
if [ ! -f "$imgui_dir/imgui.h" ]; then
  twins=$(deb_src_twins)
  if [ -n "$twins" ]; then
    own_new=$(mktemp "$own.XXXXXX")
    {
      echo "# Made by zkv-setup's scripts/install-deps.sh, and remade each time it"
      echo "# fetches Dear ImGui's sources: deb-src twins of this machine's deb"
      echo "# entries that had none. Safe to delete."
      echo "$twins"
    } > "$own_new"
    chmod 644 "$own_new"
    if cmp -s "$own_new" "$own"; then rm -f "$own_new"; else mv "$own_new" "$own"; fi
    own_new=
  elif [ -f "$own" ]; then
    # The machine's own entries cover everything now.
    rm -f "$own"
  fi
fi

export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
if [ "${#missing[@]}" -gt 0 ]; then
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

if [ ! -f "$imgui_dir/imgui.h" ]; then
  scratch=$(mktemp -d)
  # apt downloads as its unprivileged user _apt, which must be able to write here.
  if id _apt >/dev/null 2>&1; then chown _apt "$scratch"; fi
  # apt has checked every downloaded file against the archive's signed index;
  # dpkg-source's own check of the uploader's signature would need the
  # debian-keyring package and only warns without it.
  (cd "$scratch" && apt-get source -qq --download-only imgui >/dev/null &&
    dpkg-source --no-check -x --skip-patches imgui_*.dsc src >/dev/null)
  mkdir -p "$here/.deps"
  rm -rf "$imgui_dir"
  mv "$scratch/src" "$imgui_dir"
fi
echo "dependencies ready"
