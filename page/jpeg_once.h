#pragma once

// A colour JPEG decoded once for both readers of the page.

#include "page/facts.h"
#include "page/pix.h"

#include <opencv2/core.hpp>

#include <string>

// Whether decode_jpeg_once takes pages of these facts: 8-bit, three samples.
bool jpeg_decoded_once(const PageFacts &facts);

// The page's luminance, as OpenCV's gray reader gives it, into gray, and the
// page in colour, as Leptonica's reader gives it (its pixels, resolution and
// comment), into page; both upright as the facts' orientation says. False,
// with both left empty, for a file that is not YCbCr or on which libjpeg
// fails or warns: the readers decode it apart, as they would anyway.
bool decode_jpeg_once(const Bytes &content, const PageFacts &facts, cv::Mat &gray, PixPtr &page);

// A colour JPEG decoded once whose colour is not yet made: the page's image
// holding its YCbCr samples, three bytes a pixel, in the last three quarters
// of its pixels' memory, so that the page and its gray are not held whole
// together.
struct DecodedColour {
  PixPtr page;
  int orientation = 1;
  int density_unit = 0, x_density = 0, y_density = 0;
  std::string comment;
  bool empty() const { return !page; }
};

// The page in colour alone, as decode_jpeg_once gives it; null where that
// declines the file.
PixPtr decode_jpeg_colour(const Bytes &content, const PageFacts &facts);

// decode_jpeg_once with the colour left in colour.
bool decode_jpeg_once(const Bytes &content, const PageFacts &facts, cv::Mat &gray,
                      DecodedColour &colour);

// The page in colour that decode_jpeg_once gives, made of colour in place;
// colour is left empty.
PixPtr colour_page(DecodedColour &colour);
