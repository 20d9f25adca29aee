/*
 * Fills PageFacts from the tags of a TIFF without decoding pixels. describe_tiff opens the bytes
 * in memory, lets find_page choose the directory, and reads that directory's tags one after
 * another. The walk in find_page leaves the handle on the last directory it reached, so the chosen
 * one must be made current before its tags are read. A failed open is the one case that gives
 * false; a tag that is missing later leaves its fact at the default or unset.
 */
#include "page/tiff_describe.h"

#include "page/tiff_memory.h"
#include "page/tiff_pixels.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>

namespace {

// No tag of a page comes near this; a directory claiming more is broken.
constexpr int64_t kLargestTiffAllocation = int64_t{64} << 20;

// The simplest fraction that libtiff's float stands for: its continued
// fraction's first convergent that gives the same float back (200 -> 200/1,
// 299.5 -> 599/2, 1200/7 stays 1200/7).
void fraction_of(float value, uint32_t &num, uint32_t &den) {
  num = 0;
  den = 1;
  // The negated comparison also turns away NaN. The 0/1 left behind has a zero numerator, which
  // resolution_of takes as no resolution.
  if (!(value > 0) || !std::isfinite(value) || value >= static_cast<float>(UINT32_MAX))
    return;
  double rest = value;
  // p1/q1 is the current convergent and p0/q0 the one before. For 299.5 the first is 299/1; the
  // rest 0.5 inverts to 2, and 2 * 299 + 1 over 2 * 1 + 0 gives 599/2, which matches.
  uint64_t p0 = 1, q0 = 0, p1 = static_cast<uint64_t>(rest), q1 = 1;
  for (int step = 0; step < 64; ++step) {
    // Compared as floats: in double the rounding error of value would count as a difference and
    // drive the fraction on to needlessly large terms.
    if (static_cast<float>(static_cast<double>(p1) / static_cast<double>(q1)) == value)
      break;
    const double part = rest - std::floor(rest);
    if (part <= 0)
      break;
    rest = 1 / part;
    const uint64_t whole = static_cast<uint64_t>(rest);
    const uint64_t p2 = whole * p1 + p0, q2 = whole * q1 + q0;
    // The last convergent that fits 32 bits is kept, though it may not give the same float back.
    if (p2 > UINT32_MAX || q2 > UINT32_MAX)
      break;
    p0 = p1;
    q0 = q1;
    p1 = p2;
    q1 = q2;
  }
  // A value such as 1e-12 ends here: its first convergent is 0/1 and the next denominator is too
  // large.
  if (p1 == 0)
    return;
  num = static_cast<uint32_t>(p1);
  den = static_cast<uint32_t>(q1);
}

// The page is the first directory that is no reduced copy of another (a
// scanner's or a camera's thumbnail); the pages counted are those too.
void find_page(TIFF *t, PageFacts &facts, int &pages) {
  int page = -1;
  pages = 0;
  for (int directory = 0;; ++directory) {
    uint32_t kind = 0;
    // An absent tag reads as 0, so a plain directory counts as a page.
    TIFFGetFieldDefaulted(t, TIFFTAG_SUBFILETYPE, &kind);
    if (!(kind & FILETYPE_REDUCEDIMAGE)) {
      ++pages;
      if (page < 0)
        page = directory;
    }
    // The bound ends the walk after 4097 directories, however long the chain is.
    if (directory >= 4096 || !TIFFReadDirectory(t))
      break;
  }
  // When each directory is a reduced copy, the first one serves as the page; pages is then 0, and
  // describe_tiff raises it to 1.
  facts.directory = page < 0 ? 0 : page;
}

Resolution resolution_of(TIFF *t) {
  Resolution resolution;
  float x = 0, y = 0;
  uint16_t unit = RESUNIT_INCH;
  TIFFGetFieldDefaulted(t, TIFFTAG_RESOLUTIONUNIT, &unit);
  if (TIFFGetField(t, TIFFTAG_XRESOLUTION, &x)) {
    // One flag stands for both: a missing YResolution reads as 0.
    if (!TIFFGetField(t, TIFFTAG_YRESOLUTION, &y) || !(y > 0))
      y = x;
    fraction_of(x, resolution.x_num, resolution.x_den);
    fraction_of(y, resolution.y_num, resolution.y_den);
    // The unit is set only when both fractions are usable, so one bad axis leaves the default unit
    // for both.
    if (resolution.x_num && resolution.y_num)
      resolution.unit = unit == RESUNIT_INCH         ? Resolution::Unit::Inch
                        : unit == RESUNIT_CENTIMETER ? Resolution::Unit::Centimetre
                                                     : Resolution::Unit::None;
  }
  return resolution;
}

} // namespace

