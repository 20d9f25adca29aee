#!/usr/bin/env bash
# The memory limit as a bound: each form of A4 page at each resolution, turned
# by ANGLE degrees (the largest turn by default), is run with
# ORVANDELLE_MAX_MEMORY_MB set to what the limit reckons it takes (its
# estimate, rounded up to a whole MB), on 4 of OpenCV's threads and on one.
#   bench/memory_bound.sh [ANGLE [DPI...]]
# FORMS in the environment, as KIND:EXTENSION[:strips] words, runs only those
# (for BMP the kind is a layout of bench/bmp_forms.sh; rgb16 to ycbcr and the
# tiled ones are made by ImageMagick's convert).
# Each run must end with status 0 (a page that fits is not refused) and a
# peak at or below the limit; the estimate should stay within 1.6 times the
# larger peak, so that pages that fit are not refused for much less.
set -euo pipefail
cd "$(dirname "$0")/.."
[ -x build/bench/memory_estimate ] || scripts/setup.sh bench >/dev/null
angle=${1:-28}
shift $(($# > 0 ? 1 : 0))
dpis=("$@")
[ ${#dpis[@]} -gt 0 ] || dpis=(300 600 1200)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

tool=$PWD/build/orvandelle
estimate=$PWD/build/bench/memory_estimate
printf '%%YAML:1.0\ndebugmode: 0\njpegcompressionfactor: 96\nminimunrotation: 0.1\n' >"$work/settings.yml"
# Peak resident kB and exit status of a run.
run() {
  local status=0
  /usr/bin/time -o "$work/time" -f %M "$@" >"$work/out" 2>&1 || status=$?
  printf '%s %s\n' "$(tail -n 1 "$work/time")" "$status"
}

printf 'Turned by %s degrees; limit = the estimate, in MB; peaks in MB on 4 threads and on 1 (1t);\n' "$angle"
printf 'ratio: estimate over the larger peak; verdict: ok when both runs end with 0 at or below the limit.\n'
printf '%-5s %-20s %10s %6s %7s %7s %4s %4s %6s %s\n' dpi form pixels limit peak "peak 1t" st st1 ratio \
  verdict
# Writes the page of form kind/extension/strips to $page; fails where the
# tool that makes it cannot (ImageMagick's resource limits stop it at 1200 dpi).
make_form() {
  if [ "$extension" = bmp ]; then
    source=$work/colour.png
    case $kind in bilevel | gray*) source=$work/gray.png ;; esac
    bench/bmp_forms.sh "$source" "$work/forms" bmp "$kind"
    mv "$work/forms/bmp-$kind.bmp" "$page"
  elif [ -n "$strips" ]; then
    build/bench/form_page strips "$work/$kind.$extension" "$page"
  else
    case $kind in
      gray16) build/bench/form_page deep "$work/gray.png" "$page" ;;
      palette) build/bench/form_page palette "$work/colour.png" "$page" ;;
      rgba) build/bench/form_page alpha "$work/colour.png" "$page" ;;
      # Forms of ImageMagick's, with 16-bit samples off the multiples of 257.
      rgb16) convert "$work/colour.png" -evaluate multiply 0.9993 -depth 16 \
        -define png:bit-depth=16 "$page" ;;
      rgba16) convert "$work/colour.png" -evaluate multiply 0.9993 -alpha set -channel A \
        -evaluate set 90% +channel -depth 16 -define png:bit-depth=16 \
        -define png:color-type=6 "$page" ;;
      planar) convert "$work/colour.png" -interlace plane -compress lzw "$page" ;;
      planar16) convert "$work/colour.png" -evaluate multiply 0.9993 -depth 16 -interlace plane \
        -compress zip "$page" ;;
      planar16a) convert "$work/colour.png" -evaluate multiply 0.9993 -alpha set -channel A \
        -evaluate set 90% +channel -depth 16 -interlace plane -compress lzw "$page" ;;
      jpeg) convert "$work/colour.png" -compress jpeg "$page" ;;
      ycbcr) convert "$work/colour.png" -colorspace YCbCr -compress jpeg "$page" ;;
      # In tiles of 256, at their depth.
      tiled-bilevel)
        build/make_page "$work/drawn-bilevel.tif" "$angle" bilevel "$width" "$height" "$dpi"
        convert "$work/drawn-bilevel.tif" -compress group4 -define tiff:tile-geometry=256x256 \
          "$page" ;;
      tiled-palette) convert "$work/colour.png" -colors 256 -type Palette -compress lzw \
        -define tiff:tile-geometry=256x256 "$page" ;;
      *) [ -e "$page" ] || build/make_page "$page" "$angle" "$kind" "$width" "$height" "$dpi" ;;
    esac
  fi
}

