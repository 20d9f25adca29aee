#include "page/describe.h"

#include "diag/heap_bound.h"
#include "diag/leptonica_messages.h"
#include "page/png_pixels.h"
#include "page/tiff_memory.h"
#include "page/tiff_pixels.h"

#include <leptonica/allheaders.h>
#include <libexif/exif-data.h>
#include <png.h>

// jpeglib.h needs FILE declared first.
#include <cstdio>
#include <jpeglib.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

// No tag of a page comes near this; a directory claiming more is broken.
constexpr int64_t kLargestTiffAllocation = int64_t{64} << 20;

// The simplest fraction that libtiff's float stands for: its continued
// fraction's first convergent that gives the same float back (200 -> 200/1,
// 299.5 -> 599/2, 1200/7 stays 1200/7).
void fraction_of(float value, uint32_t &num, uint32_t &den) {
  num = 0;
  den = 1;
  if (!(value > 0) || !std::isfinite(value) || value >= static_cast<float>(UINT32_MAX))
    return;
  double rest = value;
  uint64_t p0 = 1, q0 = 0, p1 = static_cast<uint64_t>(rest), q1 = 1;
  for (int step = 0; step < 64; ++step) {
    if (static_cast<float>(static_cast<double>(p1) / static_cast<double>(q1)) == value)
      break;
    const double part = rest - std::floor(rest);
    if (part <= 0)
      break;
    rest = 1 / part;
    const uint64_t whole = static_cast<uint64_t>(rest);
    const uint64_t p2 = whole * p1 + p0, q2 = whole * q1 + q0;
    if (p2 > UINT32_MAX || q2 > UINT32_MAX)
      break;
    p0 = p1;
    q0 = q1;
    p1 = p2;
    q1 = q2;
  }
  if (p1 == 0)
    return;
  num = static_cast<uint32_t>(p1);
  den = static_cast<uint32_t>(q1);
}

void take_profile(PageFacts &facts, const void *data, size_t size) {
  if (size > kMaxProfileBytes)
    facts.profile_dropped = true;
  else if (data && size > 0)
    facts.profile.assign(static_cast<const char *>(data), size);
}

// False when libtiff does not open the bytes as a TIFF (classic or BigTIFF).
bool describe_tiff(const Bytes &content, PageFacts &facts) {
  TiffMessages messages;
  MemoryFile file{const_cast<Bytes *>(&content)};
  const TiffPtr tiff = open_memory(file, "rm", messages, kLargestTiffAllocation);
  if (!tiff)
    return false;
  TIFF *t = tiff.get();
  facts.format = PageFormat::Tiff;
  // The page is the first directory that is no reduced copy of another (a
  // scanner's or a camera's thumbnail); the pages counted are those too.
  int pages = 0, page = -1;
  for (int directory = 0;; ++directory) {
    uint32_t kind = 0;
    TIFFGetFieldDefaulted(t, TIFFTAG_SUBFILETYPE, &kind);
    if (!(kind & FILETYPE_REDUCEDIMAGE)) {
      ++pages;
      if (page < 0)
        page = directory;
    }
    if (directory >= 4096 || !TIFFReadDirectory(t))
      break;
  }
  facts.directory = page < 0 ? 0 : page;
  if (!TIFFSetDirectory(t, static_cast<tdir_t>(facts.directory)))
    return true;
  uint32_t width = 0, height = 0;
  uint16_t bits = 1, samples = 1, photometric = 0;
  if (TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &width) &&
      TIFFGetField(t, TIFFTAG_IMAGELENGTH, &height) && width > 0 && height > 0) {
    facts.size_known = true;
    facts.width = width;
    facts.height = height;
  }
  TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &samples);
  facts.bits_per_sample = bits;
  facts.samples = samples;
  TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric);
  facts.palette = photometric == PHOTOMETRIC_PALETTE;
  facts.cmyk = photometric == PHOTOMETRIC_SEPARATED && samples == 4;
  facts.tiled = TIFFIsTiled(t) != 0;
  uint32_t tile_width = 0, tile_height = 0;
  if (facts.tiled && facts.size_known &&
      (!TIFFGetField(t, TIFFTAG_TILEWIDTH, &tile_width) ||
       !TIFFGetField(t, TIFFTAG_TILELENGTH, &tile_height) ||
       !plausible_tile(tile_width, tile_height, width, height)))
    facts.implausible_tiles = true;
  uint16_t sample_format = SAMPLEFORMAT_UINT, planar = PLANARCONFIG_CONTIG;
  TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLEFORMAT, &sample_format);
  TIFFGetFieldDefaulted(t, TIFFTAG_PLANARCONFIG, &planar);
  facts.signed_samples = sample_format == SAMPLEFORMAT_INT;
  facts.planar = planar == PLANARCONFIG_SEPARATE && samples > 1;
  uint16_t orientation = ORIENTATION_TOPLEFT;
  if (TIFFGetField(t, TIFFTAG_ORIENTATION, &orientation) && orientation >= 1 && orientation <= 8)
    facts.orientation = orientation;

  Resolution resolution;
  float x = 0, y = 0;
  uint16_t unit = RESUNIT_INCH;
  TIFFGetFieldDefaulted(t, TIFFTAG_RESOLUTIONUNIT, &unit);
  if (TIFFGetField(t, TIFFTAG_XRESOLUTION, &x)) {
    // One flag stands for both: a missing YResolution reads as 0.
    if (!TIFFGetField(t, TIFFTAG_YRESOLUTION, &y) || !(y > 0))
      y = x;
    fraction_of(x, resolution.x_num, resolution.x_den);
    fraction_of(y, resolution.y_num, resolution.y_den);
    if (resolution.x_num && resolution.y_num)
      resolution.unit = unit == RESUNIT_INCH         ? Resolution::Unit::Inch
                        : unit == RESUNIT_CENTIMETER ? Resolution::Unit::Centimetre
                                                     : Resolution::Unit::None;
  }
  facts.resolution = resolution;

  uint32_t profile_size = 0;
  void *profile = nullptr;
  if (TIFFGetField(t, TIFFTAG_ICCPROFILE, &profile_size, &profile))
    take_profile(facts, profile, profile_size);
  facts.pages = std::max(pages, 1);
  return true;
}

