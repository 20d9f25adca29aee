#!/usr/bin/env bash
# Whole runs of orvandelle beside two floors and two general tools, on A4
# pages drawn at 300 and 600 dpi in three forms, full of text and sparse (a
# letter's few lines), skewed by 2.5 degrees; time (median) and peak memory.
#   bench/compare.sh [RUNS] [OTHER_TOOLS_RUNS]
# The floors, Leptonica only: leptonica_floor reads, deskews and writes;
# reencode_floor only reads and writes, in the same format as orvandelle.
# ImageMagick and unpaper take seconds to minutes on a 600 dpi gray or colour
# page, hence their own, smaller number of runs; a column of "-" is a tool
# not installed. ImageMagick needs +repage after -deskew to write a TIFF at
# all (it refuses the negative page offsets the turn leaves). unpaper reads
# and writes only PNM: it is given the page converted beforehand, untimed,
# with its other filters off. OTHER_TOOLS_RUNS 0 leaves the two tools out.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh bench >/dev/null
runs=${1:-10}
theirs_runs=${2:-3}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

tool=$PWD/build/orvandelle
floor=$PWD/build/bench/leptonica_floor
reencode=$PWD/build/bench/reencode_floor
have() { command -v "$1" >/dev/null; }
median() { awk -F, 'NR == 2 { print $4 }' "$1"; } # hyperfine's CSV: median in seconds
peak_kb() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -n 1; }
ms() { awk -v s="$1" 'BEGIN { printf "%.1f", s * 1000 }'; }
# "SECONDS PEAK_KB" of a quick command: hyperfine's median, then one run for the peak.
quick() {
  hyperfine -N --warmup 1 --runs "$runs" --export-csv "$work/times.csv" "$*" >/dev/null 2>&1
  echo "$(median "$work/times.csv") $(peak_kb "$@")"
}
# The same for a slow one, from its own runs: the median time and the largest peak.
slow() {
  local i
  for i in $(seq "$theirs_runs"); do
    /usr/bin/time -f '%e %M' -o "$work/time.txt" "$@" >/dev/null 2>&1
    cat "$work/time.txt"
  done | sort -n | awk '{ t[NR] = $1; if ($2 > m) m = $2 }
    END { printf "%s %s\n", NR % 2 ? t[(NR + 1) / 2] : (t[NR / 2] + t[NR / 2 + 1]) / 2, m }'
}

hyperfine -N --warmup 3 --runs 30 --export-csv "$work/startup.csv" "$tool --version" >/dev/null
startup=$(median "$work/startup.csv")
hyperfine -N --warmup 3 --runs 30 --export-csv "$work/startup.csv" "$floor" >/dev/null
floor_startup=$(median "$work/startup.csv")

printf '%s cores, load %s; start-up (a run that only prints its version): %s ms; Leptonica alone (the floor printing its usage): %s ms\n' \
  "$(nproc)" "$(cut -d' ' -f1-3 /proc/loadavg)" "$(ms "$startup")" "$(ms "$floor_startup")"
printf 'Times in ms (median of %s runs; ImageMagick and unpaper: %s); x after a floor: ours over it; after a tool: it over ours; peak memory in MB.\n\n' \
  "$runs" "$theirs_runs"
printf '%-22s %8s %8s %6s %8s %6s %9s %7s %8s %7s | %6s %6s %6s %6s %7s\n' page ours floor x \
  re-enc x ImageMag x unpaper x "ours" floor re-enc IM unpaper
for dpi in 300 600; do
  width=$(awk -v d=$dpi 'BEGIN { printf "%d", 8.27 * d + 0.5 }')
  height=$(awk -v d=$dpi 'BEGIN { printf "%d", 11.69 * d + 0.5 }')
  for layout in full sparse; do
    for form in bilevel:tif:tif:Group4:pbm gray:png:tif:LZW:pgm colour:jpg:jpg:JPEG:ppm; do
      IFS=: read -r kind extension format compression pnm <<<"$form"
      page="$work/a4-$dpi-$kind-$layout.$extension"
      build/make_page "$page" 2.5 "$kind" "$width" "$height" "$dpi" "$layout"
      printf '%%YAML:1.0\ndebugmode: 0\noutputformat: %s\njpegcompressionfactor: 96\nminimunrotation: 0.1\n' \
        "$format" >"$work/settings.yml"
      read -r ours ours_kb < <(quick "$tool" "$page" - "$work/settings.yml")
      read -r lowest lowest_kb < <(quick "$floor" "$page" "$work/floor.$format")
      read -r again again_kb < <(quick "$reencode" "$page" "$work/again.$format")
      im=- im_kb=- unp=- unp_kb=-
      if have convert && [ "$theirs_runs" -gt 0 ]; then
        read -r im im_kb < <(slow convert "$page" -deskew 40% +repage -compress "$compression" \
          -quality 96 "$work/im.$format")
      fi
      if have unpaper && have convert && [ "$theirs_runs" -gt 0 ]; then
        convert "$page" "$work/in.$pnm"
        read -r unp unp_kb < <(slow unpaper --overwrite --no-blackfilter --no-noisefilter \
          --no-blurfilter --no-grayfilter --no-mask-scan --no-mask-center --no-border \
          --no-border-scan --no-border-align --no-wipe "$work/in.$pnm" "$work/out.$pnm")
      fi
      awk -v page="$dpi dpi $kind $layout" -v a="$ours" -v f="$lowest" -v r="$again" -v m="$im" \
        -v u="$unp" -v ak="$ours_kb" -v fk="$lowest_kb" -v rk="$again_kb" -v mk="$im_kb" \
        -v uk="$unp_kb" '
        function t(s) { return s == "-" ? "-" : sprintf("%.0f", s * 1000) }
        function x(p, q) { return p == "-" || q == "-" ? "-" : sprintf("%.2f", p / q) }
        function mb(k) { return k == "-" ? "-" : sprintf("%.0f", k / 1024) }
        BEGIN {
          printf "%-22s %8s %8s %6s %8s %6s %9s %7s %8s %7s | %6s %6s %6s %6s %7s\n", page, t(a),
            t(f), x(a, f), t(r), x(a, r), t(m), x(m, a), t(u), x(u, a), mb(ak), mb(fk), mb(rk),
            mb(mk), mb(uk)
        }'
    done
  done
done