for dpi in "${dpis[@]}"; do
  width=$(awk -v d="$dpi" 'BEGIN { printf "%d", 8.27 * d + 0.5 }')
  height=$(awk -v d="$dpi" 'BEGIN { printf "%d", 11.69 * d + 0.5 }')
  build/make_page "$work/gray.png" "$angle" gray "$width" "$height" "$dpi"
  build/make_page "$work/colour.png" "$angle" colour "$width" "$height" "$dpi"
  # A TIFF "in strips" is the same page in strips of about 8 KB, as libtiff's
  # tools and ImageMagick write it; Leptonica writes one strip.
  forms=${FORMS:-bilevel:tif bilevel:tif:strips bilevel:png gray:png gray:tif gray:tif:strips gray:jpg
    gray16:png gray16:tif gray16:tif:strips palette:png colour:jpg colour:png colour:tif
    colour:tif:strips rgba:tif rgba:tif:strips rgb16:png rgba16:png planar:tif planar16:tif
    planar16a:tif jpeg:tif ycbcr:tif bilevel:bmp palette8:bmp gray8:bmp rle8:bmp colour24:bmp
    colour32:bmp rgba32-v5:bmp os2-colour24:bmp rgb555:bmp tiled-bilevel:tif tiled-palette:tif}
  for form in $forms; do
    IFS=: read -r kind extension strips <<<"$form"
    page="$work/$kind${strips:+-$strips}.$extension"
    if ! make_form 2>/dev/null; then
      printf '%-5s %-20s not made here (the tool that writes it refused the page)\n' "$dpi" \
        "$kind $extension${strips:+ in $strips}"
      continue
    fi
    read -r _ w h _ _ _ needed_kb < <(ORVANDELLE_MAX_MEMORY_MB=1000000 "$estimate" "$page")
    limit=$(((needed_kb + 1023) / 1024))
    # The estimate under that limit, which decides the load beside the measuring.
    read -r _ w h _ _ _ needed_kb < <(ORVANDELLE_MAX_MEMORY_MB=$limit "$estimate" "$page")
    limit=$(((needed_kb + 1023) / 1024))
    read -r all status < <(ORVANDELLE_MAX_MEMORY_MB=$limit ORVANDELLE_THREADS=4 \
      run "$tool" "$page" - "$work/settings.yml")
    read -r one status1 < <(ORVANDELLE_MAX_MEMORY_MB=$limit ORVANDELLE_THREADS=1 \
      run "$tool" "$page" - "$work/settings.yml")
    awk -v dpi="$dpi" -v form="$kind $extension${strips:+ in $strips}" -v p=$((w * h)) -v l="$limit" -v a="$all" \
      -v o="$one" -v s="$status" -v s1="$status1" 'BEGIN {
        m = a > o ? a : o
        ok = s == 0 && s1 == 0 && m <= l * 1024
        printf "%-5s %-20s %10d %6d %7.0f %7.0f %4d %4d %6.2f %s\n", dpi, form, p, l, a / 1024,
          o / 1024, s, s1, l * 1024 / m, ok ? "ok" : "FAILED"
      }'
  done
  rm -f "$work"/*.png "$work"/*.tif "$work"/*.jpg "$work"/*.bmp
done
