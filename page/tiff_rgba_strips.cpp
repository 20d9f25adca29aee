/*
 * Decodes an upright, interleaved RGB or RGBA TIFF in strips straight into a 32-bit Leptonica
 * page. rgba_strips_layout judges from facts already gathered, without opening the file;
 * read_rgba_strips opens it and checks the tags again before it allocates anything. Decoded strips
 * then go through put_rows, which reduces samples to 8 bits and packs them on OpenCV's threads.
 * Resolution and description are taken last, from the handle that gave the tags. Both checks share
 * strip_coding, and a layout added to one has to be added to the other.
 */
#include "page/tiff_rgba_strips.h"

#include "page/tiff_memory.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// As Leptonica states a TIFF's resolution: whole pixels per inch.
void take_resolution(TIFF *tiff, PIX *pix) {
  uint16_t unit = RESUNIT_INCH;
  float x = 0, y = 0;
  TIFFGetFieldDefaulted(tiff, TIFFTAG_RESOLUTIONUNIT, &unit);
  const bool found_x = TIFFGetField(tiff, TIFFTAG_XRESOLUTION, &x) != 0;
  const bool found_y = TIFFGetField(tiff, TIFFTAG_YRESOLUTION, &y) != 0;
  // With neither tag, or a value that is not a number, the page keeps the resolution it was
  // created with.
  if ((!found_x && !found_y) || std::isnan(x) || std::isnan(y))
    return;
  if (!found_x)
    x = y;
  else if (!found_y)
    y = x;
  // 2^29 times 2.54 is about 1.36e9, so the casts below stay within a 32-bit int.
  if (x < 0 || x > (1L << 29) || y < 0 || y > (1L << 29))
    return;
  // Only the centimetre case rounds: 118.11 per cm gives 300.4994 and so 300, while 299.9 per inch
  // is cut to 299.
  if (unit == RESUNIT_CENTIMETER)
    pixSetResolution(pix, static_cast<l_int32>(2.54 * x + 0.5),
                     static_cast<l_int32>(2.54 * y + 0.5));
  else
    pixSetResolution(pix, static_cast<l_int32>(x), static_cast<l_int32>(y));
}

// The codings libtiff decodes alike whoever asks: the lossless ones, and JPEG
// of RGB samples, which libjpeg decodes with no colour conversion asked for,
// as the RGBA interface reads it too.
bool strip_coding(int compression) {
  return compression == COMPRESSION_NONE || compression == COMPRESSION_LZW ||
         compression == COMPRESSION_ADOBE_DEFLATE || compression == COMPRESSION_DEFLATE ||
         compression == COMPRESSION_PACKBITS || compression == COMPRESSION_JPEG;
}

} // namespace

bool rgba_strips_layout(const PageFacts &facts) {
  return facts.format == PageFormat::Tiff && facts.photometric == PHOTOMETRIC_RGB &&
         (facts.bits_per_sample == 8 || facts.bits_per_sample == 16) &&
         (facts.samples == 3 || facts.samples == 4) && strip_coding(facts.compression) &&
         !facts.planar && !facts.tiled && facts.orientation == 1 && facts.size_known;
}

