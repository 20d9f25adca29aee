#include "page/png_describe.h"

#include "page/png_pixels.h"

#include <png.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace {

void png_warned(png_structp png, png_const_charp message) {
  // libpng drops a profile beyond the chunk limit, saying so.
  if (message && std::strncmp(message, "iCCP", 4) == 0 &&
      (std::strstr(message, "limit") || std::strstr(message, "too large") ||
       std::strstr(message, "memory")))
    static_cast<PngSource *>(png_get_error_ptr(png))->profile_too_large = true;
}

// The readers that decode a PNG page (OpenCV's, Leptonica's) inflate every
// compressed text chunk, each up to libpng's default chunk limit. What their
// text could inflate to may be as much as the page's pixels, or this for a
// small page: far beyond any file's own metadata.
constexpr uint64_t kTextInflationFloor = uint64_t{128} << 20;
constexpr uint64_t kReadersChunkLimit = PNG_USER_CHUNK_MALLOC_MAX;
// No deflate stream inflates to more than this many times its length.
constexpr uint64_t kLargestDeflateRatio = 1032;

constexpr png_uint_32 chunk_name(const char (&name)[5]) {
  return png_uint_32{static_cast<unsigned char>(name[0])} << 24 |
         png_uint_32{static_cast<unsigned char>(name[1])} << 16 |
         png_uint_32{static_cast<unsigned char>(name[2])} << 8 |
         static_cast<unsigned char>(name[3]);
}

bool compressed_text(png_uint_32 name) {
  return name == chunk_name("zTXt") || name == chunk_name("iTXt");
}

// The chunks libpng does not handle itself are handed here: compressed text
// is counted instead of inflated, and like every other ancillary chunk
// dropped; a critical one is left to libpng, which refuses it.
int bound_text(png_structp png, png_unknown_chunkp chunk) {
  const png_uint_32 name = png_uint_32{chunk->name[0]} << 24 | png_uint_32{chunk->name[1]} << 16 |
                           png_uint_32{chunk->name[2]} << 8 | chunk->name[3];
  if (!compressed_text(name))
    return (chunk->name[0] & 0x20) ? 1 : 0;
  auto *source = static_cast<PngSource *>(png_get_user_chunk_ptr(png));
  source->text_bound += std::min(uint64_t{chunk->size} * kLargestDeflateRatio, kReadersChunkLimit);
  return 1;
}

// png_error leaves this frame by longjmp: nothing in it has a destructor.
bool read_png_info(png_structp png, png_infop info) {
  if (setjmp(png_jmpbuf(png)))
    return false;
  png_read_info(png, info);
  return true;
}

} // namespace

void describe_png(const Bytes &content, PageFacts &facts) {
  PngSource source{&content};
  PngReader reader;
  reader.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &source, png_failed, png_warned);
  if (!reader.png)
    return;
  reader.info = png_create_info_struct(reader.png);
  if (!reader.info)
    return;
  png_set_read_fn(reader.png, &source, read_png_bytes);
  // A profile that inflates beyond the bound is not inflated whole.
  bound_png_reading(reader.png);
  png_set_read_user_chunk_fn(reader.png, &source, bound_text);
  png_set_benign_errors(reader.png, 1);
  // Chunks before the image that libpng cannot read (cut short, or claiming
  // more than the file holds) leave no reader anything to read.
  facts.broken = !read_png_info(reader.png, reader.info);
  // What was read before a failure still holds.
  png_structp png = reader.png;
  png_infop info = reader.info;
  const png_uint_32 width = png_get_image_width(png, info),
                    height = png_get_image_height(png, info);
  if (width > 0 && height > 0) {
    facts.size_known = true;
    facts.width = width;
    facts.height = height;
    facts.bits_per_sample = png_get_bit_depth(png, info);
    facts.samples = png_get_channels(png, info);
    facts.palette = png_get_color_type(png, info) == PNG_COLOR_TYPE_PALETTE;
    facts.transparency = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    // From gAMA, sRGB or a profile libpng knows: libpng's colour-to-gray
    // conversion goes through linear light by it.
    png_fixed_point gamma = 0;
    if (png_get_gAMA_fixed(png, info, &gamma))
      facts.png_gamma = gamma;
    const uint64_t pixel_bytes = uint64_t{png_get_rowbytes(png, info)} * height;
    facts.text_flood = source.text_bound > std::max(kTextInflationFloor, pixel_bytes);
  }
  Resolution resolution;
  png_uint_32 x = 0, y = 0;
  int unit = PNG_RESOLUTION_UNKNOWN;
  if (png_get_pHYs(png, info, &x, &y, &unit) && unit == PNG_RESOLUTION_METER && x > 0 && y > 0) {
    resolution.unit = Resolution::Unit::Metre;
    resolution.x_num = x;
    resolution.y_num = y;
  }
  facts.resolution = resolution;
  png_charp name = nullptr;
  int compression = 0;
  png_bytep profile = nullptr;
  png_uint_32 size = 0;
  if (png_get_iCCP(png, info, &name, &compression, &profile, &size))
    take_profile(facts, profile, size);
  if (source.profile_too_large)
    facts.profile_dropped = true;
}