// libpng's reading from memory, and its messages.
struct PngSource {
  const Bytes *bytes;
  size_t at = 0;
  bool profile_too_large = false;
  // The most the compressed text chunks before the image could inflate to.
  uint64_t text_bound = 0;
};

void read_png_bytes(png_structp png, png_bytep out, size_t length) {
  auto *source = static_cast<PngSource *>(png_get_io_ptr(png));
  if (length > source->bytes->size() - source->at)
    png_error(png, "truncated");
  std::memcpy(out, source->bytes->data() + source->at, length);
  source->at += length;
}

[[noreturn]] void png_failed(png_structp png, png_const_charp) {
  png_longjmp(png, 1);
}

void png_warned(png_structp png, png_const_charp message) {
  // libpng drops a profile beyond the chunk limit, saying so.
  if (message && std::strncmp(message, "iCCP", 4) == 0 &&
      (std::strstr(message, "limit") || std::strstr(message, "too large") ||
       std::strstr(message, "memory")))
    static_cast<PngSource *>(png_get_error_ptr(png))->profile_too_large = true;
}

struct PngReader {
  png_structp png = nullptr;
  png_infop info = nullptr;
  ~PngReader() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
};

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

// libjpeg's errors leave by longjmp; its warnings are not printed.
struct JpegErrors {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
};

[[noreturn]] void jpeg_failed(j_common_ptr info) {
  std::longjmp(reinterpret_cast<JpegErrors *>(info->err)->jump, 1);
}

void jpeg_quiet(j_common_ptr) {}

struct JpegReader {
  jpeg_decompress_struct info{};
  JpegErrors errors{};
  bool created = false;
  ~JpegReader() {
    if (created)
      jpeg_destroy_decompress(&info);
  }
};

struct FreeDeleter {
  void operator()(JOCTET *data) const { std::free(data); }
};

// libjpeg leaves this frame by longjmp: nothing in it has a destructor.
bool read_jpeg_header(JpegReader &reader, const Bytes &content, JOCTET **profile,
                      unsigned int *profile_size) {
  if (setjmp(reader.errors.jump))
    return false;
  jpeg_create_decompress(&reader.info);
  reader.created = true;
  if (heap_bound() > 0)
    reader.info.mem->max_memory_to_use = static_cast<long>(heap_bound());
  jpeg_mem_src(&reader.info, content.data(), static_cast<unsigned long>(content.size()));
  jpeg_save_markers(&reader.info, JPEG_APP0 + 1, 0xffff); // EXIF, XMP
  jpeg_save_markers(&reader.info, JPEG_APP0 + 2, 0xffff); // ICC
  jpeg_read_header(&reader.info, TRUE);
  jpeg_read_icc_profile(&reader.info, profile, profile_size);
  return true;
}

struct ExifDeleter {
  void operator()(ExifData *data) const { exif_data_unref(data); }
};

