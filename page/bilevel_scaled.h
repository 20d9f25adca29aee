#pragma once

#include "page/pix.h"

#include <opencv2/core.hpp>

// The 8-bit gray of a bilevel page (1 bit, no palette; ink black, paper
// white) at size, exactly as cv::resize with INTER_LINEAR makes it of the
// page's full gray (gray_from_pix), but made from the bits: the full gray is
// never held.
cv::Mat scaled_gray_of_bits(PIX *pix, cv::Size size);
