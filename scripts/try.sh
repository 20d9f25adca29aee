#!/usr/bin/env bash
# Sets up, builds, draws a sample page skewed by 2.5 degrees and straightens it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh run

mkdir -p build/sample
page=build/sample/page.tif
rm -f "$page".deskew.tif "$page".log
build/make_page "$page" 2.5 bilevel 2480 3508 300
build/orvandelle "$page" - samples/settings.yml
echo
echo "Straightened page: $page.deskew.tif"
echo "Run log:           $page.log"
