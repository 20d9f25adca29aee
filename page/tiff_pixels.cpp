/*
 * Turns the pixels of a TIFF page into OpenCV matrices or Leptonica images by several routes:
 * samples of 8 or 16 bits, packed tiles, libtiff's RGBA rendering, and separate planes decoded
 * strip by strip on several threads. Functions given the file's bytes open handles of their own;
 * the others work on the current directory of the handle they get. An empty matrix, a null pix or
 * false means that the layout is not taken or the reading failed. decode_tiff_samples,
 * decode_planar_tiff_once and read_deep_tiff turn the page upright, while read_tiled_tiff and
 * read_tiff_packed leave it as stored.
 */
#include "page/tiff_pixels.h"

#include "page/facts.h"
#include "page/mat_pix.h"
#include "page/opencv_gray.h"
#include "page/pix.h"
#include "page/tiff_memory.h"
#include "page/upright.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstring>
#include <vector>

// A tile may reach the page's side rounded up to a multiple of 16, or 1024 if that is more: a page
// 100 wide allows 1024, one 2001 wide allows 2016. This keeps the buffer for one tile in
// proportion to the page. The sums are made in 64 bits so that a side near the 32-bit limit does
// not wrap.
bool plausible_tile(uint32_t tile_width, uint32_t tile_height, uint32_t width, uint32_t height) {
  const uint64_t across = std::max<uint64_t>((uint64_t{width} + 15) / 16 * 16, 1024);
  const uint64_t down = std::max<uint64_t>((uint64_t{height} + 15) / 16 * 16, 1024);
  return tile_width > 0 && tile_height > 0 && tile_width <= across && tile_height <= down;
}

// The photometric tag is not looked at here: channels come in the file's order, and callers decide
// which is red and whether 0 is black. Rows or tiles are read into plane, which take_plane then
// makes into, or merges into, stored.
cv::Mat read_tiff_samples(TIFF *tiff) {
  uint16_t bits = 0, samples = 0, planar = 0, format = 0;
  uint32_t width = 0, height = 0;
  TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLEFORMAT, &format);
  if (!TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width) ||
      !TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height) || width == 0 || height == 0 ||
      int64_t{width} * height > kMaxPixels || (bits != 8 && bits != 16) || samples < 1 ||
      samples > 4 || format != SAMPLEFORMAT_UINT)
    return {};
  // Samples in separate planes are read a plane at a time, each as a page of
  // one sample, and interleaved.
  const bool planes = planar == PLANARCONFIG_SEPARATE && samples > 1;
  const int depth = bits == 8 ? CV_8U : CV_16U;
  const int per_pixel = planes ? 1 : samples;
  cv::Mat stored(static_cast<int>(height), static_cast<int>(width), CV_MAKETYPE(depth, samples));
  cv::Mat plane(stored.size(), CV_MAKETYPE(depth, per_pixel));
  const size_t pixel = plane.elemSize();
  // With interleaved samples this runs once, and stored simply shares the pixels of plane. With
  // separate planes, plane is reused for each sample, so its one channel must be copied into its
  // place in stored before the next is read.
  const auto take_plane = [&](int sample) {
    if (!planes) {
      stored = plane;
      return;
    }
    const int from_to[] = {0, sample};
    cv::mixChannels(&plane, 1, &stored, 1, from_to, 1);
  };
  if (!TIFFIsTiled(tiff)) {
    // libtiff writes each line straight into a row of plane, so the sizes must agree exactly: 1000
    // pixels of three 16-bit samples need 6000 bytes. A layout whose lines are packed otherwise is
    // turned away.
    if (static_cast<size_t>(TIFFScanlineSize(tiff)) != plane.cols * pixel)
      return {};
    // Rows are asked for in rising order, one plane after the other, because libtiff decodes a
    // compressed strip forwards.
    for (int sample = 0; sample < (planes ? samples : 1); ++sample) {
      for (int y = 0; y < plane.rows; ++y)
        if (TIFFReadScanline(tiff, plane.ptr(y), static_cast<uint32_t>(y),
                             static_cast<uint16_t>(sample)) < 0)
          return {};
      take_plane(sample);
    }
    return stored;
  }
  uint32_t tile_width = 0, tile_height = 0;
  TIFFGetField(tiff, TIFFTAG_TILEWIDTH, &tile_width);
  TIFFGetField(tiff, TIFFTAG_TILELENGTH, &tile_height);
  if (!plausible_tile(tile_width, tile_height, width, height))
    return {};
  const tmsize_t tile_size = TIFFTileSize(tiff);
  // The copying below counts on tiles of whole pixels with no gaps: 256 by 256 pixels of three
  // 8-bit samples must be 196608 bytes.
  if (tile_size <= 0 ||
      static_cast<uint64_t>(tile_size) != uint64_t{tile_width} * tile_height * pixel)
    return {};
  std::vector<unsigned char> tile(static_cast<size_t>(tile_size));
  for (int sample = 0; sample < (planes ? samples : 1); ++sample) {
    for (uint32_t top = 0; top < height; top += tile_height)
      for (uint32_t left = 0; left < width; left += tile_width) {
        if (TIFFReadTile(tiff, tile.data(), left, top, 0, static_cast<uint16_t>(sample)) < 0)
          return {};
        // Tiles at the right and bottom edges run past the page, and that part is left out. For a
        // page 1000 wide with tiles of 256, the last tile starts at 768 and gives 232 pixels.
        const uint32_t across = std::min(tile_width, width - left);
        for (uint32_t y = 0; y < tile_height && top + y < height; ++y)
          std::memcpy(plane.ptr(static_cast<int>(top + y)) + left * pixel,
                      tile.data() + size_t{y} * tile_width * pixel, across * pixel);
      }
    take_plane(sample);
  }
  return stored;
}

