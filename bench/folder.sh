#!/usr/bin/env bash
# Straightens a folder of drawn 300 dpi A4 bilevel pages with the README's
# recipe, one process per page and as many at once as there are cores, and
# prints pages per second: orvandelle on all of OpenCV's threads, on one
# (ORVANDELLE_THREADS=1), and the Leptonica-only floor program run the same way.
#   bench/folder.sh [PAGES]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh bench >/dev/null
pages=${1:-200}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir "$work/scans"
for i in $(seq "$pages"); do
  # Skews of 1.5 to 3.5 degrees either way; far smaller ones often measure 0
  # on a bilevel page reduced to 768 columns.
  echo "$work/scans/page$i.tif $(awk -v i="$i" 'BEGIN { print (i % 2 ? 1 : -1) * (1.5 + i % 3) }')"
done | xargs -P "$(nproc)" -n 2 sh -c 'build/make_page "$1" "$2" bilevel 2480 3508 300' sh
printf '%%YAML:1.0\ndebugmode: 0\noutputformat: tif\nminimunrotation: 0.1\n' >"$work/settings.yml"

export PATH=$PWD/build:$PWD/build/bench:$PATH
batch() { # NAME OUTPUT_SUFFIX COMMAND
  find "$work/scans" -name '*.deskew.tif' -delete -o -name '*.floor.tif' -delete -o -name '*.log' -delete
  local start end written
  start=$(date +%s.%N)
  find "$work/scans" -name '*.tif' -print0 | xargs -0 -n 1 -P "$(nproc)" sh -c "$3" sh
  end=$(date +%s.%N)
  written=$(find "$work/scans" -name "*$2" | wc -l)
  awk -v name="$1" -v n="$written" -v s="$start" -v e="$end" -v c="$(nproc)" \
    'BEGIN { printf "%-32s %d pages in %.2f s on %d cores: %.1f pages/s\n", name, n, e - s, c, n / (e - s) }'
}
cd "$work"
batch "orvandelle, all threads" .deskew.tif 'orvandelle "$1" - settings.yml >/dev/null'
batch "orvandelle, ORVANDELLE_THREADS=1" .deskew.tif \
  'ORVANDELLE_THREADS=1 orvandelle "$1" - settings.yml >/dev/null'
batch "leptonica_floor" .floor.tif 'leptonica_floor "$1" "$1.floor.tif" >/dev/null'
