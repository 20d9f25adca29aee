// What a page file says of itself, and the page decoded as it says it is to
// be shown, on files made here byte by byte or with libtiff.
#include "page/deep_page.h"
#include "page/describe.h"
#include "page/pix.h"
#include "page/pixels.h"
#include "page/tiff_memory.h"
#include "tests/support.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <tiffio.h>
#include <zlib.h>

#include <cstring>

namespace {

// Copies by iterator range rather than as a C string, so the NUL bytes that fill the crafted files
// survive.
Bytes bytes_of(const std::string &text) {
  return Bytes(text.begin(), text.end());
}

// Writes the low size bytes of value, most significant first when big_endian: number(0x0112, 2,
// true) shifts by 8 and then 0, giving 01 12, and little-endian gives 12 01. Higher bytes are
// dropped silently, and size must not exceed 8, or the shift would reach the width of uint64_t.
std::string number(uint64_t value, int size, bool big_endian) {
  std::string out;
  for (int i = 0; i < size; ++i) {
    const int shift = 8 * (big_endian ? size - 1 - i : i);
    out += static_cast<char>(value >> shift);
  }
  return out;
}

// One directory entry of a TIFF made byte by byte: its values, each written
// as the type says (a rational takes two numbers).
struct Field {
  uint16_t tag, type;
  // Doubles hold any 32-bit integer exactly, so one vector serves both integer and floating-point
  // types. A rational uses two consecutive values, so {600, 2} is one rational.
  std::vector<double> values;
  uint64_t claimed_count = 0; // not 0: this count, with the values far past the end
};

// Produces the raw bytes of all values in the file's byte order, without deciding where they go;
// crafted_tiff places them inside the entry or after the directory. Types not named here, such as
// TIFF_UNDEFINED, take one byte per value.
std::string encoded(const Field &field, bool big_endian) {
  std::string out;
  for (size_t i = 0; i < field.values.size(); ++i) {
    const double value = field.values[i];
    if (field.type == TIFF_SHORT) {
      out += number(static_cast<uint64_t>(value), 2, big_endian);
    } else if (field.type == TIFF_LONG || field.type == TIFF_RATIONAL) {
      out += number(static_cast<uint64_t>(value), 4, big_endian);
    } else if (field.type == TIFF_SRATIONAL) {
      // Goes through int32_t first, because converting a negative double straight to an unsigned
      // type is undefined; this way the two's complement bits are kept.
      out += number(static_cast<uint32_t>(static_cast<int32_t>(value)), 4, big_endian);
    } else if (field.type == TIFF_FLOAT) {
      const float single = static_cast<float>(value);
      uint32_t bits = 0;
      // Takes the bit pattern as an integer so that number can lay it out in the file's byte
      // order, whatever the order of the host.
      std::memcpy(&bits, &single, 4);
      out += number(bits, 4, big_endian);
    } else if (field.type == TIFF_DOUBLE) {
      uint64_t bits = 0;
      std::memcpy(&bits, &value, 8);
      out += number(bits, 8, big_endian);
    } else {
      out += static_cast<char>(value);
    }
  }
  return out;
}

// Filled by position in the tests: {true, true} is a big-endian BigTIFF, and {false, false, true}
// is a little-endian classic TIFF whose directory loops.
struct Crafted {
  bool big_endian = false, bigtiff = false, loops = false;
};

// An uncompressed 8-bit gray TIFF in one strip, with the given fields besides
// the ones its pixels need; its directory's next offset points back at
// itself when loops is set.
std::string crafted_tiff(const cv::Mat &gray, std::vector<Field> fields, Crafted how = {}) {
  const bool be = how.big_endian;
  // The same width serves for offsets, for the count in an entry and for the entry's value field:
  // 4 bytes in a classic TIFF, 8 in a BigTIFF.
  const int offset_size = how.bigtiff ? 8 : 4;
  const uint32_t w = static_cast<uint32_t>(gray.cols), h = static_cast<uint32_t>(gray.rows);
  // The header comes to 8 bytes in a classic TIFF (order, 42, offset) and 16 in a BigTIFF, which
  // adds its offset size and a zero word before an 8-byte offset.
  std::string file = (be ? "MM" : "II") + number(how.bigtiff ? 43 : 42, 2, be);
  if (how.bigtiff)
    file += number(8, 2, be) + number(0, 2, be);
  file += number(0, offset_size, be); // directory offset, set below
  const size_t pixels_at = file.size();
  // Appended row by row, since the rows of a cv::Mat need not be contiguous while the single strip
  // must be.
  for (int y = 0; y < gray.rows; ++y)
    file.append(reinterpret_cast<const char *>(gray.ptr(y)), gray.cols);
  // These nine fields describe the strip just written: size, 8 bits, no compression, black as
  // zero, one sample, and one strip of h rows and w * h bytes at pixels_at.
  fields.push_back({256, TIFF_LONG, {double(w)}});
  fields.push_back({257, TIFF_LONG, {double(h)}});
  fields.push_back({258, TIFF_SHORT, {8}});
  fields.push_back({259, TIFF_SHORT, {1}});
  fields.push_back({262, TIFF_SHORT, {1}});
  fields.push_back({273, TIFF_LONG, {double(pixels_at)}});
  fields.push_back({277, TIFF_SHORT, {1}});
  fields.push_back({278, TIFF_LONG, {double(h)}});
  fields.push_back({279, TIFF_LONG, {double(w * h)}});
  // TIFF wants entries in ascending tag order, so callers may list theirs in any order. The sort
  // is stable, so entries sharing a tag stay in the order they were given, the caller's first.
  std::stable_sort(fields.begin(), fields.end(),
                   [](const Field &a, const Field &b) { return a.tag < b.tag; });
  // A directory has to begin on an even offset. The 10 by 6 image ends at 8 + 60 = 68, so no
  // padding is added there and the entry count sits at 68.
  if (file.size() % 2)
    file += '\0';
  const size_t directory = file.size();
  const size_t entry_size = how.bigtiff ? 20 : 12;
  const size_t count_size = how.bigtiff ? 8 : 2;
  std::string values; // what does not fit in the entries, after the directory
  // Has to be known before the entries are built, because they hold absolute offsets into this
  // area. With one extra field on the 10 by 6 image it is 68 + 2 + 10 * 12 + 4 = 194. It relies on
  // fields not changing after this point.
  const size_t values_at = directory + count_size + fields.size() * entry_size + offset_size;
  std::string entries;
  for (const Field &field : fields) {
    std::string value = encoded(field, be);
    // The count is in values of the type, not in numbers given: {600, 2} as a rational counts as
    // 1.
    uint64_t count = field.type == TIFF_RATIONAL || field.type == TIFF_SRATIONAL
                         ? field.values.size() / 2
                         : field.values.size();
    entries += number(field.tag, 2, be) + number(field.type, 2, be);
    // The claimed count replaces the real one and the offset points near 4 GB, far beyond these
    // small files, so a reader that believes the entry would read past the end.
    if (field.claimed_count) {
      count = field.claimed_count;
      value = number(0xfffffff0u, offset_size, be);
    } else if (value.size() > static_cast<size_t>(offset_size)) {
      const size_t at = values_at + values.size();
      values += value;
      // Keeps the next value on an even offset, since values_at is even as well.
      if (values.size() % 2)
        values += '\0';
      value = number(at, offset_size, be);
    }
    // Short values are left-justified in the field whatever the byte order: a big-endian SHORT of
    // 6 becomes 00 06 00 00.
    value.resize(offset_size, '\0');
    entries += number(count, offset_size, be) + value;
  }
  file += number(fields.size(), static_cast<int>(count_size), be) + entries +
          number(how.loops ? directory : 0, offset_size, be) + values;
  const std::string at = number(directory, offset_size, be);
  // Overwrites the zeros reserved in the header with the same number of bytes, so the offsets
  // already computed stay right. The field begins at byte 4, or at byte 8 in a BigTIFF.
  file.replace(how.bigtiff ? 8 : 4, offset_size, at);
  return file;
}

// A JPEG of the image with segments (marker and payload) in place of its
// JFIF segment, right after its start.
std::string jpeg_with(const std::vector<std::pair<int, std::string>> &segments,
                      const cv::Mat &image = cv::Mat(16, 24, CV_8UC1, cv::Scalar(128))) {
  std::vector<uchar> jpeg;
  // Top quality keeps the loss small enough for the tests that compare decoded pixels with the
  // source image.
  cv::imencode(".jpg", image, jpeg, {cv::IMWRITE_JPEG_QUALITY, 100});
  std::string inserted;
  // A segment's length field counts its own two bytes but not the marker, hence the + 2. Segments
  // keep the order given, which lets a test put a comment or XMP ahead of the EXIF.
  for (const auto &[marker, payload] : segments)
    inserted += std::string{'\xff', static_cast<char>(marker)} +
                number(payload.size() + 2, 2, true) + payload;
  // The start marker takes bytes 0 and 1, the JFIF marker 2 and 3, and its length 4 and 5. As the
  // length counts from byte 4, a length of 16 makes the segment end at 20, where copying resumes.
  const size_t jfif_end = 4 + (size_t{jpeg[4]} << 8 | jpeg[5]); // OpenCV's encoder writes it first
  return std::string(jpeg.begin(), jpeg.begin() + 2) + inserted +
         std::string(jpeg.begin() + static_cast<long>(jfif_end), jpeg.end());
}

// An APP1 payload of EXIF holding the Orientation as SHORT or LONG.
std::string exif_orientation_payload(uint32_t orientation, uint16_t type, bool big_endian) {
  const bool be = big_endian;
  // Either way the value field is 4 bytes: a SHORT fills the first two and is padded with zeros
  // after it, also in big-endian order.
  const std::string value = type == TIFF_SHORT ? number(orientation, 2, be) + number(0, 2, be)
                                               : number(orientation, 4, be);
  // The explicit length of 6 keeps the two NULs after "Exif". Offsets inside count from the
  // byte-order mark, so the directory at 8 follows the TIFF header directly; it holds one entry
  // and a zero next offset.
  return std::string("Exif\0\0", 6) + (be ? "MM" : "II") + number(42, 2, be) + number(8, 4, be) +
         number(1, 2, be) + number(0x0112, 2, be) + number(type, 2, be) + number(1, 4, be) + value +
         number(0, 4, be);
}

// The checksum covers the type and the data but not the length, and the length counts the data
// alone. Both numbers are big-endian, as everywhere in PNG.
std::string png_chunk(const std::string &type, const std::string &data) {
  const std::string body = type + data;
  const uLong crc =
      crc32(0, reinterpret_cast<const Bytef *>(body.data()), static_cast<uInt>(body.size()));
  return number(data.size(), 4, true) + body + number(crc, 4, true);
}

// zlib's stream of length bytes: the start, then zeros, fed a piece at a
// time.
std::string deflated(const std::string &start, size_t length) {
  // Zero initialisation matters: null allocator fields make zlib use its own allocation functions.
  z_stream stream{};
  deflateInit(&stream, Z_BEST_COMPRESSION);
  const std::string zeros(1 << 16, '\0');
  // A length shorter than start does not cut it; the whole of start is always part of the stream.
  const size_t total = std::max(length, start.size());
  std::vector<char> buffer(1 << 16);
  std::string out;
  size_t fed = 0;
  int status = Z_OK;
  // Z_BUF_ERROR means that no progress was possible in that call, not that the stream is broken,
  // so the loop goes on. Other errors end it.
  while (status != Z_STREAM_END && (status == Z_OK || status == Z_BUF_ERROR)) {
    // New input is given only once the last piece is used up. The pointers lead into start and
    // zeros, which both outlive the loop, so nothing is copied.
    if (stream.avail_in == 0 && fed < total) {
      const bool head = fed < start.size();
      // For a 148-byte start and a length of 67000000, the first piece is the 148 bytes, followed
      // by blocks of 65536 zeros and a shorter last one. Memory for the input thus stays at 64 kB
      // however long the stream is.
      const size_t count = head ? start.size() - fed : std::min(zeros.size(), total - fed);
      const char *from = head ? start.data() + fed : zeros.data();
      stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(from));
      stream.avail_in = static_cast<uInt>(count);
      fed += count;
    }
    stream.next_out = reinterpret_cast<Bytef *>(buffer.data());
    stream.avail_out = static_cast<uInt>(buffer.size());
    // Z_FINISH is passed once all input has been handed over, and again on later rounds until zlib
    // reports Z_STREAM_END, because the remaining output may need more than one buffer.
    status = deflate(&stream, fed == total ? Z_FINISH : Z_NO_FLUSH);
    out.append(buffer.data(), buffer.size() - stream.avail_out);
  }
  deflateEnd(&stream);
  return out;
}

