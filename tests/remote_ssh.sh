#!/usr/bin/env bash
# Runs the README's recipe for many machines as written there, against two
# real sshd on loopback with stock limits, on pages of awkward names and a
# torn one, twice: every page comes back, every log holds both runs in order,
# the torn page is named, and nothing is left on either side.
#   remote_ssh.sh README BUILD_FOLDER SCRIPTS_FOLDER
set -euo pipefail
readme=$1
build=$2
scripts=$3
here=$(cd "$(dirname "$0")" && pwd)
skip() {
  echo "skipped: $*"
  exit 77
}
command -v parallel >/dev/null || { echo "GNU parallel is not installed"; exit 1; }
work=$(mktemp -d)
. "$here/engines.sh"
trap 'stop_engines; rm -rf "$work"' EXIT
recipe=$(readme_block remote)
[ -n "$recipe" ] || { echo "no remote recipe found in $readme"; exit 1; }
status=0
start_ssh_machines || status=$?
[ $status -ne 77 ] || skip "$refused"
[ $status -eq 0 ] || exit $status

cd "$work"
mkdir home local-tmp local
cd local
mkdir -p scans/sub
names=(scans/page1.tif "scans/a page.tif" "scans/it's.tif" $'scans/new\nline.tif' scans/-dash.tif
  'scans/"quoted" $HOME.tif' scans/sub/deep.tif)
for i in "${!names[@]}"; do
  "$build/make_page" "${names[i]}" "$((i % 3 + 1))" gray 620 877 75
done
for i in $(seq 1 12); do "$build/make_page" "scans/more$i.tif" "-$((i % 4 + 1))" bilevel 620 877 75; done
"$build/make_page" scans/level.tif 0 gray 620 877 75
"$build/make_page" scans/whole.tif 2 gray 620 877 75
head -c "$(($(stat -c %s scans/whole.tif) / 2))" scans/whole.tif >scans/torn.tif
rm scans/whole.tif
earlier="20260101.080000[compute_skew]Rotacion minima no alcanzada"
echo "$earlier" >scans/page1.tif.log
cp "$(dirname "$readme")/samples/settings.yml" settings.yml
mapfile -d '' pages < <(find scans -name '*.tif' ! -name '*.deskew.*' -print0)
turned=()
for page in "${pages[@]}"; do
  case "$page" in scans/level.tif | scans/torn.tif) ;; *) turned+=("$page") ;; esac
done

echo "$recipe"
for round in 1 2; do
  echo "round $round"
  status=0
  output=$(env -u DISPLAY HOME="$work/home" TMPDIR="$work/local-tmp" PATH="$work/bin:$scripts:$build:$PATH" \
    bash -euo pipefail -c "$recipe" </dev/null) || status=$?
  echo "$output"
  [ $status -eq 2 ] || { echo "the run's status was $status, not 2 for the torn page"; exit 1; }
  named=$(grep -E '^(fallida|sin volver)' <<<"$output")
  [ "$named" = "fallida (2): scans/torn.tif" ] || { echo "named: $named"; exit 1; }
  [ "$(tr -cd '\0' <failed.list | wc -c)" -eq 1 ] && [ "$(tr -d '\0' <failed.list)" = scans/torn.tif ] ||
    { echo "failed.list does not hold the torn page alone"; exit 1; }
  for page in "${turned[@]}"; do
    [ -s "$page.deskew.tif" ] || { echo "no output came back for $page"; exit 1; }
    [ "$(grep -c 'Imagen guardada' "$page.log")" -eq $round ] || { echo "$page.log lacks round $round"; exit 1; }
    grep -qF "$page	Angulo detectado: " <<<"$output" || { echo "no tagged angle for $page"; exit 1; }
  done
  [ "$(grep -c 'No se puede detectar rotacion' scans/level.tif.log)" -eq $round ]
  [ "$(grep -c 'No se puede leer la imagen' scans/torn.tif.log)" -eq $round ]
  grep -qF 'scans/torn.tif	No se puede leer la imagen: scans/torn.tif' <<<"$output"
  [ ! -e scans/level.tif.deskew.tif ] && [ ! -e scans/torn.tif.deskew.tif ]
  # Each log: the earlier entries, then each run's from its Init on, in order.
  for page in "${pages[@]}"; do
    grep -c '\[compute_skew\]Init$' "$page.log" | grep -qx $round || { echo "$page.log: not $round runs"; exit 1; }
    bad=$(grep -vE '^[0-9]{8}\.[0-9]{6}\[|^	' "$page.log") || true
    [ -z "$bad" ] || { echo "lines of $page.log that are no entries: $bad"; exit 1; }
    sort -c <(cut -c 1-15 "$page.log") || { echo "$page.log is out of order"; exit 1; }
  done
  [ "$(head -n 1 scans/page1.tif.log)" = "$earlier" ] || { echo "the earlier entry of page1 was lost"; exit 1; }
  left=$(find "$work/remote-tmp" "$work/local-tmp" -mindepth 1; find scans -name '.orvandelle-remote.*')
  [ -z "$left" ] || { echo "left behind: $left"; exit 1; }
  [ -z "$(find scans -name '*.deskew.*.deskew.*' -o -name '*.deskew.*.log')" ]
  # Later stamps than the round before.
  sleep 1
