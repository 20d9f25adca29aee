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

# A Debian entry is one for this release or its -updates and -security suites,
# with the main component; only main is asked of its twin.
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
      if (main && (suite == codename || index(suite, codename "-") == 1))
        print "deb-src " options uri " " suite " main"
    }' "${one_line[@]}" | sort -u >"$twins_list"
fi
for file in "$sourceparts"/*.sources; do
  [ -f "$file" ] || continue
  awk -v codename="$codename" '
    function flush(   i, name, keep, suites, n, s, list) {
      if (count && types ~ /(^|[ \t])deb(-src)?([ \t]|$)/ && enabled !~ /^(no|false|0)$/ &&
          components ~ /(^|[ \t])main([ \t]|$)/) {
        n = split(suitelist, s, /[ \t]+/); list = ""
        for (i = 1; i <= n; i++)
          if (s[i] == codename || index(s[i], codename "-") == 1) list = list " " s[i]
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
      count = 0; types = ""; enabled = ""; components = ""; suitelist = ""
    }
    function value(text) { sub(/^[^:]*:[ \t]*/, "", text); sub(/[ \t]+$/, "", text); return text }
    /^#/ { next }
    /^[ \t]*$/ { flush(); next }
    /^[ \t]/ { if (count) field[count] = field[count] "\n" $0; next }
    {
      field[++count] = $0
      name = tolower($0); sub(/:.*/, "", name)
      if (name == "types") types = value($0)
      else if (name == "enabled") enabled = tolower(value($0))
      else if (name == "components") components = value($0)
      else if (name == "suites") suitelist = value($0)
    }
    END { flush() }' "$file" >>"$twins_sources"
done
if [ ! -s "$twins_list" ] && [ ! -s "$twins_sources" ]; then
  echo "setup: no enabled Debian entry for $codename with the main component in $sourcelist or $sourceparts/, so no deb-src twin to read $package's source from" >&2
  exit $unavailable
fi

apt_private=(-o "Dir::Etc::SourceList=$state/none" -o "Dir::Etc::SourceParts=$state/sources.list.d"
  -o "Dir::State::Lists=$state/lists" -o "Dir::Cache=$state/cache" -o Acquire::Languages=none)
step "$state/update.log" "Is the archive of the deb entries reachable from here?" \
  apt-get "${apt_private[@]}" update || exit $unavailable
# An archive that cannot be reached is only a warning to apt-get update.
if grep -E '^(W|E): (Failed to fetch|Some index files failed)' "$state/update.log" >&2; then
  echo "setup: the deb-src lists could not all be downloaded (all of it in $state/update.log)" >&2
fi
version=$(apt-cache "${apt_private[@]}" showsrc "$package" 2>"$state/showsrc.log" |
  awk '/^Version:/ { print $2 }' | sort -V | tail -n 1) || true
if [ -z "$version" ]; then
  echo "setup: no source package $package in the deb-src twins of this system's Debian entries (the lists are in $state/update.log)" >&2
  exit $unavailable
fi

mkdir -p "$dest"
# Only the source: no build of the whole Debian package.
(cd "$dest" && step "$state/download.log" "Is the archive reachable from here?" \
  apt-get "${apt_private[@]}" source --download-only "$package=$version") || exit $unavailable
dsc=$(ls "$dest"/*.dsc | head -n 1)
step "$state/unpack.log" "Is dpkg-dev installed, and is there room in $dest?" \
  dpkg-source -x "$dsc" "$dest/source"
echo "$version"