// The header of an ICC profile of a gray display, claiming size bytes.
std::string gray_profile_header(uint32_t size) {
  std::string header =
      number(size, 4, true) + "none" + number(0x02100000, 4, true) + "mntrGRAYXYZ ";
  // The fields so far take 24 bytes; filling up to 36 puts the "acsp" signature where ICC readers
  // look for it. The later resizes place the illuminant at 68 and end the header at 128.
  header.resize(36, '\0');
  header += "acsp";
  header.resize(68, '\0');
  header += number(0xf6d6, 4, true) + number(0x10000, 4, true) + number(0xd32d, 4, true);
  header.resize(128, '\0');
  // A table of one tag. Its data starts at 144, which is 128 + 4 for the count + 12 for the entry,
  // and is 8 bytes long. Only its first four bytes, "text", are written here, so the result has
  // 148 bytes and the caller supplies the rest.
  header += number(1, 4, true) + "cprt" + number(144, 4, true) + number(8, 4, true) + "text";
  return header;
}

// A 2 by 2 gray PNG with the given chunks before its pixels.
std::string png_with(const std::string &chunks) {
  // After the two sizes come bit depth 8 and four zeros: gray, the standard compression and
  // filtering, and no interlacing. The explicit length is needed because the literal contains
  // NULs.
  const std::string header =
      number(2, 4, true) + number(2, 4, true) + std::string("\x08\0\0\0\0", 5);
  // Each row starts with a filter byte of 0, meaning unfiltered, followed by its two samples,
  // which makes 6 bytes.
  const std::string rows("\0\x10\x20\0\x30\x40", 6);
  return std::string("\x89PNG\r\n\x1a\n", 8) + png_chunk("IHDR", header) + chunks +
         png_chunk("IDAT", deflated(rows, rows.size())) + png_chunk("IEND", "");
}

