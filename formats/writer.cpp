#include "formats/writer.h"

#include "formats/format.h"

#include <memory>

namespace {

// A copy of pix that the encoder of format_code can write: JPEG holds only
// 8-bit gray and RGB, BMP no deep gray.
PIX *writable_for(PIX *pix, int32_t format_code) {
  const int depth = pixGetDepth(pix);
  if (format_code == kFormatJpeg) {
    if (pixGetColormap(pix))
      return pixRemoveColormap(pix, REMOVE_CMAP_BASED_ON_SRC);
    if (depth == 16)
      return pixConvert16To8(pix, L_MS_BYTE);
    if (depth < 8)
      return pixConvertTo8(pix, 0);
    if (depth == 32 && pixGetSpp(pix) == 4)
      return pixRemoveAlpha(pix);
  } else if (format_code == kFormatBmp && depth == 16) {
    return pixConvert16To8(pix, L_MS_BYTE);
  }
  return pixClone(pix);
}

// The profile where it describes the colours written: gray onto gray, RGB onto
// RGB and palettes (of RGB colours); none onto bilevel pages.
bool describes(const std::string &profile, PIX *pix) {
  const std::string space = icc_colour_space(profile);
  const int depth = pixGetDepth(pix);
  const bool palette = pixGetColormap(pix) != nullptr;
  return (space == "GRAY" && !palette && (depth == 8 || depth == 16)) ||
         (space == "RGB " && (palette || depth == 32));
}

} // namespace

bool encode_page(PIX *page, int32_t format_code, const WriteOptions &options,
                 const Resolution &resolution, const std::string &input_profile, Bytes &file) {
  const PixPtr writable(writable_for(page, format_code));
  if (!writable)
    return false;
  PIX *pix = writable.get();
  l_uint8 *data = nullptr;
  size_t size = 0;
  const int compression = options.tiff_g4 && pixGetDepth(pix) == 1 ? IFF_TIFF_G4 : IFF_TIFF_LZW;
  const bool encoded = format_code == kFormatBmp ? pixWriteMemBmp(&data, &size, pix) == 0
                       : format_code == kFormatJpeg
                           ? pixWriteMemJpeg(&data, &size, pix, options.jpeg_quality, 0) == 0
                       : format_code == kFormatPng
                           ? pixWriteMemPng(&data, &size, pix, 0.0f) == 0
                           : pixWriteMemTiff(&data, &size, pix, compression) == 0;
  const std::unique_ptr<l_uint8, void (*)(void *)> owned(data, lept_free);
  if (!encoded || !data)
    return false;
  file.assign(data, data + size);
  // What Leptonica's encoders cannot be told: the exact resolution, the profile.
  const std::string profile = describes(input_profile, pix) ? input_profile : std::string();
  return format_code == kFormatBmp    ? stamp_bmp(file, resolution)
         : format_code == kFormatJpeg ? stamp_jpeg(file, resolution, profile)
         : format_code == kFormatPng  ? stamp_png(file, resolution, profile)
                                      : stamp_tiff(file, resolution, profile);
}
