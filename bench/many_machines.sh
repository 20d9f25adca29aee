#!/usr/bin/env bash
# Straightens the same folder of drawn pages three ways in one run and prints
# pages per second for each: on this machine with the README's xargs -P line;
# over ssh to two machines (two sshd on loopback, both on this machine) with
# the README's orvandelle-remote line; and through a one-node Slurm on this
# machine with the README's array recipe, and with one page a task.
#   bench/many_machines.sh [PAGES]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh test >/dev/null
readme=$PWD/README.md
build=$PWD/build
scripts=$PWD/scripts
pages=${1:-300}
work=$(mktemp -d)
. tests/engines.sh
trap 'stop_engines; rm -rf "$work"' EXIT
start_ssh_machines || { echo "no ssh machines: $refused"; exit 1; }
start_slurm || { echo "no Slurm: $refused"; exit 1; }

# A4 at 300 dpi, the three forms in turn, skews of 1.5 to 3.5 degrees.
mkdir -p "$work/pages/scans"
forms=(gray bilevel colour)
for i in $(seq "$pages"); do
  echo "$work/pages/scans/page$i.tif $(awk -v i="$i" 'BEGIN { print (i % 2 ? 1 : -1) * (1.5 + i % 3) }') ${forms[i % 3]}"
done | xargs -P "$(nproc)" -n 3 sh -c "$build/make_page \"\$1\" \"\$2\" \"\$3\" 2480 3508 300" sh
cp samples/settings.yml "$work/pages/"
readme_block slurm-task >"$work/pages/pages.sh"
chmod +x "$work/pages/pages.sh"

local_line="export ORVANDELLE_THREADS=1
$(readme_block examples | grep -F 'xargs -0')"
export PATH=$work/bin:$scripts:$build:$PATH
printf '%s cores, load %s; %s pages of 300 dpi A4, gray, bilevel and colour in turn\n' \
  "$(nproc)" "$(cut -d ' ' -f 1-3 /proc/loadavg)" "$pages"
# What each page pays for its session alone, the machine's login shell included.
ssh host1 true </dev/null
start=$(date +%s.%N)
for _ in $(seq 20); do ssh host1 true </dev/null; done
awk -v s="$start" -v e="$(date +%s.%N)" 'BEGIN { printf "one ssh session on the shared connection: %.0f ms\n", (e - s) * 50 }'
printf '%-44s %8s %8s %8s\n' engine pages seconds pages/s
measure() { # NAME RECIPE [slurm]
  local start end written job
  rm -rf "$work/run"
  cp -a "$work/pages" "$work/run"
  cd "$work/run"
  start=$(date +%s.%N)
  if [ "${3:-}" = slurm ]; then
    job=$(bash -euo pipefail -c "$2" | sed -n 's/^Submitted batch job \([0-9]*\)$/\1/p')
    wait_for_job "$job" 3600 >/dev/null
  else
    bash -euo pipefail -c "$2" >/dev/null </dev/null
  fi
  end=$(date +%s.%N)
  written=$(find scans -name '*.deskew.tif' | wc -l)
  awk -v name="$1" -v n="$written" -v s="$start" -v e="$end" \
    'BEGIN { printf "%-44s %8d %8.2f %8.1f\n", name, n, e - s, n / (e - s) }'
  cd "$work"
}
measure "this machine, xargs -P $(nproc)" "$local_line"
measure "ssh, 2 machines x 8 (orvandelle-remote)" "$(readme_block remote)"
measure "Slurm, 1 node x $(nproc), 10 pages a task" "$(readme_block slurm)" slurm
# What the batches spare: the same with one page a task.
measure "Slurm, 1 node x $(nproc), 1 page a task" "$(readme_block slurm | sed 's/ : 10))/ : 1))/')" slurm