// The last byte, 1, states the unit as the metre; PNG has no other real unit, so the expected
// values are in pixels per metre.
std::string phys(uint32_t x, uint32_t y) {
  return png_chunk("pHYs", number(x, 4, true) + number(y, 4, true) + '\x01');
}

// The five bytes are the name "icc", its terminating NUL and compression method 0. The profile is
// padded with zeros up to length before it is compressed.
std::string iccp(const std::string &profile_start, size_t length) {
  return png_chunk("iCCP", std::string("icc\0\0", 5) + deflated(profile_start, length));
}

// What describe should report for one row. A width of 0 stands for a file whose size cannot be
// known; for such a row the resolution is not checked.
struct Expected {
  int64_t width = 0, height = 0;
  int orientation = 1;
  Resolution::Unit unit = Resolution::Unit::None;
  uint32_t x_num = 0, x_den = 1, y_num = 0, y_den = 1;
  int pages = 1;
  size_t profile = 0;
  bool dropped = false;
};

TEST(DescribeTest, ReadsWhatEachFormatSaysOfItselfWhateverTheFieldsTypeAndOrder) {
  const cv::Mat gray(6, 10, CV_8UC1, cv::Scalar(90));
  using U = Resolution::Unit;
  // Varied bytes: libpng takes no iCCP chunk shorter than 92 bytes.
  std::string small_profile = gray_profile_header(200);
  // Fills the header's 148 bytes up to the 200 that it claims.
  for (size_t i = small_profile.size(); i < 200; ++i)
    small_profile += static_cast<char>(i * 7 % 251);
  struct Row {
    const char *name;
    std::string file;
    Expected expected;
  };
  // Fractions are expected in lowest terms: 600/2 becomes 300/1, 72.25 becomes 289/4, and the
  // double nearest 1200/7 is turned back into 1200/7. A single axis serves for both, a resolution
  // without a unit counts as per inch, and an orientation of 9 reads as 1. A profile claimed past
  // the end is left out while the size is kept, but an absurd entry count, written over the two
  // bytes at 8 + 60, leaves the size unknown.
  const Row rows[] = {
      {"tiff rational",
       crafted_tiff(gray, {{282, TIFF_RATIONAL, {600, 2}}, {283, TIFF_RATIONAL, {300, 1}}}),
       {10, 6, 1, U::Inch, 300, 1, 300, 1}},
      {"tiff short and long, unit long centimetres",
       crafted_tiff(gray,
                    {{282, TIFF_SHORT, {118}}, {283, TIFF_LONG, {59}}, {296, TIFF_LONG, {3}}}),
       {10, 6, 1, U::Centimetre, 118, 1, 59, 1}},
      {"tiff srational and float",
       crafted_tiff(gray, {{282, TIFF_SRATIONAL, {599, 2}}, {283, TIFF_FLOAT, {72.25}}}),
       {10, 6, 1, U::Inch, 599, 2, 289, 4}},
      {"tiff double, one axis",
       crafted_tiff(gray, {{282, TIFF_DOUBLE, {1200.0 / 7}}}),
       {10, 6, 1, U::Inch, 1200, 7, 1200, 7}},
      {"tiff no unit",
       crafted_tiff(gray, {{282, TIFF_RATIONAL, {300, 1}}, {296, TIFF_SHORT, {1}}}),
       {10, 6, 1, U::None, 300, 1, 300, 1}},
      {"tiff orientation long", crafted_tiff(gray, {{274, TIFF_LONG, {6}}}), {10, 6, 6}},
      {"tiff big-endian", crafted_tiff(gray, {{274, TIFF_SHORT, {8}}}, {true}), {10, 6, 8}},
      {"bigtiff big-endian, orientation long",
       crafted_tiff(gray, {{274, TIFF_LONG, {5}}, {282, TIFF_RATIONAL, {200, 1}}}, {true, true}),
       {10, 6, 5, U::Inch, 200, 1, 200, 1}},
      {"bigtiff", crafted_tiff(gray, {{274, TIFF_SHORT, {3}}}, {false, true}), {10, 6, 3}},
      {"tiff orientation out of range", crafted_tiff(gray, {{274, TIFF_SHORT, {9}}}), {10, 6, 1}},
      {"tiff profile",
       crafted_tiff(gray, {{34675, TIFF_UNDEFINED, std::vector<double>(300, 7)}}),
       {10, 6, 1, U::None, 0, 1, 0, 1, 1, 300}},
      {"tiff profile past the end",
       crafted_tiff(gray, {{34675, TIFF_UNDEFINED, {0}, 0x7ffffff0}}),
       {10, 6}},
      {"tiff directory looping to itself", crafted_tiff(gray, {}, {false, false, true}), {10, 6}},
      {"tiff huge count of directory entries",
       crafted_tiff(gray, {}).replace(8 + 60, 2, "\xff\xff"),
       {}},
      {"jpeg exif short little-endian",
       jpeg_with({{0xe1, exif_orientation_payload(6, TIFF_SHORT, false)}}),
       {24, 16, 6}},
      {"jpeg exif long big-endian after a comment",
       jpeg_with({{0xfe, "made here"}, {0xe1, exif_orientation_payload(8, TIFF_LONG, true)}}),
       {24, 16, 8}},
      {"jpeg exif after xmp",
       jpeg_with({{0xe1, std::string("http://ns.adobe.com/xap/1.0/\0<x/>", 34)},
                  {0xe1, exif_orientation_payload(5, TIFF_SHORT, true)}}),
       {24, 16, 5}},
      {"jpeg exif orientation out of range",
       jpeg_with({{0xe1, exif_orientation_payload(9, TIFF_SHORT, false)}}),
       {24, 16, 1}},
      {"jpeg jfif density per cm",
       jpeg_with({{0xe0, std::string("JFIF\0\1\2\2", 8) + number(100, 2, true) +
                             number(50, 2, true) + std::string(2, '\0')}}),
       {24, 16, 1, U::Centimetre, 100, 1, 50, 1}},
      {"png phys", png_with(phys(11811, 5905)), {2, 2, 1, U::Metre, 11811, 1, 5905, 1}},
      {"png profile",
       png_with(iccp(small_profile, small_profile.size())),
       {2, 2, 1, U::None, 0, 1, 0, 1, 1, 200}},
      // 67 MB once inflated, in 65 kB: dropped before it is inflated.
      {"png profile beyond the bound",
       png_with(iccp(gray_profile_header(67000000), 67000000)),
       {2, 2, 1, U::None, 0, 1, 0, 1, 1, 0, true}},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    const PageFacts facts = describe(bytes_of(row.file));
    const Expected &want = row.expected;
    EXPECT_EQ(facts.size_known, want.width > 0);
    EXPECT_EQ(facts.width, want.width);
    EXPECT_EQ(facts.height, want.height);
    EXPECT_EQ(facts.orientation, want.orientation);
    EXPECT_EQ(facts.pages, want.pages);
    EXPECT_EQ(facts.profile.size(), want.profile);
    EXPECT_EQ(facts.profile_dropped, want.dropped);
    // Ends the row before the ASSERT below, which would leave the whole test and skip the
    // remaining rows.
    if (want.width == 0)
      continue;
    // Guards the dereferences that follow. A resolution is expected whenever the size is known,
    // even if the file states none; its unit is then None.
    ASSERT_TRUE(facts.resolution);
    EXPECT_EQ(facts.resolution->unit, want.unit);
    // Without a unit the two fractions are not compared.
    if (want.unit != U::None) {
      EXPECT_EQ(std::vector<uint32_t>({facts.resolution->x_num, facts.resolution->x_den,
                                       facts.resolution->y_num, facts.resolution->y_den}),
                std::vector<uint32_t>({want.x_num, want.x_den, want.y_num, want.y_den}));
    }
  }
}