// Copies tiles of packed gray or palette pixels byte by byte into a pix of the same depth, then
// puts right the word order, the polarity and the colour map. Strips, several samples a pixel and
// 8-bit gray give null. A tile width divisible by 8 is required so that each tile starts on a
// whole byte at any of these depths.
PixPtr read_tiff_packed(TIFF *tiff) {
  uint16_t bits = 0, samples = 0, photometric = 0, format = SAMPLEFORMAT_UINT;
  uint32_t width = 0, height = 0, tile_width = 0, tile_height = 0;
  TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLEFORMAT, &format);
  TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric);
  TIFFGetField(tiff, TIFFTAG_TILEWIDTH, &tile_width);
  TIFFGetField(tiff, TIFFTAG_TILELENGTH, &tile_height);
  const bool gray = photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE;
  const bool palette = photometric == PHOTOMETRIC_PALETTE;
  if (!TIFFIsTiled(tiff) || !TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width) ||
      !TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height) || width == 0 || height == 0 ||
      int64_t{width} * height > kMaxPixels || samples != 1 || format != SAMPLEFORMAT_UINT ||
      !(gray || palette) || (bits != 1 && bits != 2 && bits != 4 && bits != 8) ||
      (gray && bits == 8) || !plausible_tile(tile_width, tile_height, width, height) ||
      tile_width % 8 != 0)
    return nullptr;
  const tmsize_t tile_size = TIFFTileSize(tiff);
  const size_t tile_row = static_cast<size_t>(tile_width) * bits / 8;
  if (tile_size <= 0 || static_cast<uint64_t>(tile_size) != uint64_t{tile_row} * tile_height)
    return nullptr;
  PixPtr pix(pixCreate(static_cast<int>(width), static_cast<int>(height), bits));
  if (!pix)
    return nullptr;
  // The file's bytes in its order, made Leptonica's words afterwards.
  auto *data = reinterpret_cast<unsigned char *>(pixGetData(pix.get()));
  const size_t stride = static_cast<size_t>(pixGetWpl(pix.get())) * 4;
  std::vector<unsigned char> tile(static_cast<size_t>(tile_size));
  for (uint32_t top = 0; top < height; top += tile_height)
    for (uint32_t left = 0; left < width; left += tile_width) {
      if (TIFFReadTile(tiff, tile.data(), left, top, 0, 0) < 0)
        return nullptr;
      // Rounded up to whole bytes. For a bilevel page 1001 wide with tiles of 256, the last tile
      // goes to byte 96 and gives 233 pixels, so 30 bytes; they end at 126, within Leptonica's row
      // of 32 words or 128 bytes.
      const size_t across = (size_t{std::min(tile_width, width - left)} * bits + 7) / 8;
      for (uint32_t y = 0; y < tile_height && top + y < height; ++y)
        std::memcpy(data + (top + y) * stride + size_t{left} * bits / 8, tile.data() + y * tile_row,
                    across);
    }
  // Leptonica keeps the leftmost pixel in the highest bits of a 32-bit word, so on a little-endian
  // machine the four bytes of each word change places; on a big-endian one the call does nothing.
  // It has to come before the calls below, which work on pixels in Leptonica's order.
  pixEndianByteSwap(pix.get());
  // Leptonica's bilevel ink is 1, and its gray of 2 and 4 bits a gray map.
  if (photometric == PHOTOMETRIC_MINISBLACK && bits == 1)
    pixInvert(pix.get(), pix.get());
  // The linear map set next runs from black to white, so samples with white at 0 are turned round
  // first: at 4 bits, 3 becomes 12.
  if (photometric == PHOTOMETRIC_MINISWHITE && bits > 1)
    pixInvert(pix.get(), pix.get());
  // The levels are spread evenly over 0 to 255: at 2 bits they are 0, 85, 170 and 255.
  if (gray && bits > 1)
    pixSetColormap(pix.get(), pixcmapCreateLinear(bits, 1 << bits));
  if (palette) {
    uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
    if (!TIFFGetField(tiff, TIFFTAG_COLORMAP, &red, &green, &blue))
      return nullptr;
    // The high byte of each 16-bit entry is taken. Entries below 256 therefore become 0 here;
    // take_narrow_colour_map can afterwards set them from their low values.
    PIXCMAP *colours = pixcmapCreate(bits);
    for (int i = 0; i < (1 << bits); ++i)
      pixcmapAddColor(colours, red[i] >> 8, green[i] >> 8, blue[i] >> 8);
    pixSetColormap(pix.get(), colours);
  }
  // Edge tiles bring padding pixels along in their last byte, and inverting changes the unused
  // bits of each row too. They are cleared so that whole-word operations meet zeros beyond the
  // width.
  pixSetPadBits(pix.get(), 0);
  return pix;
}

