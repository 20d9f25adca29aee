/*
 * Decides whether a deep page can go into a format as it is, and passes it to the PNG or TIFF
 * encoder.
 */
#include "formats/deep_writer.h"

#include "formats/format.h"
#include "formats/png_writer.h"
#include "formats/tiff_writer.h"

bool holds_deep_page(int32_t format_code, const DeepPage &page) {
  if (page.empty())
    return false;
  if (format_code == kFormatTiff)
    return true;
  // PNG holds 16-bit colour; gray with alpha goes through Leptonica's image.
  return format_code == kFormatPng && page.samples.depth() == CV_16U &&
         page.samples.channels() >= 3;
}

bool encode_deep_page(const DeepPage &page, int32_t format_code, const Resolution &resolution,
                      const std::string &profile, Bytes &file, std::string &reason) {
  // Every code but PNG ends up as TIFF, so holds_deep_page has to be asked first. The TIFF encoder
  // leaves reason untouched.
  if (format_code == kFormatPng)
    return encode_deep_png(page.samples, resolution, profile, file, reason);
  return encode_deep_tiff(page, resolution, profile, file);
}
