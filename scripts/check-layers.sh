#!/bin/sh
# The start-up sits above every library: no code below it may include from shell/.
# Usage: scripts/check-layers.sh [source root]
root="${1:-$(dirname "$0")/..}"
cd "$root" || exit 2
found=$(grep -rn --include='*.h' --include='*.cpp' -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]shell/' . \
    | grep -v -E '^\./(shell|tests|bench|build[^/]*)/')
if [ -n "$found" ]; then
    echo "Includes from below the shell into shell/:"
    echo "$found"
    exit 1
fi
echo "No include runs from a lower folder up into shell/."
