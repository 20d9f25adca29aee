#pragma once

// Pages of sample layouts that Leptonica's images cannot hold but TIFF (and
// for 16-bit colour, PNG) can: held as OpenCV images with the samples in the
// file's order, turned, cut and written here.

#include "page/facts.h"

#include <opencv2/core.hpp>

// The layouts kept: 16-bit RGB (CV_16UC3) and RGBA (CV_16UC4), gray with
// alpha (CV_8UC2, CV_16UC2) and 8-bit CMYK (CV_8UC4, cmyk set).
struct DeepPage {
  cv::Mat samples;
  bool cmyk = false;
  uint16_t alpha_kind = 0; // a TIFF's ExtraSamples value for the alpha

  bool empty() const { return samples.empty(); }
  // Bits per pixel: 48 for 16-bit RGB, 64 for 16-bit RGBA, ...
  int bits() const { return static_cast<int>(samples.elemSize() * 8); }
  // The colour space its samples are in, as an ICC profile names it.
  const char *colour_space() const;
};
