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
// and RGBA, 8-bit palette and 16-bit gray TIFF in strips (libtiff's RGBA
// interface, then OpenCV's weights); BMP of the layouts OpenCV reads
// (OpenCV's weights on the page's colours or colour map).
bool gray_made_like_opencv(const PageFacts &facts);

// That gray of page, upright as page is. Empty when the page is not of a
// layout the facts promise (then OpenCV decodes the gray itself).
cv::Mat opencv_gray_of(PIX *page, const PageFacts &facts);
