// Resolution and colour profile stated in files Leptonica's encoders wrote.
#include "formats/stamp.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

namespace {

// Unsigned integers of a file in memory, 0 past its end.
uint32_t get_uint(const Bytes &bytes, size_t at, int size, bool little) {
  // Compared by subtraction, after at is known to be within the file, so that a huge offset from a
  // damaged file cannot wrap around.
  if (at > bytes.size() || bytes.size() - at < static_cast<size_t>(size))
    return 0;
  uint32_t value = 0;
  // Little-endian puts byte i at bit 8 * i, big-endian the first byte highest: 01 2C is 300 in
  // big-endian and 11265 in little-endian.
  for (int i = 0; i < size; ++i)
    value |= static_cast<uint32_t>(bytes[at + i]) << (8 * (little ? i : size - 1 - i));
  return value;
}

// Writes over existing bytes without checking the range: at + size must lie within bytes.
void put_uint(Bytes &bytes, size_t at, int size, bool little, uint32_t value) {
  for (int i = 0; i < size; ++i)
    bytes[at + i] = static_cast<unsigned char>(value >> (8 * (little ? i : size - 1 - i)));
}

void append_uint(Bytes &bytes, int size, bool little, uint32_t value) {
  bytes.resize(bytes.size() + size);
  put_uint(bytes, bytes.size() - size, size, little, value);
}

// One entry of a classic TIFF's first directory.
struct TiffEntry {
  uint16_t tag = 0, type = 0;
  uint32_t count = 0;
  size_t value = 0; // where the value lies
  // The entry's last four bytes in the file's own byte order, holding the value itself or its
  // offset. stamp_tiff copies them back unchanged.
  unsigned char field[4] = {};
};

// Bytes of one value of a TIFF type; a type not listed counts as one byte.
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
  // A directory is a 2-byte count, 12 bytes an entry and a 4-byte link to the next one: 10 entries
  // at offset 8 need a file of 134 bytes. An offset past the end has read as count 0 above and
  // fails here too.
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
    // Computed in 64 bits, since a count near the 32-bit limit times 8 would overflow.
    const uint64_t length = uint64_t{entry.count} * tiff_type_size(entry.type);
    // Up to four bytes lie in the entry itself, as one 2-byte SHORT does; an 8-byte RATIONAL lies
    // at the offset stored there.
    entry.value = length <= 4 ? at + 8 : get_uint(tiff, at + 8, 4, little);
    if (entry.value + length > tiff.size())
      continue; // unreadable: as if absent
    entries.push_back(entry);
  }
  next = get_uint(tiff, directory + 2 + 12 * count, 4, little);
  return entries;
}

// Calls chunk(type, data at, length) for each PNG chunk up to the pixels; false
// when the file is no PNG.
template <typename Visit> bool each_png_chunk(const Bytes &png, Visit chunk) {
  static const unsigned char kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (png.size() < 8 || std::memcmp(png.data(), kSignature, 8) != 0)
    return false;
  // Besides its data a chunk has 12 bytes: length, type and CRC, 4 each. The loop condition also
  // keeps the subtraction below from wrapping.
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
    // TEM and the restart markers stand alone, with no length after them.
    if (marker == 0x01 || (marker >= 0xd0 && marker <= 0xd7)) {
      at += 2;
      continue;
    }
    // The length counts its own two bytes but not the marker: 16 means 14 bytes of data, and the
    // next marker starts 18 bytes after this one.
    const size_t length = get_uint(jpeg, at + 2, 2, false);
    if (length < 2 || at + 2 + length > jpeg.size())
      break;
    // The visitor ends the walk by returning false. It also gets the position of the marker
    // itself.
    if (!segment(marker, at + 4, length - 2, at))
      break;
    at += 2 + length;
  }
  return true;
}

// The caller vouches that length bytes from at lie within bytes; only then is the comparison in
// range.
bool starts_with(const Bytes &bytes, size_t at, size_t length, const char *text, size_t size) {
  return length >= size && std::memcmp(&bytes[at], text, size) == 0;
}

