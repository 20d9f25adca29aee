#include "page/describe.h"

#include "diag/leptonica_messages.h"
#include "page/jpeg_describe.h"
#include "page/png_describe.h"
#include "page/tiff_describe.h"

#include <leptonica/allheaders.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

// BMP: no library reads its header alone (Leptonica's header reader decodes
// the whole file, and refuses run-length coding), so the few fields needed
// to size the page are read here.
uint32_t little_endian(const Bytes &bytes, size_t at, int size) {
  // Starts from the highest byte: 2C 01 gives 1, then 1 * 256 + 44 = 300. The caller must make
  // sure that at + size lies within the bytes, and size is at most 4.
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

} // namespace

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
  // Content that Leptonica calls a TIFF but libtiff refused still gets the TIFF format here. It
  // then matches no case below and keeps its size unknown.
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
