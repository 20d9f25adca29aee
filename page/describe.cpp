#include "page/describe.h"

#include "diag/leptonica_messages.h"

#include <leptonica/allheaders.h>
#include <libexif/exif-data.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

struct ExifDeleter {
  void operator()(ExifData *data) const { exif_data_unref(data); }
};

} // namespace

int exif_orientation(const unsigned char *data, size_t size) {
  if (size > UINT_MAX)
    return 1;
  const std::unique_ptr<ExifData, ExifDeleter> exif(
      exif_data_new_from_data(data, static_cast<unsigned int>(size)));
  if (!exif)
    return 1;
  ExifEntry *entry = exif_content_get_entry(exif->ifd[EXIF_IFD_0], EXIF_TAG_ORIENTATION);
  if (!entry || entry->format != EXIF_FORMAT_SHORT || entry->components != 1)
    return 1;
  const int value = exif_get_short(entry->data, exif_data_get_byte_order(exif.get()));
  return value >= 1 && value <= 8 ? value : 1;
}

namespace {

// Unsigned integers of a file in memory, 0 past its end.
uint32_t get_uint(const Bytes &bytes, size_t at, int size, bool little) {
  if (at > bytes.size() || bytes.size() - at < static_cast<size_t>(size))
    return 0;
  uint32_t value = 0;
  for (int i = 0; i < size; ++i)
    value |= static_cast<uint32_t>(bytes[at + i]) << (8 * (little ? i : size - 1 - i));
  return value;
}

// One entry of a classic TIFF's first directory.
struct TiffEntry {
  uint16_t tag = 0, type = 0;
  uint32_t count = 0;
  size_t value = 0; // where the value lies
  unsigned char field[4] = {};
};

size_t tiff_type_size(uint16_t type) {
  switch (type) {
  case 3:
  case 8:
    return 2;
  case 4:
  case 9:
  case 11:
  case 13:
    return 4;
  case 5:
  case 10:
  case 12:
    return 8;
  default:
    return 1;
  }
}

// The entries of the first directory, whose values lie within the file;
// nothing when the file is no classic TIFF.
std::optional<std::vector<TiffEntry>> tiff_directory(const Bytes &tiff, bool &little,
                                                     uint32_t &next) {
  if (tiff.size() < 8 ||
      !((tiff[0] == 'I' && tiff[1] == 'I') || (tiff[0] == 'M' && tiff[1] == 'M')))
    return std::nullopt;
  little = tiff[0] == 'I';
  if (get_uint(tiff, 2, 2, little) != 42)
    return std::nullopt;
  const size_t directory = get_uint(tiff, 4, 4, little);
  const size_t count = get_uint(tiff, directory, 2, little);
  if (directory < 8 || directory + 2 + 12 * count + 4 > tiff.size())
    return std::nullopt;
  std::vector<TiffEntry> entries;
  for (size_t i = 0; i < count; ++i) {
    const size_t at = directory + 2 + 12 * i;
    TiffEntry entry;
    entry.tag = static_cast<uint16_t>(get_uint(tiff, at, 2, little));
    entry.type = static_cast<uint16_t>(get_uint(tiff, at + 2, 2, little));
    entry.count = get_uint(tiff, at + 4, 4, little);
    std::memcpy(entry.field, &tiff[at + 8], 4);
    const uint64_t length = uint64_t{entry.count} * tiff_type_size(entry.type);
    entry.value = length <= 4 ? at + 8 : get_uint(tiff, at + 8, 4, little);
    if (entry.value + length > tiff.size())
      continue; // unreadable: as if absent
    entries.push_back(entry);
  }
  next = get_uint(tiff, directory + 2 + 12 * count, 4, little);
  return entries;
}

const TiffEntry *find_entry(const std::vector<TiffEntry> &entries, uint16_t tag) {
  for (const TiffEntry &entry : entries)
    if (entry.tag == tag)
      return &entry;
  return nullptr;
}

std::optional<Resolution> tiff_resolution(const Bytes &tiff) {
  bool little = true;
  uint32_t next = 0;
  const auto entries = tiff_directory(tiff, little, next);
  if (!entries)
    return std::nullopt;
  const TiffEntry *x = find_entry(*entries, 282), *y = find_entry(*entries, 283);
  const TiffEntry *unit = find_entry(*entries, 296);
  if (!y)
    y = x;
  Resolution resolution;
  if (!x || x->type != 5 || y->type != 5 || x->count < 1 || y->count < 1)
    return resolution;
  const uint32_t code = unit && unit->type == 3 ? get_uint(tiff, unit->value, 2, little) : 2;
  resolution.x_num = get_uint(tiff, x->value, 4, little);
  resolution.x_den = get_uint(tiff, x->value + 4, 4, little);
  resolution.y_num = get_uint(tiff, y->value, 4, little);
  resolution.y_den = get_uint(tiff, y->value + 4, 4, little);
  if (resolution.x_num && resolution.x_den && resolution.y_num && resolution.y_den)
    resolution.unit = code == 2   ? Resolution::Unit::Inch
                      : code == 3 ? Resolution::Unit::Centimetre
                                  : Resolution::Unit::None;
  return resolution;
}

// Calls chunk(type, data at, length) for each PNG chunk up to the pixels; false
// when the file is no PNG.
template <typename Visit> bool each_png_chunk(const Bytes &png, Visit chunk) {
  static const unsigned char kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (png.size() < 8 || std::memcmp(png.data(), kSignature, 8) != 0)
    return false;
  for (size_t at = 8; at + 12 <= png.size();) {
    const size_t length = get_uint(png, at, 4, false);
    if (length > png.size() - at - 12)
      break;
    const std::string type(png.begin() + at + 4, png.begin() + at + 8);
    if (type == "IDAT" || type == "IEND")
      break;
    chunk(type, at + 8, length);
    at += length + 12;
  }
  return true;
}

std::optional<Resolution> png_resolution(const Bytes &png) {
  Resolution resolution;
  const bool is_png = each_png_chunk(png, [&](const std::string &type, size_t at, size_t length) {
    if (type != "pHYs" || length != 9 || png[at + 8] != 1)
      return;
    resolution.x_num = get_uint(png, at, 4, false);
    resolution.y_num = get_uint(png, at + 4, 4, false);
    if (resolution.x_num && resolution.y_num)
      resolution.unit = Resolution::Unit::Metre;
  });
  if (!is_png)
    return std::nullopt;
  return resolution;
}

// Calls segment(marker, data at, length) for each JPEG segment before the
// scan; false when the file is no JPEG.
template <typename Visit> bool each_jpeg_segment(const Bytes &jpeg, Visit segment) {
  if (jpeg.size() < 4 || jpeg[0] != 0xff || jpeg[1] != 0xd8)
    return false;
  for (size_t at = 2; at + 4 <= jpeg.size();) {
    if (jpeg[at] != 0xff)
      break;
    const unsigned char marker = jpeg[at + 1];
    if (marker == 0xff) { // fill byte
      ++at;
      continue;
    }
    if (marker == 0xda || marker == 0xd9)
      break;
    if (marker == 0x01 || (marker >= 0xd0 && marker <= 0xd7)) {
      at += 2;
      continue;
    }
    const size_t length = get_uint(jpeg, at + 2, 2, false);
    if (length < 2 || at + 2 + length > jpeg.size())
      break;
    if (!segment(marker, at + 4, length - 2, at))
      break;
    at += 2 + length;
  }
  return true;
}

bool starts_with(const Bytes &bytes, size_t at, size_t length, const char *text, size_t size) {
  return length >= size && std::memcmp(&bytes[at], text, size) == 0;
}

std::optional<Resolution> jpeg_resolution(const Bytes &jpeg) {
  Resolution resolution;
  const bool is_jpeg =
      each_jpeg_segment(jpeg, [&](unsigned char marker, size_t at, size_t length, size_t) {
        if (marker != 0xe0 || !starts_with(jpeg, at, length, "JFIF\0", 5) || length < 12)
          return true;
        const unsigned char unit = jpeg[at + 7];
        resolution.x_num = get_uint(jpeg, at + 8, 2, false);
        resolution.y_num = get_uint(jpeg, at + 10, 2, false);
        if ((unit == 1 || unit == 2) && resolution.x_num && resolution.y_num)
          resolution.unit = unit == 1 ? Resolution::Unit::Inch : Resolution::Unit::Centimetre;
        return false;
      });
  if (!is_jpeg)
    return std::nullopt;
  return resolution;
}

std::optional<Resolution> bmp_resolution(const Bytes &bmp) {
  if (bmp.size() < 46 || bmp[0] != 'B' || bmp[1] != 'M' || get_uint(bmp, 14, 4, true) < 40)
    return std::nullopt;
  Resolution resolution;
  const uint32_t x = get_uint(bmp, 38, 4, true), y = get_uint(bmp, 42, 4, true);
  if (x > 0 && y > 0 && x <= INT32_MAX && y <= INT32_MAX) {
    resolution.unit = Resolution::Unit::Metre;
    resolution.x_num = x;
    resolution.y_num = y;
  }
  return resolution;
}

double per_inch(uint32_t num, uint32_t den, Resolution::Unit unit) {
  const double value = den ? static_cast<double>(num) / den : 0;
  return unit == Resolution::Unit::Inch         ? value
         : unit == Resolution::Unit::Centimetre ? value * 2.54
         : unit == Resolution::Unit::Metre      ? value * 0.0254
                                                : 0;
}

std::string inflated(const unsigned char *data, size_t size) {
  constexpr size_t kLargest = size_t{64} << 20; // no profile comes near
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK)
    return {};
  stream.next_in = const_cast<unsigned char *>(data);
  stream.avail_in = static_cast<uInt>(std::min<size_t>(size, UINT_MAX));
  std::string out;
  int status = Z_OK;
  while (status == Z_OK && out.size() < kLargest) {
    unsigned char chunk[16384];
    stream.next_out = chunk;
    stream.avail_out = sizeof chunk;
    status = inflate(&stream, Z_NO_FLUSH);
    out.append(reinterpret_cast<char *>(chunk), sizeof chunk - stream.avail_out);
    if (status == Z_OK && stream.avail_in == 0 && stream.avail_out != 0)
      break;
  }
  inflateEnd(&stream);
  return status == Z_STREAM_END ? out : std::string();
}

} // namespace