// Pixels per metre, as PNG and BMP state them.
uint32_t per_metre(uint32_t num, uint32_t den, Resolution::Unit unit) {
  // Divides without a test for zero; the callers come here only when known() holds. 72 per inch is
  // 2834.6 per metre and gives 2835.
  const double value = static_cast<double>(num) / den;
  const double metre = unit == Resolution::Unit::Inch         ? value / 0.0254
                       : unit == Resolution::Unit::Centimetre ? value * 100
                                                              : value;
  return static_cast<uint32_t>(std::min(2147483647.0, std::floor(metre + 0.5)));
}

uint32_t crc_of(const Bytes &bytes, size_t at, size_t length) {
  return static_cast<uint32_t>(crc32(0, bytes.data() + at, static_cast<uInt>(length)));
}

// The length counts the data alone, while the CRC covers the type and the data, hence start after
// the length is written.
void append_png_chunk(Bytes &out, const char *type, const Bytes &data) {
  append_uint(out, 4, false, static_cast<uint32_t>(data.size()));
  const size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  append_uint(out, 4, false, crc_of(out, start, out.size() - start));
}

} // namespace

// Moves nothing already in the file: new values and a new directory go after its end, and the
// header is pointed at that directory. The offsets in the entries taken over therefore stay right,
// and the old directory remains as unused bytes.
bool stamp_tiff(Bytes &tiff, const Resolution &resolution, const std::string &profile) {
  bool little = true;
  uint32_t next = 0;
  const auto found = tiff_directory(tiff, little, next);
  if (!found)
    return false;
  std::vector<TiffEntry> entries = *found;
  // Values too long for the entry go after the file's end, at even offsets.
  const auto set = [&](uint16_t tag, uint16_t type, uint32_t count, const Bytes &value) {
    // Builds the entry, placing its value in the field or at the end of the file, then replaces
    // the entry with the same tag or inserts a new one.
    TiffEntry entry;
    entry.tag = tag;
    entry.type = type;
    entry.count = count;
    if (value.size() <= 4) {
      std::memcpy(entry.field, value.data(), value.size());
    } else {
      if (tiff.size() % 2)
        tiff.push_back(0);
      // The offset is taken after the padding and stored in the file's byte order, like the other
      // numbers.
      Bytes offset;
      append_uint(offset, 4, little, static_cast<uint32_t>(tiff.size()));
      std::memcpy(entry.field, offset.data(), 4);
      tiff.insert(tiff.end(), value.begin(), value.end());
    }
    // TIFF wants entries in ascending order of tag, so a new one goes before the first larger tag.
    const auto at = std::find_if(entries.begin(), entries.end(),
                                 [&](const TiffEntry &e) { return e.tag >= tag; });
    if (at != entries.end() && at->tag == tag)
      *at = entry;
    else
      entries.insert(at, entry);
  };
  // Without a resolution: no unit, and an aspect ratio of 1.
  Resolution stated = resolution;
  // TIFF's ResolutionUnit: 1 for none, 2 for inch, 3 for centimetre.
  uint32_t unit = 1;
  if (!resolution.known()) {
    stated = Resolution{Resolution::Unit::None, 1, 1, 1, 1};
  } else if (resolution.unit == Resolution::Unit::Inch) {
    unit = 2;
  } else {
    unit = 3;
    if (resolution.unit == Resolution::Unit::Metre) { // per metre: per 100 cm
      stated.x_den = 100;
      stated.y_den = 100;
    }
  }
  const auto rational = [&](uint32_t num, uint32_t den) {
    Bytes value;
    append_uint(value, 4, little, num);
    append_uint(value, 4, little, den);
    return value;
  };
  Bytes unit_value;
  append_uint(unit_value, 2, little, unit);
  // A short value stands at the start of the field in both byte orders, so the zeros follow it.
  unit_value.resize(4, 0);
  set(282, 5, 1, rational(stated.x_num, stated.x_den));
  set(283, 5, 1, rational(stated.y_num, stated.y_den));
  set(296, 3, 1, unit_value);
  if (!profile.empty())
    set(34675, 7, static_cast<uint32_t>(profile.size()), Bytes(profile.begin(), profile.end()));

  if (tiff.size() % 2)
    tiff.push_back(0);
  // Offsets have 32 bits, so the directory has to end within their range; the 6 bytes are its
  // count and its link.
  if (tiff.size() > UINT32_MAX - 12 * entries.size() - 6)
    return false;
  const uint32_t directory = static_cast<uint32_t>(tiff.size());
  append_uint(tiff, 2, little, static_cast<uint32_t>(entries.size()));
  for (const TiffEntry &entry : entries) {
    append_uint(tiff, 2, little, entry.tag);
    append_uint(tiff, 2, little, entry.type);
    append_uint(tiff, 4, little, entry.count);
    tiff.insert(tiff.end(), entry.field, entry.field + 4);
  }
  // Keeps the link to the next directory, so that further pages of the file stay reachable.
  append_uint(tiff, 4, little, next);
  // Bytes 4 to 7 of the header hold the first directory's offset. They change last, once the
  // directory is complete.
  put_uint(tiff, 4, 4, little, directory);
  return true;
}

