#!/usr/bin/env bash
# Starts the real program (through the mipo_screenshots harness, which runs the same start-up) under a
# private X server on a throw-away data root, and saves a PNG of every settings page (scrolled a screen
# at a time; the room card also with a fixed look and with a city's weather, the home page also in that
# fixed night look; the account cloud card on its own), the pet window, a reminder bubble (and, opened
# twice, beside the pet each time), the
# breathing window (idle and running), the room window, the practice desk window, the demo visit
# (the demo pet beside the pet, with its bubble), a shortcut's file and application choosers, and the journey
# panel with cards and memories and its invitation, also shown in its bubble beside the pet, every card of the
# tools panel on its own (card-<name>.png), and the profile transfer panel with its save and open choosers and
# the preview of the backup it saved. The X server runs openbox,
# a reparenting window manager as users have.
#   scripts/screenshots.sh [output folder]     (default: <build>/screenshots)
# MIPO_BUILD_DIR picks the build folder (default: build); build the target mipo_screenshots first:
#   cmake --build build --target mipo_screenshots
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$(realpath -m "${MIPO_BUILD_DIR:-$root/build}")"
output="$(realpath -m "${1:-$build/screenshots}")"
harness="$build/bin/mipo_screenshots"
[ -x "$harness" ] || { echo "missing $harness; build the target mipo_screenshots first" >&2; exit 2; }

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/data" "$output" && mkdir -m 700 "$scratch/runtime"
rm -f "$output"/*.png

# On the private X server: openbox first (its own empty configuration folder: the system's defaults),
# then the harness once openbox manages the screen.
cat > "$scratch/session.sh" <<'SESSION'
XDG_CONFIG_HOME="$1/openbox" openbox --sm-disable >/dev/null 2>&1 &
wm=$!
for _ in $(seq 100); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
    sleep 0.1
done
"$2" "$3"
status=$?
kill "$wm" 2>/dev/null
wait "$wm" 2>/dev/null
exit $status
SESSION

HOME="$scratch" XDG_DATA_HOME="$scratch/data" XDG_RUNTIME_DIR="$scratch/runtime" QT_QPA_PLATFORM=xcb \
LC_ALL=C.UTF-8 xvfb-run -a -s "-screen 0 1920x1080x24" bash "$scratch/session.sh" "$scratch" "$harness" "$output"
