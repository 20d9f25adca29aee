// Writes a drawn page again in a form make_page does not draw, for
// bench/memory.sh: a palette (from a colour page), 16-bit gray (from a gray
// one) or RGBA (from a colour one, opaque), in the format of OUTPUT's
// extension; or, with strips, as a TIFF in strips of about 8 KB as libtiff's
// own tools and ImageMagick write them, where Leptonica writes one strip.
// Leptonica takes a second where ImageMagick takes minutes, or refuses, on a
// large page.
//   form_page palette|deep|alpha INPUT OUTPUT
//   form_page strips INPUT OUTPUT.tif
#include "page/pix.h"

#include <tiffio.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <vector>

namespace {

struct TiffCloser {
  void operator()(TIFF *tiff) const { TIFFClose(tiff); }
};

// The page's samples as libtiff takes them: 1-bit ink 1 (min-is-white), 8-
// and 16-bit gray, RGB or RGBA.
bool write_in_strips(PIX *pix, const char *path) {
  const int depth = pixGetDepth(pix), spp = depth == 32 ? pixGetSpp(pix) : 1;
  if (pixGetColormap(pix) || (depth != 1 && depth != 8 && depth != 16 && depth != 32))
    return false;
  const std::unique_ptr<TIFF, TiffCloser> tiff(TIFFOpen(path, "w"));
  if (!tiff)
    return false;
  const uint32_t width = static_cast<uint32_t>(pixGetWidth(pix));
  const uint32_t height = static_cast<uint32_t>(pixGetHeight(pix));
  TIFF *t = tiff.get();
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, height);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, static_cast<uint16_t>(depth == 32 ? 8 : depth));
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, static_cast<uint16_t>(depth == 32 ? spp : 1));
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC,
               depth == 1    ? PHOTOMETRIC_MINISWHITE
               : depth == 32 ? PHOTOMETRIC_RGB
                             : PHOTOMETRIC_MINISBLACK);
  TIFFSetField(t, TIFFTAG_COMPRESSION, depth == 1 ? COMPRESSION_CCITTFAX4 : COMPRESSION_LZW);
  if (spp == 4) {
    const uint16_t alpha = EXTRASAMPLE_UNASSALPHA;
    TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &alpha);
  }
  TIFFSetField(t, TIFFTAG_XRESOLUTION, static_cast<float>(pixGetXRes(pix)));
  TIFFSetField(t, TIFFTAG_YRESOLUTION, static_cast<float>(pixGetYRes(pix)));
  TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(t, 0));
  std::vector<unsigned char> line(static_cast<size_t>(TIFFScanlineSize(t)));
  for (uint32_t y = 0; y < height; ++y) {
    const l_uint32 *row = pixGetData(pix) + static_cast<size_t>(y) * pixGetWpl(pix);
    for (uint32_t x = 0; x < width; ++x) {
      if (depth == 1) {
        if (x % 8 == 0)
          line[x / 8] = 0;
        line[x / 8] = static_cast<unsigned char>(line[x / 8] | GET_DATA_BIT(row, x) << (7 - x % 8));
      } else if (depth == 8) {
        line[x] = static_cast<unsigned char>(GET_DATA_BYTE(row, x));
      } else if (depth == 16) {
        const uint16_t value = static_cast<uint16_t>(GET_DATA_TWO_BYTES(row, x));
        std::memcpy(&line[2 * x], &value, 2);
      } else {
        l_int32 r = 0, g = 0, b = 0, a = 0;
        extractRGBAValues(row[x], &r, &g, &b, &a);
        unsigned char *out = &line[static_cast<size_t>(x) * spp];
        out[0] = static_cast<unsigned char>(r);
        out[1] = static_cast<unsigned char>(g);
        out[2] = static_cast<unsigned char>(b);
        if (spp == 4)
          out[3] = static_cast<unsigned char>(a);
      }
    }
    if (TIFFWriteScanline(t, line.data(), y, 0) < 0)
      return false;
  }
  return TIFFWriteDirectory(t) != 0;
}

} // namespace

int main(int argc, char *argv[]) {
  const char *modes[] = {"palette", "deep", "alpha", "strips"};
  const bool known =
      argc == 4 && std::any_of(std::begin(modes), std::end(modes),
                               [&](const char *m) { return std::strcmp(argv[1], m) == 0; });
  if (!known) {
    std::fputs("use: form_page palette|deep|alpha|strips INPUT OUTPUT\n", stderr);
    return 1;
  }
  PixPtr page(pixRead(argv[2]));
  if (!page)
    return 2;
  if (std::strcmp(argv[1], "strips") == 0)
    return write_in_strips(page.get(), argv[3]) ? 0 : 2;
  PixPtr made;
  if (std::strcmp(argv[1], "palette") == 0) {
    made.reset(pixConvertRGBToColormap(page.get(), 1));
    if (made && !pixGetColormap(made.get()))
      made.reset();
  } else if (std::strcmp(argv[1], "alpha") == 0) {
    made.reset(pixCopy(nullptr, page.get()));
    if (made && pixGetDepth(made.get()) == 32) {
      pixSetSpp(made.get(), 4);
      pixSetComponentArbitrary(made.get(), L_ALPHA_CHANNEL, 255);
    } else {
      made.reset();
    }
  } else {
    // A shift of 8 puts each gray level in both bytes: 257 v, the whole range.
    made.reset(pixConvert8To16(page.get(), 8));
  }
  if (!made)
    return 2;
  const char *dot = std::strrchr(argv[3], '.');
  const int format = dot && std::strcmp(dot, ".tif") == 0 ? IFF_TIFF_LZW : IFF_PNG;
  return pixWrite(argv[3], made.get(), format) == 0 ? 0 : 2;
}
