#!/usr/bin/env bash
# Writes a page (any file ImageMagick reads) as BMP in each layout named, or
# in every layout that ImageMagick writes, into FOLDER as PREFIX-LAYOUT.bmp.
#   bench/bmp_forms.sh PAGE FOLDER PREFIX [LAYOUT...]
# Layouts: bilevel (ink and paper), bilevel-colours (a two-colour palette),
# os2-bilevel, palette4, gray4, palette8, gray8, rle8 (run-length), colour24,
# colour24-v5 (a version 5 header), os2-colour24, os2-palette4, os2-palette8,
# colour32 (the fourth byte unused), rgba32-v5 (an alpha mask), rgb555 (5-5-5,
# by build/bench/form_page: ImageMagick's says it has masks and gives none),
# rgb565-v5 (5-6-5 masks in a version 5 header, which the program
# refuses).
set -euo pipefail
page=$1
folder=$2
prefix=$3
shift 3
layouts=("$@")
[ ${#layouts[@]} -gt 0 ] || layouts=(bilevel bilevel-colours os2-bilevel palette4 gray4 palette8 gray8
  rle8 colour24 colour24-v5 os2-colour24 os2-palette4 os2-palette8 colour32 rgba32-v5 rgb555
  rgb565-v5)
mkdir -p "$folder"
# Colours reduced without dithering, which takes a second where dithering
# takes minutes on a large page.
for layout in "${layouts[@]}"; do
  out=$folder/$prefix-$layout.bmp
  case $layout in
    bilevel) convert "$page" -monochrome BMP3:"$out" ;;
    bilevel-colours) convert "$page" +dither -colors 2 -type palette -compress none BMP3:"$out" ;;
    os2-bilevel) convert "$page" -monochrome BMP2:"$out" ;;
    palette4) convert "$page" +dither -colors 16 -type palette -compress none BMP3:"$out" ;;
    gray4) convert "$page" -colorspace gray +dither -colors 16 -type palette -compress none BMP3:"$out" ;;
    palette8) convert "$page" +dither -colors 256 -type palette -compress none BMP3:"$out" ;;
    gray8) convert "$page" -colorspace gray -type palette -compress none BMP3:"$out" ;;
    rle8) convert "$page" +dither -colors 256 -type palette -compress RLE BMP3:"$out" ;;
    colour24) convert "$page" -type truecolor BMP3:"$out" ;;
    colour24-v5) convert "$page" -type truecolor BMP:"$out" ;;
    os2-colour24) convert "$page" -type truecolor BMP2:"$out" ;;
    os2-palette4) convert "$page" +dither -colors 16 -type palette BMP2:"$out" ;;
    os2-palette8) convert "$page" +dither -colors 256 -type palette BMP2:"$out" ;;
    colour32) convert "$page" -alpha set -define bmp3:alpha=true BMP3:"$out" ;;
    rgba32-v5) convert "$page" -alpha set -channel A -evaluate set 90% +channel BMP:"$out" ;;
    rgb555)
      convert "$page" -type truecolor PNG24:"$out.png"
      "$(dirname "$0")/../build/bench/form_page" rgb555 "$out.png" "$out"
      rm "$out.png"
      ;;
    rgb565-v5) convert "$page" -type truecolor -define bmp:subtype=RGB565 BMP:"$out" ;;
    *)
      echo "bmp_forms: no layout $layout" >&2
      exit 1
      ;;
  esac
done
