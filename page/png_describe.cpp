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

// The chunks the readers count against libpng's chunk cache: at the last
// place in it, libpng's default handler writes a warning on standard error.
bool cached_chunk(png_uint_32 name) {
  return compressed_text(name) || name == chunk_name("tEXt") || name == chunk_name("sPLT");
}
constexpr uint64_t kQuietlyCachedChunks = PNG_USER_CHUNK_CACHE_MAX - 2;

// The chunks libpng does not handle itself are handed here: compressed text
// is counted instead of inflated, and like every other ancillary chunk
// dropped, as is the image data where it is handed over to be passed by; a
// critical one is left to libpng, which refuses it.
int bound_text(png_structp png, png_unknown_chunkp chunk) {
  const png_uint_32 name = png_uint_32{chunk->name[0]} << 24 | png_uint_32{chunk->name[1]} << 16 |
                           png_uint_32{chunk->name[2]} << 8 | chunk->name[3];
  if (name == chunk_name("IDAT"))
    return 1;
  auto *source = static_cast<PngSource *>(png_get_user_chunk_ptr(png));
  if (cached_chunk(name))
    ++source->text_chunks;
  if (!compressed_text(name))
    return (chunk->name[0] & 0x20) ? 1 : 0;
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

bool read_png_to_the_end(png_structp png, png_infop info) {
  if (setjmp(png_jmpbuf(png)))
    return false;
  png_read_info(png, info);
  png_read_end(png, info);
  return true;
}

// A PNG read to its end, and what libpng said of it.
struct PngEnd {
  PngSource source;
  bool short_of_memory = false; // a chunk not held for want of memory, nothing the file says
  bool in_image_data = false;   // stopped in the image data, which the readers find cut short
  bool read = false;            // every chunk read, to the end
};

void note_memory(png_structp png, png_const_charp message) {
  if (message && std::strstr(message, "memory"))
    static_cast<PngEnd *>(png_get_error_ptr(png))->short_of_memory = true;
}

[[noreturn]] void end_failed(png_structp png, png_const_charp message) {
  note_memory(png, message);
  if (png_get_io_chunk_type(png) == chunk_name("IDAT"))
    static_cast<PngEnd *>(png_get_error_ptr(png))->in_image_data = true;
  png_longjmp(png, 1);
}

// Every chunk of the file through libpng, the chunks after the image
// included, which the readers read too: compressed text counted as it is
// before the image, the image data passed by uninflated, and no other chunk
// but the palette and transparency read for what it holds.
void read_to_the_end(const Bytes &content, PngEnd &end) {
  PngReader reader;
  reader.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &end, end_failed, note_memory);
  if (!reader.png)
    return;
  reader.info = png_create_info_struct(reader.png);
  if (!reader.info)
    return;
  png_set_read_fn(reader.png, &end.source, read_png_bytes);
  png_set_user_limits(reader.png, 0x7fffffff, 0x7fffffff);
  // Each chunk is handed over whole, and none can be longer than the file.
  png_set_chunk_malloc_max(reader.png, std::max<size_t>(content.size(), 1));
  png_set_keep_unknown_chunks(reader.png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
  static const png_byte kImageData[] = "IDAT";
  png_set_keep_unknown_chunks(reader.png, PNG_HANDLE_CHUNK_NEVER, kImageData, 1);
  png_set_read_user_chunk_fn(reader.png, &end.source, bound_text);
  // The image data is not looked at; its checksums are the decoders' to check.
  png_set_crc_action(reader.png, PNG_CRC_QUIET_USE, PNG_CRC_DEFAULT);
  png_set_benign_errors(reader.png, 1);
  end.read = read_png_to_the_end(reader.png, reader.info);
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
    PngEnd end{PngSource{&content}};
    if (!facts.broken) {
      read_to_the_end(content, end);
      // Both readers read to the end, and fail where libpng does.
      facts.broken_after = !end.read && !end.short_of_memory && !end.in_image_data;
    }
    // At least what was counted where libpng stopped short.
    const uint64_t text_bound = std::max(source.text_bound, end.source.text_bound);
    facts.text_flood = text_bound > std::max(kTextInflationFloor, pixel_bytes);
    facts.text_beyond_cache =
        std::max(source.text_chunks, end.source.text_chunks) > kQuietlyCachedChunks;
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