// Builds the new file in out and swaps it in at the end, so png is unchanged when the result is
// false.
bool stamp_png(Bytes &png, const Resolution &resolution, const std::string &profile) {
  // The signature takes 8 bytes and the IHDR chunk 25 (12 and 13 of data), hence 33.
  if (png.size() < 33 || !each_png_chunk(png, [](const std::string &, size_t, size_t) {}) ||
      std::memcmp(&png[12], "IHDR", 4) != 0 || get_uint(png, 8, 4, false) != 13)
    return false;
  // The chunks go right after the header, before any palette and the pixels;
  // the encoder's own are left out.
  Bytes out(png.begin(), png.begin() + 33);
  if (resolution.known()) {
    Bytes data;
    append_uint(data, 4, false, per_metre(resolution.x_num, resolution.x_den, resolution.unit));
    append_uint(data, 4, false, per_metre(resolution.y_num, resolution.y_den, resolution.unit));
    // Unit 1 is the metre.
    data.push_back(1);
    append_png_chunk(out, "pHYs", data);
  }
  if (!profile.empty()) {
    // The profile's name and its closing zero, then compression method 0, which is zlib's deflate.
    Bytes data = {'I', 'C', 'C', ' ', 'P', 'r', 'o', 'f', 'i', 'l', 'e', 0, 0};
    // compressBound gives the most the output can take; compress then sets size to what it used,
    // and the second resize cuts off the rest.
    uLongf size = compressBound(static_cast<uLong>(profile.size()));
    const size_t name = data.size();
    data.resize(name + size);
    if (compress(data.data() + name, &size, reinterpret_cast<const Bytef *>(profile.data()),
                 static_cast<uLong>(profile.size())) != Z_OK)
      return false;
    data.resize(name + size);
    append_png_chunk(out, "iCCP", data);
  }
  for (size_t at = 33; at + 12 <= png.size();) {
    const size_t length = get_uint(png, at, 4, false);
    if (length > png.size() - at - 12)
      return false;
    const std::string type(png.begin() + at + 4, png.begin() + at + 8);
    // These chunks go even when nothing replaces them: with no known resolution and no profile,
    // the result states neither. Other chunks are copied whole, so their CRCs stay valid.
    if (type != "pHYs" && type != "iCCP" && type != "sRGB")
      out.insert(out.end(), png.begin() + at, png.begin() + at + length + 12);
    at += length + 12;
  }
  png.swap(out);
  return true;
}

