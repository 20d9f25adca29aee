#include "page/png_pixels.h"

#include "page/pix.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
// The alpha's kind as a TIFF names it, which DeepPage keeps.
#include <tiff.h>

#include <cstring>
#include <vector>

namespace {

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
  if (png_get_color_type(png, info) != PNG_COLOR_TYPE_GRAY ||
      !png_get_valid(png, info, PNG_INFO_tRNS) || int64_t{width} * height > kMaxPixels)
    return false;
  png_set_expand_gray_1_2_4_to_8(png);
  png_set_tRNS_to_alpha(png);
  png_set_strip_16(png);
  png_set_gray_to_rgb(png);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  if (png_get_rowbytes(png, info) != size_t{width} * 4)
    return false;
  pixels.resize(size_t{width} * height * 4);
  rows.resize(height);
  for (png_uint_32 y = 0; y < height; ++y)
    rows[y] = pixels.data() + size_t{y} * width * 4;
  png_read_image(png, rows.data());
  return true;
}

} // namespace

void read_png_bytes(png_structp png, png_bytep out, size_t length) {
  auto *source = static_cast<PngSource *>(png_get_io_ptr(png));
  if (length > source->bytes->size() - source->at)
    png_error(png, "truncated");
  std::memcpy(out, source->bytes->data() + source->at, length);
  source->at += length;
}

void png_failed(png_structp png, png_const_charp) {
  png_longjmp(png, 1);
}

void bound_png_reading(png_structp png) {
  png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
  png_set_chunk_malloc_max(png, kMaxProfileBytes + 1024);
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
  pixSetSpp(pix.get(), 4);
  for (png_uint_32 y = 0; y < height; ++y) {
    l_uint32 *line = pixGetData(pix.get()) + size_t{y} * pixGetWpl(pix.get());
    const unsigned char *rgba = rows[y];
    for (png_uint_32 x = 0; x < width; ++x, rgba += 4)
      composeRGBAPixel(rgba[0], rgba[1], rgba[2], rgba[3], line + x);
  }
  return pix;
}

DeepPage read_deep_png(const Bytes &content, const PageFacts &facts) {
  if (facts.bits_per_sample != 16 || facts.palette || (facts.samples != 3 && facts.samples != 4))
    return {};
  cv::Mat image;
  try {
    image = cv::imdecode(content, cv::IMREAD_UNCHANGED);
  } catch (const cv::Exception &) {
    return {};
  }
  if (image.depth() != CV_16U || (image.channels() != 3 && image.channels() != 4))
    return {};
  DeepPage page;
  cv::cvtColor(image, page.samples,
               image.channels() == 3 ? cv::COLOR_BGR2RGB : cv::COLOR_BGRA2RGBA);
  page.alpha_kind = image.channels() == 4 ? EXTRASAMPLE_UNASSALPHA : 0;
  return page;
}
