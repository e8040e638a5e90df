#!/usr/bin/env bash
# Installs what is missing, builds and starts Mipo; without a display it runs the UI self-check.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$root/scripts/setup.sh"
mipo_install_packages >&2
# Only the program itself: the tests and benchmarks are for test.sh.
mipo_build "$root" Mipo >&2
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
    export XDG_RUNTIME_DIR="${TMPDIR:-/tmp}/mipo-runtime-$(id -u)"
    mkdir -p -m 700 "$XDG_RUNTIME_DIR"
fi
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    exec env QT_QPA_PLATFORM=offscreen "$root/build/bin/Mipo" --check-ui
fi
exec "$root/build/bin/Mipo" "$@"
