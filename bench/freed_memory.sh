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

# "SECONDS PEAK_KB" of one run.
one_run() { # PROGRAM PAGE THREADS
  local copy=$work/run.${2##*.}
  cp "$work/$2" "$copy"
  local start=$EPOCHREALTIME peak
  peak=$(env ORVANDELLE_THREADS="$3" /usr/bin/time -f '%M' "$1" "$copy" - "$work/settings.yml" \
    2>&1 >/dev/null | tail -n 1)
  awk -v s="$start" -v e="$EPOCHREALTIME" -v p="$peak" 'BEGIN { printf "%.4f %d\n", e - s, p }'
  rm -f "$copy" "$copy".log "$copy".deskew.*
}
median() { sort -n | awk '{ v[NR] = $1 } END { print NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

printf '%s cores, load %s; %s dpi, %s interleaved runs\n' "$(nproc)" \
  "$(cut -d' ' -f1-3 /proc/loadavg)" "$dpi" "$runs"
printf '%-14s %7s %10s %10s %9s %9s\n' form threads "base ms" "ours ms" "base MB" "ours MB"
for page in colour.jpg colour.png colour.tif rgb16.png rgba16.png; do
  for threads in 4 1; do
    : >"$work/base.t"
    : >"$work/ours.t"
    for _ in $(seq "$runs"); do
      one_run "$work/baseline" "$page" "$threads" >>"$work/base.t"
      one_run "$work/ours" "$page" "$threads" >>"$work/ours.t"
    done
    printf '%-14s %7s %10.0f %10.0f %9.0f %9.0f\n' "$page" "$threads" \
      "$(cut -d' ' -f1 "$work/base.t" | median | awk '{ print $1 * 1000 }')" \
      "$(cut -d' ' -f1 "$work/ours.t" | median | awk '{ print $1 * 1000 }')" \
      "$(cut -d' ' -f2 "$work/base.t" | median | awk '{ print $1 / 1024 }')" \
      "$(cut -d' ' -f2 "$work/ours.t" | median | awk '{ print $1 / 1024 }')"
  done
done