bool stamp_jpeg(Bytes &jpeg, const Resolution &resolution, const std::string &profile) {
  size_t after_jfif = 0;
  // The visitor returns false at once, so only the first segment is looked at, which is where a
  // JFIF header stands.
  each_jpeg_segment(jpeg, [&](unsigned char marker, size_t at, size_t length, size_t start) {
    // After the 5-byte name, closing zero included, come two bytes of version, the unit at 7 and
    // the densities at 8 and 10, so 12 bytes are needed.
    if (marker == 0xe0 && starts_with(jpeg, at, length, "JFIF\0", 5) && length >= 12) {
      if (resolution.known()) {
        // Whole numbers in the file's unit; per inch for a resolution per metre.
        const bool centimetre = resolution.unit == Resolution::Unit::Centimetre;
        const auto whole = [&](uint32_t num, uint32_t den, double inch) {
          const double value = centimetre ? static_cast<double>(num) / den : inch;
          // 118.11 per centimetre becomes 118. The limits keep the number within two bytes and
          // above 0.
          return static_cast<uint32_t>(std::min(65535.0, std::max(1.0, std::floor(value + 0.5))));
        };
        jpeg[at + 7] = centimetre ? 2 : 1;
        put_uint(jpeg, at + 8, 2, false,
                 whole(resolution.x_num, resolution.x_den, resolution.x_per_inch()));
        put_uint(jpeg, at + 10, 2, false,
                 whole(resolution.y_num, resolution.y_den, resolution.y_per_inch()));
      }
      // Skips the marker, the length field and the data: a header at 2 with 14 bytes of data ends
      // at 20.
      after_jfif = start + 2 + length + 2;
    }
    return false;
  });
  // Position 2 is right after the start-of-image marker.
  if (after_jfif == 0) // no JFIF header to state a resolution in
    after_jfif = 2;
  if (profile.empty())
    return true;
  // The largest length, 65535, less 2 for the length field, 12 for the name and 2 for the
  // numbering.
  constexpr size_t kPart = 65519; // what a segment holds after its marker and name
  // Rounded up: 65519 bytes make one part, 65520 make two.
  const size_t parts = (profile.size() + kPart - 1) / kPart;
  // JPEG numbers a profile's segments in one byte: a profile too large for
  // them is left out rather than the page.
  if (parts > 255)
    return true;
  Bytes segments;
  for (size_t i = 0; i < parts; ++i) {
    const size_t size = std::min(kPart, profile.size() - i * kPart);
    segments.push_back(0xff);
    segments.push_back(0xe2);
    // A full part gives 65519 + 16 = 65535, the most the field can hold.
    append_uint(segments, 2, false, static_cast<uint32_t>(size + 16));
    const char name[] = "ICC_PROFILE";
    // sizeof counts the closing zero, which belongs to the name: 12 bytes.
    segments.insert(segments.end(), name, name + sizeof name);
    // Parts count from 1, and each one also states how many there are, so that a reader can put
    // the profile together.
    segments.push_back(static_cast<unsigned char>(i + 1));
    segments.push_back(static_cast<unsigned char>(parts));
    segments.insert(segments.end(), profile.begin() + i * kPart,
                    profile.begin() + i * kPart + size);
  }
  // Inserted in one go, which keeps the parts in order and moves the rest of the file once.
  jpeg.insert(jpeg.begin() + after_jfif, segments.begin(), segments.end());
  return true;
}

// Overwrites the two pixels-per-metre fields, at 38 and 42 behind the 14-byte file header, in
// BMP's little-endian order. The second ends at 46, hence the least size. An unknown resolution is
// written as 0, replacing what the encoder stated.
bool stamp_bmp(Bytes &bmp, const Resolution &resolution) {
  if (bmp.size() < 46 || bmp[0] != 'B' || bmp[1] != 'M')
    return false;
  const bool known = resolution.known();
  put_uint(bmp, 38, 4, true,
           known ? per_metre(resolution.x_num, resolution.x_den, resolution.unit) : 0);
  put_uint(bmp, 42, 4, true,
           known ? per_metre(resolution.y_num, resolution.y_den, resolution.unit) : 0);
  return true;
}
