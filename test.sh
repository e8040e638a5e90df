#!/usr/bin/env bash
# Installs what is missing, builds and runs every test through ctest.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$root/scripts/setup.sh"
mipo_install_packages
mipo_build "$root"
cd "$root/build"
exec ctest --output-on-failure -j"$(nproc)" "$@"
