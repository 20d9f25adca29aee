#!/usr/bin/env bash
# Straightens a folder of drawn 300 dpi A4 bilevel pages, one process per page
# and as many at once as there are cores, and prints pages per second.
#   bench/folder.sh [PAGES]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh run >/dev/null
pages=${1:-60}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for i in $(seq "$pages"); do
  # Skews of 1.5 to 3.5 degrees either way; far smaller ones often measure 0
  # on a bilevel page reduced to 768 columns.
  echo "$work/page$i.tif $(awk -v i="$i" 'BEGIN { print (i % 2 ? 1 : -1) * (1.5 + i % 3) }')"
done | xargs -P "$(nproc)" -n 2 sh -c 'build/make_page "$1" "$2" bilevel 2480 3508 300' sh
printf '%%YAML:1.0\ndebugmode: 0\noutputformat: tif\nminimunrotation: 0.1\n' >"$work/settings.yml"

tool=$PWD/build/orvandelle
start=$(date +%s.%N)
find "$work" -name 'page*.tif' -print0 |
  xargs -0 -n 1 -P "$(nproc)" sh -c '"$0" "$1" - '"$work/settings.yml"' >/dev/null' "$tool"
end=$(date +%s.%N)
written=$(find "$work" -name '*.deskew.tif' | wc -l)
awk -v n="$written" -v s="$start" -v e="$end" -v c="$(nproc)" \
  'BEGIN { printf "%d pages in %.2f s on %d cores: %.1f pages/s\n", n, e - s, c, n / (e - s) }'
