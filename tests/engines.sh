# The engines that run pages on many machines, started on loopback for the
# tests and the benchmark, with all their state in $work; sourced with $work,
# $readme and $build set. Every daemon started is in $daemons, for
# stop_engines to stop by its id. A machine that refuses a daemon makes
# start_* return 77 with the reason in $refused.

daemons=()
refused=""

# The lines between <!-- NAME --> and <!-- /NAME --> of the README, without
# their code fences.
readme_block() {
  awk -v name="$1" '$0 == "<!-- " name " -->" { on = 1; next } $0 == "<!-- /" name " -->" { on = 0 }
    on && !/^```/' "$readme"
}

# Starts one daemon in the foreground of its own, waiting up to 10 s for its
# log to say it is ready: start_daemon LOG READY_TEXT COMMAND...
start_daemon() {
  local log=$1 ready=$2 pid
  shift 2
  "$@" >"$log" 2>&1 &
  pid=$!
  for _ in $(seq 100); do
    grep -q "$ready" "$log" && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  if grep -q "$ready" "$log"; then
    daemons+=("$pid")
    return 0
  fi
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  return 1
}

# Two machines, host1 and host2: two sshd with Debian's stock limits on free
# ports, keys made here, and $work/bin/ssh, the real ssh with the README's
# lines for ~/.ssh/config and where the machines are. The sessions' PATH finds
# $build, their TMPDIR is $work/remote-tmp, and a sanitizer's suppressions
# reach them.
start_ssh_machines() {
  local sshd machine attempt port started config ports=() user
  sshd=$(command -v sshd || echo /usr/sbin/sshd)
  [ -x "$sshd" ] && command -v ssh >/dev/null ||
    { refused="no sshd or ssh (Debian's openssh-server, openssh-client)"; return 77; }
  config=$(readme_block remote-ssh-config)
  [ -n "$config" ] || { echo "no ssh configuration found in $readme"; return 1; }
  mkdir -p "$work/keys" "$work/remote-tmp" "$work/bin"
  ssh-keygen -q -t ed25519 -N '' -f "$work/keys/host" -C host
  ssh-keygen -q -t ed25519 -N '' -f "$work/keys/user" -C user
  cp "$work/keys/user.pub" "$work/keys/authorized_keys"
  # sshd's own run-time folder, which its service would make.
  [ "$(id -u)" -ne 0 ] || [ -d /run/sshd ] || mkdir -m 0755 /run/sshd
  for machine in 1 2; do
    started=no
    for attempt in 1 2 3 4 5; do
      port=$((20000 + RANDOM % 20000))
      cat >"$work/sshd$machine.conf" <<EOF
Port $port
ListenAddress 127.0.0.1
HostKey $work/keys/host
AuthorizedKeysFile $work/keys/authorized_keys
PidFile none
StrictModes no
SetEnv TMPDIR=$work/remote-tmp PATH=$build:/usr/bin:/bin${LSAN_OPTIONS:+ LSAN_OPTIONS=$LSAN_OPTIONS}
EOF
      if start_daemon "$work/sshd$machine.log" 'Server listening' "$sshd" -D -e -f "$work/sshd$machine.conf"; then
        ports+=("$port")
        started=yes
        break
      fi
    done
    [ $started = yes ] || { refused="this machine refuses sshd: $(cat "$work/sshd$machine.log")"; return 77; }
  done
  user=$(id -un)
  # The README's lines, with the test's folder for the home.
  {
    echo "${config//\~\/.ssh/$work/keys}"
    for machine in 1 2; do
      printf 'Host host%s\n  HostName 127.0.0.1\n  Port %s\n' "$machine" "${ports[machine - 1]}"
    done
    printf 'Host *\n  User %s\n  IdentityFile %s\n  IdentitiesOnly yes\n' "$user" "$work/keys/user"
    printf '  UserKnownHostsFile %s\n  StrictHostKeyChecking yes\n' "$work/keys/known_hosts"
  } >"$work/ssh_config"
  for port in "${ports[@]}"; do
    echo "[127.0.0.1]:$port $(cut -d ' ' -f 1,2 "$work/keys/host.pub")" >>"$work/keys/known_hosts"
  done
  # ssh reads the home of the user's account, not $HOME: the configuration
  # goes on its command line.
  printf '#!/bin/sh\nexec %s -F %s "$@"\n' "$(command -v ssh)" "$work/ssh_config" >"$work/bin/ssh"
  chmod +x "$work/bin/ssh"
  "$work/bin/ssh" host1 true </dev/null || { refused="ssh to the test's own sshd failed"; return 77; }
}

# A one-node Slurm: munged, slurmctld and slurmd, as this user, on free ports.
# SLURM_CONF is exported for the clients.
start_slurm() {
  local program port
  for program in munged mungekey slurmctld slurmd sbatch squeue scontrol sinfo; do
    command -v "$program" >/dev/null || [ -x "/usr/sbin/$program" ] ||
      { refused="no $program (Debian's slurm-wlm and munge)"; return 77; }
  done
  PATH=$PATH:/usr/sbin
  # munged wants its folders private.
  chmod 700 "$work"
  mkdir -m 700 "$work/munge" "$work/slurm" "$work/slurm/state" "$work/slurm/spool"
  mungekey -c -k "$work/munge/munge.key"
  start_daemon "$work/munged.log" 'Created socket' munged -F -f -S "$work/munge/socket" \
    --key-file="$work/munge/munge.key" --pid-file="$work/munge/pid" --seed-file="$work/munge/seed" \
    --log-file="$work/munge/log" ||
    { refused="this machine refuses munged: $(cat "$work/munged.log")"; return 77; }
  port=$((20000 + RANDOM % 20000))
  cat >"$work/slurm/slurm.conf" <<EOF
ClusterName=pages
SlurmctldHost=$(hostname -s)(127.0.0.1)
SlurmctldPort=$port
SlurmdPort=$((port + 1))
SlurmUser=$(id -un)
AuthType=auth/munge
AuthInfo=socket=$work/munge/socket
CredType=cred/munge
StateSaveLocation=$work/slurm/state
SlurmdSpoolDir=$work/slurm/spool
SlurmctldPidFile=$work/slurm/slurmctld.pid
SlurmdPidFile=$work/slurm/slurmd.pid
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
MpiDefault=none
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
ReturnToService=2
MailProg=/bin/true
NodeName=node1 NodeAddr=127.0.0.1 NodeHostname=$(hostname -s) CPUs=$(nproc) State=UNKNOWN
PartitionName=pages Nodes=node1 Default=YES MaxTime=INFINITE State=UP
EOF
  export SLURM_CONF=$work/slurm/slurm.conf
  start_daemon "$work/slurmctld.log" 'started on cluster' slurmctld -D -f "$SLURM_CONF" &&
    start_daemon "$work/slurmd.log" 'slurmd started on' slurmd -D -N node1 -f "$SLURM_CONF" || {
    refused="this machine refuses the Slurm daemons: $(tail -n 3 "$work"/slurm*.log)"
    return 77
  }
  for _ in $(seq 100); do
    [ "$(sinfo -h -o %t 2>/dev/null)" = idle ] && return 0
    sleep 0.2
  done
  refused="Slurm's node did not come up: $(tail -n 3 "$work"/slurm*.log)"
  return 77
}

# Waits for a job to leave the queue, up to two minutes unless told.
wait_for_job() {
  for _ in $(seq $((${2:-120} * 5))); do
    [ -z "$(squeue -h -j "$1" 2>/dev/null)" ] && return 0
    sleep 0.2
  done
  echo "job $1 did not end"
  squeue -j "$1"
  return 1
}

# Stops every daemon started, and the shared connections ssh left open for
# host1 and host2, by their ids.
stop_engines() {
  local pid machine
  if [ -x "$work/bin/ssh" ]; then
    for machine in host1 host2; do
      # A connection already closed has no master to ask.
      pid=$("$work/bin/ssh" -O check "$machine" 2>&1 | sed -n 's/.*pid=\([0-9]*\).*/\1/p') || true
      [ -z "$pid" ] || kill "$pid" 2>/dev/null || true
    done
  fi
  for pid in "${daemons[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${daemons[@]}"; do wait "$pid" 2>/dev/null || true; done
}
