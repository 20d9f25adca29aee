#!/usr/bin/env bash
# Runs the recipe for many machines as docs/many-machines.md writes it, with ssh
# replaced by a stand-in whose machines are folders of their own, and checks
# that every page's output and log come back and that nothing is left on the
# machines.
set -euo pipefail
recipes=$1
build=$2
samples=$3
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
command -v parallel >/dev/null || { echo "GNU parallel is not installed"; exit 1; }
command -v rsync >/dev/null || { echo "rsync is not installed"; exit 1; }

recipe=$(awk '/<!-- remote -->/ { on = 1; next } /<!-- \/remote -->/ { on = 0 } on && !/^```/' "$recipes")
[ -n "$recipe" ] || { echo "no remote recipe found in $recipes"; exit 1; }

cd "$work"
mkdir local machines
cd local
mkdir scans
pages=(scans/page1.tif scans/page2.tif scans/page3.tif scans/page4.tif)
for i in 1 2 3 4; do "$build/make_page" "scans/page$i.tif" "$i" gray 1240 1754 150; done
# A level page, left alone: there is no output to bring back, only its log.
"$build/make_page" scans/level.tif 0 gray 1240 1754 150
# An entry of an earlier run, which the run's entries must join, not replace.
earlier="20260101.080000[compute_skew]Init"
echo "$earlier" >scans/page1.tif.log
# An earlier output, which must not be sent as a page.
"$build/make_page" scans/old.tif.deskew.tif 2 gray 1240 1754 150
cp "$samples/settings.yml" settings.yml

echo "$recipe"
output=$(env -u DISPLAY PATH="$build:$PATH" PARALLEL_SSH="$here/fake_ssh.sh $work/machines" \
  bash -euo pipefail -c "$recipe")
echo "$output"

for page in "${pages[@]}"; do
  test -s "$page.deskew.tif" || { echo "no output came back for $page"; exit 1; }
  grep -q 'Angulo detectado' "$page.log" || { echo "no log came back for $page"; exit 1; }
  grep -q "^$page	Angulo detectado: " <<<"$output" || { echo "no tagged angle for $page"; exit 1; }
done
grep -q 'No se puede detectar rotacion' scans/level.tif.log
[ "$(head -n 1 scans/page1.tif.log)" = "$earlier" ] || { echo "the earlier entry of page1 was lost"; exit 1; }
grep -c 'Angulo detectado' scans/page1.tif.log | grep -qx 1 || { echo "page1's log lacks the run's entries"; exit 1; }
# One entry a line, each with its time; a system error goes on in a line of its own.
bad=$(grep -vhE '^[0-9]{8}\.[0-9]{6}\[|^	' scans/*.log) || true
[ -z "$bad" ] || { echo "lines that are no log entries:"; echo "$bad"; exit 1; }
[ -z "$(find . -name '*.remote.log')" ] || { echo "remote logs left beside the pages"; exit 1; }
[ ! -e scans/level.tif.deskew.tif ]
[ -z "$(find . -name '*.deskew.*.deskew.*' -o -name '*.deskew.*.log')" ]

# Each machine ran in its own folder and was left as it was found.
used=$(find "$work/machines" -mindepth 1 -maxdepth 1 -type d | wc -l)
[ "$used" -ge 1 ] || { echo "no machine was used"; exit 1; }
left=$(find "$work/machines" -mindepth 2)
[ -z "$left" ] || { echo "left on the machines:"; echo "$left"; exit 1; }
echo "remote batch: ok"