// Describes each prefix of four valid files, from no bytes at all to the whole file, so that every
// field is cut at each of its bytes. The facts may vary with the cut, but they must stay within
// the ranges checked below.
TEST(DescribeTest, AFileCutAnywhereIsDescribedWithoutHarmOrMessages) {
  const cv::Mat gray(6, 10, CV_8UC1, cv::Scalar(90));
  const std::string files[] = {
      crafted_tiff(gray, {{274, TIFF_SHORT, {6}}, {282, TIFF_RATIONAL, {300, 1}}}),
      crafted_tiff(gray, {{274, TIFF_LONG, {6}}}, {true, true}),
      jpeg_with({{0xfe, "x"}, {0xe1, exif_orientation_payload(6, TIFF_SHORT, true)}}),
      png_with(phys(100, 100) + iccp(gray_profile_header(1000), 1000)),
  };
  // The capture spans all files and lengths, so a single line printed by a decoder for any prefix
  // fails the test at the end.
  testing::internal::CaptureStderr();
  for (const std::string &file : files)
    for (size_t length = 0; length <= file.size(); ++length) {
      const PageFacts facts = describe(bytes_of(file.substr(0, length)));
      EXPECT_TRUE(facts.orientation >= 1 && facts.orientation <= 8);
      EXPECT_GE(facts.pages, 1);
      // A size that is called known has to be usable; otherwise size_known must be false.
      EXPECT_TRUE(!facts.size_known || (facts.width > 0 && facts.height > 0));
    }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(DescribeTest, LibtiffsMessagesGoToTheFilesOwnCollector) {
  // The 4 by 4 image puts the directory at 8 + 16 = 24, so 30 bytes keep the entry count and 4 of
  // the 12 bytes of the first entry. The header is intact and the failure comes from reading the
  // directory.
  Bytes broken = bytes_of(crafted_tiff(cv::Mat(4, 4, CV_8UC1), {}).substr(0, 30));
  MemoryFile file{&broken};
  TiffMessages messages;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(open_memory(file, "r", messages));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  // A silent stderr alone would also pass if the messages were lost, so the text must be found in
  // the collector.
  EXPECT_NE(messages.errors.find("libtiff: "), std::string::npos) << messages.errors;
}

// GoogleTest does not allow TEST and TEST_F under one suite name, so the test that needs the
// fixture gets a suite of its own.
class DescribeRunTest : public TempDir {};

TEST_F(DescribeRunTest, ARunLengthBmpIsSizedFromItsHeaderAndRefusedBeforeDecoding) {
  const std::string bmp = rle_bmp(cv::Mat(9000, 9000, CV_8UC1, cv::Scalar(255)), 8, 300);
  // The point of the file is the contrast: 81 million pixels declared in less than 1 MiB. If the
  // file itself were large, a refusal would not show that the header's size was used.
  ASSERT_LT(bmp.size(), size_t{1} << 20);
  const PageFacts facts = describe(bytes_of(bmp));
  EXPECT_EQ(facts.format, PageFormat::Bmp);
  EXPECT_TRUE(facts.size_known);
  EXPECT_EQ(facts.width, 9000);
  EXPECT_EQ(facts.height, 9000);
  EXPECT_TRUE(facts.palette);
  write_file(path("big.bmp"), bmp);
  write_file(path("settings.yml"), quiet_settings());
  const Outcome outcome = run_binary({path("big.bmp"), "x", path("settings.yml")},
                                     Shell{"", "ORVANDELLE_MAX_MEMORY_MB=100", ""});
  // Looks for the message itself and not just a failed run, since a run can fail for other
  // reasons.
  EXPECT_NE(outcome.output.find("Imagen demasiado grande para la memoria permitida"),
            std::string::npos)
      << outcome.output;
  // A refused page must leave no result beside the input.
  EXPECT_FALSE(file_exists(path("big.bmp.deskew.bmp")));
}

// The stored pixels of a page shown as view, for each orientation, mapped
// pixel by pixel: the view's (x, y) is the stored (sx, sy).
cv::Mat stored_of(const cv::Mat &view, int orientation) {
  const int w = view.cols, h = view.rows;
  // Orientations 5 to 8 exchange rows and columns, so the stored image has the view's sides
  // swapped.
  const bool across = orientation >= 5;
  cv::Mat stored(across ? w : h, across ? h : w, view.type());
  // Copying whole pixels by their byte size makes the mapping work for every sample depth and
  // channel count.
  const size_t pixel = view.elemSize();
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      int sx = x, sy = y;
      switch (orientation) {
      case 2:
        sx = w - 1 - x;
        break;
      case 3:
        sx = w - 1 - x;
        sy = h - 1 - y;
        break;
      case 4:
        sy = h - 1 - y;
        break;
      case 5:
        sx = y;
        sy = x;
        break;
      case 6:
        // For orientation 6 and a view 45 wide and 37 high, the stored image is 37 wide and 45
        // high, and the view's corner (0, 0) is stored at (0, 44).
        sx = y;
        sy = w - 1 - x;
        break;
      case 7:
        sx = h - 1 - y;
        sy = w - 1 - x;
        break;
      case 8:
        sx = h - 1 - y;
        sy = x;
        break;
      default:
        break;
      }
      std::memcpy(stored.ptr(sy) + sx * pixel, view.ptr(y) + x * pixel, pixel);
    }
  return stored;
}

