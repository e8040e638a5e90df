#!/bin/sh
# The layers of ARCHITECTURE.md's drawing, checked against the code: a folder's sources include, and its
# library links, only folders drawn on rows below its own. Each row of the drawing names its folders first.
# Usage: scripts/check-layers.sh [source root]
root="${1:-$(dirname "$0")/..}"
cd "$root" || exit 2

# Every C++ file of the program (not tests, benchmarks or the content generator) with its includes of
# the tree, as "file:line:include"; a file without such includes still appears, as "file::".
sources=$(find . -path ./tests -prune -o -path ./bench -prune -o -path ./content -prune -o -path ./cmake -prune \
    -o -path './build*' -prune -o -path './.*' -prune -o \( -name '*.cpp' -o -name '*.h' \) -print | sed 's#^\./##')
includes=$( (for file in $sources; do echo "$file::"; done
    echo "$sources" | xargs grep -n -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[a-z_]+/' /dev/null \
        | sed -E 's/^([^:]+):([0-9]+):[^"]*"([^"]+)".*/\1:\2:\3/'))
links=$(for file in $(find . -name CMakeLists.txt -not -path './build*' -not -path './tests/*' | sed 's#^\./##'); do
    grep -o -E 'mipo_add_library\([a-z_]+|mipo_[a-z_]+' "$file" | sed "s#^#${file%/CMakeLists.txt}:#"
done)

{
    echo "@drawing"
    cat ARCHITECTURE.md
    echo "@includes"
    echo "$includes"
    echo "@links"
    echo "$links"
} | awk '
    function folder_of(path,    f, best) {
        best = ""
        for (f in rank) if (index(path, f "/") == 1 && length(f) > length(best)) best = f
        return best
    }
    /^@drawing$/ { part = "drawing"; next }
    /^@includes$/ { part = "includes"; next }
    /^@links$/ { part = "links"; next }
    part == "drawing" {
        if ($0 ~ /^## Layers/) layers = 1
        else if (layers && $0 ~ /^```/) { if (block) layers = 0; block = 1 }
        else if (layers && block && $0 ~ /^ [^ ]/) {
            row++
            for (i = 1; i <= NF && $i ~ /\/$/; i++) rank[substr($i, 1, length($i) - 1)] = row
        }
        next
    }
    part == "includes" && NF {
        split($0, field, ":")
        own = folder_of(field[1])
        if (own == "") { print field[1] ": its folder is not in the drawing"; failed = 1; next }
        if (field[3] == "") next
        target = folder_of(field[3])
        if (target == "" || target == own) next
        if (rank[target] <= rank[own]) {
            print field[1] ":" field[2] ": " own "/ includes " field[3] " from " target "/, which is not below it"
            failed = 1
        }
        next
    }
    part == "links" && NF {
        split($0, field, ":")
        if (field[2] ~ /^mipo_add_library\(/) { sub(/^mipo_add_library\(/, "", field[2]); library["mipo_" field[2]] = field[1]; next }
        used[++uses] = field[1] " " field[2]
        next
    }
    END {
        if (row == 0) { print "No layer drawing found in ARCHITECTURE.md"; exit 2 }
        for (i = 1; i <= uses; i++) {
            split(used[i], pair, " ")
            own = folder_of(pair[1] "/x")
            target = library[pair[2]]
            if (own == "" || target == "" || target == pair[1]) continue
            if (rank[target] <= rank[own]) {
                print pair[1] "/CMakeLists.txt links " pair[2] " from " target "/, which is not below it"
                failed = 1
            }
        }
        if (failed) { print "The code does not follow the layers ARCHITECTURE.md draws."; exit 1 }
        print "Every include and link runs down the layers ARCHITECTURE.md draws."
    }'