// The resolution of an APP1 segment's EXIF, for a JPEG without JFIF: its
// X and YResolution in the ResolutionUnit (inch when not stated).
Resolution exif_resolution(ExifData *exif) {
  Resolution resolution;
  const ExifByteOrder order = exif_data_get_byte_order(exif);
  const auto rational = [&](ExifTag tag, uint32_t &num, uint32_t &den) {
    ExifEntry *entry = exif_content_get_entry(exif->ifd[EXIF_IFD_0], tag);
    if (!entry || entry->format != EXIF_FORMAT_RATIONAL || entry->components != 1 || !entry->data ||
        entry->size < 8)
      return false;
    const ExifRational value = exif_get_rational(entry->data, order);
    num = value.numerator;
    den = value.denominator;
    return num > 0 && den > 0;
  };
  ExifEntry *unit = exif_content_get_entry(exif->ifd[EXIF_IFD_0], EXIF_TAG_RESOLUTION_UNIT);
  const int stated = unit && unit->format == EXIF_FORMAT_SHORT && unit->data && unit->size >= 2
                         ? exif_get_short(unit->data, order)
                         : 2;
  if ((stated == 2 || stated == 3) &&
      rational(EXIF_TAG_X_RESOLUTION, resolution.x_num, resolution.x_den) &&
      rational(EXIF_TAG_Y_RESOLUTION, resolution.y_num, resolution.y_den))
    resolution.unit = stated == 2 ? Resolution::Unit::Inch : Resolution::Unit::Centimetre;
  return resolution;
}

