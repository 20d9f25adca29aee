#pragma once

// The one place where pages pass between OpenCV and Leptonica.

#include "page/describe.h"
#include "page/pix.h"

#include <opencv2/core.hpp>

#include <string>
#include <vector>

// The page as a viewer shows it: stored with the given orientation (1 to 8,
// as EXIF and TIFF number them), turned and mirrored upright; both by the
// same table. A quarter turn swaps the pix's resolution across and down.
// Null when Leptonica fails.
PixPtr upright(PIX *pix, int orientation);
cv::Mat upright(const cv::Mat &stored, int orientation);

// The orientation of a page that shows upright once turned clockwise by
// quarter_turns (0 to 3) quarter turns.
int quarter_turns_orientation(int quarter_turns);

// The page in an image file's content, as its facts describe it: read by
// Leptonica, by libtiff for TIFFs in tiles, or by OpenCV where Leptonica
// cannot read the file's layout (floating-point TIFF, compressed or alpha
// BMP, 16-bit colour PNG) and converted; upright as its orientation says.
// Null when none reads it.
// decoded_gray, when given, is the page as the estimation decoded it (8-bit
// gray, upright); a page of just that layout is taken from it rather than
// decoded again.
PixPtr decode_page(const Bytes &content, const PageFacts &facts,
                   const cv::Mat *decoded_gray = nullptr);

// Which pixels a run decodes for a page, and from what: the one decision that
// the estimation, the straightening and the load beside the measuring follow.
enum class PixelPlan {
  // An 8-bit gray PNG without transparency or a one-channel JPEG: the
  // estimation's decoder gives exactly the pixels Leptonica's does, and the
  // straightening takes its page from the estimation's gray.
  PageFromGray,
  // Bilevel and 8-bit gray TIFFs in strips, on which the straightening's
  // reader gives exactly OpenCV's pixels, and the layouts OpenCV misreads
  // (PAM, PNM of another maxval, a thumbnail first directory, 16-bit CMYK):
  // decoded once, by the straightening's reader, and measured on that.
  GrayFromPage,
  // Any other: the gray by OpenCV, the page by its own reader, so that the
  // two may be decoded side by side.
  EachByItsReader,
};
PixelPlan pixel_plan(const PageFacts &facts);

// The page as the estimation takes it: 8-bit gray at full resolution,
// upright. Empty when no reader reads it. Where the plan decodes the page
// once (GrayFromPage), page, when given, receives what was decoded, upright,
// so that it need not be decoded again.
cv::Mat decode_gray(const Bytes &content, const PageFacts &facts, PixPtr *page = nullptr);

// A Leptonica image of an OpenCV one (gray, BGR or BGRA; 8 or 16 bits, or
// floating point from 0 to 1): 16-bit and floating-point gray become 16-bit
// gray, 16-bit colour becomes 8-bit. Null for any other kind.
PixPtr pix_from_mat(const cv::Mat &image);

// The page as 8-bit gray, for the estimation.
cv::Mat gray_from_pix(PIX *pix);
