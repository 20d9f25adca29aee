#!/usr/bin/env bash
# Builds the Debian package build/orvandelle_*.deb and checks it with lintian,
# failing on its errors.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh package
rm -f build/orvandelle_*.deb
(cd build && cpack -G DEB >/dev/null)
deb=$(ls build/orvandelle_*.deb)
echo "$deb"
lintian --fail-on error --info "$deb"
echo "lintian: no errors"