// Lets libtiff convert the page to 8-bit RGBA, whatever its photometric kind, as long as libtiff
// supports it. Rows come in stored order: the orientation tag is not applied.
cv::Mat read_tiff_rgba(TIFF *tiff) {
  uint32_t width = 0, height = 0;
  if (!TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width) ||
      !TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height) || width == 0 || height == 0 ||
      int64_t{width} * height > kMaxPixels)
    return {};
  char reason[1024];
  // Setting the handle's orientation to top left, the same origin as is asked for below, keeps
  // libtiff from flipping the rows. The change stays in the handle; nothing writes it to the file
  // here. libtiff's reason for a refusal is dropped.
  if (!TIFFRGBAImageOK(tiff, reason) ||
      !TIFFSetField(tiff, TIFFTAG_ORIENTATION, static_cast<uint16_t>(ORIENTATION_TOPLEFT)))
    return {};
  // Four bytes a pixel without gaps between rows, as libtiff fills it as one array of 32-bit
  // words. The last argument of the call, 0, lets libtiff carry on after a decoding error instead
  // of stopping.
  cv::Mat rgba(static_cast<int>(height), static_cast<int>(width), CV_8UC4);
  // Each pixel is read as ABGR in a 32-bit word: R, G, B, A in memory order on
  // a little-endian machine, as libtiff's TIFFGetR and its kin say.
  if (!TIFFReadRGBAImageOriented(tiff, width, height, reinterpret_cast<uint32_t *>(rgba.data),
                                 ORIENTATION_TOPLEFT, 0))
    return {};
  // Done in place: each word is read whole before its four bytes are written over. The result is
  // R, G, B, A in memory whatever the machine's byte order.
  for (int y = 0; y < rgba.rows; ++y) {
    auto *row = reinterpret_cast<uint32_t *>(rgba.ptr(y));
    unsigned char *out = rgba.ptr(y);
    for (int x = 0; x < rgba.cols; ++x) {
      const uint32_t value = row[x];
      out[4 * x] = static_cast<unsigned char>(TIFFGetR(value));
      out[4 * x + 1] = static_cast<unsigned char>(TIFFGetG(value));
      out[4 * x + 2] = static_cast<unsigned char>(TIFFGetB(value));
      out[4 * x + 3] = static_cast<unsigned char>(TIFFGetA(value));
    }
  }
  return rgba;
}

