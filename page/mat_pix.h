#pragma once

// The one place where pages pass between OpenCV and Leptonica.

#include "page/pix.h"

#include <opencv2/core.hpp>

// A Leptonica image of an OpenCV one (gray, BGR or BGRA; 8 or 16 bits, or
// floating point from 0 to 1): 16-bit and floating-point gray become 16-bit
// gray, 16-bit colour becomes 8-bit. Null for any other kind.
PixPtr pix_from_mat(const cv::Mat &image);

// A Leptonica image of RGB or RGBA samples in that order (8 or 16 bits), as
// pix_from_mat makes it of the same colours in OpenCV's order: 16 bits taken
// to 8 alike. Made a band of rows at a time, with no copy of the whole. Null
// for any other kind.
PixPtr pix_from_samples(const cv::Mat &samples);

// The page as 8-bit gray, for the estimation.
cv::Mat gray_from_pix(PIX *pix);
