#!/usr/bin/env bash
# Stands in for ssh to machines that share no storage with this one: each host
# is a folder of its own, which is its home and where its commands run. Called
# as ssh is called, both by GNU parallel (ssh [options] host command...) and by
# rsync through --rsh (ssh [options] host rsync --server ...).
# The first argument is the folder of the machines, so that it reaches also
# the calls parallel makes with an emptied environment:
#   parallel --ssh "tests/fake_ssh.sh /tmp/machines" -S host1,host2 ...
set -euo pipefail
root=$1
shift
[ -d "$root" ] || { echo "fake_ssh: no folder $root" >&2; exit 255; }

# Options may come before and after the host; "--" ends them.
host=""
while [ $# -gt 0 ]; do
  case "$1" in
    --) shift; break ;;
    -[bcDEeFIiJLlmOoPpRSWw]) shift 2 ;;  # options that take a value
    -*) shift ;;
    *)
      [ -z "$host" ] || break
      host=${1#*@}
      shift
      ;;
  esac
done
case "$host" in
  '' | */* | .*) echo "fake_ssh: bad host $host" >&2; exit 255 ;;
esac
home=$root/$host
mkdir -p "$home"
cd "$home"
# As sshd does: the words joined by spaces, run by the login shell, with an
# environment of its own; the program is found on the same PATH.
machine=(env -i HOME="$home" PATH="$PATH" SHELL=/bin/bash USER="${USER:-root}" LANG=C.UTF-8)
if [ $# -eq 0 ]; then
  exec "${machine[@]}" bash -l
fi
exec "${machine[@]}" bash -c "$*"
