#!/usr/bin/env bash
# Runs the usage examples of the README as they are written there, on drawn
# pages, and checks that each succeeds and leaves its outputs. They run twice:
# the second time the folder holds the outputs of the first, and none of those
# may be taken for a page.
set -euo pipefail
readme=$1
build=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

examples=$(awk '/<!-- examples -->/ { on = 1; next } /<!-- \/examples -->/ { on = 0 } on && !/^```/' "$readme")
[ -n "$examples" ] || { echo "no examples found in $readme"; exit 1; }

cd "$work"
"$build/make_page" page.tif 2.5 bilevel
mkdir scans
for i in 1 2 3; do "$build/make_page" "scans/page$i.tif" "-$i" gray; done
# An output left by an earlier run with other settings, still tilted, so that
# a recipe that takes it for a page visibly writes an output of an output.
"$build/make_page" scans/page4.tif.deskew.tif 2 gray
cp "$(dirname "$readme")/samples/settings.yml" settings.yml

echo "$examples"
for round in 1 2; do
  echo "round $round"
  env -u DISPLAY PATH="$build:$PATH" bash -euo pipefail -c "$examples"
  test -s page.tif.deskew.tif
  for i in 1 2 3; do test -s "scans/page$i.tif.deskew.tif"; done
  again=$(find . -name '*.deskew.*.deskew.*' -o -name '*.deskew.*.log')
  [ -z "$again" ] || { echo "outputs taken for pages:"; echo "$again"; exit 1; }
done
echo "README examples: ok"
