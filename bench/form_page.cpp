// Writes a drawn page again in a form make_page does not draw, for
// bench/memory.sh: a palette (from a colour page), 16-bit gray (from a gray
// one) or RGBA (from a colour one, opaque), in the format of OUTPUT's
// extension; or, with strips, as a TIFF in strips of about 8 KB as libtiff's
// own tools and ImageMagick write them, where Leptonica writes one strip.
// Leptonica takes a second where ImageMagick takes minutes, or refuses, on a
// large page.
// With text-before or text-after, the page as an 8-bit gray PNG with 1000
// zTXt chunks before its pixels or after them, each of 3.8 KB that inflate
// to 3.8 MB of zeros: a text flood.
//   form_page palette|deep|alpha INPUT OUTPUT
//   form_page strips INPUT OUTPUT.tif
//   form_page text-before|text-after INPUT OUTPUT.png
// With rgb555, a colour page as a 16-bit 5-5-5 BMP of a 40-byte header,
// which no library here writes (ImageMagick's says it has masks and gives
// none).
//   form_page rgb555 INPUT OUTPUT.bmp
#include "page/pix.h"

#include <png.h>
#include <tiffio.h>
#include <zlib.h>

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

// png_error leaves this frame by longjmp: nothing in it has a destructor.
bool write_flooded(png_structp png, png_infop info, PIX *gray, const std::vector<png_byte> &text,
                   bool after) {
  if (setjmp(png_jmpbuf(png)))
    return false;
  png_set_IHDR(png, info, static_cast<png_uint_32>(pixGetWidth(gray)),
               static_cast<png_uint_32>(pixGetHeight(gray)), 8, PNG_COLOR_TYPE_GRAY,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  static const png_byte kName[] = "zTXt";
  const auto flood = [&] {
    for (int i = 0; i < 1000; ++i)
      png_write_chunk(png, kName, text.data(), text.size());
  };
  if (!after)
    flood();
  std::vector<png_byte> row(static_cast<size_t>(pixGetWidth(gray)));
  for (int y = 0; y < pixGetHeight(gray); ++y) {
    const l_uint32 *line = pixGetData(gray) + static_cast<size_t>(y) * pixGetWpl(gray);
    for (size_t x = 0; x < row.size(); ++x)
      row[x] = static_cast<png_byte>(GET_DATA_BYTE(line, x));
    png_write_row(png, row.data());
  }
  if (after)
    flood();
  png_write_end(png, info);
  return true;
}

bool write_text_flood(PIX *page, const char *path, bool after) {
  PixPtr gray(pixConvertTo8(page, 0));
  if (!gray)
    return false;
  // A keyword, its end, the compression method, and the deflated text.
  const std::vector<png_byte> zeros(size_t{3800} << 10, 0);
  uLongf size = compressBound(static_cast<uLong>(zeros.size()));
  std::vector<png_byte> text(12 + size);
  std::memcpy(text.data(), "Comment\0\0", 9);
  if (compress2(text.data() + 9, &size, zeros.data(), static_cast<uLong>(zeros.size()), 9) != Z_OK)
    return false;
  text.resize(9 + size);
  std::FILE *file = std::fopen(path, "wb");
  if (!file)
    return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  bool written = false;
  if (info) {
    png_init_io(png, file);
    written = write_flooded(png, info, gray.get(), text, after);
  }
  png_destroy_write_struct(&png, &info);
  return std::fclose(file) == 0 && written;
}

void put_little(std::FILE *file, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i)
    std::fputc(static_cast<int>((value >> (8 * i)) & 0xff), file);
}

bool write_rgb555(PIX *pix, const char *path) {
  if (pixGetDepth(pix) != 32)
    return false;
  const uint32_t width = static_cast<uint32_t>(pixGetWidth(pix));
  const uint32_t height = static_cast<uint32_t>(pixGetHeight(pix));
  const uint32_t stride = (width * 2 + 3) / 4 * 4;
  std::FILE *file = std::fopen(path, "wb");
  if (!file)
    return false;
  std::fputs("BM", file);
  put_little(file, 54 + stride * height, 4);
  put_little(file, 0, 4);
  put_little(file, 54, 4);
  put_little(file, 40, 4);
  put_little(file, width, 4);
  put_little(file, height, 4);
  put_little(file, 1, 2);
  put_little(file, 16, 2);
  put_little(file, 0, 4);
  put_little(file, stride * height, 4);
  put_little(file, 11811, 4); // 300 dpi
  put_little(file, 11811, 4);
  put_little(file, 0, 4);
  put_little(file, 0, 4);
  std::vector<unsigned char> row(stride, 0);
  for (uint32_t y = height; y-- > 0;) {
    const l_uint32 *line = pixGetData(pix) + static_cast<size_t>(y) * pixGetWpl(pix);
    for (uint32_t x = 0; x < width; ++x) {
      l_int32 red = 0, green = 0, blue = 0;
      extractRGBValues(line[x], &red, &green, &blue);
      const uint32_t v = static_cast<uint32_t>(red >> 3) << 10 |
                         static_cast<uint32_t>(green >> 3) << 5 | static_cast<uint32_t>(blue >> 3);
      row[2 * x] = static_cast<unsigned char>(v & 0xff);
      row[2 * x + 1] = static_cast<unsigned char>(v >> 8);
    }
    std::fwrite(row.data(), 1, row.size(), file);
  }
  return std::fclose(file) == 0;
}

} // namespace

int main(int argc, char *argv[]) {
  const char *modes[] = {"palette",     "deep",       "alpha", "strips",
                         "text-before", "text-after", "rgb555"};
  const bool known =
      argc == 4 && std::any_of(std::begin(modes), std::end(modes),
                               [&](const char *m) { return std::strcmp(argv[1], m) == 0; });
  if (!known) {
    std::fputs(
        "use: form_page palette|deep|alpha|strips|text-before|text-after|rgb555 INPUT OUTPUT\n",
        stderr);
    return 1;
  }
  PixPtr page(pixRead(argv[2]));
  if (!page)
    return 2;
  if (std::strcmp(argv[1], "strips") == 0)
    return write_in_strips(page.get(), argv[3]) ? 0 : 2;
  if (std::strcmp(argv[1], "rgb555") == 0)
    return write_rgb555(page.get(), argv[3]) ? 0 : 2;
  if (std::strncmp(argv[1], "text-", 5) == 0)
    return write_text_flood(page.get(), argv[3], std::strcmp(argv[1], "text-after") == 0) ? 0 : 2;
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
