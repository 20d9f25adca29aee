#!/usr/bin/env bash
# Installs the build into a scratch prefix and checks that it is laid out as a
# Debian tool's files, and that the installed program runs from there.
set -euo pipefail
build=$1
source=$(cd "$2" && pwd)
version=$3
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT

cmake --install "$build" --prefix "$prefix" >/dev/null
cd "$prefix"
for file in bin/orvandelle bin/orvandelle-remote share/man/man1/orvandelle.1.gz \
  share/man/man1/orvandelle-remote.1.gz share/doc/orvandelle/README.md \
  share/doc/orvandelle/copyright share/doc/orvandelle/changelog.Debian.gz \
  share/doc/orvandelle/docs/formats.md \
  share/doc/orvandelle/examples/settings.yml; do
  test -s "$file" || { echo "not installed: $file"; exit 1; }
done
test -x bin/orvandelle && test -x bin/orvandelle-remote
# The debug display's plugin, where the program looks for it: beside its own
# folder, under lib/.
compgen -G 'lib/*/orvandelle/orvandelle_display.so' >/dev/null ||
  compgen -G 'lib/orvandelle/orvandelle_display.so' >/dev/null ||
  { echo "not installed: the display plugin"; exit 1; }
cmp share/doc/orvandelle/examples/settings.yml "$source/samples/settings.yml"
head -1 share/doc/orvandelle/copyright | grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/$'

# Same bytes from the same sources: no name and no time stamp in the gzip header.
for file in share/man/man1/orvandelle.1.gz share/doc/orvandelle/changelog.Debian.gz; do
  header=$(od -An -tx1 -N8 "$file" | tr -d ' \n')
  [ "${header:6:10}" = 0000000000 ] || { echo "$file carries a name or a time: $header"; exit 1; }
done
zcat share/man/man1/orvandelle.1.gz | cmp - "$source/docs/orvandelle.1"
zcat share/man/man1/orvandelle-remote.1.gz | cmp - "$source/docs/orvandelle-remote.1"

[ "$(env -i bin/orvandelle --version)" = "orvandelle v$version(xarn)" ]
env -i PATH=/usr/bin:/bin bin/orvandelle-remote --help | grep -q '^use: orvandelle-remote '
MANPATH="$prefix/share/man" man -w orvandelle | grep -qF "$prefix/share/man/man1/orvandelle.1.gz"
echo "install layout: ok"
