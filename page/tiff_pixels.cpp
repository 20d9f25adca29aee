/*
 * Decodes the current directory of an open TIFF into a cv::Mat in one of two ways.
 * read_tiff_samples copies the stored samples unchanged and accepts few layouts; read_tiff_rgba
 * lets libtiff convert the page to 8-bit RGBA. Both check the dimensions before allocating and
 * give an empty Mat on failure, never a partly read page.
 */
#include "page/tiff_pixels.h"

#include "page/describe.h"

#include <algorithm>
#include <cstring>
#include <vector>

cv::Mat read_tiff_samples(TIFF *tiff) {
  uint16_t bits = 0, samples = 0, planar = 0, format = 0;
  uint32_t width = 0, height = 0;
  // The defaulted getter fills in the standard's value for an absent tag: without BitsPerSample,
  // bits is 1 and the page is refused below. Width and height have no default, so their absence is
  // a failure.
  TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLEFORMAT, &format);
  if (!TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width) ||
      !TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height) || width == 0 || height == 0 ||
      int64_t{width} * height > kMaxPixels || (bits != 8 && bits != 16) || samples < 1 ||
      samples > 4 || planar != PLANARCONFIG_CONTIG || format != SAMPLEFORMAT_UINT)
    return {};
  cv::Mat stored(static_cast<int>(height), static_cast<int>(width),
                 CV_MAKETYPE(bits == 8 ? CV_8U : CV_16U, samples));
  const size_t pixel = stored.elemSize();
  if (!TIFFIsTiled(tiff)) {
    // libtiff writes a whole scanline into the row, so the sizes must agree: 100 pixels of 16-bit
    // RGB take 600 bytes in both.
    if (static_cast<size_t>(TIFFScanlineSize(tiff)) != stored.cols * pixel)
      return {};
    for (int y = 0; y < stored.rows; ++y)
      if (TIFFReadScanline(tiff, stored.ptr(y), static_cast<uint32_t>(y), 0) < 0)
        return {};
    return stored;
  }
  uint32_t tile_width = 0, tile_height = 0;
  TIFFGetField(tiff, TIFFTAG_TILEWIDTH, &tile_width);
  TIFFGetField(tiff, TIFFTAG_TILELENGTH, &tile_height);
  const tmsize_t tile_size = TIFFTileSize(tiff);
  // The copy below finds rows by tile_width * pixel, which holds only if the tile is packed that
  // way: 256 by 256 in 8-bit RGB must be 196608 bytes.
  if (tile_width == 0 || tile_height == 0 || tile_size <= 0 ||
      static_cast<uint64_t>(tile_size) != uint64_t{tile_width} * tile_height * pixel)
    return {};
  std::vector<unsigned char> tile(static_cast<size_t>(tile_size));
  for (uint32_t top = 0; top < height; top += tile_height)
    for (uint32_t left = 0; left < width; left += tile_width) {
      if (TIFFReadTile(tiff, tile.data(), left, top, 0, 0) < 0)
        return {};
      // Tiles on the right and bottom edges are stored whole, padding included. With a width of
      // 600 and tiles of 256, the third starts at 512 and only 88 columns are copied.
      const uint32_t across = std::min(tile_width, width - left);
      for (uint32_t y = 0; y < tile_height && top + y < height; ++y)
        std::memcpy(stored.ptr(static_cast<int>(top + y)) + left * pixel,
                    tile.data() + size_t{y} * tile_width * pixel, across * pixel);
    }
  return stored;
}

cv::Mat read_tiff_rgba(TIFF *tiff) {
  uint32_t width = 0, height = 0;
  if (!TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width) ||
      !TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height) || width == 0 || height == 0 ||
      int64_t{width} * height > kMaxPixels)
    return {};
  char reason[1024];
  // This changes the tag in the open handle, so a caller that needs the stored orientation must
  // read it before this call.
  if (!TIFFRGBAImageOK(tiff, reason) ||
      !TIFFSetField(tiff, TIFFTAG_ORIENTATION, static_cast<uint16_t>(ORIENTATION_TOPLEFT)))
    return {};
  // Four bytes a pixel and no gaps between rows, so libtiff can fill it as one raster of 32-bit
  // words.
  cv::Mat rgba(static_cast<int>(height), static_cast<int>(width), CV_8UC4);
  // Each pixel is read as ABGR in a 32-bit word: R, G, B, A in memory order on
  // a little-endian machine, as libtiff's TIFFGetR and its kin say.
  if (!TIFFReadRGBAImageOriented(tiff, width, height, reinterpret_cast<uint32_t *>(rgba.data),
                                 ORIENTATION_TOPLEFT, 0))
    return {};
  for (int y = 0; y < rgba.rows; ++y) {
    auto *row = reinterpret_cast<uint32_t *>(rgba.ptr(y));
    unsigned char *out = rgba.ptr(y);
    for (int x = 0; x < rgba.cols; ++x) {
      // row and out are the same memory: the word is taken whole before its four bytes are
      // overwritten.
      const uint32_t value = row[x];
      out[4 * x] = static_cast<unsigned char>(TIFFGetR(value));
      out[4 * x + 1] = static_cast<unsigned char>(TIFFGetG(value));
      out[4 * x + 2] = static_cast<unsigned char>(TIFFGetB(value));
      out[4 * x + 3] = static_cast<unsigned char>(TIFFGetA(value));
    }
  }
  return rgba;
}
