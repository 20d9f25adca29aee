#!/usr/bin/env bash
# Runs the usage examples of the README as they are written there, on drawn
# pages, and checks that each succeeds and leaves its outputs.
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
cp "$(dirname "$readme")/samples/settings.yml" settings.yml

echo "$examples"
env -u DISPLAY PATH="$build:$PATH" bash -euo pipefail -c "$examples"

test -s page.tif.deskew.tif
for i in 1 2 3; do test -s "scans/page$i.tif.deskew.tif"; done
echo "README examples: ok"
