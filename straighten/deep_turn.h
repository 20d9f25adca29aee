#pragma once

#include "page/deep_page.h"
#include "straighten/imaging.h"

#include <opencv2/core.hpp>

// Turned by the affine matrix onto its canvas, as far as the rectangle cut
// from it, sampled as the other pages are, the uncovered corners in fill
// (white is no ink for CMYK).
DeepPage turn_deep_page(const DeepPage &page, const cv::Mat &matrix, const cv::Rect &cut,
                        const Colour &fill);
// The rectangle, parts outside the page white (and opaque).
DeepPage cut_deep_page(const DeepPage &page, const cv::Rect &rectangle);