namespace {

// The page's directory of a TIFF opened from content, through libtiff.
struct TiffPage {
  // The order of the members matters: the handle keeps pointers to messages and file, so both must
  // be made before it and destroyed after it. For the same reason an object must stay at one
  // address while tiff is open.
  TiffMessages messages;
  MemoryFile file;
  TiffPtr tiff;
  TiffPage(const Bytes &content, const PageFacts &facts)
      : file{const_cast<Bytes *>(&content)}, tiff(open_memory(file, "rm", messages)) {
    // A directory that cannot be reached closes the handle, so users need to test only tiff.
    if (tiff && !TIFFSetDirectory(tiff.get(), static_cast<tdir_t>(facts.directory)))
      tiff.reset();
  }
};

// CMYK inks of 16 bits as 8-bit RGB, as libtiff's RGBA interface makes
// 8-bit ones.
cv::Mat rgb_of_deep_cmyk(const cv::Mat &cmyk) {
  // The result is in OpenCV's order: the channel made from the first ink, red, goes to index 2.
  cv::Mat bgr(cmyk.size(), CV_8UC3);
  for (int y = 0; y < cmyk.rows; ++y) {
    const uint16_t *inks = cmyk.ptr<uint16_t>(y);
    uchar *out = bgr.ptr<uchar>(y);
    for (int x = 0; x < cmyk.cols; ++x, inks += 4, out += 3) {
      // The high byte of each 16-bit ink is used. Inks of 0x8000 for one colour and 0x4000 for
      // black become 128 and 64, so k is 191 and the channel is 191 * 127 / 255 = 95.
      const int k = 255 - (inks[3] >> 8);
      for (int c = 0; c < 3; ++c)
        out[2 - c] = static_cast<uchar>(k * (255 - (inks[c] >> 8)) / 255);
    }
  }
  return bgr;
}

} // namespace

// Tries the samples as stored first, which keeps 16-bit pages at 16 bits, and falls back on
// libtiff's RGBA rendering at 8 bits. Nothing here requires tiles; strips are read too. Colour
// comes out as BGR or BGRA, and the orientation is left to the caller.
cv::Mat read_tiled_tiff(const Bytes &content, int directory) {
  TiffMessages messages;
  MemoryFile file{const_cast<Bytes *>(&content)};
  const TiffPtr tiff = open_memory(file, "rm", messages);
  if (!tiff || !TIFFSetDirectory(tiff.get(), static_cast<tdir_t>(directory)))
    return {};
  uint16_t photometric = 0;
  TIFFGetField(tiff.get(), TIFFTAG_PHOTOMETRIC, &photometric);
  cv::Mat samples;
  if (photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_RGB)
    samples = read_tiff_samples(tiff.get());
  // An empty matrix also reports one channel, so each test below asks for emptiness first.
  const int channels = samples.channels();
  cv::Mat page;
  if (!samples.empty() && photometric == PHOTOMETRIC_MINISBLACK && channels == 1)
    return samples;
  if (!samples.empty() && photometric == PHOTOMETRIC_RGB && (channels == 3 || channels == 4)) {
    cv::cvtColor(samples, page, channels == 3 ? cv::COLOR_RGB2BGR : cv::COLOR_RGBA2BGRA);
    return page;
  }
  // Every other layout through libtiff's RGBA interface.
  uint16_t extra = 0, *kinds = nullptr, spp = 1;
  TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_SAMPLESPERPIXEL, &spp);
  TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_EXTRASAMPLES, &extra, &kinds);
  const cv::Mat rgba = read_tiff_rgba(tiff.get());
  if (rgba.empty())
    return {};
  // For one gray sample the three colours of the rendering are equal, so the first channel is the
  // whole page. A white-is-zero page has already been turned round by libtiff, so 0 is black in
  // both cases.
  const bool gray =
      (photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE) && spp == 1;
  // For the rest, the fourth channel is kept only when the file declares extra samples; otherwise
  // the rendering's alpha is merely opaque filler.
  if (gray)
    cv::extractChannel(rgba, page, 0);
  else
    cv::cvtColor(rgba, page, extra > 0 ? cv::COLOR_RGBA2BGRA : cv::COLOR_RGBA2BGR);
  return page;
}