bool describe_tiff(const Bytes &content, PageFacts &facts) {
  TiffMessages messages;
  MemoryFile file{const_cast<Bytes *>(&content)};
  const TiffPtr tiff = open_memory(file, "rm", messages, kLargestTiffAllocation);
  if (!tiff)
    return false;
  TIFF *t = tiff.get();
  facts.format = PageFormat::Tiff;
  int pages = 0;
  find_page(t, facts, pages);
  // The bytes did open as a TIFF, so the answer stays true, with the format and directory set but
  // no size.
  if (!TIFFSetDirectory(t, static_cast<tdir_t>(facts.directory)))
    return true;
  uint32_t width = 0, height = 0;
  uint16_t bits = 1, samples = 1, photometric = 0;
  if (TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &width) &&
      TIFFGetField(t, TIFFTAG_IMAGELENGTH, &height) && width > 0 && height > 0) {
    facts.size_known = true;
    facts.width = width;
    facts.height = height;
  }
  TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &samples);
  facts.bits_per_sample = bits;
  facts.samples = samples;
  TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric);
  facts.palette = photometric == PHOTOMETRIC_PALETTE;
  facts.cmyk = photometric == PHOTOMETRIC_SEPARATED && samples == 4;
  // Asked again because 0 is a real photometric value (white is zero): the fact is set only when
  // the tag is present.
  if (TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric))
    facts.photometric = photometric;
  uint16_t *reds = nullptr, *greens = nullptr, *blues = nullptr;
  if (facts.palette && bits <= 16 && TIFFGetField(t, TIFFTAG_COLORMAP, &reds, &greens, &blues)) {
    facts.narrow_colour_map = true;
    // A single entry of 256 or more shows a map of full 16-bit values. For 4 bits the 16 entries
    // of each colour are looked at.
    for (uint32_t i = 0; i < (uint32_t{1} << bits); ++i)
      if (reds[i] >= 256 || greens[i] >= 256 || blues[i] >= 256)
        facts.narrow_colour_map = false;
  }
  uint16_t extra = 0;
  uint16_t *extra_kinds = nullptr;
  if (TIFFGetField(t, TIFFTAG_EXTRASAMPLES, &extra, &extra_kinds) && extra > 0 && extra_kinds)
    facts.alpha_kind = extra_kinds[0];
  uint16_t compression = COMPRESSION_NONE;
  TIFFGetFieldDefaulted(t, TIFFTAG_COMPRESSION, &compression);
  facts.compression = compression;
  facts.tiled = TIFFIsTiled(t) != 0;
  uint32_t rows_per_strip = 0;
  // An absent RowsPerStrip reads as the largest 32-bit value, which the clamp turns into the
  // height: a single strip.
  if (!facts.tiled && facts.size_known &&
      TIFFGetFieldDefaulted(t, TIFFTAG_ROWSPERSTRIP, &rows_per_strip))
    facts.rows_per_strip = std::clamp<int64_t>(rows_per_strip, 1, height);
  uint32_t tile_width = 0, tile_height = 0;
  if (facts.tiled && facts.size_known &&
      (!TIFFGetField(t, TIFFTAG_TILEWIDTH, &tile_width) ||
       !TIFFGetField(t, TIFFTAG_TILELENGTH, &tile_height) ||
       !plausible_tile(tile_width, tile_height, width, height)))
    facts.implausible_tiles = true;
  uint16_t sample_format = SAMPLEFORMAT_UINT, planar = PLANARCONFIG_CONTIG;
  TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLEFORMAT, &sample_format);
  TIFFGetFieldDefaulted(t, TIFFTAG_PLANARCONFIG, &planar);
  facts.signed_samples = sample_format == SAMPLEFORMAT_INT;
  facts.planar = planar == PLANARCONFIG_SEPARATE && samples > 1;
  uint16_t orientation = ORIENTATION_TOPLEFT;
  if (TIFFGetField(t, TIFFTAG_ORIENTATION, &orientation) && orientation >= 1 && orientation <= 8)
    facts.orientation = orientation;

  facts.resolution = resolution_of(t);

  uint32_t profile_size = 0;
  void *profile = nullptr;
  if (TIFFGetField(t, TIFFTAG_ICCPROFILE, &profile_size, &profile))
    take_profile(facts, profile, profile_size);
  facts.pages = std::max(pages, 1);
  return true;
}
