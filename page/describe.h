#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// What a page file says about how it is to be shown, beyond its pixels.

using Bytes = std::vector<unsigned char>;

// The EXIF Orientation of a JPEG file in memory, 1 to 8; 1 (as stored) when
// the file has none or an invalid one.
int exif_orientation(const unsigned char *data, size_t size);

// The orientation a JPEG (EXIF) or TIFF (its tag) file says it is to be shown
// in, 1 to 8; 1 for any other file.
int file_orientation(const Bytes &content);

// Whether a TIFF file's first page is stored in tiles.
bool tiled_tiff(const Bytes &content);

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

// The resolution a TIFF, PNG, JPEG (JFIF) or BMP file states, for its pixels
// as stored; nothing for other files, whose resolution is not read here.
std::optional<Resolution> file_resolution(const Bytes &content);
Resolution from_dpi(int x, int y);
// Across and down exchanged, as a quarter turn does.
Resolution swapped(const Resolution &resolution);

// The ICC profile a JPEG (APP2), TIFF (tag 34675) or PNG (iCCP) file holds;
// empty when there is none or it cannot be read whole.
std::string icc_profile(const Bytes &content);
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
  int pages = 1;
  bool tiled = false;
  int orientation = 1; // 1 to 8, as EXIF and TIFF number them
  // As stored; nothing when the format's resolution is not read here.
  std::optional<Resolution> resolution;
  std::string profile; // ICC; empty when there is none or it was dropped
  bool profile_dropped = false;
};

PageFacts describe(const Bytes &content);
