#!/usr/bin/env bash
# The units of src/ form no circle: tools/unit-deps lays them out in layers, and names a
# circle when there is one, as it does for a made-up one here.
#
# Usage: unit_deps_test.sh SOURCE-DIRECTORY
set -u
if [ $# -ne 1 ]; then
    echo "usage: $0 SOURCE-DIRECTORY" >&2
    exit 2
fi
source_dir=$(realpath "$1")
source "$(dirname "${BASH_SOURCE[0]}")/checks.sh"

layers=$(/usr/bin/python3 -B "$source_dir/tools/unit-deps" "$source_dir/src" 2>&1)
status=$?
if [ $status -eq 0 ] && grep -q '^[1-9][0-9]* main: ' <<<"$layers"; then
    ok "the units of src/ form no circle, main on top"
else
    bad "tools/unit-deps on src/: status $status: $layers"
fi
# Every unit in a layer above those it uses.
wrong=$(awk '{ layer[substr($2, 1, length($2) - 1)] = $1; line[NR] = $0 }
    END { for (n = 1; n <= NR; n++) { split(line[n], f, " ");
        for (i = 3; i <= length(f); i++) if (f[i] != "-" && layer[f[i]] >= f[1]) print line[n] } }' <<<"$layers")
if [ -z "$wrong" ]; then ok "each unit above every unit it uses"; else bad "out of layer: $wrong"; fi

mkdir "$scratch/circle"
printf '#include "second.hpp"\n' >"$scratch/circle/first.hpp"
printf '#include "third.hpp"\n' >"$scratch/circle/second.hpp"
printf '#include "first.hpp"\n' >"$scratch/circle/third.cpp"
printf '#include "first.hpp"\n' >"$scratch/circle/apart.hpp"
said=$(/usr/bin/python3 -B "$source_dir/tools/unit-deps" "$scratch/circle" 2>&1)
status=$?
if [ $status -eq 1 ] && [ "$said" = "a circle of units: first -> second -> third -> first" ]; then
    ok "a circle of three units is named, status 1"
else
    bad "a circle: status $status: $said"
fi
finish