// The Orientation of an APP1 segment's EXIF, 0 when it holds none; and its
// resolution into resolution, when asked for.
int exif_orientation(const JOCTET *data, unsigned int size, Resolution *resolution = nullptr) {
  const std::unique_ptr<ExifData, ExifDeleter> exif(exif_data_new());
  if (!exif)
    return 0;
  // As the file says it: libexif would add the tags EXIF requires, with
  // 72 dpi for a resolution the file does not state.
  exif_data_unset_option(exif.get(), EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
  exif_data_load_data(exif.get(), data, size);
  if (resolution)
    *resolution = exif_resolution(exif.get());
  ExifEntry *entry = exif_content_get_entry(exif->ifd[EXIF_IFD_0], EXIF_TAG_ORIENTATION);
  if (!entry || entry->components != 1 || !entry->data)
    return 0;
  const ExifByteOrder order = exif_data_get_byte_order(exif.get());
  uint32_t value = 0;
  if (entry->format == EXIF_FORMAT_SHORT && entry->size >= 2)
    value = exif_get_short(entry->data, order);
  else if (entry->format == EXIF_FORMAT_LONG && entry->size >= 4)
    value = exif_get_long(entry->data, order);
  return value >= 1 && value <= 8 ? static_cast<int>(value) : 0;
}

void describe_jpeg(const Bytes &content, PageFacts &facts) {
  if (content.size() > ULONG_MAX)
    return;
  JpegReader reader;
  reader.info.err = jpeg_std_error(&reader.errors.manager);
  reader.errors.manager.error_exit = jpeg_failed;
  reader.errors.manager.output_message = jpeg_quiet;
  JOCTET *profile_data = nullptr;
  unsigned int profile_size = 0;
  const bool read = read_jpeg_header(reader, content, &profile_data, &profile_size);
  const std::unique_ptr<JOCTET, FreeDeleter> profile(profile_data);
  if (!reader.created)
    return;
  const jpeg_decompress_struct &info = reader.info;
  if (read && info.image_width > 0 && info.image_height > 0) {
    facts.size_known = true;
    facts.width = info.image_width;
    facts.height = info.image_height;
    facts.bits_per_sample = info.data_precision;
    facts.samples = info.num_components;
  }
  // The markers read before a failure still hold.
  Resolution resolution;
  if (info.saw_JFIF_marker && (info.density_unit == 1 || info.density_unit == 2) &&
      info.X_density > 0 && info.Y_density > 0) {
    resolution.unit =
        info.density_unit == 1 ? Resolution::Unit::Inch : Resolution::Unit::Centimetre;
    resolution.x_num = info.X_density;
    resolution.y_num = info.Y_density;
  }
  // Without JFIF, the first EXIF states it.
  bool resolution_sought = !info.saw_JFIF_marker;
  for (jpeg_saved_marker_ptr marker = info.marker_list; marker; marker = marker->next)
    if (marker->marker == JPEG_APP0 + 1) {
      Resolution stated;
      const int orientation = exif_orientation(marker->data, marker->data_length,
                                               resolution_sought ? &stated : nullptr);
      if (resolution_sought && stated.known()) {
        resolution = stated;
        resolution_sought = false;
      }
      if (orientation) {
        facts.orientation = orientation;
        break;
      }
    }
  facts.resolution = resolution;
  if (read && profile)
    take_profile(facts, profile.get(), profile_size);
}

// BMP: no library reads its header alone (Leptonica's header reader decodes
// the whole file, and refuses run-length coding), so the few fields needed
// to size the page are read here.
uint32_t little_endian(const Bytes &bytes, size_t at, int size) {
  uint32_t value = 0;
  for (int i = size - 1; i >= 0; --i)
    value = value << 8 | bytes[at + i];
  return value;
}

void describe_bmp(const Bytes &bmp, PageFacts &facts) {
  if (bmp.size() < 26)
    return;
  const uint32_t header = little_endian(bmp, 14, 4);
  facts.bmp_header = static_cast<int>(std::min<uint32_t>(header, 1024));
  int64_t width = 0, height = 0;
  uint32_t bits = 0;
  if (header == 12) { // OS/2 1.x
    width = little_endian(bmp, 18, 2);
    height = little_endian(bmp, 20, 2);
    bits = little_endian(bmp, 24, 2);
  } else if (header >= 16 && bmp.size() >= 34) {
    // The fields of the Windows header as far as a shorter one (OS/2 2.x,
    // or one cut short, which OpenCV's reader still takes) holds them.
    width = static_cast<int32_t>(little_endian(bmp, 18, 4));
    height = std::abs(int64_t{static_cast<int32_t>(little_endian(bmp, 22, 4))}); // < 0: top-down
    bits = little_endian(bmp, 28, 2);
    facts.bmp_masks = header >= 20 && little_endian(bmp, 30, 4) == 3; // BI_BITFIELDS
    Resolution resolution;
    const bool stated = header >= 32 && bmp.size() >= 46;
    const uint32_t x = stated ? little_endian(bmp, 38, 4) : 0;
    const uint32_t y = stated ? little_endian(bmp, 42, 4) : 0;
    if (x > 0 && y > 0 && x <= INT32_MAX && y <= INT32_MAX) {
      resolution.unit = Resolution::Unit::Metre;
      resolution.x_num = x;
      resolution.y_num = y;
    }
    facts.resolution = resolution;
  } else {
    return;
  }
  if (width <= 0 || height <= 0 || bits == 0 || bits > 32)
    return;
  facts.size_known = true;
  facts.width = width;
  facts.height = height;
  facts.bmp_bits = static_cast<int>(bits);
  facts.palette = bits <= 8;
  facts.bits_per_sample = bits <= 8 ? static_cast<int>(bits) : 8;
  facts.samples = bits <= 8 ? 1 : bits == 32 ? 4 : 3;
}

// PNM: Leptonica's header reader takes no maxval but 255 and 65535 (and 1)
// and no comment between the fields, so the few fields are read here.
bool describe_pnm(const Bytes &pnm, PageFacts &facts) {
  size_t at = 2;
  const auto token = [&]() {
    std::string word;
    while (at < pnm.size() && at < 4096) {
      const char c = static_cast<char>(pnm[at]);
      if (c == '#') {
        while (at < pnm.size() && pnm[at] != '\n')
          ++at;
      } else if (std::isspace(static_cast<unsigned char>(c))) {
        ++at;
        if (!word.empty())
          return word;
      } else {
        word += c;
        ++at;
      }
    }
    return word;
  };
  const auto number = [](const std::string &word) {
    char *end = nullptr;
    const long value = std::strtol(word.c_str(), &end, 10);
    return *end == '\0' && value > 0 && value < (1L << 30) ? value : 0L;
  };
  if (pnm.size() < 3 || pnm[0] != 'P')
    return false;
  const char kind = static_cast<char>(pnm[1]);
  long width = 0, height = 0, maxval = 0, depth = 1;
  if (kind == '7') {
    facts.pam = true;
    for (std::string word = token(); !word.empty() && word != "ENDHDR"; word = token()) {
      if (word == "WIDTH")
        width = number(token());
      else if (word == "HEIGHT")
        height = number(token());
      else if (word == "DEPTH")
        depth = number(token());
      else if (word == "MAXVAL")
        maxval = number(token());
    }
  } else if (kind == '2' || kind == '3' || kind == '5' || kind == '6') {
    width = number(token());
    height = number(token());
    maxval = number(token());
    depth = kind == '3' || kind == '6' ? 3 : 1;
  } else {
    return false; // bilevel: no maxval
  }
  facts.pnm_maxval = static_cast<int>(std::min(maxval, 65535L));
  if (width > 0 && height > 0 && depth >= 1 && depth <= 4 && maxval > 0 && maxval <= 65535) {
    facts.size_known = true;
    facts.width = width;
    facts.height = height;
    facts.samples = static_cast<int>(depth);
    facts.bits_per_sample = maxval > 255 ? 16 : maxval == 1 && depth == 1 ? 1 : 8;
  }
  return true;
}

// A GIF's transparent index, which its reader here drops: from the graphic
// control extension before the first image, found by the blocks' lengths.
int gif_transparent_index(const Bytes &gif) {
  if (gif.size() < 13)
    return -1;
  size_t at = 13;
  if (gif[10] & 0x80) // a global colour table
    at += 3 * (size_t{2} << (gif[10] & 7));
  while (at + 2 < gif.size() && gif[at] == 0x21) {
    const unsigned char label = gif[at + 1];
    at += 2;
    if (label == 0xf9 && at + 5 < gif.size() && gif[at] == 4 && (gif[at + 1] & 1))
      return gif[at + 4];
    while (at < gif.size() && gif[at] != 0) // its data blocks
      at += size_t{gif[at]} + 1;
    ++at;
  }
  return -1;
}

void describe_other(const Bytes &content, PageFacts &facts) {
  l_int32 kind = IFF_UNKNOWN;
  findFileFormatBuffer(content.data(), &kind);
  if (kind == IFF_GIF)
    facts.gif_transparent = gif_transparent_index(content);
  if (kind == IFF_PNM && describe_pnm(content, facts))
    return;
  l_int32 format = IFF_UNKNOWN, width = 0, height = 0, bits = 0, samples = 0, colormapped = 0;
  if (pixReadHeaderMem(content.data(), content.size(), &format, &width, &height, &bits, &samples,
                       &colormapped) == 0 &&
      width > 0 && height > 0) {
    facts.size_known = true;
    facts.width = width;
    facts.height = height;
    facts.bits_per_sample = bits;
    facts.samples = samples;
    facts.palette = colormapped != 0;
  }
}

double per_inch(uint32_t num, uint32_t den, Resolution::Unit unit) {
  const double value = den ? static_cast<double>(num) / den : 0;
  return unit == Resolution::Unit::Inch         ? value
         : unit == Resolution::Unit::Centimetre ? value * 2.54
         : unit == Resolution::Unit::Metre      ? value * 0.0254
                                                : 0;
}

} // namespace