struct Layout {
  const char *name;
  int type; // of the samples, in the file's order
  // Set by position in the layout table, so the order of these flags must not change without
  // changing the rows there.
  bool tiled = false, bigtiff = false, big_endian = false, palette = false;
};

// The samples as a TIFF written by libtiff: gray, RGB or RGBA, or palette
// indices into a colour table of 16 entries.
Bytes tiff_of(const cv::Mat &samples, const Layout &layout, int orientation) {
  Bytes out;
  MemoryFile file{&out};
  // libtiff reads these letters from the mode: "8" asks for BigTIFF, "b" and "l" for the byte
  // order. A tiled big-endian BigTIFF is therefore opened with "w8b".
  const std::string mode =
      std::string("w") + (layout.bigtiff ? "8" : "") + (layout.big_endian ? "b" : "l");
  TiffPtr tiff = open_memory(file, mode.c_str());
  TIFF *t = tiff.get();
  const uint16_t channels = static_cast<uint16_t>(samples.channels());
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(samples.cols));
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(samples.rows));
  // Set ahead of the colour map, because libtiff takes the number of entries in each table from
  // the bits per sample: 8 bits mean 256.
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, static_cast<uint16_t>(samples.elemSize1() * 8));
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, channels);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC,
               layout.palette  ? PHOTOMETRIC_PALETTE
               : channels == 1 ? PHOTOMETRIC_MINISBLACK
                               : PHOTOMETRIC_RGB);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
  TIFFSetField(t, TIFFTAG_ORIENTATION, static_cast<uint16_t>(orientation));
  if (channels == 4) {
    // RGB accounts for three samples, so the fourth has to be declared. Unassociated alpha means
    // that the colours are stored as they are, not multiplied by it.
    const uint16_t alpha = EXTRASAMPLE_UNASSALPHA;
    TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &alpha);
  }
  // TIFF colour maps hold 16-bit values; multiplying by 257 takes 255 to 65535 exactly. The three
  // formulas must match those in shown_colours, which works out the expected colours from the same
  // indices.
  std::vector<uint16_t> red(256), green(256), blue(256);
  for (int i = 0; i < 256; ++i) {
    red[i] = static_cast<uint16_t>(i * 257);
    green[i] = static_cast<uint16_t>((255 - i) * 257);
    blue[i] = static_cast<uint16_t>((i * 7 % 256) * 257);
  }
  if (layout.palette)
    TIFFSetField(t, TIFFTAG_COLORMAP, red.data(), green.data(), blue.data());
  const size_t pixel = samples.elemSize();
  if (layout.tiled) {
    TIFFSetField(t, TIFFTAG_TILEWIDTH, 16);
    TIFFSetField(t, TIFFTAG_TILELENGTH, 16);
    // The tile's size in bytes depends on the tile dimensions and sample fields, so it is asked
    // for after they are set.
    std::vector<uchar> tile(static_cast<size_t>(TIFFTileSize(t)));
    for (int top = 0; top < samples.rows; top += 16)
      for (int left = 0; left < samples.cols; left += 16) {
        // Tiles on the right and bottom edges are written whole, with zeros past the image. For 45
        // columns the last tile starts at 32 and holds 13 real ones. Clearing also removes what
        // the previous tile left.
        std::fill(tile.begin(), tile.end(), 0);
        for (int y = 0; y < 16 && top + y < samples.rows; ++y)
          for (int x = 0; x < 16 && left + x < samples.cols; ++x)
            std::memcpy(&tile[(y * 16 + x) * pixel], samples.ptr(top + y) + (left + x) * pixel,
                        pixel);
        EXPECT_GE(TIFFWriteTile(t, tile.data(), static_cast<uint32_t>(left),
                                static_cast<uint32_t>(top), 0, 0),
                  0);
      }
  } else {
    // With 37 rows this gives four full strips and a last one of 5 rows, so a short strip is read
    // too.
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 8);
    for (int y = 0; y < samples.rows; ++y)
      EXPECT_GE(
          TIFFWriteScanline(t, const_cast<uchar *>(samples.ptr(y)), static_cast<uint32_t>(y), 0),
          0);
  }
  // libtiff writes the directory when a file is flushed or closed, so the handle has to be
  // released before out is returned; otherwise the bytes could lack their directory.
  tiff.reset();
  return out;
}

