#!/usr/bin/env bash
# Starts Mipo under a private X server on a throw-away data root and saves a screenshot of its pet
# window (what the X server shows there, with a 16 px margin).
#   scripts/screenshot-pet.sh [output.png]     (default: ./pet-window.png)
# MIPO_BUILD_DIR picks the build folder (default: build); it must have built Mipo and mipo_pet_snapshot.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${MIPO_BUILD_DIR:-$root/build}"
output="$(realpath -m "${1:-pet-window.png}")"
program="$build/bin/Mipo"
snapshot="$build/tests/petwindow/mipo_pet_snapshot"
for tool in "$program" "$snapshot"; do
    [ -x "$tool" ] || { echo "missing $tool; build it first" >&2; exit 2; }
done

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/data" && mkdir -m 700 "$scratch/runtime"

XDG_DATA_HOME="$scratch/data" XDG_RUNTIME_DIR="$scratch/runtime" QT_QPA_PLATFORM=xcb \
xvfb-run -a -s "-screen 0 1920x1080x24" bash -c '
    "$1" & pid=$!
    status=0
    "$2" "咪珀桌宠" "$3" 30 || status=$?
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    exit "$status"
' screenshot "$program" "$snapshot" "$output"
