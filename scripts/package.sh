#!/usr/bin/env bash
# Builds the Debian package build/orvandelle_*.deb.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh run
(cd build && cpack -G DEB >/dev/null)
ls build/orvandelle_*.deb
