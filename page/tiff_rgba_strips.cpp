#include "page/tiff_rgba_strips.h"

#include "page/tiff_memory.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <vector>

namespace {

// As Leptonica states a TIFF's resolution: whole pixels per inch.
void take_resolution(TIFF *tiff, PIX *pix) {
  uint16_t unit = RESUNIT_INCH;
  float x = 0, y = 0;
  TIFFGetFieldDefaulted(tiff, TIFFTAG_RESOLUTIONUNIT, &unit);
  const bool found_x = TIFFGetField(tiff, TIFFTAG_XRESOLUTION, &x) != 0;
  const bool found_y = TIFFGetField(tiff, TIFFTAG_YRESOLUTION, &y) != 0;
  if ((!found_x && !found_y) || std::isnan(x) || std::isnan(y))
    return;
  if (!found_x)
    x = y;
  else if (!found_y)
    y = x;
  if (x < 0 || x > (1L << 29) || y < 0 || y > (1L << 29))
    return;
  if (unit == RESUNIT_CENTIMETER)
    pixSetResolution(pix, static_cast<l_int32>(2.54 * x + 0.5),
                     static_cast<l_int32>(2.54 * y + 0.5));
  else
    pixSetResolution(pix, static_cast<l_int32>(x), static_cast<l_int32>(y));
}

} // namespace

PixPtr read_rgba_strips(const Bytes &content) {
  MemoryFile file{const_cast<Bytes *>(&content)};
  TiffMessages messages;
  const TiffPtr tiff = open_memory(file, "rm", messages);
  if (!tiff)
    return nullptr;
  TIFF *t = tiff.get();
  uint32_t width = 0, height = 0, rows_per_strip = 0;
  uint16_t bits = 0, samples = 0, photometric = 0, planar = PLANARCONFIG_CONTIG;
  uint16_t orientation = ORIENTATION_TOPLEFT;
  TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(t, TIFFTAG_IMAGELENGTH, &height);
  TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFGetFieldDefaulted(t, TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetFieldDefaulted(t, TIFFTAG_ROWSPERSTRIP, &rows_per_strip);
  TIFFGetField(t, TIFFTAG_ORIENTATION, &orientation);
  if (!TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric) || photometric != PHOTOMETRIC_RGB ||
      (bits != 8 && bits != 16) || (samples != 3 && samples != 4) ||
      planar != PLANARCONFIG_CONTIG || TIFFIsTiled(t) || orientation != ORIENTATION_TOPLEFT ||
      width == 0 || height == 0 || width > INT32_MAX / 4 || height > INT32_MAX)
    return nullptr;
  rows_per_strip = std::min(std::max<uint32_t>(rows_per_strip, 1), height);
  PixPtr pix(pixCreateNoInit(static_cast<l_int32>(width), static_cast<l_int32>(height), 32));
  if (!pix)
    return nullptr;
  pixSetSpp(pix.get(), samples);
  l_uint32 *data = pixGetData(pix.get());
  const int wpl = pixGetWpl(pix.get());
  const int strips = static_cast<int>((height + rows_per_strip - 1) / rows_per_strip);
  std::atomic<bool> failed{false};
  // Bands of strips, each read through a handle of its own; about a
  // megapixel a band, so that each pays for its handle.
  const double pixels = static_cast<double>(width) * height;
  const int bands = std::max(1, std::min(strips, static_cast<int>(pixels / (1 << 20))));
  cv::parallel_for_(
      cv::Range(0, strips),
      [&](const cv::Range &range) {
        MemoryFile own{const_cast<Bytes *>(&content)};
        TiffMessages said;
        const TiffPtr band = open_memory(own, "rm", said);
        std::vector<uint32_t> raster;
        try {
          raster.resize(size_t{width} * rows_per_strip);
        } catch (const std::bad_alloc &) {
          failed = true;
          return;
        }
        for (int strip = range.start; strip < range.end && band && !failed; ++strip) {
          const uint32_t first = static_cast<uint32_t>(strip) * rows_per_strip;
          const uint32_t rows = std::min(rows_per_strip, height - first);
          if (!TIFFReadRGBAStrip(band.get(), first, raster.data()) || !said.errors.empty()) {
            failed = true;
            return;
          }
          // The strip comes bottom row first.
          for (uint32_t i = 0; i < rows; ++i) {
            const uint32_t *in = raster.data() + size_t{rows - 1 - i} * width;
            l_uint32 *out = data + size_t{first + i} * wpl;
            for (uint32_t x = 0; x < width; ++x) {
              const uint32_t word = in[x];
              if (samples == 3)
                composeRGBPixel(TIFFGetR(word), TIFFGetG(word), TIFFGetB(word), out + x);
              else
                composeRGBAPixel(TIFFGetR(word), TIFFGetG(word), TIFFGetB(word), TIFFGetA(word),
                                 out + x);
            }
          }
        }
        if (!band)
          failed = true;
      },
      bands);
  if (failed)
    return nullptr;
  take_resolution(t, pix.get());
  char *text = nullptr;
  if (TIFFGetField(t, TIFFTAG_IMAGEDESCRIPTION, &text) && text)
    pixSetText(pix.get(), text);
  return pix;
}
