#!/usr/bin/env bash
# Runs the README's array recipe as written there on a one-node Slurm of the
# test's own (munged, slurmctld, slurmd, all their state in the test's
# folder): every page is run once, and the torn page's task fails and names it.
#   remote_slurm.sh README BUILD_FOLDER
set -euo pipefail
readme=$1
build=$2
here=$(cd "$(dirname "$0")" && pwd)
skip() {
  echo "skipped: $*"
  exit 77
}
work=$(mktemp -d)
. "$here/engines.sh"
trap 'stop_engines; rm -rf "$work"' EXIT
task=$(readme_block slurm-task)
recipe=$(readme_block slurm)
[ -n "$task" ] && [ -n "$recipe" ] || { echo "no array recipe found in $readme"; exit 1; }
status=0
start_slurm || status=$?
[ $status -ne 77 ] || skip "$refused"
[ $status -eq 0 ] || exit $status

cd "$work"
mkdir pages
cd pages
mkdir -p scans/sub
names=(scans/page1.tif "scans/a page.tif" "scans/it's.tif" $'scans/new\nline.tif' scans/-dash.tif
  scans/sub/deep.tif)
for i in "${!names[@]}"; do
  "$build/make_page" "${names[i]}" "$((i % 3 + 1))" gray 620 877 75
done
for i in $(seq 1 15); do "$build/make_page" "scans/more$i.tif" "-$((i % 4 + 1))" gray 620 877 75; done
"$build/make_page" scans/whole.tif 2 gray 620 877 75
head -c "$(($(stat -c %s scans/whole.tif) / 2))" scans/whole.tif >scans/torn.tif
rm scans/whole.tif
cp "$(dirname "$readme")/samples/settings.yml" settings.yml
printf '%s\n' "$task" >pages.sh
chmod +x pages.sh

echo "$recipe"
submitted=$(env -u DISPLAY PATH="$build:$PATH" bash -euo pipefail -c "$recipe")
echo "$submitted"
job=$(sed -n 's/^Submitted batch job \([0-9]*\)$/\1/p' <<<"$submitted")
[ -n "$job" ] || { echo "no job was submitted"; exit 1; }
wait_for_job "$job"

mapfile -d '' pages <pages.list
[ ${#pages[@]} -eq 22 ] || { echo "pages.list holds ${#pages[@]} pages"; exit 1; }
for page in "${pages[@]}"; do
  [ "$(grep -c '\[compute_skew\]Init$' "$page.log")" -eq 1 ] || { echo "$page was not run once"; exit 1; }
  [ "$page" = scans/torn.tif ] || [ -s "$page.deskew.tif" ] || { echo "no output for $page"; exit 1; }
done
[ ! -e .log ] && [ ! -e scans/torn.tif.deskew.tif ]
named=$(grep -h '^fallida' slurm-*.out)
[ "$named" = "fallida (2): scans/torn.tif" ] || { echo "named: $named"; cat slurm-*.out; exit 1; }
# Ten pages a task: three tasks, the torn page's failed, the others not.
torn_task=0
for i in "${!pages[@]}"; do [ "${pages[i]}" != scans/torn.tif ] || torn_task=$((i / 10 + 1)); done
states=$(scontrol -o show job "$job" | sed -n 's/.*ArrayTaskId=\([0-9]*\) .*JobState=\([A-Z]*\) .*/\1 \2/p' | sort -n)
expected=$(for t in 1 2 3; do [ $t = $torn_task ] && echo "$t FAILED" || echo "$t COMPLETED"; done)
[ "$states" = "$expected" ] || { echo "tasks: $states"; exit 1; }
grep -qF 'No se puede leer la imagen: scans/torn.tif' "slurm-${job}_$torn_task.out"

# Tasks past the end of the list, or counted from 0, run nothing.
for past in 0 4 99; do
  SLURM_ARRAY_TASK_ID=$past PER_TASK=10 PATH="$build:$PATH" ./pages.sh
done
[ "$(grep -c '\[compute_skew\]Init$' scans/page1.tif.log)" -eq 1 ] && [ ! -e .log ]
echo "remote over Slurm: ok"