// What a viewer shows of the samples: gray (8 or 16 bits) or 8-bit RGB.
cv::Mat shown_colours(const cv::Mat &samples, const Layout &layout) {
  if (layout.palette) {
    cv::Mat rgb(samples.size(), CV_8UC3);
    for (int y = 0; y < samples.rows; ++y)
      for (int x = 0; x < samples.cols; ++x) {
        const int i = samples.at<uchar>(y, x);
        rgb.at<cv::Vec3b>(y, x) = cv::Vec3b(static_cast<uchar>(i), static_cast<uchar>(255 - i),
                                            static_cast<uchar>(i * 7 % 256));
      }
    return rgb;
  }
  cv::Mat shown = samples;
  // Deep colour is reduced to 8 bits, 65535 / 257 being 255, while 16-bit gray keeps its depth.
  // This matches colours_of, which yields 16-bit gray but 8-bit colour.
  if (samples.channels() > 1 && samples.depth() == CV_16U)
    samples.convertTo(shown, CV_8U, 1.0 / 257);
  // shown may still share its pixels with samples, but the three-channel result needs a new
  // buffer, so the caller's samples are not changed.
  if (shown.channels() == 4)
    cv::cvtColor(shown, shown, cv::COLOR_RGBA2RGB);
  return shown;
}

// A decoded page the same way: gray as it is, colour (or palette) as RGB.
cv::Mat colours_of(PIX *pix) {
  // Leptonica returns a new reference here even when there is no colour map, so plain owns what it
  // holds and the caller still owns pix.
  const PixPtr plain(pixRemoveColormap(pix, REMOVE_CMAP_BASED_ON_SRC));
  PIX *p = plain.get();
  const int depth = pixGetDepth(p);
  // Depths other than 32 and 16 go into 8 bits with their raw values, so a 1-bit page would give 0
  // and 1, not 0 and 255.
  cv::Mat out(pixGetHeight(p), pixGetWidth(p),
              depth == 32   ? CV_8UC3
              : depth == 16 ? CV_16UC1
                            : CV_8UC1);
  for (int y = 0; y < out.rows; ++y)
    for (int x = 0; x < out.cols; ++x) {
      l_uint32 value = 0;
      pixGetPixel(p, x, y, &value);
      if (depth == 32) {
        l_int32 r = 0, g = 0, b = 0;
        extractRGBValues(value, &r, &g, &b);
        // Written in R, G, B order like shown_colours, not in OpenCV's usual B, G, R.
        out.at<cv::Vec3b>(y, x) =
            cv::Vec3b(static_cast<uchar>(r), static_cast<uchar>(g), static_cast<uchar>(b));
      } else if (depth == 16) {
        out.at<uint16_t>(y, x) = static_cast<uint16_t>(value);
      } else {
        out.at<uchar>(y, x) = static_cast<uchar>(value);
      }
    }
  return out;
}

double largest_difference(const cv::Mat &a, const cv::Mat &b) {
  // A wrong size or type counts as a huge difference, so the caller's comparison fails with a
  // number instead of absdiff throwing.
  if (a.size() != b.size() || a.type() != b.type())
    return 1e9;
  cv::Mat diff;
  cv::absdiff(a, b, diff);
  double largest = 0;
  // minMaxLoc does not take several channels when positions matter, so the channels are laid out
  // as one; the largest difference in any channel counts.
  cv::minMaxLoc(diff.reshape(1), nullptr, &largest);
  return largest;
}