// Gives a copy of the file whose first directory, the one current after opening, says top left.
// The pixels are not touched: libtiff writes the directory anew, which may make the copy longer.
// Empty when any step fails.
Bytes with_orientation_1(const Bytes &content) {
  Bytes copy = content;
  MemoryFile file{&copy};
  TiffMessages messages;
  TiffPtr tiff = open_memory(file, "r+", messages);
  if (!tiff ||
      !TIFFSetField(tiff.get(), TIFFTAG_ORIENTATION, static_cast<uint16_t>(ORIENTATION_TOPLEFT)) ||
      !TIFFRewriteDirectory(tiff.get()))
    return {};
  // The handle writes into copy through file, and closing it may still write, so it must be closed
  // before copy is returned.
  tiff.reset();
  return copy;
}

namespace {

// The page of samples as libtiff read them, upright.
PixPtr page_of_samples(const cv::Mat &samples, const PageFacts &facts) {
  // Brings samples into the order pix_from_mat is given elsewhere, BGR or BGRA, and turns the
  // result last.
  cv::Mat shown;
  if (samples.empty())
    return nullptr;
  // Deep CMYK has its own conversion and must be caught before the channel count is looked at, or
  // its four inks would pass for RGBA. CMYK at 8 bits and pages of two samples give null.
  if (facts.cmyk && samples.depth() == CV_16U)
    shown = rgb_of_deep_cmyk(samples);
  else if (facts.cmyk || samples.channels() == 2)
    return nullptr;
  else if (samples.channels() == 1)
    shown = samples;
  else
    cv::cvtColor(samples, shown, samples.channels() == 3 ? cv::COLOR_RGB2BGR : cv::COLOR_RGBA2BGRA);
  const PixPtr pix = pix_from_mat(shown);
  return pix ? upright(pix.get(), facts.orientation) : nullptr;
}

} // namespace

// The matrix holds its own pixels once read, so the page made from it does not depend on the
// handle, which closes on return.
PixPtr decode_tiff_samples(const Bytes &content, const PageFacts &facts) {
  const TiffPage page(content, facts);
  if (!page.tiff)
    return nullptr;
  return page_of_samples(read_tiff_samples(page.tiff.get()), facts);
}

namespace {

// The samples of an RGB or RGBA TIFF in separate planes, in strips,
// interleaved in the file's order: the strips of every plane decoded side by
// side, each band through a handle of its own, each sample put in its place.
// Empty when libtiff reports any error.
cv::Mat read_planes_side_by_side(const Bytes &content, const PageFacts &facts, TIFF *tiff) {
  // The given handle is used just to read and check the layout; the decoding is done by
  // decode_strips_side_by_side on handles it opens itself.
  uint16_t bits = 0, samples = 0, planar = 0, format = SAMPLEFORMAT_UINT;
  uint32_t width = 0, height = 0, rows_per_strip = 0;
  TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLEFORMAT, &format);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &rows_per_strip);
  if (!TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width) ||
      !TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height) || width == 0 || height == 0 ||
      int64_t{width} * height > kMaxPixels || (bits != 8 && bits != 16) ||
      (samples != 3 && samples != 4) || planar != PLANARCONFIG_SEPARATE ||
      format != SAMPLEFORMAT_UINT || TIFFIsTiled(tiff))
    return {};
  // A RowsPerStrip beyond the height, as an absent tag reads, becomes one strip of the whole
  // height, which is also how libtiff measures its strip size below.
  rows_per_strip = std::min(std::max<uint32_t>(rows_per_strip, 1), height);
  const size_t sample_bytes = bits / 8;
  const size_t row_bytes = size_t{width} * sample_bytes;
  const uint32_t per_plane = (height + rows_per_strip - 1) / rows_per_strip;
  // The strip size and count must be what the decoder works out: strips numbered plane after
  // plane. Three planes 100 rows high with 32 rows a strip must make 12 strips.
  if (static_cast<uint64_t>(TIFFStripSize(tiff)) != row_bytes * rows_per_strip ||
      TIFFNumberOfStrips(tiff) != per_plane * samples)
    return {};
  // Allocated in full before the threads start. Each strip covers its own rows of its own plane,
  // so no two bands write the same bytes and put needs no lock.
  cv::Mat stored(static_cast<int>(height), static_cast<int>(width),
                 CV_MAKETYPE(bits == 8 ? CV_8U : CV_16U, samples));
  const size_t pixel = stored.elemSize();
  const auto put = [&](const unsigned char *in_strip, uint32_t plane, uint32_t first,
                       uint32_t rows) {
    for (uint32_t y = 0; y < rows; ++y) {
      // The plane gives the offset inside the pixel. In 16-bit RGB a pixel takes 6 bytes and plane
      // 1 starts at byte 2, so its sample for x = 10 goes to byte 62 of the row.
      unsigned char *out = stored.ptr(static_cast<int>(first + y)) + plane * sample_bytes;
      const unsigned char *in = in_strip + size_t{y} * row_bytes;
      for (uint32_t x = 0; x < width; ++x)
        std::memcpy(out + x * pixel, in + x * sample_bytes, sample_bytes);
    }
  };
  if (!decode_strips_side_by_side(content, facts.directory, samples, height, rows_per_strip,
                                  row_bytes, put))
    return {};
  return stored;
}

} // namespace