done

# A page torn on its way there, its reply cut on the way back (ssh's status
# 0 all the same), and settings changed on the machine are each met by sending
# the page again, on the other machine: the page is done once, as the
# settings say, and its log holds one run.
cat >"$work/bin/ssh" <<EOF
#!/bin/bash
ssh() { "$(command -v ssh)" -F "$work/ssh_config" "\$@"; }
case "\$*" in
  *'orvandelle "\$name"'*)
    if mkdir "$work/torn-once" 2>/dev/null; then
      head -c 100 | ssh "\$@"
      exit
    fi
    if mkdir "$work/cut-once" 2>/dev/null; then
      ssh "\$@" | head -c 2000
      exit 0
    fi
    if mkdir "$work/changed-once" 2>/dev/null; then
      folder=\$(grep -o "$work/remote-tmp/orvandelle-remote\.[A-Za-z0-9]*" <<<"\$*" | head -n 1)
      printf '%%YAML:1.0\nminimunrotation: 50\n' >"\$folder/settings.yml"
    fi ;;
esac
ssh "\$@"
EOF
rm -f scans/*.log scans/page1.tif.deskew.tif
printf 'scans/page1.tif\0' | env HOME="$work/home" TMPDIR="$work/local-tmp" PATH="$work/bin:$scripts:$build:$PATH" \
  orvandelle-remote -S 1/host1,1/host2 settings.yml
[ -d "$work/torn-once" ] && [ -d "$work/cut-once" ] && [ -d "$work/changed-once" ] ||
  { echo "no transfer was spoilt"; exit 1; }
[ "$(grep -c '\[compute_skew\]Init$' scans/page1.tif.log)" -eq 1 ] || { echo "not one run in the log"; exit 1; }
[ -s scans/page1.tif.deskew.tif ] || { echo "page1 was not turned"; exit 1; }

# Settings the program refuses fail the page with their message, once, not
# as a page lost on its way.
printf 'outputformat: [\n' >broken.yml
status=0
output=$(printf 'scans/page1.tif\0' | env HOME="$work/home" TMPDIR="$work/local-tmp" PATH="$work/bin:$scripts:$build:$PATH" \
  orvandelle-remote -S 1/host1,1/host2 broken.yml) || status=$?
echo "$output"
[ $status -eq 2 ] && grep -qx 'fallida (2): scans/page1.tif' <<<"$output" &&
  grep -q '^scans/page1.tif	Error Reading config file: broken.yml' <<<"$output" ||
  { echo "the broken settings were not named"; exit 1; }
echo "remote over ssh: ok"