TEST(DescribeTest, EveryTiffLayoutIsDecodedAsShownInEveryOrientation) {
  const Layout layouts[] = {
      {"gray", CV_8UC1},
      {"gray big-endian", CV_8UC1, false, false, true},
      {"rgb", CV_8UC3},
      {"rgba", CV_8UC4},
      {"gray 16", CV_16UC1},
      {"rgb 16", CV_16UC3},
      {"palette", CV_8UC1, false, false, false, true},
      {"tiled gray", CV_8UC1, true},
      {"tiled rgb", CV_8UC3, true},
      {"tiled rgba", CV_8UC4, true},
      {"tiled rgb 16", CV_16UC3, true},
      {"tiled palette", CV_8UC1, true, false, false, true},
      {"bigtiff gray", CV_8UC1, false, true},
      {"bigtiff tiled rgb", CV_8UC3, true, true, true},
  };
  // A fixed seed gives the same pixels in each run, so a failure can be repeated.
  cv::RNG random(7);
  for (const Layout &layout : layouts) {
    // Not a multiple of the tiles, so that their edges are read too.
    cv::Mat view(37, 45, layout.type);
    // The upper bound is exclusive, so 65536 and 256 let every sample value occur, including the
    // highest.
    random.fill(view, cv::RNG::UNIFORM, 0, CV_MAT_DEPTH(layout.type) == CV_16U ? 65536 : 256);
    if (layout.type == CV_8UC4) // opaque: only the colours are compared
      view.forEach<cv::Vec4b>([](cv::Vec4b &pixel, const int *) { pixel[3] = 255; });
    const cv::Mat colours = shown_colours(view, layout);
    cv::Mat gray;
    // Colours are already 8 bits deep at this point; 16-bit gray is not, and is scaled by 1/257.
    if (colours.channels() == 3)
      cv::cvtColor(colours, gray, cv::COLOR_RGB2GRAY);
    else
      colours.convertTo(gray, CV_8U, colours.depth() == CV_16U ? 1.0 / 257 : 1.0);
    for (int orientation = 1; orientation <= 8; ++orientation) {
      SCOPED_TRACE(std::string(layout.name) + " " + std::to_string(orientation));
      // The stored pixels are turned the opposite way to the tag, so a decoder that obeys the tag
      // gives back view for each orientation. One that ignores it gets the wrong pixels, and for 5
      // to 8 also the wrong size.
      const Bytes file = tiff_of(stored_of(view, orientation), layout, orientation);
      const PageFacts facts = describe(file);
      ASSERT_EQ(facts.format, PageFormat::Tiff);
      EXPECT_EQ(facts.orientation, orientation);
      EXPECT_EQ(facts.tiled, layout.tiled);
      const PixPtr page(decode_page(file, facts));
      ASSERT_TRUE(page);
      // The small tolerances here and for the gray leave room for rounding in depth and colour
      // conversion, while random pixels make a misplaced one differ by far more.
      EXPECT_LE(largest_difference(colours_of(page.get()), colours), 1);
      EXPECT_LE(largest_difference(decode_gray(file, facts), gray), 2);
      // Only 16-bit RGB has a deep page to check. It is asked for at the size of the view, not of
      // the stored image, and must be exact because nothing is reduced to 8 bits.
      if (CV_MAT_DEPTH(layout.type) == CV_16U && view.channels() == 3) {
        const DeepPage deep = read_deep_page(file, facts, view.size());
        EXPECT_EQ(largest_difference(deep.samples, view), 0);
      }
    }
  }
}

// Averages over the first channel only, so it is meant for single-channel images. A mismatch in
// size or type gives 1e9, which fails any limit.
double mean_difference(const cv::Mat &a, const cv::Mat &b) {
  if (a.size() != b.size() || a.type() != b.type())
    return 1e9;
  cv::Mat diff;
  cv::absdiff(a, b, diff);
  return cv::mean(diff)[0];
}

TEST(DescribeTest, AJpegIsMeasuredAndStraightenedAsShownWhereverItsExifLies) {
  // Smooth, so that the JPEG keeps it, and different under every turn.
  cv::Mat view(37, 45, CV_8UC1);
  // The ramp tells left from right and the brighter top ten rows tell up from down, so no two
  // orientations look alike. The highest value is 44 * 5 + 30 = 250; a view wider than 46 columns
  // would wrap around in a uchar.
  for (int y = 0; y < view.rows; ++y)
    for (int x = 0; x < view.cols; ++x)
      view.at<uchar>(y, x) = static_cast<uchar>(x * 5 + (y < 10 ? 30 : 0));
  struct Placement {
    const char *name;
    uint16_t type;
    bool big_endian, after_comment;
  };
  const Placement placements[] = {{"short, first", TIFF_SHORT, false, false},
                                  {"long big-endian", TIFF_LONG, true, false},
                                  {"after a comment", TIFF_SHORT, true, true}};
  for (const Placement &placement : placements)
    for (int orientation = 1; orientation <= 8; ++orientation) {
      SCOPED_TRACE(std::string(placement.name) + " " + std::to_string(orientation));
      std::vector<std::pair<int, std::string>> segments;
      if (placement.after_comment)
        segments.push_back({0xfe, "scanned"});
      segments.push_back({0xe1, exif_orientation_payload(static_cast<uint32_t>(orientation),
                                                         placement.type, placement.big_endian)});
      const Bytes file = bytes_of(jpeg_with(segments, stored_of(view, orientation)));
      const PageFacts facts = describe(file);
      EXPECT_EQ(facts.orientation, orientation);
      // The mean is used instead of the largest difference because JPEG loss, strongest at the
      // edge of the band, may move single pixels further.
      EXPECT_LT(mean_difference(decode_gray(file, facts), view), 3);
      const PixPtr page(decode_page(file, facts));
      ASSERT_TRUE(page);
      EXPECT_LT(mean_difference(colours_of(page.get()), view), 3);
    }
}

