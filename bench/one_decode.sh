#!/usr/bin/env bash
# This build beside another (BASELINE, a path to its binary), whole runs
# interleaved, on an A4 colour page drawn at DPI and skewed by 2.5 degrees, in
# each layout this build decodes once and measures on a gray made from that
# decode: time (median of RUNS) and peak memory, on all threads and on one.
# With threads to spare the baseline may decode such a page twice side by
# side; the figures show what one decode after the other costs or saves.
#   bench/one_decode.sh BASELINE [RUNS [DPI]]
# PAGES in the environment names the pages to run, of those made here (the
# BMPs by bench/bmp_forms.sh, as LAYOUT.bmp); all of them when unset.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${2:-7}
dpi=${3:-300}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$1" "$work/baseline"
cp build/orvandelle "$work/ours"
shift $(($# < 3 ? $# : 3))

width=$((dpi * 827 / 100))
height=$((dpi * 1169 / 100))
build/make_page "$work/colour.tif" 2.5 colour "$width" "$height" "$dpi" full >/dev/null
build/make_page "$work/colour.png" 2.5 colour "$width" "$height" "$dpi" full >/dev/null
build/make_page "$work/bilevel.tif" 2.5 bilevel "$width" "$height" "$dpi" full >/dev/null
(
  cd "$work"
  convert colour.tif -alpha set -channel A -evaluate set 90% +channel PNG32:rgba.png
  convert colour.tif -colors 256 PNG8:palette.png
  convert colour.tif -colorspace gray -depth 16 -define png:color-type=0 gray16.png
  convert colour.tif -alpha set -compress lzw rgba.tif
  convert colour.tif -colors 256 -type Palette -compress lzw palette.tif
  convert colour.tif -colorspace gray -depth 16 -compress lzw gray16.tif
  convert colour.tif -define tiff:tile-geometry=256x256 -compress lzw tiled.tif
  convert bilevel.tif -define tiff:tile-geometry=256x256 -compress group4 tiled-g4.tif
  convert colour.tif -colors 256 -type Palette -define tiff:tile-geometry=256x256 -compress lzw \
    tiled-palette.tif
  # 16-bit samples off the multiples of 257 that 8-bit ones widen to.
  convert colour.tif -evaluate multiply 0.9993 -depth 16 -define png:bit-depth=16 rgb16.png
  convert colour.tif -evaluate multiply 0.9993 -alpha set -channel A -evaluate set 90% +channel \
    -depth 16 -define png:bit-depth=16 -define png:color-type=6 rgba16.png
  convert colour.tif -interlace plane -compress lzw planar.tif
  convert colour.tif -evaluate multiply 0.9993 -depth 16 -interlace plane -compress zip planar16.tif
  convert colour.tif -evaluate multiply 0.9993 -alpha set -channel A -evaluate set 90% +channel \
    -depth 16 -interlace plane -compress lzw planar16a.tif
  convert colour.tif -compress jpeg jpeg.tif
  convert colour.tif -colorspace YCbCr -compress jpeg ycbcr.tif
)
"$(dirname "$0")/bmp_forms.sh" "$work/colour.tif" "$work/bmp" page colour24 palette8 rle8 \
  os2-colour24 colour32 rgba32-v5 rgb555 bilevel
for made in "$work"/bmp/page-*.bmp; do
  mv "$made" "$work/${made##*/page-}"
done
printf '%%YAML:1.0\ndebugmode: 0\noutputformat: tif\n' >"$work/tiff.yml"

. bench/interleaved.sh

pages=${PAGES:-colour.png rgba.png palette.png gray16.png colour.tif rgba.tif palette.tif gray16.tif
  tiled.tif tiled-g4.tif tiled-palette.tif rgb16.png rgba16.png planar.tif planar16.tif planar16a.tif jpeg.tif ycbcr.tif
  colour24.bmp palette8.bmp rle8.bmp os2-colour24.bmp colour32.bmp rgba32-v5.bmp rgb555.bmp
  bilevel.bmp}
# shellcheck disable=SC2086 # the pages are words
compare_builds layout "$work/tiff.yml" "0 1" $pages
