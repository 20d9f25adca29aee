#!/usr/bin/env bash
# Reads a small source package (hello) with scripts/debian-source.sh from
# copies of this machine's deb entries, in scratch apt configurations that the
# script finds through APT_CONFIG: one without any deb-src entry or lists, one
# with deb-src entries whose lists are missing. Then the entries it must leave
# out, and the status 3 of sources that cannot be had. /etc/apt stays as it was.
set -euo pipefail
script=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
unset APT_CONFIG
eval "$(apt-config shell sourcelist Dir::Etc::sourcelist/f sourceparts Dir::Etc::sourceparts/d)"
codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
[ -n "$codename" ] || { echo "/etc/os-release names no release codename"; exit 1; }
etc_apt() { find /etc/apt -printf '%M %U %s %T@ %p\n' | sort; }
etc_apt_before=$(etc_apt)

# scratch NAME: an empty apt configuration in $work/NAME, with lists of its own.
scratch() {
  local dir=$work/$1
  mkdir -p "$dir/parts" "$dir/lists/partial"
  : >"$dir/sources.list"
  cat >"$dir/apt.conf" <<EOF
Dir::Etc::SourceList "$dir/sources.list";
Dir::Etc::SourceParts "$dir/parts";
Dir::State::Lists "$dir/lists";
EOF
}
# copy_entries NAME: this machine's deb entries, without its deb-src ones.
copy_entries() {
  local dir=$work/$1 file
  for file in "$sourcelist" "$sourceparts"/*.list; do
    [ -f "$file" ] || continue
    grep -E '^[[:space:]]*deb[[:space:]]' "$file" >>"$dir/sources.list" || true
  done
  for file in "$sourceparts"/*.sources; do
    [ -f "$file" ] || continue
    sed -E 's/^types:.*/Types: deb/I' "$file" >"$dir/parts/$(basename "$file")"
  done
}
# run NAME: the script on the configuration NAME; its status in $status.
run() {
  local dir=$work/$1
  status=0
  APT_CONFIG=$dir/apt.conf "$script" hello "$dir/state" "$dir/dest" >"$dir/out" 2>"$dir/err" || status=$?
  cat "$dir/err"
}
fail() { echo "$1: $2"; exit 1; }
# An archive that refuses every connection.
site=http://127.0.0.1:9

scratch plain
copy_entries plain
# Whether Debian's archive answers from here at all: its Release files alone.
mkdir -p "$work/probe/partial" "$work/probe-cache"
APT_CONFIG=$work/plain/apt.conf apt-get -o "Dir::State::Lists=$work/probe" -o "Dir::Cache=$work/probe-cache" \
  -o Acquire::Languages=none -o Acquire::IndexTargets::deb::Packages::DefaultEnabled=false \
  update >"$work/probe.log" 2>&1 || true
if ! grep -qs '^Origin: Debian' "$work/probe/"*Release; then
  why=$(grep -m 1 'Failed to fetch' "$work/probe.log" || tail -n 1 "$work/probe.log")
  echo "Debian's archive cannot be reached through this machine's deb entries: $why"
  exit 77
fi

scratch with_src
copy_entries with_src
sed -i -E '/^[[:space:]]*deb[[:space:]]/{p;s/deb/deb-src/}' "$work/with_src/sources.list"
for file in "$work/with_src/parts/"*.sources; do
  [ -f "$file" ] && sed -i -E 's/^Types: deb$/Types: deb deb-src/' "$file"
done
# One entry whose archive cannot be reached keeps no other from being read.
echo "deb $site/debian $codename main" >>"$work/with_src/sources.list"

for name in plain with_src; do
  run $name
  dir=$work/$name
  [ $status -eq 0 ] || fail $name "status $status"
  version=$(cat "$dir/out")
  [[ $version =~ ^[0-9] ]] || fail $name "no version printed: '$version'"
  grep -q '^deb-src\|^Types: deb-src' "$dir/state/sources.list.d/"* || fail $name "no deb-src twin"
  head -n 1 "$dir/dest/source/debian/changelog" | grep -qF "hello ($version)" ||
    fail $name "hello $version is not what was unpacked"
  echo "$name: hello $version"
done

# Entries to leave out, and entries whose twins are made, in both formats, all
# of them on the archive that refuses connections.
scratch forms
key=/usr/share/keyrings/debian-archive-keyring.gpg
cat >"$work/forms/sources.list" <<EOF
deb [arch=amd64 signed-by=$key] $site/debian $codename main contrib
  deb $site/debian $codename-updates main # a remark
# deb $site/commented $codename main
deb $site/backports $codename-backports main
deb $site/contrib $codename contrib non-free
deb cdrom:[Debian GNU/Linux 12 _Bookworm_ - Official amd64 DVD Binary-1]/ $codename main
deb-src $site/source $codename main
deb $site/unstable sid main
EOF
echo "deb $site/ignored $codename main" >"$work/forms/parts/old.list.disabled"
cat >"$work/forms/parts/debian.sources" <<EOF
Types: deb
# a remark inside
URIs: $site/debian
Suites: $codename $codename-updates $codename-backports
Components: main contrib
Signed-By: $key

Types: deb
URIs: $site/disabled
Suites: $codename
Components: main
Enabled: No

types: deb deb-src
uris: $site/security
suites: $codename-security
components: main
Architectures: amd64
Signed-By:
 -----BEGIN PGP PUBLIC KEY BLOCK-----
 .
 mDMEZxxxxxxxx
 -----END PGP PUBLIC KEY BLOCK-----

Types: deb
URIs: $site/folded
Suites: $codename
 $codename-updates
Components: main

Types: deb
URIs: $site/unstable
Suites: sid
Components: main
EOF
run forms
[ $status -eq 3 ] || fail forms "status $status, not 3"
tail -n 1 "$work/forms/err" | grep -q "^setup: \"apt-get update\" of the deb-src twins .* brought no list" || fail forms "no line saying why"
diff -u - "$work/forms/state/sources.list.d/twins.list" <<EOF || fail forms "one-line twins"
$(printf '%s\n' "deb-src [arch=amd64 signed-by=$key] $site/debian $codename main" \
  "deb-src $site/debian $codename-updates main" "deb-src $site/source $codename main" | sort -u)
EOF
diff -u - "$work/forms/state/sources.list.d/twins.sources" <<EOF || fail forms "deb822 twins"
Types: deb-src
Suites: $codename $codename-updates
Components: main
URIs: $site/debian
Signed-By: $key

Types: deb-src
Suites: $codename-security
Components: main
uris: $site/security
Architectures: amd64
Signed-By:
 -----BEGIN PGP PUBLIC KEY BLOCK-----
 .
 mDMEZxxxxxxxx
 -----END PGP PUBLIC KEY BLOCK-----

Types: deb-src
Suites: $codename $codename-updates
Components: main
URIs: $site/folded

EOF
echo "forms: status 3, the expected twins"

scratch none
echo "deb $site/contrib $codename contrib" >"$work/none/sources.list"
run none
[ $status -eq 3 ] || fail none "status $status, not 3"
grep -q "^setup: no enabled Debian entry" "$work/none/err" || fail none "no line saying why"
echo "none: status 3"

[ "$(etc_apt)" = "$etc_apt_before" ] || fail /etc/apt "changed"
echo "debian source: ok"