double Resolution::x_per_inch() const {
  return per_inch(x_num, x_den, unit);
}
double Resolution::y_per_inch() const {
  return per_inch(y_num, y_den, unit);
}

Resolution from_dpi(int x, int y) {
  Resolution resolution;
  if (x > 0 && y > 0) {
    resolution.unit = Resolution::Unit::Inch;
    resolution.x_num = static_cast<uint32_t>(x);
    resolution.y_num = static_cast<uint32_t>(y);
  }
  return resolution;
}

Resolution swapped(const Resolution &resolution) {
  Resolution turned = resolution;
  std::swap(turned.x_num, turned.y_num);
  std::swap(turned.x_den, turned.y_den);
  return turned;
}

std::string icc_colour_space(const std::string &profile) {
  return profile.size() >= 128 ? profile.substr(16, 4) : std::string();
}

PageFacts describe(const Bytes &content) {
  const LeptonicaMessages quiet;
  PageFacts facts;
  if (content.empty())
    return facts;
  l_int32 format = IFF_UNKNOWN;
  // Leptonica looks at the first 12 bytes, as many as a BMP's signature
  // needs at most.
  if (content.size() >= 12)
    findFileFormatBuffer(content.data(), &format);
  // Leptonica knows no BigTIFF: libtiff is asked about whatever it does not
  // name.
  if ((L_FORMAT_IS_TIFF(format) || format == IFF_UNKNOWN) && describe_tiff(content, facts))
    return facts;
  facts.format = L_FORMAT_IS_TIFF(format)  ? PageFormat::Tiff
                 : format == IFF_PNG       ? PageFormat::Png
                 : format == IFF_JFIF_JPEG ? PageFormat::Jpeg
                 : format == IFF_BMP       ? PageFormat::Bmp
                 : format == IFF_UNKNOWN   ? PageFormat::Unknown
                                           : PageFormat::Other;
  switch (facts.format) {
  case PageFormat::Png:
    describe_png(content, facts);
    break;
  case PageFormat::Jpeg:
    describe_jpeg(content, facts);
    break;
  case PageFormat::Bmp:
    describe_bmp(content, facts);
    break;
  case PageFormat::Other:
    describe_other(content, facts);
    break;
  default:
    break;
  }
  return facts;
}
