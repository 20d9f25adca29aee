#!/usr/bin/env bash
# The build's include check: a room that includes a room it does not name is
# refused, naming the file and the line; its own room and the ones it names
# are not.
set -euo pipefail
cmake=$1
check=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/page"
printf '#include "page/pixels.h"\n#include "diag/run_log.h"\n#include <string>\n' >"$work/page/pixels.cpp"
"$cmake" -DROOM=page -DROOM_DIR="$work/page" -DUSES=diag -DSTAMP="$work/stamp" -P "$check"
[ -f "$work/stamp" ] || { echo "a room within the rule was not marked checked"; exit 1; }

rm "$work/stamp"
printf '#pragma once\n#include "app/run.h"\n' >"$work/page/pixels.h"
if "$cmake" -DROOM=page -DROOM_DIR="$work/page" -DUSES=diag -DSTAMP="$work/stamp" -P "$check" \
  >"$work/said" 2>&1; then
  echo "page/ including app/ passed the check"
  exit 1
fi
grep -qF 'pixels.h: #include "app/run.h"' "$work/said" || { cat "$work/said"; exit 1; }
[ ! -f "$work/stamp" ] || { echo "a room that breaks the rule was marked checked"; exit 1; }
rm "$work/page/pixels.h"
# A room that names no other may include none.
if "$cmake" -DROOM=page -DROOM_DIR="$work/page" -DUSES= -P "$check" >/dev/null 2>&1; then
  echo "page/ including diag/ passed a check that allows no other room"
  exit 1
fi
echo "include rule holds"
