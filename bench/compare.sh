#!/usr/bin/env bash
# Whole runs of orvandelle next to the Leptonica-only floor program
# (bench/leptonica_floor.cpp) and ImageMagick's deskew on the same A4 pages,
# drawn at 300 and 600 dpi in three forms and skewed by 2.5 degrees.
#   bench/compare.sh [RUNS] [IMAGEMAGICK_RUNS]
# ImageMagick takes minutes on a 600 dpi gray or colour page, hence its own,
# smaller number of runs.
# ImageMagick needs +repage after -deskew to write a TIFF at all (it refuses the
# negative page offsets the turn leaves).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh bench >/dev/null
runs=${1:-10}
theirs_runs=${2:-3}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

tool=$PWD/build/orvandelle
floor=$PWD/build/bench/leptonica_floor
median() { awk -F, 'NR == 2 { print $4 }' "$1"; }   # hyperfine's CSV: median in seconds
peak_kb() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -n 1; }

hyperfine -N --warmup 3 --runs 30 --export-csv "$work/startup.csv" "$tool --version" >/dev/null
startup=$(median "$work/startup.csv")
hyperfine -N --warmup 3 --runs 30 --export-csv "$work/startup.csv" "$floor" >/dev/null
floor_startup=$(median "$work/startup.csv")
ms() { awk -v s="$1" 'BEGIN { printf "%.1f", s * 1000 }'; }

printf '%s cores; start-up (a run that only prints its version): %s ms; Leptonica alone (the floor printing its usage): %s ms\n\n' \
  "$(nproc)" "$(ms "$startup")" "$(ms "$floor_startup")"
printf '%-16s %11s %11s %11s %11s %9s %9s %9s %9s\n' page orvandelle floor ours/floor imagemagick IM/ours \
  "our MB" "floor MB" "IM MB"
for dpi in 300 600; do
  width=$(awk -v d=$dpi 'BEGIN { printf "%d", 8.27 * d + 0.5 }')
  height=$(awk -v d=$dpi 'BEGIN { printf "%d", 11.69 * d + 0.5 }')
  for form in bilevel:tif:tif:Group4 gray:png:tif:LZW colour:jpg:jpg:JPEG; do
    IFS=: read -r kind extension format compression <<<"$form"
    page="$work/a4-$dpi-$kind.$extension"
    build/make_page "$page" 2.5 "$kind" "$width" "$height" "$dpi"
    printf '%%YAML:1.0\ndebugmode: 0\noutputformat: %s\njpegcompressionfactor: 96\nminimunrotation: 0.1\n' \
      "$format" >"$work/settings.yml"
    ours="$tool $page - $work/settings.yml"
    lowest="$floor $page $work/floor-$dpi-$kind.$format"
    theirs="convert $page -deskew 40% +repage -compress $compression -quality 96 $work/im-$dpi-$kind.$format"
    hyperfine -N --warmup 1 --runs "$runs" --export-csv "$work/ours.csv" "$ours" >/dev/null 2>&1
    hyperfine -N --warmup 1 --runs "$runs" --export-csv "$work/floor.csv" "$lowest" >/dev/null 2>&1
    hyperfine -N --runs "$theirs_runs" --export-csv "$work/theirs.csv" "$theirs" >/dev/null 2>&1
    a=$(median "$work/ours.csv")
    f=$(median "$work/floor.csv")
    b=$(median "$work/theirs.csv")
    printf '%-16s %9.0fms %9.0fms %10.2fx %9.0fms %8.1fx %9.0f %9.0f %9.0f\n' "$dpi dpi $kind" \
      "$(ms "$a")" "$(ms "$f")" "$(awk -v a="$a" -v f="$f" 'BEGIN { print a / f }')" "$(ms "$b")" \
      "$(awk -v a="$a" -v b="$b" 'BEGIN { print b / a }')" \
      "$(awk -v k="$(peak_kb $ours)" 'BEGIN { print k / 1024 }')" \
      "$(awk -v k="$(peak_kb $lowest)" 'BEGIN { print k / 1024 }')" \
      "$(awk -v k="$(peak_kb $theirs)" 'BEGIN { print k / 1024 }')"
  done
done