// Decided from the facts alone, without opening the file, so a caller can ask before choosing a
// way to decode.
bool planar_colour_tiff(const PageFacts &facts) {
  return facts.format == PageFormat::Tiff && facts.size_known && facts.planar && !facts.tiled &&
         facts.photometric == PHOTOMETRIC_RGB && (facts.samples == 3 || facts.samples == 4) &&
         (facts.bits_per_sample == 8 || facts.bits_per_sample == 16) && !facts.signed_samples;
}

bool decode_planar_tiff_once(const Bytes &content, const PageFacts &facts, cv::Mat &gray,
                             PixPtr &page, DeepPage &deep) {
  // One decoding of the samples feeds three results: the gray, the page, and the deep samples
  // where they are kept. The photometric kind and the strips are checked again on the directory
  // itself.
  if (!planar_colour_tiff(facts))
    return false;
  const TiffPage file(content, facts);
  if (!file.tiff)
    return false;
  TIFF *tiff = file.tiff.get();
  uint16_t photometric = 0, extra_count = 0, *extra = nullptr;
  TIFFGetFieldDefaulted(tiff, TIFFTAG_EXTRASAMPLES, &extra_count, &extra);
  if (!TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric) || photometric != PHOTOMETRIC_RGB ||
      TIFFIsTiled(tiff))
    return false;
  // A plane at a time, as before, where libtiff fails on a strip.
  cv::Mat samples = read_planes_side_by_side(content, facts, tiff);
  if (samples.empty())
    samples = read_tiff_samples(tiff);
  if (samples.empty() || (samples.channels() != 3 && samples.channels() != 4))
    return false;
  const bool one_alpha = extra_count == 1 && extra;
  // libtiff's RGBA interface multiplies in only an alpha said not to be
  // associated with the colours.
  cv::Mat measured =
      opencv_gray_of_tiff_samples(samples, one_alpha && extra[0] == EXTRASAMPLE_UNASSALPHA);
  const PixPtr stored = pix_from_samples(samples);
  PixPtr shown = stored ? upright(stored.get(), facts.orientation) : nullptr;
  // Both results exist before any argument is written, so a return of false leaves gray, page and
  // deep as they were.
  if (measured.empty() || !shown)
    return false;
  // Kept deep as read_deep_tiff keeps them.
  const bool kept = samples.depth() == CV_16U && ((samples.channels() == 3 && extra_count == 0) ||
                                                  (samples.channels() == 4 && one_alpha));
  // Pages of 8 bits, or with four samples but no single declared extra one, leave deep untouched,
  // and the answer is still true.
  if (kept) {
    deep.samples = upright(samples, facts.orientation);
    deep.cmyk = false;
    deep.alpha_kind = one_alpha ? extra[0] : 0;
  }
  // Turned by the same orientation as the page and the deep samples, so that a position means the
  // same place in all three.
  gray = upright(measured, facts.orientation);
  page = std::move(shown);
  return true;
}

