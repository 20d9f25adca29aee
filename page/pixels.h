#pragma once

// The page decoded: which pixels each layout is read into, by which reader.

#include "page/deep_page.h"
#include "page/facts.h"
#include "page/jpeg_once.h"
#include "page/mat_pix.h"
#include "page/pix.h"
#include "page/upright.h"

#include <opencv2/core.hpp>

#include <string>
#include <vector>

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
  // Decoded once, by the straightening's reader, and measured on that: the
  // layouts whose gray is made from the page as OpenCV makes it (colour,
  // palette, 16-bit and 1- to 4-bit PNG; colour, YCbCr, 8-bit palette and
  // 16-bit gray TIFF in strips; bilevel, 2-, 4-bit gray and palette TIFF in
  // tiles, read at their depth; BMP of the layouts OpenCV reads), those
  // decoded once by libpng or libtiff with their deep samples (16-bit colour
  // PNG, colour TIFF in separate planes), bilevel and 8-bit gray TIFFs in
  // strips, on which the straightening's reader gives exactly OpenCV's
  // pixels, TIFF in tiles of the other layouts (one libtiff read for both),
  // and the layouts OpenCV misreads or does not read (PAM, PNM of another
  // maxval, a thumbnail first directory, 16-bit CMYK, 2- and 4-bit TIFF).
  GrayFromPage,
  // Any other (colour JPEG unless decoded once, uncompressed palette tiles,
  // packed tiles of another depth or of a later directory): the
  // gray by OpenCV, the page by its own reader, so that the two may be
  // decoded side by side.
  EachByItsReader,
};
PixelPlan pixel_plan(const PageFacts &facts);

// A 32-bit BMP of plain samples, whose page OpenCV decodes: Leptonica's
// reader exchanges its red and blue.
bool bmp_colour_swapped_by_leptonica(const PageFacts &facts);

// The page as the estimation takes it: 8-bit gray at full resolution,
// upright. Empty when no reader reads it. Where the plan decodes the page
// once (GrayFromPage), page, when given, receives what was decoded, upright,
// so that it need not be decoded again. A colour JPEG that page, when given,
// would receive decoded with its gray leaves its colour in colour instead,
// when given, to be made later (colour_page).
// A page whose samples are more than Leptonica holds (16-bit colour PNG,
// 16-bit colour TIFF in planes) decoded once leaves them in deep, when given.
cv::Mat decode_gray(const Bytes &content, const PageFacts &facts, PixPtr *page = nullptr,
                    DecodedColour *colour = nullptr, DeepPage *deep = nullptr);

// A bilevel page (1 bit, no palette) of a TIFF in strips or tiles: one that
// decode_bilevel_page takes.
bool bilevel_tiff(const PageFacts &facts);

// Such a page decoded by the straightening's reader, as decode_gray decodes it
// before making its gray. Null for any other page, which decode_gray takes.
PixPtr decode_bilevel_page(const Bytes &content, const PageFacts &facts);

// The page of a TIFF (in strips or tiles) or PNG file in such a layout,
// upright as the TIFF's orientation says; empty for any other file, and for
// one whose page is not of the size shown (as the other reader decoded it).
DeepPage read_deep_page(const Bytes &content, const PageFacts &facts, const cv::Size &shown);
