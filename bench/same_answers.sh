#!/usr/bin/env bash
# Runs this tree's orvandelle and another build of it (BASELINE, a path to its
# binary) on every page given, each on its own copy, and compares what they
# leave: the console (the elapsed times left out), the log (its time stamps
# left out) and the output file, byte for byte. Prints one line per page that
# differs and a count; exit status 1 when any differs.
#   bench/same_answers.sh BASELINE [PAGE_OR_FOLDER...]
# With no page named: the fuzz corpora's images, drawn 300 and 600 dpi pages in
# the three forms (full, sparse, two columns) and ../shared/real-scans/ when
# present. Each page runs twice: with the defaults (debug lines, so every
# accepted segment's angle is printed) and with a settings file asking for TIFF.
set -euo pipefail
cd "$(dirname "$0")/.."
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Copies, so that a build meanwhile changes neither side.
mkdir "$work/programs"
cp "$1" "$work/programs/baseline"
cp build/orvandelle "$work/programs/ours"
baseline=$work/programs/baseline
ours=$work/programs/ours
shift

inputs=("$@")
if [ ${#inputs[@]} -eq 0 ]; then
  inputs=(fuzz/corpus/skew_fuzz fuzz/corpus/describe_fuzz "$work/drawn")
  mkdir "$work/drawn"
  for form in gray colour bilevel; do
    for layout in full sparse columns; do
      build/make_page "$work/drawn/$form-$layout-300.tif" 2.5 "$form" 2480 3508 300 "$layout"
      build/make_page "$work/drawn/$form-$layout-150.png" -1.3 "$form" 1241 1753 150 "$layout"
    done
    build/make_page "$work/drawn/$form-full-600.tif" -0.8 "$form" 4960 7016 600 full
  done
  build/make_page "$work/drawn/colour-full-300.jpg" 4 colour 2480 3508 300 full
  [ -d ../shared/real-scans ] && inputs+=(../shared/real-scans)
fi
pages=()
for input in "${inputs[@]}"; do
  if [ -d "$input" ]; then
    while IFS= read -r -d '' page; do pages+=("$page"); done \
      < <(find "$input" -maxdepth 1 -type f \( -iname '*.tif' -o -iname '*.tiff' -o -iname '*.png' \
          -o -iname '*.jpg' -o -iname '*.jpeg' -o -iname '*.bmp' \) -print0 | sort -z)
  else
    pages+=("$input")
  fi
done

printf '%%YAML:1.0\ndebugmode: 0\noutputformat: tif\n' >"$work/tiff.yml"
# One program on one page: console, log and output, as SIDE's files.
leave() { # PROGRAM PAGE SIDE SETTINGS...
  local dir=$work/$3 name
  rm -rf "$dir"
  mkdir "$dir"
  name=$(basename "$2")
  cp "$2" "$dir/$name"
  (cd "$dir" && "$1" "$name" "${@:4}" >console 2>&1 || echo "exit $?" >>console) </dev/null
  sed -i 's/\[ultima llamada [^]]*\] \[total [^]]*\]/[times]/' "$dir/console"
  [ -f "$dir/$name.log" ] && sed -i 's/^[0-9]\{8\}\.[0-9]\{6\}//' "$dir/$name.log"
  rm "$dir/$name"
}
differ=0
runs=0
for page in "${pages[@]}"; do
  for settings in "" "$work/tiff.yml"; do
    args=()
    [ -n "$settings" ] && args=(- "$settings")
    leave "$baseline" "$page" base "${args[@]}"
    leave "$ours" "$page" ours "${args[@]}"
    runs=$((runs + 1))
    if ! diff -r "$work/base" "$work/ours" >"$work/diff" 2>&1; then
      differ=$((differ + 1))
      echo "differs: $page ${settings:+(TIFF)}"
      head -n 5 "$work/diff"
    fi
  done
done
echo "$runs runs on ${#pages[@]} pages, $differ differ"
[ "$differ" -eq 0 ]
