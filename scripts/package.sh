#!/usr/bin/env bash
# Builds the Debian packages build/orvandelle_*.deb (the program),
# build/orvandelle-display_*.deb (the debug window) and build/orvandelle-osd_*.deb
# (Tesseract's orientation detector) and checks them with lintian, failing on
# its errors.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh package
rm -f build/orvandelle*.deb
(cd build && cpack -G DEB >/dev/null)
for deb in build/orvandelle_*.deb build/orvandelle-display_*.deb build/orvandelle-osd_*.deb; do
  echo "$deb"
  lintian --fail-on error --info "$deb"
done
echo "lintian: no errors"
