#!/usr/bin/env bash
# Renders a manual page as man does and checks that groff has nothing to
# say about it and that it names what it must: orvandelle's every setting and
# environment variable, unless other words are given.
#   man_page.sh PAGE [WORD...]
set -euo pipefail
page=$1
command -v man >/dev/null || { echo "man is not installed"; exit 77; }

errors=$(mktemp)
text=$(mktemp)
trap 'rm -f "$errors" "$text"' EXIT
LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l "$page" >"$text" 2>"$errors"
if [ -s "$errors" ]; then
  cat "$errors"
  exit 1
fi
# The words to find, after the page; orvandelle's own unless told.
shift
words=("$@")
[ $# -gt 0 ] || words=(outputformat jpegcompressionfactor debugmode minimunrotation interpolation_mode
  refinement orientation 'Orientacion corregida' ORVANDELLE_THREADS ORVANDELLE_MAX_MEMORY_MB '%YAML:1.0' '<opencv_storage>'
  'EXIT STATUS' ENVIRONMENT FILES EXAMPLES)
for word in "${words[@]}"; do
  grep -qF -- "$word" "$text" || { echo "the manual page does not name $word"; exit 1; }
done
echo "manual page: ok"
