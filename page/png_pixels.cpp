/*
 * Reads through libpng the PNG layouts that need their own handling: gray with a transparent
 * value, turned into a 32-bit Pix with alpha, and 16-bit colour, kept at full depth. A PngSource
 * serves the bytes from memory, and PngReader holds the libpng structs. Work that libpng may abort
 * runs in small helper functions with their own setjmp, while buffers belong to the callers. The
 * deep decode reads the info, allocates the samples, then reads the rows, in that order, and one
 * decode can give gray, page and deep samples together.
 */
#include "page/png_pixels.h"

#include "page/mat_pix.h"
#include "page/opencv_gray.h"
#include "page/pix.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
// The alpha's kind as a TIFF names it, which DeepPage keeps.
#include <tiff.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// Passed as the warning handler, since with none libpng would print its warnings on standard
// error.
void quiet(png_structp, png_const_charp) {}

// png_error leaves this frame by longjmp: nothing in it has a destructor,
// and the rows are the caller's.
bool read_rows(png_structp png, png_infop info, std::vector<unsigned char> &pixels,
               std::vector<png_bytep> &rows, png_uint_32 &width, png_uint_32 &height) {
  if (setjmp(png_jmpbuf(png)))
    return false;
  png_read_info(png, info);
  width = png_get_image_width(png, info);
  height = png_get_image_height(png, info);
  // The pixel count is checked before anything is allocated. Both sides are at most 0x7fffffff, so
  // their product fits in 64 bits.
  if (png_get_color_type(png, info) != PNG_COLOR_TYPE_GRAY ||
      !png_get_valid(png, info, PNG_INFO_tRNS) || int64_t{width} * height > kMaxPixels)
    return false;
  // Gray of any depth becomes four 8-bit samples, with alpha 0 where the gray equals the tRNS
  // value and full elsewhere. Stripping keeps the high byte, so 0x12FF becomes 0x12.
  png_set_expand_gray_1_2_4_to_8(png);
  png_set_tRNS_to_alpha(png);
  png_set_strip_16(png);
  png_set_gray_to_rgb(png);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  // The buffer is sized for four bytes a pixel; were libpng's rows longer, it would write past it.
  if (png_get_rowbytes(png, info) != size_t{width} * 4)
    return false;
  pixels.resize(size_t{width} * height * 4);
  rows.resize(height);
  for (png_uint_32 y = 0; y < height; ++y)
    rows[y] = pixels.data() + size_t{y} * width * 4;
  png_read_image(png, rows.data());
  return true;
}

// The info of a 16-bit RGB or RGBA PNG, with what libpng's gray conversion
// depends on: its gamma (0: none) and the most significant bits of its
// colours (0: no sBIT).
bool read_deep_info(png_structp png, png_infop info, png_uint_32 &width, png_uint_32 &height,
                    int &channels, int32_t &gamma, int &significant_bits) {
  if (setjmp(png_jmpbuf(png)))
    return false;
  png_read_info(png, info);
  width = png_get_image_width(png, info);
  height = png_get_image_height(png, info);
  const int type = png_get_color_type(png, info);
  if (png_get_bit_depth(png, info) != 16 ||
      (type != PNG_COLOR_TYPE_RGB && type != PNG_COLOR_TYPE_RGB_ALPHA) ||
      png_get_valid(png, info, PNG_INFO_tRNS) || int64_t{width} * height > kMaxPixels)
    return false;
  channels = type == PNG_COLOR_TYPE_RGB ? 3 : 4;
  png_fixed_point stated = 0;
  gamma = png_get_gAMA_fixed(png, info, &stated) ? stated : 0;
  png_color_8p bits = nullptr;
  significant_bits = 0;
  // One figure stands for all three colours, the largest: an sBIT of 5, 6, 5 gives 6.
  if (png_get_sBIT(png, info, &bits) && bits)
    significant_bits = std::max({bits->red, bits->green, bits->blue});
  // Samples as they lie in memory here, little-endian.
  png_set_swap(png);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  return png_get_rowbytes(png, info) == size_t{width} * channels * 2;
}

// Needs a setjmp of its own, because the one in read_deep_info died when that function returned.
bool read_deep_rows(png_structp png, std::vector<png_bytep> &rows) {
  if (setjmp(png_jmpbuf(png)))
    return false;
  png_read_image(png, rows.data());
  return true;
}

// The samples of a 16-bit RGB or RGBA PNG, in the file's order; empty for
// another layout or when libpng fails.
cv::Mat read_deep_samples(const Bytes &content, int32_t &gamma, int &significant_bits) {
  PngSource source{&content};
  PngReader reader;
  reader.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &source, png_failed, quiet);
  if (!reader.png)
    return {};
  reader.info = png_create_info_struct(reader.png);
  if (!reader.info)
    return {};
  png_set_read_fn(reader.png, &source, read_png_bytes);
  bound_png_reading(reader.png);
  png_uint_32 width = 0, height = 0;
  int channels = 0;
  if (!read_deep_info(reader.png, reader.info, width, height, channels, gamma, significant_bits))
    return {};
  // Allocated between the two guarded calls, so that no jump passes over the construction of the
  // Mat or the vector.
  cv::Mat samples(static_cast<int>(height), static_cast<int>(width), CV_16UC(channels));
  std::vector<png_bytep> rows(height);
  for (png_uint_32 y = 0; y < height; ++y)
    rows[y] = samples.ptr(static_cast<int>(y));
  // A failure partway drops the rows already read: a cut file gives an empty Mat, not a partial
  // page.
  if (!read_deep_rows(reader.png, rows))
    return {};
  return samples;
}

} // namespace

