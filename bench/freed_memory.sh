#!/usr/bin/env bash
# This build beside another (BASELINE, a path to its binary), whole runs
# interleaved, on an A4 colour page drawn at DPI and turned by 28 degrees, in
# the colour forms whose readers free much on the threads' heaps: time
# (median of RUNS) and peak resident memory, on 4 threads and on one. What the
# C library keeps of what was freed is resident but not counted by the heap's
# bound; the peaks show what handing it back saves, the times what it costs.
#   bench/freed_memory.sh BASELINE [RUNS [DPI]]
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${2:-5}
dpi=${3:-600}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$1" "$work/baseline"
cp build/orvandelle "$work/ours"

width=$((dpi * 827 / 100))
height=$((dpi * 1169 / 100))
build/make_page "$work/colour.png" 28 colour "$width" "$height" "$dpi" full >/dev/null
build/make_page "$work/colour.tif" 28 colour "$width" "$height" "$dpi" full >/dev/null
build/make_page "$work/colour.jpg" 28 colour "$width" "$height" "$dpi" full >/dev/null
(
  cd "$work"
  convert colour.png -depth 16 PNG48:rgb16.png
  convert colour.png -alpha set -depth 16 PNG64:rgba16.png
)
printf '%%YAML:1.0\ndebugmode: 0\nminimunrotation: 0.1\n' >"$work/settings.yml"

. bench/interleaved.sh

compare_builds form "$work/settings.yml" "4 1" colour.jpg colour.png colour.tif rgb16.png rgba16.png