PixPtr read_rgba_strips(const Bytes &content) {
  MemoryFile file{const_cast<Bytes *>(&content)};
  TiffMessages messages;
  const TiffPtr tiff = open_memory(file, "rm", messages);
  if (!tiff)
    return nullptr;
  TIFF *t = tiff.get();
  uint32_t width = 0, height = 0, rows_per_strip = 0;
  uint16_t bits = 0, samples = 0, photometric = 0, planar = PLANARCONFIG_CONTIG;
  uint16_t orientation = ORIENTATION_TOPLEFT, compression = COMPRESSION_NONE;
  uint16_t extra = 0, *extra_kinds = nullptr;
  TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(t, TIFFTAG_IMAGELENGTH, &height);
  TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFGetFieldDefaulted(t, TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetFieldDefaulted(t, TIFFTAG_ROWSPERSTRIP, &rows_per_strip);
  TIFFGetFieldDefaulted(t, TIFFTAG_COMPRESSION, &compression);
  TIFFGetField(t, TIFFTAG_ORIENTATION, &orientation);
  TIFFGetFieldDefaulted(t, TIFFTAG_EXTRASAMPLES, &extra, &extra_kinds);
  // The width limit leaves room for the largest pixel, four samples of two bytes, so that a row's
  // bytes still fit an int.
  if (!TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric) || photometric != PHOTOMETRIC_RGB ||
      (bits != 8 && bits != 16) || (samples != 3 && samples != 4) || !strip_coding(compression) ||
      planar != PLANARCONFIG_CONTIG || TIFFIsTiled(t) || orientation != ORIENTATION_TOPLEFT ||
      width == 0 || height == 0 || width > INT32_MAX / 8 || height > INT32_MAX)
    return nullptr;
  // libtiff's RGBA interface multiplies in an alpha said not to be
  // associated with the colours, and takes any other as associated.
  const bool unassociated =
      samples == 4 && extra >= 1 && extra_kinds && extra_kinds[0] == EXTRASAMPLE_UNASSALPHA;
  // Without the tag libtiff's default is the largest 32-bit number, meaning one strip for the
  // whole page, hence the cut to height. A stored 0 becomes 1.
  rows_per_strip = std::min(std::max<uint32_t>(rows_per_strip, 1), height);
  const size_t row_bytes = size_t{width} * samples * (bits / 8);
  // put_rows steps through a strip by row_bytes, so libtiff must agree on the size of a full
  // strip. Its 0 for a failure is refused here too, as the product is never 0.
  if (static_cast<uint64_t>(TIFFStripSize(t)) != row_bytes * rows_per_strip)
    return nullptr;
  // The pixels start uninitialised, so the page may be returned only once the strips have been
  // decoded.
  PixPtr pix(pixCreateNoInit(static_cast<l_int32>(width), static_cast<l_int32>(height), 32));
  if (!pix)
    return nullptr;
  pixSetSpp(pix.get(), samples);
  l_uint32 *data = pixGetData(pix.get());
  const int wpl = pixGetWpl(pix.get());
  // A decoded strip's rows into the page, as the RGBA interface packs them.
  const auto put_rows = [&](const unsigned char *samples_in, uint32_t first, uint32_t rows) {
    // Each row writes only its own line of the page, so the threads need no lock.
    cv::parallel_for_(cv::Range(0, static_cast<int>(rows)), [&](const cv::Range &range) {
      for (int i = range.start; i < range.end; ++i) {
        const unsigned char *in = samples_in + static_cast<size_t>(i) * row_bytes;
        l_uint32 *out = data + size_t{first + static_cast<uint32_t>(i)} * wpl;
        for (uint32_t x = 0; x < width; ++x) {
          unsigned v[4] = {0, 0, 0, 255};
          for (int c = 0; c < samples; ++c) {
            if (bits == 8) {
              v[c] = in[size_t{x} * samples + c];
            } else {
              // Copied bytewise, as a row of the buffer need not be aligned for 16-bit reads.
              uint16_t wide = 0;
              std::memcpy(&wide, in + (size_t{x} * samples + c) * 2, 2);
              // Rounds to the nearest of 256 levels: 128 gives 0, 129 gives 1 and 65535 gives 255.
              v[c] = (wide + 128u) / 257u;
            }
          }
          // Alpha is multiplied in after the reduction to 8 bits, rounded to nearest: 200 under
          // alpha 128 becomes 25727 / 255, that is 100.
          if (unassociated)
            for (int c = 0; c < 3; ++c)
              v[c] = (v[c] * v[3] + 127) / 255;
          if (samples == 3)
            composeRGBPixel(v[0], v[1], v[2], out + x);
          else
            composeRGBAPixel(v[0], v[1], v[2], v[3], out + x);
        }
      }
    });
  };
  // Each strip comes with its first row, so its place in the page does not depend on the order of
  // decoding. On failure the partly filled page is freed with pix.
  if (!decode_strips_side_by_side(content, 0, 1, height, rows_per_strip, row_bytes,
                                  [&](const unsigned char *samples_in, uint32_t, uint32_t first,
                                      uint32_t rows) { put_rows(samples_in, first, rows); }))
    return nullptr;
  take_resolution(t, pix.get());
  // The string belongs to the open TIFF; pixSetText makes the page's own copy.
  char *text = nullptr;
  if (TIFFGetField(t, TIFFTAG_IMAGEDESCRIPTION, &text) && text)
    pixSetText(pix.get(), text);
  return pix;
}