// A bilevel or 8-bit gray TIFF written by libtiff with the given fields.
Bytes gray_tiff(const cv::Mat &gray, int bits, uint16_t compression, uint16_t photometric,
                uint16_t fill_order, uint16_t orientation) {
  Bytes file;
  MemoryFile memory{&file};
  const TiffPtr tiff = open_memory(memory, "w");
  // Failures to open, write or flush all come back as an empty result, which the caller asserts
  // against.
  if (!tiff)
    return {};
  TIFFSetField(tiff.get(), TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(gray.cols));
  TIFFSetField(tiff.get(), TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(gray.rows));
  TIFFSetField(tiff.get(), TIFFTAG_BITSPERSAMPLE, static_cast<uint16_t>(bits));
  TIFFSetField(tiff.get(), TIFFTAG_SAMPLESPERPIXEL, static_cast<uint16_t>(1));
  TIFFSetField(tiff.get(), TIFFTAG_COMPRESSION, compression);
  TIFFSetField(tiff.get(), TIFFTAG_PHOTOMETRIC, photometric);
  TIFFSetField(tiff.get(), TIFFTAG_FILLORDER, fill_order);
  TIFFSetField(tiff.get(), TIFFTAG_ORIENTATION, orientation);
  TIFFSetField(tiff.get(), TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tiff.get(), TIFFTAG_ROWSPERSTRIP, static_cast<uint32_t>(16));
  // Bits are rounded up to whole bytes: 133 pixels take 17 bytes at 1 bit and 133 bytes at 8.
  std::vector<unsigned char> row((gray.cols * bits + 7) / 8);
  for (int y = 0; y < gray.rows; ++y) {
    // Bilevel pixels are only ever switched on below, so bits left from the previous row must be
    // cleared first.
    std::fill(row.begin(), row.end(), 0);
    for (int x = 0; x < gray.cols; ++x) {
      // A set bit means light when black is zero and dark when white is zero, so both forms show
      // the same picture. Bits fill from the high end: x = 10 sets 0x20 in byte 1.
      const bool light = gray.at<uchar>(y, x) >= 128;
      if (bits == 8)
        row[x] = photometric == PHOTOMETRIC_MINISWHITE ? 255 - gray.at<uchar>(y, x)
                                                       : gray.at<uchar>(y, x);
      else if (light == (photometric == PHOTOMETRIC_MINISBLACK))
        row[x / 8] |= static_cast<unsigned char>(0x80 >> (x % 8));
    }
    if (TIFFWriteScanline(tiff.get(), row.data(), static_cast<uint32_t>(y), 0) < 0)
      return {};
  }
  // The flush writes out the pending strip and the directory, so file is complete when it is
  // copied for the return, while tiff is still open.
  return TIFFFlush(tiff.get()) == 1 ? file : Bytes();
}

// Bilevel and gray TIFFs are decoded once, by Leptonica, for the estimation
// too: it must see exactly the pixels OpenCV's reader gave it.
TEST(DescribeTest, ATiffDecodedOnceGivesTheEstimationOpenCVsPixels) {
  // 133 columns leave 5 bits used in the last byte of a bilevel row, and 90 rows leave a strip of
  // 10, so padding and a short strip are covered. The different sides also expose a turn that is
  // not applied.
  cv::Mat gray(90, 133, CV_8UC1);
  cv::randu(gray, 0, 256);
  struct Row {
    const char *name;
    int bits;
    uint16_t compression, photometric, fill_order, orientation;
  };
  const Row rows[] = {
      {"g4", 1, COMPRESSION_CCITTFAX4, PHOTOMETRIC_MINISWHITE, FILLORDER_MSB2LSB, 1},
      {"g3", 1, COMPRESSION_CCITTFAX3, PHOTOMETRIC_MINISWHITE, FILLORDER_MSB2LSB, 1},
      {"g4 lsb", 1, COMPRESSION_CCITTFAX4, PHOTOMETRIC_MINISWHITE, FILLORDER_LSB2MSB, 1},
      {"lzw bilevel", 1, COMPRESSION_LZW, PHOTOMETRIC_MINISWHITE, FILLORDER_MSB2LSB, 1},
      {"packbits min-is-black", 1, COMPRESSION_PACKBITS, PHOTOMETRIC_MINISBLACK, FILLORDER_MSB2LSB,
       1},
      {"none bilevel", 1, COMPRESSION_NONE, PHOTOMETRIC_MINISBLACK, FILLORDER_MSB2LSB, 1},
      {"g4 turned", 1, COMPRESSION_CCITTFAX4, PHOTOMETRIC_MINISWHITE, FILLORDER_MSB2LSB, 6},
      {"g4 mirrored", 1, COMPRESSION_CCITTFAX4, PHOTOMETRIC_MINISWHITE, FILLORDER_MSB2LSB, 4},
      {"g4 transposed", 1, COMPRESSION_CCITTFAX4, PHOTOMETRIC_MINISWHITE, FILLORDER_MSB2LSB, 7},
      {"lzw gray", 8, COMPRESSION_LZW, PHOTOMETRIC_MINISBLACK, FILLORDER_MSB2LSB, 1},
      {"deflate gray", 8, COMPRESSION_ADOBE_DEFLATE, PHOTOMETRIC_MINISBLACK, FILLORDER_MSB2LSB, 1},
      {"none gray min-is-white", 8, COMPRESSION_NONE, PHOTOMETRIC_MINISWHITE, FILLORDER_MSB2LSB, 1},
      {"gray turned", 8, COMPRESSION_LZW, PHOTOMETRIC_MINISBLACK, FILLORDER_MSB2LSB, 8},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    const Bytes file = gray_tiff(gray, row.bits, row.compression, row.photometric, row.fill_order,
                                 row.orientation);
    ASSERT_FALSE(file.empty());
    const PageFacts facts = describe(file);
    // Checked first because the comparison is about this plan; under another plan, equal pixels
    // would say nothing about taking them from the decoded page.
    ASSERT_EQ(pixel_plan(facts), PixelPlan::GrayFromPage);
    PixPtr page;
    const cv::Mat once = decode_gray(file, facts, &page);
    // OpenCV's own reading of the same bytes is the reference, including how it thresholds
    // nothing, expands bilevel to 0 and 255 and applies the orientation.
    const cv::Mat opencv = cv::imdecode(file, cv::IMREAD_GRAYSCALE);
    ASSERT_FALSE(opencv.empty());
    ASSERT_EQ(once.size(), opencv.size());
    // The comparison gives a mask that is nonzero wherever the pixels differ, so a count of 0
    // means that they are identical, with no tolerance.
    EXPECT_EQ(cv::countNonZero(once != opencv), 0);
    // The page the straightening takes is the one measured.
    ASSERT_TRUE(page);
    // The page keeps the file's depth, so a bilevel one stays at 1 bit although the gray image
    // compared above has 8. Its width must be that of the turned image, 90 instead of 133 for
    // orientations 6 to 8.
    EXPECT_EQ(pixGetDepth(page.get()), row.bits);
    EXPECT_EQ(pixGetWidth(page.get()), once.cols);
  }
}

} // namespace
