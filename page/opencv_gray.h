#pragma once

// The gray OpenCV's reader would make of a page, made instead from the page
// as decoded for the straightening, with the same arithmetic: the angles
// measured stay those of OpenCV's gray, and the file is decoded once.

#include "page/facts.h"
#include "page/pix.h"

#include <opencv2/core.hpp>

// Whether the gray of pages of these facts can be made so: 8-bit colour,
// gray-and-alpha and palette PNG, and 16-bit and 1- to 4-bit gray PNG
// (libpng's conversion, with or without a stated gamma); 8- and 16-bit RGB
// and RGBA, 8-bit palette and 16-bit gray TIFF in strips, bilevel, 2-,
// 4-bit gray and 1- to 8-bit palette TIFF in tiles (libtiff's RGBA
// interface, then OpenCV's weights); BMP of the layouts OpenCV reads
// (OpenCV's weights on the page's colours or colour map).
bool gray_made_like_opencv(const PageFacts &facts);

// The gray OpenCV makes of a TIFF's RGB or RGBA samples (8 or 16 bits, in the
// file's order, as stored) through libtiff's RGBA interface: 16 bits to 8 as
// (v + 128) / 257, an alpha said not to be associated multiplied in, then
// OpenCV's weights. Empty for another kind of samples.
cv::Mat opencv_gray_of_tiff_samples(const cv::Mat &samples, bool unassociated_alpha);

// The gray OpenCV makes of a 16-bit RGB or RGBA PNG's samples (in the file's
// order) through libpng, as it asks for it (png_set_rgb_to_gray(1, 0.299,
// 0.587), png_set_strip_16, the alpha dropped): weighed on the 16-bit
// samples, rounded, through libpng's 16-bit gamma tables when file_gamma
// (100000 times; 0: none) matters, then the high byte. significant_bits is
// the most of the sBIT chunk's colours, 0 without one. Empty for another
// kind of samples.
cv::Mat opencv_gray_of_deep_png(const cv::Mat &samples, int32_t file_gamma, int significant_bits);

// That gray of page, upright as page is. Empty when the page is not of a
// layout the facts promise (then OpenCV decodes the gray itself).
cv::Mat opencv_gray_of(PIX *page, const PageFacts &facts);
