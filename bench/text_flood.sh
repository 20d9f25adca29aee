#!/usr/bin/env bash
# A PNG text flood (1000 zTXt chunks of 3.8 KB, each 3.8 MB of zeros once
# inflated) before the pixels of a 300 dpi gray A4 page and after them, and
# the page with its own text only, run under ORVANDELLE_MAX_MEMORY_MB=100 by
# this tree's build and, when given, another build of it (BASELINE): the
# time, the peak resident memory, the status and the last console line.
#   bench/text_flood.sh [BASELINE]
set -euo pipefail
cd "$(dirname "$0")/.."
[ -x build/bench/form_page ] || scripts/setup.sh bench >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf '%%YAML:1.0\ndebugmode: 0\n' >"$work/settings.yml"
build/make_page "$work/page.png" 2.5 gray 2480 3508 300
build/bench/form_page text-before "$work/page.png" "$work/before.png"
build/bench/form_page text-after "$work/page.png" "$work/after.png"
convert "$work/page.png" -set comment "scanned at 300 dpi" "$work/own.png"

programs=("$PWD/build/orvandelle")
[ $# -gt 0 ] && programs+=("$1")
printf '%-10s %-8s %7s %8s %3s %s\n' build page "time s" "peak MB" st "last line"
for program in "${programs[@]}"; do
  name=ours
  [ "$program" = "$PWD/build/orvandelle" ] || name=baseline
  for page in before after own; do
    status=0
    ORVANDELLE_MAX_MEMORY_MB=100 /usr/bin/time -o "$work/time" -f '%e %M' "$program" \
      "$work/$page.png" - "$work/settings.yml" >"$work/out" 2>/dev/null || status=$?
    read -r seconds peak_kb < <(tail -n 1 "$work/time")
    printf '%-10s %-8s %7s %8d %3d %s\n' "$name" "$page" "$seconds" $((peak_kb / 1024)) "$status" \
      "$(grep -v '^\[ultima' "$work/out" | tail -n 1 | sed "s|$work/||")"
  done
done
