#!/usr/bin/env bash
# The second opinion through the program: Tesseract stays out of the program
# itself; with the plugin and its data a Hebrew page stored upside down is
# turned upright by Tesseract, installed as in the build; without the plugin
# or its data the run says so once in its log and ends as without the setting.
set -euo pipefail
binary=$1
build=$2
font=/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf
command -v convert >/dev/null && [ -r "$font" ] || { echo "ImageMagick or fonts-dejavu-core missing"; exit 77; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for tool in "readelf -d" ldd; do
  if $tool "$binary" | grep -qi tesseract; then
    echo "the program links Tesseract ($tool)"; exit 1
  fi
done

# Article 1 of the Universal Declaration of Human Rights, in Hebrew, running
# on in lines of nine words.
words=(כל בני האדם נולדו בני חורין ושווים בערכם ובזכויותיהם. כולם חוננו בתבונה ובמצפון,
  לפיכך חובה עליהם לנהוג איש ברעהו ברוח של אחוה.)
text="" count=0
for _ in $(seq 12); do
  for word in "${words[@]}"; do
    text+="$word "
    count=$((count + 1))
    [ $((count % 9)) -ne 0 ] || text+=$'\n'
  done
done
convert -size 1240x1754 xc:white -font "$font" -density 150 -pointsize 11 -fill black \
  -annotate +124+175 "$text" -rotate 180 -rotate 1.5 -background white -flatten \
  -colorspace gray "$work/page.png"
printf '%%YAML:1.0\norientation: 1\n' >"$work/orientation.yml"
printf '%%YAML:1.0\n' >"$work/without.yml"

# Runs a program on a copy of the page in a folder of its own.
run() {
  local name=$1 program=$2 settings=$3
  mkdir -p "$work/$name"
  cp "$work/page.png" "$work/$name/page.png"
  status=0
  "$program" "$work/$name/page.png" x "$settings" >"$work/$name/out" 2>&1 || status=$?
}

run plugin "$binary" "$work/orientation.yml"
[ $status -eq 0 ] || { echo "status $status with the plugin"; cat "$work/plugin/out"; exit 1; }
grep -qx 'Orientacion corregida: 180' "$work/plugin/out" || { echo "not turned:"; cat "$work/plugin/out"; exit 1; }
grep -Pzq '\]Orientacion corregida \[180\]\n\tconfianza [0-9.]+, escritura Hebrew, detector Tesseract\n' "$work/plugin/page.png.log" ||
  { echo "the log does not name Tesseract:"; cat "$work/plugin/page.png.log"; exit 1; }

# Installed: the program finds the plugin where the package puts it.
cmake --install "$build" --prefix "$work/prefix" >/dev/null
compgen -G "$work/prefix/lib/*/orvandelle/orvandelle_osd.so" >/dev/null ||
  compgen -G "$work/prefix/lib/orvandelle/orvandelle_osd.so" >/dev/null ||
  { echo "not installed: the orientation plugin"; exit 1; }
run installed "$work/prefix/bin/orvandelle" "$work/orientation.yml"
grep -qx 'Orientacion corregida: 180' "$work/installed/out" || { echo "installed, not turned:"; cat "$work/installed/out"; exit 1; }

# The same run without the setting, to compare with.
run without "$binary" "$work/without.yml"
[ $status -eq 0 ] || { echo "status $status without the setting"; exit 1; }

# Without the plugin (a program alone in its folder), or without its data
# (an empty folder, or a data file that is not Tesseract's).
mkdir -p "$work/alone" "$work/nodata" "$work/corrupt"
cp "$binary" "$work/alone/orvandelle"
echo "not Tesseract's data" >"$work/corrupt/osd.traineddata"
for case in "missing plugin:$work/alone/orvandelle::orvandelle_osd.so" \
  "missing data:$binary:$work/nodata/:osd.traineddata" \
  "corrupt data:$binary:$work/corrupt/:osd.traineddata"; do
  IFS=: read -r name program data said <<<"$case"
  if [ -n "$data" ]; then
    TESSDATA_PREFIX=$data run "${name// /-}" "$program" "$work/orientation.yml"
  else
    run "${name// /-}" "$program" "$work/orientation.yml"
  fi
  folder=$work/${name// /-}
  [ $status -eq 0 ] || { echo "$name: status $status"; cat "$folder/out"; exit 1; }
  [ "$(grep -c 'Segunda opinion de orientacion no disponible' "$folder/page.png.log")" -eq 1 ] ||
    { echo "$name: the log does not say once that the second opinion is not available:"; cat "$folder/page.png.log"; exit 1; }
  grep -q "$said" "$folder/page.png.log" || { echo "$name: the log does not name $said"; exit 1; }
  if grep -q Orientacion "$folder/out"; then echo "$name: turned"; exit 1; fi
  cmp "$folder/page.png.deskew.png" "$work/without/page.png.deskew.png" ||
    { echo "$name: written otherwise than without the setting"; exit 1; }
done
echo "orientation second opinion: ok"
