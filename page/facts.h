#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// What a page file says of itself: its size, its samples, how it is to be
// shown.

using Bytes = std::vector<unsigned char>;

// A resolution exactly as a file states it: x_num / x_den pixels per unit
// across, y_num / y_den down. No unit: the page claims no resolution.
struct Resolution {
  enum class Unit { None, Inch, Centimetre, Metre };
  Unit unit = Unit::None;
  uint32_t x_num = 0, x_den = 1, y_num = 0, y_den = 1;

  bool known() const { return unit != Unit::None; }
  double x_per_inch() const;
  double y_per_inch() const;
};

Resolution from_dpi(int x, int y);
// Across and down exchanged, as a quarter turn does.
Resolution swapped(const Resolution &resolution);

// The colour space a profile describes ("GRAY", "RGB ", "CMYK", ...).
std::string icc_colour_space(const std::string &profile);

// The most pixels a page may have: as many as OpenCV's image reader accepts
// by default.
constexpr int64_t kMaxPixels = int64_t{1} << 30;

// A colour profile larger than this is dropped, with a warning, rather than
// carried into the output.
constexpr size_t kMaxProfileBytes = size_t{4} << 20;

enum class PageFormat { Unknown, Tiff, Png, Jpeg, Bmp, Other };

// What a page file says of itself, read from its headers without decoding its
// pixels.
struct PageFacts {
  PageFormat format = PageFormat::Unknown;
  bool size_known = false;
  int64_t width = 0, height = 0; // as stored, before the orientation
  int bits_per_sample = 0, samples = 0;
  bool palette = false;      // samples are indices into a colour table
  bool transparency = false; // a PNG with a tRNS chunk
  int pages = 1;
  bool tiled = false;
  int64_t rows_per_strip = 0;     // a TIFF's rows in each strip, at most its height; 0 when tiled
  bool signed_samples = false;    // a TIFF of signed integers
  bool planar = false;            // a TIFF whose samples lie in separate planes
  bool cmyk = false;              // a TIFF of CMYK inks
  int photometric = -1;           // a TIFF's colour space, as its tag numbers it
  int compression = 0;            // a TIFF's coding, as its tag numbers it
  int alpha_kind = 0;             // a TIFF's ExtraSamples value for its first extra sample
  bool narrow_colour_map = false; // a TIFF's colour map of values below 256, not 65536
  int32_t png_gamma = 0;          // a PNG's stated gamma, 100000 times; 0 when it states none
  bool implausible_tiles = false; // a TIFF's tiles larger than any page they could be of
  bool broken = false;            // a PNG whose chunks before its pixels cannot be read
  bool broken_after = false;      // a PNG whose chunks after its pixels cannot be read
  bool text_flood = false;        // a PNG whose text would inflate to more than its pixels
  bool text_beyond_cache = false; // a PNG of more text chunks than the readers keep quietly
  int directory = 0;              // the TIFF directory of the page: the first that is no thumbnail
  int bmp_header = 0;             // a BMP's info header size: 12 for OS/2 1.x
  int bmp_bits = 0;               // a BMP's bits per pixel
  bool bmp_masks = false;         // a BMP whose colours are given by bit masks
  int pnm_maxval = 0;             // a PNM's largest sample value
  bool pam = false;               // a PNM of the P7 kind
  int gif_transparent = -1;       // a GIF's transparent palette index, which Leptonica ignores
  int orientation = 1;            // 1 to 8, as EXIF and TIFF number them
  // As stored (TIFF, PNG, JPEG, BMP); nothing for the other formats, whose
  // resolution Leptonica's reader gives.
  std::optional<Resolution> resolution;
  std::string profile; // ICC; empty when there is none or it was dropped
  bool profile_dropped = false;
};

// A file's colour profile into facts: dropped, and said so, when larger than
// kMaxProfileBytes.
void take_profile(PageFacts &facts, const void *data, size_t size);
