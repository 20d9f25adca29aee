#include "formats/writer.h"

#include "diag/heap_bound.h"
#include "formats/deep_writer.h"
#include "formats/format.h"
#include "formats/jpeg_writer.h"
#include "formats/png_writer.h"
#include "formats/resolution.h"
#include "formats/tiff_writer.h"

#include <png.h>

#include <algorithm>

#include <cstring>
#include <memory>

namespace {

// pix shown on white. Leptonica's blend does not check its allocations: a
// page like pix to blend on, its alpha and the blended copy, asked for here
// first.
PixPtr without_alpha(PIX *pix) {
  const int64_t page_bytes = int64_t{pixGetHeight(pix)} * pixGetWpl(pix) * 4;
  const int64_t alpha_bytes = int64_t{pixGetHeight(pix)} * ((pixGetWidth(pix) + 3) / 4 * 4);
  if (!heap_has_room(2 * page_bytes + alpha_bytes + (64 << 10)))
    return nullptr;
  return PixPtr(pixRemoveAlpha(pix));
}

// A copy of pix that the encoder of format_code can write: JPEG holds only
// 8-bit gray and RGB, BMP no deep gray and no alpha.
PixPtr writable_for(PIX *pix, int32_t format_code) {
  const int depth = pixGetDepth(pix);
  if (format_code == kFormatJpeg) {
    if (pixGetColormap(pix))
      return PixPtr(pixRemoveColormap(pix, REMOVE_CMAP_BASED_ON_SRC));
    if (depth == 16)
      return PixPtr(pixConvert16To8(pix, L_MS_BYTE));
    if (depth < 8)
      return PixPtr(pixConvertTo8(pix, 0));
    if (depth == 32 && pixGetSpp(pix) == 4)
      return without_alpha(pix);
  } else if (format_code == kFormatBmp && depth == 16) {
    return PixPtr(pixConvert16To8(pix, L_MS_BYTE));
  } else if (format_code == kFormatBmp && depth == 32 && pixGetSpp(pix) == 4) {
    // BMP holds no transparency here: shown on white, as in JPEG.
    return without_alpha(pix);
  }
  return PixPtr(pixClone(pix));
}

// The profile where it describes the colours written: gray onto gray, RGB onto
// RGB and palettes (of RGB colours); none onto bilevel pages.
bool describes(const std::string &profile, PIX *pix) {
  // Profiles name their colour space in four characters, hence the space that ends "RGB ". Gray of
  // 2 or 4 bits gets no profile, as the depth test lets through just 8 and 16.
  const std::string space = icc_colour_space(profile);
  const int depth = pixGetDepth(pix);
  const bool palette = pixGetColormap(pix) != nullptr;
  return (space == "GRAY" && !palette && (depth == 8 || depth == 16)) ||
         (space == "RGB " && (palette || depth == 32));
}

std::string text_of(PIX *pix) {
  // A PIX without text gives null, from which a std::string must not be built.
  const char *text = pixGetText(pix);
  return text ? text : "";
}

// Row y of a page: Leptonica's words, or, for rows made as the page is
// encoded, samples in the order of the pixels for 8-bit pages.
struct Lines {
  std::function<const l_uint32 *(uint32_t y)> of;
  bool bytes_in_order = false;
};

Lines lines_of(PIX *pix) {
  const l_uint32 *data = pixGetData(pix);
  const int wpl = pixGetWpl(pix);
  return {[data, wpl](uint32_t y) { return data + static_cast<size_t>(y) * wpl; }, false};
}

Lines lines_of(const RowSource &rows) {
  return {[&rows](uint32_t y) { return reinterpret_cast<const l_uint32 *>(rows(y)); }, true};
}

// The rows of an image of Leptonica's as PNG orders them, as Leptonica's own
// PNG writer lays them out.
PngImage png_rows(PIX *pix, const Lines &lines) {
  PngImage image;
  image.width = static_cast<uint32_t>(pixGetWidth(pix));
  image.height = static_cast<uint32_t>(pixGetHeight(pix));
  image.comment = text_of(pix);
  const int depth = pixGetDepth(pix);
  const int spp = pixGetSpp(pix);
  const int wpl = pixGetWpl(pix);
  image.row_bytes = std::max<size_t>(static_cast<size_t>(wpl) * 4, size_t{image.width} * 4);
  const uint32_t width = image.width;
  PIXCMAP *colormap = pixGetColormap(pix);
  if (depth == 32) {
    image.colour_type = spp == 4 ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB;
    image.row = [=](uint32_t y, unsigned char *samples) {
      const l_uint32 *line = lines.of(y);
      if (!line)
        return false;
      for (uint32_t x = 0; x < width; ++x) {
        *samples++ = static_cast<unsigned char>(GET_DATA_BYTE(line + x, COLOR_RED));
        *samples++ = static_cast<unsigned char>(GET_DATA_BYTE(line + x, COLOR_GREEN));
        *samples++ = static_cast<unsigned char>(GET_DATA_BYTE(line + x, COLOR_BLUE));
        if (spp == 4)
          *samples++ = static_cast<unsigned char>(GET_DATA_BYTE(line + x, L_ALPHA_CHANNEL));
      }
      return true;
    };
    return image;
  }
  image.bit_depth = depth;
  image.colour_type = colormap ? PNG_COLOR_TYPE_PALETTE : PNG_COLOR_TYPE_GRAY;
  if (colormap) {
    const int count = pixcmapGetCount(colormap);
    bool opaque = true;
    for (int i = 0; i < count; ++i) {
      l_int32 red = 0, green = 0, blue = 0, alpha = 255;
      pixcmapGetRGBA(colormap, i, &red, &green, &blue, &alpha);
      image.palette.insert(image.palette.end(),
                           {static_cast<unsigned char>(red), static_cast<unsigned char>(green),
                            static_cast<unsigned char>(blue)});
      image.palette_alpha.push_back(static_cast<unsigned char>(alpha));
      opaque = opaque && alpha == 255;
    }
    if (opaque)
      image.palette_alpha.clear();
  }
  // Bilevel black is 1 to Leptonica and 0 to PNG's gray; the pad bits at
  // the end of a row stay cleared, as in Leptonica's own PNG.
  const bool flip = depth == 1 && !colormap;
  const int tail = static_cast<int>(width % 32);
  const l_uint32 last = tail ? ~l_uint32{0} << (32 - tail) : ~l_uint32{0};
  if (lines.bytes_in_order) {
    const size_t bytes = (size_t{width} * depth + 7) / 8;
    image.row = [=](uint32_t y, unsigned char *samples) {
      const l_uint32 *line = lines.of(y);
      if (!line)
        return false;
      std::memcpy(samples, line, bytes);
      return true;
    };
    return image;
  }
  pixSetPadBits(pix, 0);
  const l_uint32 *data = pixGetData(pix);
  image.row = [=](uint32_t y, unsigned char *samples) {
    const l_uint32 *line = data + static_cast<size_t>(y) * wpl;
    for (int i = 0; i < wpl; ++i) {
      const l_uint32 word = flip ? line[i] ^ (i + 1 < wpl ? ~l_uint32{0} : last) : line[i];
      *samples++ = static_cast<unsigned char>(word >> 24);
      *samples++ = static_cast<unsigned char>(word >> 16);
      *samples++ = static_cast<unsigned char>(word >> 8);
      *samples++ = static_cast<unsigned char>(word);
    }
    return true;
  };
  return image;
}

// 8-bit gray or RGB rows of an image of Leptonica's.
JpegImage jpeg_rows(PIX *pix, const Lines &lines) {
  JpegImage image;
  image.width = static_cast<uint32_t>(pixGetWidth(pix));
  image.height = static_cast<uint32_t>(pixGetHeight(pix));
  // Leptonica's cut, within the 65533 bytes a COM segment holds.
  image.comment = text_of(pix).substr(0, 65433);
  const bool gray = pixGetDepth(pix) == 8;
  // Colour as Leptonica's words: libjpeg reads their bytes itself.
  image.components = gray ? 1 : 4;
  const uint32_t width = image.width;
  image.row = [=](uint32_t y, unsigned char *samples) {
    const l_uint32 *line = lines.of(y);
    if (!line)
      return false;
    if (!gray || lines.bytes_in_order) {
      std::memcpy(samples, line, size_t{width} * (gray ? 1 : 4));
      return true;
    }
    for (uint32_t x = 0; x < width; ++x)
      *samples++ = static_cast<unsigned char>(GET_DATA_BYTE(line, x));
    return true;
  };
  return image;
}

// Leptonica's BMP states whole dots per inch times 39.37: the two fields of
// its header are given the pixels per metre the page states instead. BMP has
// no other writer here.
bool encode_bmp(PIX *pix, const Resolution &resolution, Bytes &file) {
  // Leptonica's BMP writer does not check its allocations: a copy of the
  // page and its file (colour in 24 bits) at once, then the file and the copy
  // of it here.
  const int64_t bits = pixGetDepth(pix) == 32 ? 24 : pixGetDepth(pix);
  const int64_t file_bytes = int64_t{pixGetHeight(pix)} * ((pixGetWidth(pix) * bits + 31) / 32 * 4);
  const int64_t page_bytes = int64_t{pixGetHeight(pix)} * pixGetWpl(pix) * 4;
  if (!heap_has_room(std::max(page_bytes, file_bytes) + file_bytes + (64 << 10)))
    return false;
  l_uint8 *data = nullptr;
  size_t size = 0;
  const bool encoded = pixWriteMemBmp(&data, &size, pix) == 0;
  const std::unique_ptr<l_uint8, void (*)(void *)> owned(data, lept_free);
  constexpr size_t kXPelsPerMeter = 38, kYPelsPerMeter = 42;
  if (!encoded || !data || size < kYPelsPerMeter + 4)
    return false;
  file.assign(data, data + size);
  const auto put = [&](size_t at, uint32_t value) {
    for (size_t i = 0; i < 4; ++i)
      file[at + i] = static_cast<unsigned char>(value >> (8 * i));
  };
  put(kXPelsPerMeter, pixels_per_metre(resolution.x_num, resolution.x_den, resolution.unit));
  put(kYPelsPerMeter, pixels_per_metre(resolution.y_num, resolution.y_den, resolution.unit));
  return true;
}

} // namespace

