#!/usr/bin/env bash
# Straightens the sample page and draws docs/before-after.png from it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/try.sh
mkdir -p docs
build/side_by_side build/sample/page.tif build/sample/page.tif.deskew.tif docs/before-after.png 600
echo "Picture: docs/before-after.png"
