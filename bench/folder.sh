#!/usr/bin/env bash
# Straightens folders of drawn 300 dpi A4 bilevel pages, full of text and
# sparse (a letter's few lines), one process per page and as many at once as
# there are cores, and prints pages per second and the largest peak of one
# process: orvandelle on all of OpenCV's threads and on one
# (ORVANDELLE_THREADS=1), the two Leptonica-only floors run the same way
# (leptonica_floor: read, deskew, write; reencode_floor: read and write), and
# ImageMagick and unpaper where installed. unpaper reads only PNM: it is given
# the pages converted beforehand, untimed.
#   bench/folder.sh [PAGES]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh bench >/dev/null
pages=${1:-200}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
have() { command -v "$1" >/dev/null; }

export PATH=$PWD/build:$PWD/build/bench:$PATH
printf '%%YAML:1.0\ndebugmode: 0\noutputformat: tif\nminimunrotation: 0.1\n' >"$work/settings.yml"
printf '%s cores, load %s; %s pages a folder\n' "$(nproc)" "$(cut -d' ' -f1-3 /proc/loadavg)" "$pages"
printf '%-34s %-7s %8s %8s %8s %8s\n' program layout pages seconds pages/s "peak MB"
for layout in full sparse; do
  scans=$work/$layout
  mkdir "$scans"
  for i in $(seq "$pages"); do
    # Skews of 1.5 to 3.5 degrees either way; far smaller ones often measure 0
    # on a bilevel page reduced to 768 columns.
    echo "$scans/page$i.tif $(awk -v i="$i" 'BEGIN { print (i % 2 ? 1 : -1) * (1.5 + i % 3) }')"
  done | xargs -P "$(nproc)" -n 2 sh -c "make_page \"\$1\" \"\$2\" bilevel 2480 3508 300 $layout" sh
  if have unpaper && have convert; then
    find "$scans" -name '*.tif' -print0 | xargs -0 -n 1 -P "$(nproc)" sh -c 'convert "$1" "$1.pbm"' sh
  fi
  batch() { # NAME INPUT_SUFFIX OUTPUT_SUFFIX COMMAND
    find "$scans" -name '*.out.*' -delete -o -name '*.deskew.tif' -delete -o -name '*.log' -delete \
      -o -name '*.peak' -delete
    local start end written
    # Listed first, so that no output written meanwhile is taken for a page.
    find "$scans" -name "page*$2" -print0 >"$work/pages"
    start=$(date +%s.%N)
    xargs -0 -a "$work/pages" -n 1 -P "$(nproc)" \
      sh -c "/usr/bin/time -f %M -o \"\$1.peak\" $4 >/dev/null 2>&1" sh
    end=$(date +%s.%N)
    written=$(find "$scans" -name "*$3" | wc -l)
    awk -v name="$1" -v layout="$layout" -v n="$written" -v s="$start" -v e="$end" \
      -v k="$(cat "$scans"/*.peak | sort -n | tail -n 1)" \
      'BEGIN { printf "%-34s %-7s %8d %8.2f %8.1f %8.0f\n", name, layout, n, e - s, n / (e - s), k / 1024 }'
  }
  batch "orvandelle, all threads" .tif .deskew.tif "orvandelle \"\$1\" - $work/settings.yml"
  batch "orvandelle, ORVANDELLE_THREADS=1" .tif .deskew.tif \
    "env ORVANDELLE_THREADS=1 orvandelle \"\$1\" - $work/settings.yml"
  batch leptonica_floor .tif .out.tif 'leptonica_floor "$1" "$1.out.tif"'
  batch reencode_floor .tif .out.tif 'reencode_floor "$1" "$1.out.tif"'
  if have convert; then
    batch ImageMagick .tif .out.tif \
      'convert "$1" -deskew 40% +repage -compress Group4 "$1.out.tif"'
  fi
  if have unpaper; then
    batch unpaper .pbm .out.pbm "unpaper --overwrite --no-blackfilter --no-noisefilter \
      --no-blurfilter --no-grayfilter --no-mask-scan --no-mask-center --no-border \
      --no-border-scan --no-border-align --no-wipe \"\$1\" \"\$1.out.pbm\""
  fi
done