bool encode_page(PIX *page, const DeepPage &deep, int32_t format_code, const WriteOptions &options,
                 const Resolution &resolution, const std::string &input_profile, Bytes &file,
                 std::string &reason) {
  if (holds_deep_page(format_code, deep))
    return encode_deep_page(deep, format_code, resolution,
                            icc_colour_space(input_profile) == deep.colour_space() ? input_profile
                                                                                   : std::string(),
                            file, reason);
  const PixPtr writable = writable_for(page, format_code);
  if (!writable)
    return false;
  PIX *pix = writable.get();
  const std::string profile = describes(input_profile, pix) ? input_profile : std::string();
  switch (format_code) {
  case kFormatBmp:
    return encode_bmp(pix, resolution, file);
  case kFormatJpeg:
    return write_jpeg(jpeg_rows(pix, lines_of(pix)), options.jpeg_quality, resolution, profile,
                      file, reason);
  case kFormatPng:
    return write_png(png_rows(pix, lines_of(pix)), resolution, profile, file, reason);
  default:
    return encode_tiff(pix, options.tiff_g4 && pixGetDepth(pix) == 1 ? IFF_TIFF_G4 : IFF_TIFF_LZW,
                       resolution, profile, file);
  }
}

bool encodes_rows(PIX *pix, const DeepPage &deep, int32_t format_code) {
  if (!deep.empty() || holds_deep_page(format_code, deep) || pixGetColormap(pix))
    return false;
  const int depth = pixGetDepth(pix);
  switch (format_code) {
  case kFormatJpeg:
    return depth == 8 || (depth == 32 && pixGetSpp(pix) == 3);
  case kFormatPng:
    return depth == 8 || depth == 32;
  case kFormatBmp:
    return false;
  default: // LZW: G4 is for bilevel pages only
    return depth == 8 || depth == 32;
  }
}

bool encode_page_rows(PIX *shape, const RowSource &rows, int32_t format_code,
                      const WriteOptions &options, const Resolution &resolution,
                      const std::string &input_profile, std::FILE *stream, std::string &reason) {
  const std::string profile = describes(input_profile, shape) ? input_profile : std::string();
  switch (format_code) {
  case kFormatJpeg:
    return write_jpeg(jpeg_rows(shape, lines_of(rows)), options.jpeg_quality, resolution, profile,
                      stream, reason);
  case kFormatPng:
    return write_png(png_rows(shape, lines_of(rows)), resolution, profile, stream, reason);
  default:
    return encode_tiff_lzw_rows(shape, rows, resolution, profile, stream);
  }
}
