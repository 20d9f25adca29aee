#!/usr/bin/env bash
# The speed targets in one go, the programs' runs interleaved: on drawn A4
# pages at 300 dpi (dense and sparse, bilevel G4 TIFF, gray PNG, colour
# JPEG, skewed by 2.5 degrees), each round runs orvandelle, the Leptonica-only
# program (bench/leptonica_floor) and the decode-and-re-encode
# (bench/reencode_floor) one after another, RUNS rounds, and ImageMagick's
# -deskew IM_RUNS rounds; medians. Then the peak memory of a 600 dpi colour
# page with a turn, on one thread and on all, against the page as 32-bit
# pixels. Each figure is printed beside its target.
#   bench/targets.sh [RUNS [IM_RUNS]]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh bench >/dev/null
runs=${1:-21}
im_runs=${2:-3}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

tool=$PWD/build/orvandelle
floor=$PWD/build/bench/leptonica_floor
reencode=$PWD/build/bench/reencode_floor
# ImageMagick's own program, not whatever stands first in PATH under its name.
magick=/usr/bin/convert
[ -x "$magick" ] || magick=$(command -v convert || true)

# Milliseconds of one run of a command, from the shell's own clock.
once() {
  local start=$EPOCHREALTIME
  "$@" >/dev/null 2>&1 || { echo "targets: failed: $*" >&2; exit 1; }
  awk -v s="$start" -v e="$EPOCHREALTIME" 'BEGIN { printf "%.2f\n", (e - s) * 1000 }'
}
median() { sort -n | awk '{ v[NR] = $1 } END { print NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
verdict() { # VALUE TARGET at_most|at_least
  awk -v v="$1" -v t="$2" -v way="$3" 'BEGIN {
    ok = way == "at_most" ? v <= t : v >= t
    printf "%s %s", (way == "at_most" ? "<=" : ">="), t (ok ? " met" : " NOT met") }'
}

printf '%s cores, load %s; %s interleaved rounds, ImageMagick %s\n\n' "$(nproc)" \
  "$(cut -d' ' -f1-3 /proc/loadavg)" "$runs" "$im_runs"
printf '%-26s %8s %8s %8s %9s | %-18s %-18s %-18s\n' "300 dpi page" "ours ms" "floor" "re-enc" \
  "ImageMag" "ours/floor" "ours/re-encode" "ImageMagick/ours"
width=2481
height=3507
for layout in full sparse; do
  for form in bilevel:tif:tif:Group4:1.5:2 gray:png:tif:LZW:0.55:1.3 colour:jpg:jpg:JPEG:0.3:1.2; do
    IFS=: read -r kind extension format compression floor_target reencode_target <<<"$form"
    page=$work/a4-$kind-$layout.$extension
    build/make_page "$page" 2.5 "$kind" "$width" "$height" 300 "$layout"
    printf '%%YAML:1.0\ndebugmode: 0\noutputformat: %s\njpegcompressionfactor: 96\nminimunrotation: 0.1\n' \
      "$format" >"$work/settings.yml"
    : >"$work/ours" && : >"$work/floor" && : >"$work/again" && : >"$work/im"
    for round in $(seq 0 "$runs"); do
      # Round 0 warms the caches and is not counted.
      o=$(once "$tool" "$page" - "$work/settings.yml")
      f=$(once "$floor" "$page" "$work/floor.$format")
      r=$(once "$reencode" "$page" "$work/again.$format")
      if [ "$round" -gt 0 ]; then
        echo "$o" >>"$work/ours" && echo "$f" >>"$work/floor" && echo "$r" >>"$work/again"
      fi
    done
    if [ -n "$magick" ] && [ "$im_runs" -gt 0 ]; then
      for round in $(seq "$im_runs"); do
        once "$magick" "$page" -deskew 40% +repage -compress "$compression" -quality 96 \
          "$work/im.$format" >>"$work/im"
      done
    fi
    ours=$(median <"$work/ours")
    lowest=$(median <"$work/floor")
    again=$(median <"$work/again")
    im=$( [ -s "$work/im" ] && median <"$work/im" || echo -)
    by_floor=$(awk -v a="$ours" -v b="$lowest" 'BEGIN { printf "%.2f", a / b }')
    by_again=$(awk -v a="$ours" -v b="$again" 'BEGIN { printf "%.2f", a / b }')
    by_im=$(awk -v a="$im" -v b="$ours" 'BEGIN { if (a == "-") print "-"; else printf "%.1f", a / b }')
    floor_verdict="" again_verdict=""
    if [ "$layout" = full ]; then
      floor_verdict=$(verdict "$by_floor" "$floor_target" at_most)
      again_verdict=$(verdict "$by_again" "$reencode_target" at_most)
    fi
    im_verdict=$( [ "$by_im" = - ] && echo - || verdict "$by_im" 10 at_least)
    printf '%-26s %8.1f %8.1f %8.1f %9s | %-18s %-18s %-18s\n' "$kind $layout" "$ours" "$lowest" \
      "$again" "$im" "$by_floor $floor_verdict" "$by_again $again_verdict" "$by_im $im_verdict"
  done
done

echo
page=$work/a4-600-colour.jpg
build/make_page "$page" 2.5 colour 4961 7016 600 full
printf '%%YAML:1.0\ndebugmode: 0\noutputformat: jpg\njpegcompressionfactor: 96\n' >"$work/settings.yml"
pixels_mb=$(awk 'BEGIN { printf "%.1f", 4961 * 7016 * 4 / 1048576 }')
for threads in 1 all; do
  environment=()
  [ "$threads" = 1 ] && environment=(ORVANDELLE_THREADS=1)
  /usr/bin/time -f %M -o "$work/peak" env "${environment[@]}" "$tool" "$page" - "$work/settings.yml" \
    >/dev/null
  peak_mb=$(awk '{ printf "%.1f", $1 / 1024 }' "$work/peak")
  ratio=$(awk -v p="$peak_mb" -v q="$pixels_mb" 'BEGIN { printf "%.2f", p / q }')
  printf '600 dpi colour, turned, %-3s threads: peak %s MB, the page as 32-bit pixels %s MB: %s %s\n' \
    "$threads" "$peak_mb" "$pixels_mb" "$ratio" "$(verdict "$ratio" 1.2 at_most)"
done
