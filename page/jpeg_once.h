#pragma once

// A colour JPEG decoded once for both readers of the page.

#include "page/facts.h"
#include "page/pix.h"

#include <opencv2/core.hpp>

// Whether decode_jpeg_once takes pages of these facts: 8-bit, three samples.
bool jpeg_decoded_once(const PageFacts &facts);

// The page's luminance, as OpenCV's gray reader gives it, into gray, and the
// page in colour, as Leptonica's reader gives it (its pixels, resolution and
// comment), into page; both upright as the facts' orientation says. False,
// with both left empty, for a file that is not YCbCr or on which libjpeg
// fails or warns: the readers decode it apart, as they would anyway.
bool decode_jpeg_once(const Bytes &content, const PageFacts &facts, cv::Mat &gray, PixPtr &page);
