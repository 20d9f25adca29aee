#!/usr/bin/env bash
# Runs the README's array recipe as written there on a one-node Slurm of the
# test's own (munged, slurmctld, slurmd, all their state in the test's
# folder): every page is run once, and the torn page's task fails and names it.
#   remote_slurm.sh README BUILD_FOLDER
set -euo pipefail
readme=$1
build=$2
skip() {
  echo "skipped: $*"
  exit 77
}
for program in munged mungekey slurmctld slurmd sbatch squeue scontrol sinfo; do
  command -v "$program" >/dev/null || [ -x "/usr/sbin/$program" ] ||
    skip "no $program (Debian's slurm-wlm and munge)"
done
PATH=$PATH:/usr/sbin

work=$(mktemp -d)
chmod 700 "$work"
daemons=()
stop() {
  local pid
  for pid in "${daemons[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${daemons[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap stop EXIT

task=$(awk '/<!-- slurm-task -->/ { on = 1; next } /<!-- \/slurm-task -->/ { on = 0 } on && !/^```/' "$readme")
recipe=$(awk '/<!-- slurm -->/ { on = 1; next } /<!-- \/slurm -->/ { on = 0 } on && !/^```/' "$readme")
[ -n "$task" ] && [ -n "$recipe" ] || { echo "no array recipe found in $readme"; exit 1; }

cd "$work"
mkdir -m 700 munge state spool pages
mungekey -c -k munge/munge.key
munged -F -f -S "$work/munge/socket" --key-file="$work/munge/munge.key" \
  --pid-file="$work/munge/pid" --seed-file="$work/munge/seed" --log-file="$work/munge/log" \
  >munged.log 2>&1 &
daemons+=($!)
for _ in $(seq 50); do [ -S munge/socket ] && break; sleep 0.1; done
[ -S munge/socket ] || skip "this machine refuses munged: $(cat munged.log)"

port=$((20000 + RANDOM % 20000))
cat >slurm.conf <<EOF
ClusterName=pages
SlurmctldHost=$(hostname -s)(127.0.0.1)
SlurmctldPort=$port
SlurmdPort=$((port + 1))
SlurmUser=$(id -un)
AuthType=auth/munge
AuthInfo=socket=$work/munge/socket
CredType=cred/munge
StateSaveLocation=$work/state
SlurmdSpoolDir=$work/spool
SlurmctldPidFile=$work/slurmctld.pid
SlurmdPidFile=$work/slurmd.pid
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
MpiDefault=none
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
ReturnToService=2
NodeName=node1 NodeAddr=127.0.0.1 NodeHostname=$(hostname -s) CPUs=$(nproc) State=UNKNOWN
PartitionName=pages Nodes=node1 Default=YES MaxTime=INFINITE State=UP
EOF
export SLURM_CONF=$work/slurm.conf
slurmctld -D -f "$SLURM_CONF" >slurmctld.log 2>&1 &
daemons+=($!)
slurmd -D -N node1 -f "$SLURM_CONF" >slurmd.log 2>&1 &
daemons+=($!)
for _ in $(seq 100); do
  [ "$(sinfo -h -o %t 2>/dev/null)" = idle ] && break
  sleep 0.2
done
[ "$(sinfo -h -o %t 2>/dev/null)" = idle ] ||
  skip "this machine refuses the Slurm daemons: $(tail -n 3 slurmctld.log slurmd.log)"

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
for _ in $(seq 600); do
  [ -z "$(squeue -h -j "$job" 2>/dev/null)" ] && break
  sleep 0.2
done
[ -z "$(squeue -h -j "$job")" ] || { echo "the job did not end"; squeue -j "$job"; exit 1; }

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