int file_orientation(const Bytes &content) {
  if (content.size() > 2 && content[0] == 0xff && content[1] == 0xd8)
    return exif_orientation(content.data(), content.size());
  bool little = true;
  uint32_t next = 0;
  const auto entries = tiff_directory(content, little, next);
  if (!entries)
    return 1;
  const TiffEntry *entry = find_entry(*entries, 274);
  const uint32_t value = entry && entry->type == 3 ? get_uint(content, entry->value, 2, little) : 1;
  return value >= 1 && value <= 8 ? static_cast<int>(value) : 1;
}

bool tiled_tiff(const Bytes &content) {
  bool little = true;
  uint32_t next = 0;
  const auto entries = tiff_directory(content, little, next);
  return entries && find_entry(*entries, 322) != nullptr; // TileWidth
}

double Resolution::x_per_inch() const {
  return per_inch(x_num, x_den, unit);
}
double Resolution::y_per_inch() const {
  return per_inch(y_num, y_den, unit);
}

std::optional<Resolution> file_resolution(const Bytes &content) {
  if (auto found = tiff_resolution(content))
    return found;
  if (auto found = png_resolution(content))
    return found;
  if (auto found = jpeg_resolution(content))
    return found;
  return bmp_resolution(content);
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

std::string icc_profile(const Bytes &content) {
  bool little = true;
  uint32_t next = 0;
  if (const auto entries = tiff_directory(content, little, next)) {
    const TiffEntry *entry = find_entry(*entries, 34675);
    if (!entry || (entry->type != 7 && entry->type != 1))
      return {};
    return std::string(content.begin() + entry->value,
                       content.begin() + entry->value + entry->count);
  }
  std::string profile;
  const bool is_png =
      each_png_chunk(content, [&](const std::string &type, size_t at, size_t length) {
        if (type != "iCCP" || !profile.empty())
          return;
        const unsigned char *data = content.data() + at;
        const void *end = std::memchr(data, 0, std::min<size_t>(length, 80));
        if (!end)
          return;
        const size_t skip = static_cast<size_t>(static_cast<const unsigned char *>(end) - data) + 2;
        if (skip <= length && data[skip - 1] == 0)
          profile = inflated(data + skip, length - skip);
      });
  if (is_png)
    return profile;
  // A JPEG's profile may be split over several segments, numbered from 1.
  std::vector<std::string> parts;
  each_jpeg_segment(content, [&](unsigned char marker, size_t at, size_t length, size_t) {
    if (marker != 0xe2 || !starts_with(content, at, length, "ICC_PROFILE\0", 12) || length < 14)
      return true;
    const unsigned sequence = content[at + 12], total = content[at + 13];
    if (parts.empty())
      parts.resize(total);
    if (total != parts.size() || sequence < 1 || sequence > total || !parts[sequence - 1].empty())
      return true;
    parts[sequence - 1].assign(content.begin() + at + 14, content.begin() + at + length);
    return true;
  });
  for (const std::string &part : parts)
    if (part.empty())
      return {};
  for (size_t i = 1; i < parts.size(); ++i)
    parts[0] += parts[i];
  return parts.empty() ? std::string() : parts[0];
}

std::string icc_colour_space(const std::string &profile) {
  return profile.size() >= 128 ? profile.substr(16, 4) : std::string();
}

PageFacts describe(const Bytes &content) {
  const LeptonicaMessages quiet;
  PageFacts facts;
  l_int32 format = IFF_UNKNOWN, width = 0, height = 0, bits = 0, samples = 0, colormapped = 0;
  findFileFormatBuffer(content.data(), &format);
  facts.format = L_FORMAT_IS_TIFF(format)  ? PageFormat::Tiff
                 : format == IFF_PNG       ? PageFormat::Png
                 : format == IFF_JFIF_JPEG ? PageFormat::Jpeg
                 : format == IFF_BMP       ? PageFormat::Bmp
                 : format == IFF_UNKNOWN   ? PageFormat::Unknown
                                           : PageFormat::Other;
  if (pixReadHeaderMem(content.data(), content.size(), &format, &width, &height, &bits, &samples,
                       &colormapped) == 0 &&
      width > 0 && height > 0) {
    facts.size_known = true;
    facts.width = width;
    facts.height = height;
    facts.bits_per_sample = bits;
    facts.samples = samples;
  }
  facts.tiled = tiled_tiff(content);
  if (facts.format == PageFormat::Tiff) {
    if (std::FILE *file =
            fmemopen(const_cast<unsigned char *>(content.data()), content.size(), "rb")) {
      l_int32 count = 0;
      if (tiffGetCount(file, &count) == 0 && count > 1)
        facts.pages = count;
      std::fclose(file);
    }
  }
  facts.orientation = file_orientation(content);
  facts.resolution = file_resolution(content);
  facts.profile = icc_profile(content);
  if (facts.profile.size() > kMaxProfileBytes) {
    facts.profile.clear();
    facts.profile_dropped = true;
  }
  return facts;
}
