#pragma once

#include "page/deep_page.h"
#include "page/facts.h"
#include "page/pix.h"

#include <leptonica/allheaders.h>
#include <png.h>

// A PNG in memory as libpng reads it (its io pointer), and what libpng said
// of it.
struct PngSource {
  const Bytes *bytes;
  size_t at = 0;
  bool profile_too_large = false; // a profile beyond the chunk limit dropped
  // The most the compressed text chunks before the image could inflate to.
  uint64_t text_bound = 0;
  // The text and suggested palette chunks, which the readers keep count of.
  uint64_t text_chunks = 0;
};

// libpng's read function over a PngSource; past its end is an error.
void read_png_bytes(png_structp png, png_bytep out, size_t length);

// libpng's error handler: back to the reader's setjmp, the message dropped.
[[noreturn]] void png_failed(png_structp png, png_const_charp message);

// A libpng reader and its info, destroyed together.
struct PngReader {
  png_structp png = nullptr;
  png_infop info = nullptr;
  ~PngReader() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
};

// A gray PNG with a transparent gray level (a tRNS chunk without a palette),
// read by libpng: 8-bit RGBA with the gray in each colour and the
// transparent level's pixels clear. Leptonica takes such a page as wholly
// transparent. Null when libpng does not read it.
PixPtr read_gray_png_with_transparency(const Bytes &content);

// Bounds libpng's reading of content by the run's: the page's size as the
// headers say it was judged, no chunk larger than a colour profile may be,
// and no text chunk inflated (none is carried into the output).
void bound_png_reading(png_structp png);

// A 16-bit RGB or RGBA PNG as DeepPage keeps it, in the file's sample order,
// read by libpng (by OpenCV with a transparent colour); empty for another
// layout.
DeepPage read_deep_png(const Bytes &content, const PageFacts &facts);

// Whether a page of these facts is such a PNG, which decode_deep_png_once
// decodes.
bool deep_colour_png(const PageFacts &facts);

// Such a PNG decoded once, by libpng: its samples kept as read_deep_png
// keeps them (deep), the page at 8 bits as OpenCV's reader and pix_from_mat
// make it (page), and the gray OpenCV's reader makes of the file (gray).
// False, with nothing kept, for another layout or when libpng fails.
bool decode_deep_png_once(const Bytes &content, const PageFacts &facts, cv::Mat &gray, PixPtr &page,
                          DeepPage &deep);
