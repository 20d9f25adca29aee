#pragma once

// PNG files written by libpng.

#include "page/facts.h"

#include <opencv2/core.hpp>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

// An image as a PNG file holds it.
struct PngImage {
  uint32_t width = 0, height = 0;
  int bit_depth = 8;
  int colour_type = 0; // PNG_COLOR_TYPE_*
  Bytes palette;       // red, green, blue of each colour
  Bytes palette_alpha; // of each colour, when some colour is not opaque
  std::string comment; // a text chunk, when not empty
  // Fills samples with row y as PNG orders it, 16-bit samples big-endian;
  // false when the row could not be had, which ends the file unwritten.
  // Called between libpng's calls: it must not throw.
  std::function<bool(uint32_t y, unsigned char *samples)> row;
  size_t row_bytes = 0; // what row may write
};

// The file stating resolution in pixels per metre (none when unknown) and
// holding profile when not empty. A profile libpng finds not to fit the image
// is left out. False when libpng fails, with its reason.
bool write_png(const PngImage &image, const Resolution &resolution, const std::string &profile,
               Bytes &file, std::string &reason);
// The same file written to stream as it is encoded.
bool write_png(const PngImage &image, const Resolution &resolution, const std::string &profile,
               std::FILE *stream, std::string &reason);

// 16-bit RGB or RGBA samples, in that order, as write_png writes them.
bool encode_deep_png(const cv::Mat &samples, const Resolution &resolution,
                     const std::string &profile, Bytes &file, std::string &reason);
