#!/usr/bin/env bash
# Downloads and unpacks a Debian source package without touching the system's
# apt configuration: a private apt state in STATE holds the deb-src twins of
# the system's enabled Debian entries (the same URIs, suites and keyrings, in
# one-line lists and deb822 files alike), its own lists and its own cache.
#   scripts/debian-source.sh PACKAGE STATE DEST
# Unpacks into DEST/source and prints the version on standard output.
# Exit status 3: the source cannot be had here (no Debian entry, the archive
# unreachable, no such source package); any other non-zero status is a fault
# of this machine, said in one line.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/steps.sh"

package=$1
state=$2
dest=$3
unavailable=3

codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
[ -n "$codename" ] || { echo "setup: /etc/os-release names no release codename" >&2; exit $unavailable; }

# Where this system keeps its lists of sources, as apt itself says (APT_CONFIG
# may point elsewhere).
sourcelist=/etc/apt/sources.list
sourceparts=/etc/apt/sources.list.d
eval "$(apt-config shell sourcelist Dir::Etc::sourcelist/f sourceparts Dir::Etc::sourceparts/d)"

rm -rf "$state"
mkdir -p "$state/sources.list.d" "$state/lists/partial" "$state/cache/archives/partial"
twins_list=$state/sources.list.d/twins.list
twins_sources=$state/sources.list.d/twins.sources
: >"$twins_list"
: >"$twins_sources"

# A Debian entry is one for this release or its -updates and -security suites
# (not -backports, whose source may need newer libraries), with the main
# component; only main is asked of its twin. A CD has no source to read.
one_line=()
[ -f "$sourcelist" ] && one_line+=("$sourcelist")
for file in "$sourceparts"/*.list; do [ -f "$file" ] && one_line+=("$file"); done
if [ ${#one_line[@]} -gt 0 ]; then
  awk -v codename="$codename" '
    { sub(/#.*/, "") }
    $1 == "deb" || $1 == "deb-src" {
      rest = $0
      sub(/^[ \t]*deb(-src)?[ \t]+/, "", rest)
      options = ""
      if (substr(rest, 1, 1) == "[") {
        end = index(rest, "]")
        if (!end) next
        options = substr(rest, 1, end) " "
        rest = substr(rest, end + 1)
      }
      n = split(rest, word, /[ \t]+/)
      first = word[1] == "" ? 2 : 1
      uri = word[first]; suite = word[first + 1]; main = 0
      for (i = first + 2; i <= n; i++) if (word[i] == "main") main = 1
      if (main && uri !~ /^cdrom:/ &&
          (suite == codename || suite == codename "-updates" || suite == codename "-security"))
        print "deb-src " options uri " " suite " main"
    }' "${one_line[@]}" | sort -u >"$twins_list"
fi
for file in "$sourceparts"/*.sources; do
  [ -f "$file" ] || continue
  awk -v codename="$codename" '
    function flush(   i, name, n, s, list) {
      if (count && val["types"] ~ /(^|[ \t])deb(-src)?([ \t]|$)/ &&
          tolower(val["enabled"]) !~ /^[ \t]*(no|false|0)[ \t]*$/ &&
          val["components"] ~ /(^|[ \t])main([ \t]|$)/ && val["uris"] !~ /cdrom:/) {
        n = split(val["suites"], s, /[ \t]+/); list = ""
        for (i = 1; i <= n; i++)
          if (s[i] == codename || s[i] == codename "-updates" || s[i] == codename "-security")
            list = list " " s[i]
        if (list != "") {
          print "Types: deb-src"
          print "Suites:" list
          print "Components: main"
          for (i = 1; i <= count; i++) {
            name = tolower(field[i]); sub(/:.*/, "", name)
            if (name != "types" && name != "suites" && name != "components" && name != "enabled")
              print field[i]
          }
          print ""
        }
      }
      count = 0; split("", val)
    }
    /^#/ { next }
    /^[ \t]*$/ { flush(); next }
    # A value may go on in the lines that start with a space.
    /^[ \t]/ { if (count) { field[count] = field[count] "\n" $0; val[name] = val[name] " " $0 } next }
    {
      field[++count] = $0
      name = tolower($0); sub(/:.*/, "", name)
      val[name] = $0; sub(/^[^:]*:/, "", val[name])
    }
    END { flush() }' "$file" >>"$twins_sources"
done
if [ ! -s "$twins_list" ] && [ ! -s "$twins_sources" ]; then
  echo "setup: no enabled Debian entry for $codename with the main component in $sourcelist or ${sourceparts%/}/, so no deb-src twin to read $package's source from" >&2
  exit $unavailable
fi

apt_private=(-o "Dir::Etc::SourceList=$state/none" -o "Dir::Etc::SourceParts=$state/sources.list.d"
  -o "Dir::State::Lists=$state/lists" -o "Dir::Cache=$state/cache" -o Acquire::Languages=none)
# One twin that fails (a mirror without sources, say) need not keep the others'
# lists from being read, and an archive that cannot be reached is only a
# warning to apt-get update: what came decides.
update_status=0
apt-get "${apt_private[@]}" update >"$state/update.log" 2>&1 || update_status=$?
said=$(grep -E '^(W: Failed to fetch|E: )' "$state/update.log" | head -n 1) || true
if ! compgen -G "$state/lists/*_Sources*" >/dev/null; then
  [ -n "$said" ] || said=$(grep -v '^[[:space:]]*$' "$state/update.log" | tail -n 1) || true
  echo "setup: \"apt-get update\" of the deb-src twins in $state/sources.list.d/ brought no list (status $update_status): ${said:-no output} (all of it in $state/update.log)" >&2
  exit $unavailable
fi
[ -z "$said" ] ||
  echo "setup: not every deb-src list came: $said (all of it in $state/update.log); going on with those that did" >&2
version=$(apt-cache "${apt_private[@]}" showsrc "$package" 2>"$state/showsrc.log" |
  awk -v package="$package" '/^Package:/ { name = $2 } /^Version:/ && name == package { print $2 }' |
  sort -V | tail -n 1) || true
if [ -z "$version" ]; then
  said=$(grep -v '^[[:space:]]*$' "$state/showsrc.log" | tail -n 1) || true
  echo "setup: no source package $package in the deb-src lists of this system's Debian entries${said:+ ($said)}; the twins are in $state/sources.list.d/" >&2
  exit $unavailable
fi

mkdir -p "$dest"
# Only the source: no build of the whole Debian package.
(cd "$dest" && step "$state/download.log" "Is the archive reachable from here?" \
  apt-get "${apt_private[@]}" source --download-only "$package=$version") || exit $unavailable
step "$state/unpack.log" "Is dpkg-dev installed, and is there room in $dest?" \
  dpkg-source -x "$dest/${package}_${version#*:}.dsc" "$dest/source"
echo "$version"
