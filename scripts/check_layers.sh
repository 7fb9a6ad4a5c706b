#!/usr/bin/env bash
# Fails on an #include that climbs the layers of src/, bottom up:
#   files < audio < state < catalogue < player < ui < browser
# (a layer includes only its own headers and those of the layers under it),
# and on a Qt header in the core (files, audio, state, catalogue, player),
# which links no Qt. The program's entry, src/ui/main.cpp, stands above every
# layer: it starts the windows of ui and browser.
#
#   bash scripts/check_layers.sh [SOURCE_DIR]
set -euo pipefail

src=${1:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}/src
layers=(files audio state catalogue player ui browser)
core_top=4 # player: the core is files .. player
rank() {
    local i
    for i in "${!layers[@]}"; do
        [ "${layers[$i]}" = "$1" ] && { echo "$i"; return; }
    done
    echo -1
}

faults=0
for dir in "$src"/*/; do
    layer=$(basename "$dir")
    own=$(rank "$layer")
    if [ "$own" -lt 0 ]; then
        echo "src/$layer/: not a layer; add it to the order in scripts/check_layers.sh and the README"
        faults=$((faults + 1))
        continue
    fi
    while IFS= read -r -d '' file; do
        rel=${file#"$src"/}
        [ "$rel" = ui/main.cpp ] && continue
        while IFS=: read -r line text; do
            if [[ $text =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*\"([a-z]+)/ ]]; then
                to=${BASH_REMATCH[1]}
                theirs=$(rank "$to")
                if [ "$theirs" -gt "$own" ]; then
                    echo "src/$rel:$line: $layer includes $to, a layer above it: $text"
                    faults=$((faults + 1))
                fi
            elif [ "$own" -le "$core_top" ] &&
                [[ $text =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*\<Q[A-Za-z]*\> ]]; then
                echo "src/$rel:$line: the core includes Qt: $text"
                faults=$((faults + 1))
            fi
        done < <(grep -n '^[[:space:]]*#[[:space:]]*include' "$file" || true)
    done < <(find "$dir" -type f \( -name '*.h' -o -name '*.cpp' -o -name '*.in' \) -print0)
done
if [ "$faults" -gt 0 ]; then
    echo "check_layers: $faults include(s) against the layer order (files < audio < state < catalogue < player < ui < browser)"
    exit 1
fi
echo "check_layers: every include keeps to the layer order"