void read_png_bytes(png_structp png, png_bytep out, size_t length) {
  auto *source = static_cast<PngSource *>(png_get_io_ptr(png));
  // The position never passes the size, so the subtraction cannot wrap. With 100 bytes and the
  // position at 96, a request for 8 exceeds the 4 left and fails.
  if (length > source->bytes->size() - source->at)
    png_error(png, "truncated");
  std::memcpy(out, source->bytes->data() + source->at, length);
  source->at += length;
}

void png_failed(png_structp png, png_const_charp) {
  png_longjmp(png, 1);
}

void bound_png_reading(png_structp png) {
  // This lifts libpng's default limit on width and height, so the readers here check kMaxPixels
  // themselves.
  png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
  png_set_chunk_malloc_max(png, kMaxProfileBytes + 1024);
  // Five bytes a name, four letters and a NUL, the last NUL being the literal's own; the count
  // passed below must match the names listed.
  static const png_byte kText[] = "tEXt\0zTXt\0iTXt";
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, kText, 3);
}

PixPtr read_gray_png_with_transparency(const Bytes &content) {
  PngSource source{&content};
  PngReader reader;
  reader.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &source, png_failed, quiet);
  if (!reader.png)
    return nullptr;
  reader.info = png_create_info_struct(reader.png);
  if (!reader.info)
    return nullptr;
  png_set_read_fn(reader.png, &source, read_png_bytes);
  bound_png_reading(reader.png);
  std::vector<unsigned char> pixels;
  std::vector<png_bytep> rows;
  png_uint_32 width = 0, height = 0;
  if (!read_rows(reader.png, reader.info, pixels, rows, width, height))
    return nullptr;
  PixPtr pix(pixCreateNoInit(static_cast<int>(width), static_cast<int>(height), 32));
  if (!pix)
    return nullptr;
  // Marks the fourth byte as alpha in use; a 32-bit Pix starts out with three samples.
  pixSetSpp(pix.get(), 4);
  for (png_uint_32 y = 0; y < height; ++y) {
    // Leptonica counts a line's stride in 32-bit words, hence one word per pixel.
    l_uint32 *line = pixGetData(pix.get()) + size_t{y} * pixGetWpl(pix.get());
    const unsigned char *rgba = rows[y];
    for (png_uint_32 x = 0; x < width; ++x, rgba += 4)
      composeRGBAPixel(rgba[0], rgba[1], rgba[2], rgba[3], line + x);
  }
  return pix;
}

bool deep_colour_png(const PageFacts &facts) {
  return facts.format == PageFormat::Png && facts.size_known && facts.bits_per_sample == 16 &&
         !facts.palette && (facts.samples == 4 || (facts.samples == 3 && !facts.transparency));
}

DeepPage read_deep_png(const Bytes &content, const PageFacts &facts) {
  if (facts.bits_per_sample != 16 || facts.palette || (facts.samples != 3 && facts.samples != 4))
    return {};
  if (!deep_colour_png(facts)) {
    // With a transparent colour, as OpenCV's reader gives it.
    cv::Mat image;
    try {
      image = cv::imdecode(content, cv::IMREAD_UNCHANGED);
    } catch (const cv::Exception &) {
      return {};
    }
    // A failed decode may also come back as an empty Mat, whose depth is 8-bit, so it is turned
    // away here too.
    if (image.depth() != CV_16U || (image.channels() != 3 && image.channels() != 4))
      return {};
    DeepPage page;
    cv::cvtColor(image, page.samples,
                 image.channels() == 3 ? cv::COLOR_BGR2RGB : cv::COLOR_BGRA2RGBA);
    page.alpha_kind = image.channels() == 4 ? EXTRASAMPLE_UNASSALPHA : 0;
    return page;
  }
  int32_t gamma = 0;
  int significant_bits = 0;
  DeepPage page;
  page.samples = read_deep_samples(content, gamma, significant_bits);
  // An empty Mat reports one channel, so a failed read leaves the alpha kind 0.
  page.alpha_kind = page.samples.channels() == 4 ? EXTRASAMPLE_UNASSALPHA : 0;
  return page;
}

bool decode_deep_png_once(const Bytes &content, const PageFacts &facts, cv::Mat &gray, PixPtr &page,
                          DeepPage &deep) {
  if (!deep_colour_png(facts))
    return false;
  int32_t gamma = 0;
  int significant_bits = 0;
  const cv::Mat samples = read_deep_samples(content, gamma, significant_bits);
  if (samples.empty())
    return false;
  const int channels = samples.channels();
  // Made before any output is assigned, so that a false return leaves gray, page and deep as they
  // were.
  PixPtr pix = pix_from_samples(samples);
  if (!pix)
    return false;
  gray = opencv_gray_of_deep_png(samples, gamma, significant_bits);
  page = std::move(pix);
  // Shares the pixel buffer by reference count; nothing is copied.
  deep.samples = samples;
  deep.cmyk = false;
  deep.alpha_kind = channels == 4 ? EXTRASAMPLE_UNASSALPHA : 0;
  return true;
}