// Writes the file's own entries over the map of a page already decoded. It does nothing without a
// map, for a map of full 16-bit values or above 8 bits, and it leaves the map as it is when the
// file cannot be read.
void take_narrow_colour_map(const Bytes &content, const PageFacts &facts, PIX *page) {
  PIXCMAP *colours = page ? pixGetColormap(page) : nullptr;
  if (!colours || !facts.palette || !facts.narrow_colour_map || facts.bits_per_sample > 8)
    return;
  const TiffPage file(content, facts);
  uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
  if (!file.tiff || !TIFFGetField(file.tiff.get(), TIFFTAG_COLORMAP, &red, &green, &blue))
    return;
  // Leptonica's map holds an entry for each index the depth can hold.
  const int entries = std::min(pixcmapGetCount(colours), 1 << facts.bits_per_sample);
  // describe_tiff sets narrow_colour_map only when the entries are below 256, so they fit as they
  // are: 200 goes in as 200, where its high byte would have given 0.
  for (int i = 0; i < entries; ++i)
    pixcmapResetColor(colours, i, red[i], green[i], blue[i]);
}

// The pix owns its pixels, so it stays valid after the handle closes here.
PixPtr read_tiff_packed(const Bytes &content, const PageFacts &facts) {
  const TiffPage page(content, facts);
  return page.tiff ? read_tiff_packed(page.tiff.get()) : nullptr;
}

// Checks go from cheap to costly: the tags, then the size against the page already shown, then the
// layout, and the samples are read last.
DeepPage read_deep_tiff(const Bytes &content, const PageFacts &facts, const cv::Size &shown) {
  TiffMessages messages;
  MemoryFile file{const_cast<Bytes *>(&content)};
  const TiffPtr tiff = open_memory(file, "rm", messages);
  if (!tiff || !TIFFSetDirectory(tiff.get(), static_cast<tdir_t>(facts.directory)))
    return {};
  uint16_t bits = 0, samples = 0, photometric = 0, format = 0, inks = 0;
  uint16_t extra_count = 0, *extra = nullptr;
  uint32_t width = 0, height = 0;
  TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_SAMPLEFORMAT, &format);
  // An absent InkSet reads as CMYK, so separated pages without the tag are taken too.
  TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_INKSET, &inks);
  TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_EXTRASAMPLES, &extra_count, &extra);
  if (!TIFFGetField(tiff.get(), TIFFTAG_PHOTOMETRIC, &photometric) ||
      !TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &width) ||
      !TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &height) || format != SAMPLEFORMAT_UINT ||
      width == 0 || height == 0 || int64_t{width} * height > kMaxPixels)
    return {};
  // Nothing is allocated for a page the other reader did not find.
  const cv::Size stored_size(static_cast<int>(width), static_cast<int>(height));
  // Both ways round are accepted, because the shown page may have been turned a quarter: 3000 by
  // 2000 stored matches 2000 by 3000 shown.
  if (stored_size != shown && stored_size != cv::Size(shown.height, shown.width))
    return {};
  DeepPage page;
  int type = -1;
  const bool one_alpha = extra_count == 1 && extra;
  // Each accepted layout names the exact matrix type expected from read_tiff_samples. Four RGB
  // samples need one declared extra sample, and CMYK needs none, so a CMYK page gets no alpha_kind
  // below.
  if (photometric == PHOTOMETRIC_RGB && bits == 16 && samples == 3 && extra_count == 0) {
    type = CV_16UC3;
  } else if (photometric == PHOTOMETRIC_RGB && bits == 16 && samples == 4 && one_alpha) {
    type = CV_16UC4;
  } else if (photometric == PHOTOMETRIC_MINISBLACK && (bits == 8 || bits == 16) && samples == 2 &&
             one_alpha) {
    type = bits == 8 ? CV_8UC2 : CV_16UC2;
  } else if (photometric == PHOTOMETRIC_SEPARATED && inks == INKSET_CMYK && bits == 8 &&
             samples == 4 && extra_count == 0) {
    type = CV_8UC4;
    page.cmyk = true;
  }
  if (type < 0)
    return {};
  if (one_alpha)
    page.alpha_kind = extra[0];
  const cv::Mat stored = read_tiff_samples(tiff.get());
  // This catches a failed read as well: an empty matrix has the type of one 8-bit channel, which
  // is none of those accepted above.
  if (stored.type() != type)
    return {};
  // The samples stay in the file's order, RGB rather than OpenCV's BGR; only their position
  // changes.
  page.samples = upright(stored, facts.orientation);
  return page;
}
