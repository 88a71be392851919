#!/usr/bin/env bash
# Installs the build into a throw-away prefix and checks what a Linux desktop reads from it:
# the desktop entry and metainfo validate, the icon is in the hicolor theme, the desktop names
# the client as the handler of nerio: links, and a second launch with a link hands it to the
# running client.
# Usage: test_install.sh BUILD_DIR APP_ID
set -euo pipefail
build=$1
app_id=$2

scratch=$(mktemp -d "${TMPDIR:-/tmp}/nerio-install.XXXXXX")
first=""
cleanup() {
  local status=$?
  if [[ -n "$first" ]]; then
    kill "$first" 2>/dev/null || true
    wait "$first" 2>/dev/null || true
  fi
  rm -rf "$scratch"
  exit "$status"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

prefix="$scratch/prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null

[[ -x "$prefix/bin/nerio" ]] || fail "the client is not in bin/"
[[ ! -e "$prefix/bin/nerio-devserver" ]] || fail "the development server was installed"
desktop="$prefix/share/applications/$app_id.desktop"
desktop-file-validate "$desktop" || fail "the desktop entry does not validate"
appstreamcli validate --no-net --pedantic "$prefix/share/metainfo/$app_id.metainfo.xml" >/dev/null \
  || fail "the metainfo does not validate"
[[ -s "$prefix/share/icons/hicolor/scalable/apps/$app_id.svg" ]] || fail "no scalable icon"
png="$prefix/share/icons/hicolor/256x256/apps/$app_id.png"
[[ "$(head -c 8 "$png" | od -An -tx1 | tr -d ' \n')" == 89504e470d0a1a0a ]] || fail "no 256 px PNG icon"

# The desktop's own answer, with nothing but the installed prefix to read from.
export XDG_DATA_DIRS="$prefix/share" XDG_DATA_HOME="$scratch/data" XDG_CONFIG_HOME="$scratch/config"
export XDG_CONFIG_DIRS="$scratch/config-dirs"
unset XDG_CURRENT_DESKTOP DESKTOP_SESSION KDE_FULL_SESSION GNOME_DESKTOP_SESSION_ID
handler=$(xdg-mime query default x-scheme-handler/nerio)
[[ "$handler" == "$app_id.desktop" ]] || fail "nerio: links open '$handler', not $app_id.desktop"

# A running client, then a launch with a link: the launch must hand the link over and end.
export XDG_RUNTIME_DIR="$scratch/runtime" HOME="$scratch/home"
mkdir -p -m 700 "$XDG_RUNTIME_DIR" "$HOME"
"$prefix/bin/nerio" &
first=$!
socket="$XDG_RUNTIME_DIR/$app_id.instance"
for _ in $(seq 600); do
  [[ -S "$socket" ]] && break
  kill -0 "$first" 2>/dev/null || fail "the first client ended at start"
  sleep 0.1
done
[[ -S "$socket" ]] || fail "the first client never listened for links"
timeout 60 "$prefix/bin/nerio" "nerio://add/someone" || fail "the link was not handed to the running client"
kill -0 "$first" 2>/dev/null || fail "the running client ended on the handed-over link"
echo "install checks passed"
