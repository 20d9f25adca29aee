#!/usr/bin/env bash
# What the memory limit reckons a run takes (bench/memory_estimate) beside
# the peak a real run reaches under the default limit (the larger of a run on
# all of OpenCV's threads and one on a single one), for A4 pages of each form
# from 150 to 1200 dpi; a page the default refuses is run without a limit.
#   bench/memory.sh [ANGLE [DPI...]]
# The estimate must stay above every peak, since the limit is there so that a
# run is refused rather than killed, and not far above it (1.6 times at most)
# at the small turns pages have.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh bench >/dev/null
angle=${1:-2.5}
shift $(($# > 0 ? 1 : 0))
dpis=("$@")
[ ${#dpis[@]} -gt 0 ] || dpis=(150 300 600 1200)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

tool=$PWD/build/orvandelle
estimate=$PWD/build/bench/memory_estimate
# The output in the input's own format.
printf '%%YAML:1.0\ndebugmode: 0\njpegcompressionfactor: 96\nminimunrotation: 0.1\n' >"$work/settings.yml"
peak_kb() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -n 1; }
unlimited=1000000
default_mb=2048
default_kb=$((default_mb * 1024))

printf 'Turned by %s degrees. Estimate (with the file held) and peaks in MB, on all threads and\n' "$angle"
printf 'on one (1t); B/px: bytes a pixel of the page; ratio: estimate over the larger peak;\n'
printf 'default: whether the default limit (2048 MB) lets the page run.\n'
printf '%-6s %-14s %11s %9s %9s %9s %9s %9s %7s %8s\n' dpi form pixels estimate "peak" "peak 1t" \
  "est B/px" "peak B/px" ratio default
for dpi in "${dpis[@]}"; do
  width=$(awk -v d="$dpi" 'BEGIN { printf "%d", 8.27 * d + 0.5 }')
  height=$(awk -v d="$dpi" 'BEGIN { printf "%d", 11.69 * d + 0.5 }')
  build/make_page "$work/gray.png" "$angle" gray "$width" "$height" "$dpi"
  build/make_page "$work/colour.png" "$angle" colour "$width" "$height" "$dpi"
  for form in bilevel:tif bilevel:png gray:png gray:tif gray:jpg gray16:png gray16:tif palette:png \
    colour:jpg colour:png colour:tif; do
    IFS=: read -r kind extension <<<"$form"
    page="$work/$kind.$extension"
    case $kind in
      gray16) build/bench/form_page deep "$work/gray.png" "$page" ;;
      palette) build/bench/form_page palette "$work/colour.png" "$page" ;;
      *) [ -e "$page" ] || build/make_page "$page" "$angle" "$kind" "$width" "$height" "$dpi" ;;
    esac
    read -r _ w h _ _ _ needed_kb < <("$estimate" "$page")
    # Run under the default limit, which decides whether the load goes beside
    # the measuring; a page it refuses, without a limit, against the estimate
    # without one.
    limit=$default_mb
    if [ "$needed_kb" -gt "$default_kb" ]; then
      limit=$unlimited
      read -r _ w h _ _ _ unlimited_kb < <(ORVANDELLE_MAX_MEMORY_MB=$limit "$estimate" "$page")
    fi
    all=$(ORVANDELLE_MAX_MEMORY_MB=$limit peak_kb "$tool" "$page" - "$work/settings.yml")
    one=$(ORVANDELLE_MAX_MEMORY_MB=$limit ORVANDELLE_THREADS=1 \
      peak_kb "$tool" "$page" - "$work/settings.yml")
    measured_kb=${unlimited_kb:-$needed_kb}
    unset unlimited_kb
    awk -v dpi="$dpi" -v form="$kind $extension" -v p=$((w * h)) -v e="$measured_kb" -v a="$all" \
      -v n="$needed_kb" \
      -v o="$one" -v d="$default_kb" 'BEGIN {
        m = a > o ? a : o
        printf "%-6s %-14s %11d %9.0f %9.0f %9.0f %9.2f %9.2f %7.2f %8s%s\n", dpi, form, p,
          e / 1024, a / 1024, o / 1024, e * 1024 / p, m * 1024 / p, e / m,
          n <= d ? "runs" : "refused", e < m ? "  BELOW" : ""
      }'
  done
  rm -f "$work"/*.png "$work"/*.tif "$work"/*.jpg
done
