#pragma once

// JPEG files written by libjpeg.

#include "page/facts.h"

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

// 8-bit gray (1 component) or RGB (3) rows, or rows of Leptonica's 32-bit
// words (4), which libjpeg takes as they lie in memory.
struct JpegImage {
  uint32_t width = 0, height = 0;
  int components = 1;
  std::string comment; // a COM segment, when not empty
  // Fills samples with row y; false when the row could not be had, which
  // ends the file unwritten. Called between libjpeg's calls: it must not
  // throw.
  std::function<bool(uint32_t y, unsigned char *samples)> row;
};

// Baseline, 4:2:0 for colour, at quality (1 to 100), the JFIF header stating
// resolution and the profile (when not empty) in APP2 segments. False when
// libjpeg fails, with its reason.
bool write_jpeg(const JpegImage &image, int quality, const Resolution &resolution,
                const std::string &profile, Bytes &file, std::string &reason);
// The same file written to stream as it is encoded.
bool write_jpeg(const JpegImage &image, int quality, const Resolution &resolution,
                const std::string &profile, std::FILE *stream, std::string &reason);
