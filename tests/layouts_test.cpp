// Every layout a scanner or an export tool writes, through the program: the
// page written right, or refused with its reason.
#include "app/memory.h"
#include "page/pix.h"
#include "tests/support.h"
#include "tools/pages.h"

#include <libexif/exif-data.h>
#include <png.h>
#include <tiffio.h>

#include <opencv2/imgproc.hpp>

// jpeglib.h needs FILE declared first.
#include <cstdio>
#include <jpeglib.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <regex>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

namespace {

constexpr int kWidth = 600, kHeight = 800;
constexpr double kAngle = 3;

cv::Mat the_page() {
  static const cv::Mat page = draw_page(kWidth, kHeight, kAngle);
  return page;
}

cv::Mat the_bilevel_page() {
  cv::Mat bilevel;
  cv::threshold(the_page(), bilevel, 128, 255, cv::THRESH_BINARY);
  return bilevel;
}

std::string little(uint32_t value, int bytes) {
  std::string out;
  for (int i = 0; i < bytes; ++i)
    out += static_cast<char>((value >> (8 * i)) & 0xff);
  return out;
}

// A BMP byte by byte: file header, info header of header_size bytes (12:
// OS/2, 40: Windows), palette, rows bottom-up padded to 4 bytes.
std::string bmp_of(int header_size, int bits, const std::string &palette,
                   const std::function<std::string(int y)> &row) {
  const int stride = ((kWidth * bits + 31) / 32) * 4;
  std::string pixels;
  for (int y = kHeight - 1; y >= 0; --y) {
    std::string line = row(y);
    line.resize(static_cast<size_t>(stride), '\0');
    pixels += line;
  }
  std::string info = little(static_cast<uint32_t>(header_size), 4);
  if (header_size == 12) {
    info += little(kWidth, 2) + little(kHeight, 2) + little(1, 2) + little(bits, 2);
  } else {
    // Beyond 40 bytes (version 4 and 5 headers): 5-6-5 masks for 16 bits,
    // the rest zero.
    const bool masks = header_size > 40 && bits == 16;
    info += little(kWidth, 4) + little(kHeight, 4) + little(1, 2) + little(bits, 2) +
            little(masks ? 3 : 0, 4) + little(static_cast<uint32_t>(pixels.size()), 4) +
            little(7874, 4) + little(7874, 4) + little(0, 4) + little(0, 4);
    if (masks)
      info += little(0xf800, 4) + little(0x07e0, 4) + little(0x001f, 4) + little(0, 4);
    info.resize(static_cast<size_t>(header_size), '\0');
  }
  const uint32_t offset = static_cast<uint32_t>(14 + info.size() + palette.size());
  return "BM" + little(offset + static_cast<uint32_t>(pixels.size()), 4) + little(0, 4) +
         little(offset, 4) + info + palette + pixels;
}

std::string bmp_555() {
  const cv::Mat page = the_page();
  return bmp_of(40, 16, "", [&](int y) {
    std::string line;
    for (int x = 0; x < kWidth; ++x) {
      const uint32_t v = page.at<uchar>(y, x) >> 3;
      line += little(v << 10 | v << 5 | v, 2);
    }
    return line;
  });
}

std::string bmp_565_v4() {
  const cv::Mat page = the_page();
  return bmp_of(108, 16, "", [&](int y) {
    std::string line;
    for (int x = 0; x < kWidth; ++x) {
      const uint32_t v = page.at<uchar>(y, x);
      line += little((v >> 3) << 11 | (v >> 2) << 5 | v >> 3, 2);
    }
    return line;
  });
}

std::string bmp_os2_24() {
  const cv::Mat page = the_page();
  return bmp_of(12, 24, "", [&](int y) {
    std::string line;
    // Blue ink on white.
    for (int x = 0; x < kWidth; ++x)
      line += static_cast<char>(128 + page.at<uchar>(y, x) / 2) +
              std::string(2, static_cast<char>(page.at<uchar>(y, x)));
    return line;
  });
}

// A palette of blue ink on white, or of grays, in an OS/2 header (entries of
// 3 bytes), at bits 4 or 8, each pixel the palette entry nearest its gray.
std::string bmp_os2_palette(int bits, bool grays = false) {
  const int colours = 1 << bits;
  std::string palette;
  for (int i = 0; i < colours; ++i) {
    const int level = i * 255 / (colours - 1);
    palette += static_cast<char>(grays ? level : 128 + level / 2) +
               std::string(2, static_cast<char>(level));
  }
  const cv::Mat page = the_page();
  return bmp_of(12, bits, palette, [&](int y) {
    std::string line((kWidth * bits + 7) / 8, '\0');
    for (int x = 0; x < kWidth; ++x) {
      const int index = (page.at<uchar>(y, x) * (colours - 1) + 127) / 255;
      if (bits == 8)
        line[static_cast<size_t>(x)] = static_cast<char>(index);
      else
        line[static_cast<size_t>(x / 2)] |= static_cast<char>(x % 2 ? index : index << 4);
    }
    return line;
  });
}

// Index 1 is the paper.
std::string bmp_1bit(int header_size, const std::string &ink, const std::string &paper) {
  const cv::Mat page = the_bilevel_page();
  const std::string pad = header_size == 12 ? "" : std::string(1, '\0');
  return bmp_of(header_size, 1, ink + pad + paper + pad, [&](int y) {
    std::string line((kWidth + 7) / 8, '\0');
    for (int x = 0; x < kWidth; ++x)
      if (page.at<uchar>(y, x))
        line[x / 8] = static_cast<char>(line[x / 8] | (0x80 >> (x % 8)));
    return line;
  });
}

// Blue ink on white, the fourth byte of each pixel all but unused.
std::string bmp_32(int header_size) {
  const cv::Mat page = the_page();
  return bmp_of(header_size, 32, "", [&](int y) {
    std::string line;
    for (int x = 0; x < kWidth; ++x)
      line += static_cast<char>(128 + page.at<uchar>(y, x) / 2) +
              std::string(2, static_cast<char>(page.at<uchar>(y, x))) +
              static_cast<char>(x * 7 + y);
    return line;
  });
}

// The page's grays in 203 colours at 8 bits, or 16 at 4, neighbours one
// apart in blue and one level apart in gray, run-length coded (a run for
// each pixel, or for each two at 4 bits); white is the last.
constexpr int kRleColours = 203, kRle4Colours = 16;
int rle_index(int gray, int colours = kRleColours) {
  return gray * (colours - 1) / 255;
}

std::string bmp_rle(int bits) {
  const int colours = bits == 4 ? kRle4Colours : kRleColours;
  std::string palette;
  for (int i = 0; i < colours; ++i) {
    const int level = i == colours - 1 ? 255 : i * 255 / (colours - 1);
    palette += static_cast<char>(std::min(255, level + i % 2)) +
               std::string(2, static_cast<char>(level)) + std::string(1, '\0');
  }
  const cv::Mat page = the_page();
  const auto index = [&](int y, int x) { return rle_index(page.at<uchar>(y, x), colours); };
  std::string pixels;
  for (int y = kHeight - 1; y >= 0; --y) {
    for (int x = 0; x < kWidth; x += bits == 4 ? 2 : 1) {
      if (bits == 8) {
        pixels += std::string(1, '\1') + static_cast<char>(index(y, x));
        continue;
      }
      const bool pair = x + 1 < kWidth;
      pixels += static_cast<char>(pair ? 2 : 1);
      pixels += static_cast<char>(index(y, x) << 4 | (pair ? index(y, x + 1) : 0));
    }
    pixels += std::string(2, '\0');
  }
  pixels += std::string("\0\1", 2);
  const std::string info = little(40, 4) + little(kWidth, 4) + little(kHeight, 4) + little(1, 2) +
                           little(static_cast<uint32_t>(bits), 2) + little(bits == 4 ? 2 : 1, 4) +
                           little(static_cast<uint32_t>(pixels.size()), 4) + little(7874, 4) +
                           little(7874, 4) + little(static_cast<uint32_t>(colours), 4) +
                           little(0, 4);
  const uint32_t offset = static_cast<uint32_t>(14 + info.size() + palette.size());
  return "BM" + little(offset + static_cast<uint32_t>(pixels.size()), 4) + little(0, 4) +
         little(offset, 4) + info + palette + pixels;
}

int rle_colours_used(int colours = kRleColours) {
  const cv::Mat page = the_page();
  std::vector<bool> used(static_cast<size_t>(colours));
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x)
      used[static_cast<size_t>(rle_index(page.at<uchar>(y, x), colours))] = true;
  return static_cast<int>(std::count(used.begin(), used.end(), true));
}

std::string pam_rgba() {
  const cv::Mat page = the_page();
  std::string out = "P7\nWIDTH " + std::to_string(kWidth) + "\nHEIGHT " + std::to_string(kHeight) +
                    "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x)
      out += std::string(3, static_cast<char>(page.at<uchar>(y, x))) + "\xff";
  return out;
}

std::string pgm(int maxval, const std::string &comment) {
  const cv::Mat page = the_page();
  std::string out = "P5\n" + comment + std::to_string(kWidth) + " " + std::to_string(kHeight) +
                    "\n" + std::to_string(maxval) + "\n";
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      const int value = page.at<uchar>(y, x) * maxval / 255;
      if (maxval > 255)
        out += static_cast<char>(value >> 8);
      out += static_cast<char>(value & 0xff);
    }
  return out;
}

// A GIF of the bilevel page whose paper is its transparent colour, black
// in its palette; the ink is black too. Its LZW codes are all literals, a
// clear code every 100 of them, so that they stay 8 bits wide.
std::string transparent_gif() {
  const cv::Mat page = the_bilevel_page();
  std::string out = "GIF89a" + little(kWidth, 2) + little(kHeight, 2) + "\xf1" +
                    std::string(2, '\0') + std::string(6, '\0') + std::string(6, '\0');
  out += std::string("\x21\xf9\x04\x01\0\0\x01\0", 8); // index 1 transparent
  out += "\x2c" + little(0, 2) + little(0, 2) + little(kWidth, 2) + little(kHeight, 2);
  out += std::string(1, '\0');
  out += '\x07';
  std::string codes;
  uint32_t buffer = 0;
  int bits = 0;
  const auto put = [&](uint32_t code) {
    buffer |= code << bits;
    for (bits += 8; bits >= 8; bits -= 8) {
      codes += static_cast<char>(buffer & 0xff);
      buffer >>= 8;
    }
  };
  int since_clear = 100;
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      if (since_clear == 100) {
        put(128);
        since_clear = 0;
      }
      put(page.at<uchar>(y, x) ? 1 : 0);
      ++since_clear;
    }
  put(129);
  for (size_t at = 0; at < codes.size(); at += 255) {
    const std::string block = codes.substr(at, 255);
    out += static_cast<char>(block.size()) + block;
  }
  return out + std::string("\0;", 2);
}

// A gray PNG whose white is its transparent colour.
bool write_gray_trns_png(const std::string &path, int bits) {
  std::FILE *file = std::fopen(path.c_str(), "wb");
  if (!file)
    return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_init_io(png, file);
  png_set_IHDR(png, info, kWidth, kHeight, bits, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_color_16 white{};
  white.gray = static_cast<png_uint_16>(bits == 16 ? 65535 : 255);
  png_set_tRNS(png, info, nullptr, 0, &white);
  png_write_info(png, info);
  const cv::Mat page = the_page();
  std::vector<unsigned char> row(static_cast<size_t>(kWidth) * (bits / 8));
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const unsigned char value = page.at<uchar>(y, x);
      if (bits == 16)
        row[2 * x] = row[2 * x + 1] = value;
      else
        row[x] = value;
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  std::fclose(file);
  return true;
}

struct TiffCloser {
  void operator()(TIFF *tiff) const { TIFFClose(tiff); }
};

// One directory of the page at bits per sample, samples per pixel, in strips
// or tiles of 64, samples packed from sample(x, y, s) as 0 to 255.
void write_directory(TIFF *tiff, int width, int height, uint16_t bits, uint16_t samples,
                     uint16_t photometric, bool tiled, bool planar, uint16_t compression,
                     const std::function<int(int, int, int)> &sample, bool narrow_map = false) {
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(width));
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(height));
  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, bits);
  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, samples);
  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, photometric);
  TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, planar ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
  TIFFSetField(tiff, TIFFTAG_COMPRESSION, compression);
  TIFFSetField(tiff, TIFFTAG_XRESOLUTION, 200.0f);
  TIFFSetField(tiff, TIFFTAG_YRESOLUTION, 200.0f);
  TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
  if ((samples == 4 && photometric == PHOTOMETRIC_RGB) || samples == 2) {
    const uint16_t alpha = EXTRASAMPLE_UNASSALPHA;
    TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, &alpha);
  }
  if (photometric == PHOTOMETRIC_SEPARATED)
    TIFFSetField(tiff, TIFFTAG_INKSET, INKSET_CMYK);
  if (photometric == PHOTOMETRIC_PALETTE) {
    // A narrow map holds 8-bit values, as some writers leave it.
    const int scale = narrow_map ? 1 : 257;
    std::vector<uint16_t> red(256), green(256), blue(256);
    for (int i = 0; i < 256; ++i) {
      red[i] = static_cast<uint16_t>(i * scale);
      green[i] = static_cast<uint16_t>(i * scale);
      blue[i] = static_cast<uint16_t>((255 - (255 - i) / 2) * scale);
    }
    TIFFSetField(tiff, TIFFTAG_COLORMAP, red.data(), green.data(), blue.data());
  }
  const int planes = planar ? samples : 1;
  const int per_pixel = planar ? 1 : samples;
  const auto pack = [&](int left, int top, int across, int down, int plane, unsigned char *out,
                        size_t row_bytes) {
    for (int y = 0; y < down; ++y) {
      unsigned char *line = out + static_cast<size_t>(y) * row_bytes;
      std::memset(line, 0, row_bytes);
      for (int x = 0; x < across; ++x)
        for (int s = 0; s < per_pixel; ++s) {
          const int px = left + x, py = top + y;
          const int value = px < width && py < height ? sample(px, py, planar ? plane : s) : 0;
          const size_t index = static_cast<size_t>(x) * per_pixel + s;
          if (bits == 16) {
            const uint16_t deep = static_cast<uint16_t>(value * 257);
            std::memcpy(line + 2 * index, &deep, 2);
          } else if (bits == 8) {
            line[index] = static_cast<unsigned char>(value);
          } else {
            const int level = value >> (8 - bits);
            const size_t bit = index * bits;
            line[bit / 8] =
                static_cast<unsigned char>(line[bit / 8] | level << (8 - bits - bit % 8));
          }
        }
    }
  };
  if (tiled) {
    TIFFSetField(tiff, TIFFTAG_TILEWIDTH, 64u);
    TIFFSetField(tiff, TIFFTAG_TILELENGTH, 64u);
    std::vector<unsigned char> tile(static_cast<size_t>(TIFFTileSize(tiff)));
    const size_t row_bytes = static_cast<size_t>(TIFFTileRowSize(tiff));
    for (int plane = 0; plane < planes; ++plane)
      for (int top = 0; top < height; top += 64)
        for (int left = 0; left < width; left += 64) {
          pack(left, top, 64, 64, plane, tile.data(), row_bytes);
          TIFFWriteTile(tiff, tile.data(), static_cast<uint32_t>(left), static_cast<uint32_t>(top),
                        0, static_cast<uint16_t>(plane));
        }
  } else {
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 16u);
    std::vector<unsigned char> line(static_cast<size_t>(TIFFScanlineSize(tiff)));
    for (int plane = 0; plane < planes; ++plane)
      for (int y = 0; y < height; ++y) {
        pack(0, y, width, 1, plane, line.data(), line.size());
        TIFFWriteScanline(tiff, line.data(), static_cast<uint32_t>(y),
                          static_cast<uint16_t>(plane));
      }
  }
  TIFFWriteDirectory(tiff);
}

// The page's gray in every colour sample, opaque alpha; bilevel (bits 1)
// white paper is 1 with photometric min-is-black.
std::function<int(int, int, int)> page_samples(uint16_t samples, bool cmyk = false) {
  const cv::Mat page = the_page();
  return [page, samples, cmyk](int x, int y, int s) {
    const int gray = page.at<uchar>(y, x);
    if (cmyk)
      return s == 3 ? 255 - gray : 0;
    return (samples == 4 || samples == 2) && s == samples - 1 ? 255 : gray;
  };
}

struct TiffLayout {
  uint16_t bits = 8, samples = 1, photometric = PHOTOMETRIC_MINISBLACK;
  bool tiled = false, planar = false, thumbnail_first = false, signed_samples = false;
  uint16_t compression = COMPRESSION_LZW;
  bool narrow_map = false;
};

std::function<void(const std::string &)> tiff(const TiffLayout &layout) {
  return [layout](const std::string &path) {
    std::unique_ptr<TIFF, TiffCloser> tiff(TIFFOpen(path.c_str(), "w"));
    if (layout.thumbnail_first) {
      TIFFSetField(tiff.get(), TIFFTAG_SUBFILETYPE, FILETYPE_REDUCEDIMAGE);
      const cv::Mat page = the_page();
      // A thumbnail of another page: lines turned the other way.
      const cv::Mat other = draw_page(kWidth / 4, kHeight / 4, -8);
      write_directory(tiff.get(), kWidth / 4, kHeight / 4, 8, 1, PHOTOMETRIC_MINISBLACK, false,
                      false, COMPRESSION_LZW,
                      [other](int x, int y, int) { return other.at<uchar>(y, x); });
    }
    if (layout.signed_samples)
      TIFFSetField(tiff.get(), TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_INT);
    const bool cmyk = layout.photometric == PHOTOMETRIC_SEPARATED;
    std::function<int(int, int, int)> sample = page_samples(layout.samples, cmyk);
    if (layout.bits == 1) {
      const cv::Mat bilevel = the_bilevel_page();
      sample = [bilevel](int x, int y, int) { return bilevel.at<uchar>(y, x); };
    }
    write_directory(tiff.get(), kWidth, kHeight, layout.bits, layout.samples, layout.photometric,
                    layout.tiled, layout.planar, layout.compression, sample, layout.narrow_map);
  };
}

// A JPEG without JFIF whose resolution is in its EXIF alone.
bool write_exif_jpeg(const std::string &path, int dpi) {
  ExifData *exif = exif_data_new();
  exif_data_set_byte_order(exif, EXIF_BYTE_ORDER_INTEL);
  const auto rational = [&](ExifTag tag, ExifFormat format, int value) {
    ExifEntry *entry = exif_entry_new();
    exif_content_add_entry(exif->ifd[EXIF_IFD_0], entry);
    exif_entry_initialize(entry, tag);
    if (format == EXIF_FORMAT_RATIONAL)
      exif_set_rational(entry->data, EXIF_BYTE_ORDER_INTEL,
                        ExifRational{static_cast<ExifLong>(value), 1});
    else
      exif_set_short(entry->data, EXIF_BYTE_ORDER_INTEL, static_cast<ExifShort>(value));
    exif_entry_unref(entry);
  };
  rational(EXIF_TAG_X_RESOLUTION, EXIF_FORMAT_RATIONAL, dpi);
  rational(EXIF_TAG_Y_RESOLUTION, EXIF_FORMAT_RATIONAL, dpi);
  rational(EXIF_TAG_RESOLUTION_UNIT, EXIF_FORMAT_SHORT, 2);
  unsigned char *data = nullptr;
  unsigned int size = 0;
  exif_data_save_data(exif, &data, &size);
  exif_data_unref(exif);

  std::FILE *file = std::fopen(path.c_str(), "wb");
  jpeg_compress_struct info;
  jpeg_error_mgr errors;
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  jpeg_stdio_dest(&info, file);
  info.image_width = kWidth;
  info.image_height = kHeight;
  info.input_components = 1;
  info.in_color_space = JCS_GRAYSCALE;
  jpeg_set_defaults(&info);
  info.write_JFIF_header = FALSE;
  jpeg_start_compress(&info, TRUE);
  jpeg_write_marker(&info, JPEG_APP0 + 1, data, size);
  std::free(data);
  const cv::Mat page = the_page();
  for (int y = 0; y < kHeight; ++y) {
    JSAMPROW row = const_cast<JSAMPROW>(page.ptr<uchar>(y));
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  std::fclose(file);
  return true;
}

// What the output must be.
struct Expected {
  int depth = 0;        // Leptonica's depth of the output, 0 for any
  int spp = 0;          // samples per pixel of a 32-bit output, 0 for any
  bool palette = false; // holds a colour map
  int dpi = 0;          // its resolution across, 0 for any
  bool colour = false;  // its ink keeps its colour
  int tiff_bits = 0;    // a TIFF's bits per sample, 0 for any
  int colours = 0;      // the distinct colours it holds, 0 for any
};

struct Layout {
  std::string name;
  std::string file; // the input's name
  std::function<void(const std::string &)> write;
  std::string output; // the name written beside the input, empty: refused
  Expected expected = {};
  std::string line = "";         // for a refusal: its console line, "@" the input's path
  std::string outputformat = ""; // set, when not empty
  std::string reason = "";       // for a refusal: in its log entry's detail
};

std::string big_endian(uint32_t value) {
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8)
    out += static_cast<char>((value >> shift) & 0xff);
  return out;
}

std::string png_chunk(const std::string &name, const std::string &data) {
  const std::string body = name + data;
  return big_endian(static_cast<uint32_t>(data.size())) + body +
         big_endian(static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef *>(body.data()),
                                                static_cast<uInt>(body.size()))));
}

std::string deflated(const std::string &data) {
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  std::string out(size, '\0');
  compress2(reinterpret_cast<Bytef *>(&out[0]), &size, reinterpret_cast<const Bytef *>(data.data()),
            static_cast<uLong>(data.size()), 9);
  out.resize(size);
  return out;
}

// The gray page, with chunks before its pixels and after them.
std::string gray_png_with(const std::string &before, const std::string &after = "") {
  const cv::Mat page = the_page();
  std::string rows;
  for (int y = 0; y < kHeight; ++y)
    rows += '\0' + std::string(page.ptr<char>(y), kWidth);
  return "\x89PNG\r\n\x1a\n" +
         png_chunk("IHDR",
                   big_endian(kWidth) + big_endian(kHeight) + std::string("\x08\0\0\0\0", 5)) +
         before + png_chunk("IDAT", deflated(rows)) + after + png_chunk("IEND", "");
}

// 1000 zTXt chunks, each of 256 KB of zeros in 300 bytes, before the
// pixels or after them.
std::string png_of_text_flood(bool after_the_pixels) {
  const std::string text =
      png_chunk("zTXt", std::string("Comment\0\0", 9) + deflated(std::string(256 << 10, '\0')));
  std::string chunks;
  for (int i = 0; i < 1000; ++i)
    chunks += text;
  return after_the_pixels ? gray_png_with("", chunks) : gray_png_with(chunks);
}

// count short tEXt chunks, half before the pixels and half after them.
std::string png_of_text_chunks(int count) {
  std::string before, after;
  for (int i = 0; i < count; ++i)
    (i % 2 ? after : before) +=
        png_chunk("tEXt", std::string("Comment\0note ", 13) + std::to_string(i));
  return gray_png_with(before, after);
}

// A comment, an author and an XMP packet, as an export tool writes them, and
// a note after the pixels.
std::string png_of_its_own_text() {
  const std::string xmp =
      "<x:xmpmeta xmlns:x='adobe:ns:meta/'>" + std::string(4000, ' ') + "</x:xmpmeta>";
  return gray_png_with(
      png_chunk("tEXt", std::string("Comment\0scanned at 300 dpi", 27)) +
          png_chunk("zTXt", std::string("Author\0\0", 8) + deflated("the archive's scanner")) +
          png_chunk("iTXt", std::string("XML:com.adobe.xmp\0\1\0\0\0", 22) + deflated(xmp)),
      png_chunk("zTXt", std::string("Comment\0\0", 9) + deflated("straightened by hand")));
}

std::function<void(const std::string &)> bytes(const std::string &content) {
  return [content](const std::string &path) { write_file(path, content); };
}

// The page as a viewer shows it on white, 8-bit gray.
cv::Mat shown_on_white(PIX *pix) {
  PixPtr flat(pixGetDepth(pix) == 32 && pixGetSpp(pix) == 4 ? pixRemoveAlpha(pix) : pixClone(pix));
  PixPtr gray(pixConvertTo8(flat.get(), 0));
  cv::Mat out(pixGetHeight(gray.get()), pixGetWidth(gray.get()), CV_8UC1);
  for (int y = 0; y < out.rows; ++y) {
    const l_uint32 *line = pixGetData(gray.get()) + static_cast<size_t>(y) * pixGetWpl(gray.get());
    for (int x = 0; x < out.cols; ++x)
      out.at<uchar>(y, x) = static_cast<uchar>(GET_DATA_BYTE(line, x));
  }
  return out;
}

class Layouts : public TempDir {};

TEST_F(Layouts, EachIsWrittenRightOrRefusedWithItsReason) {
  const std::string rgb_ink("\x80\x10\x20", 3), rgb_paper("\xe0\xf8\xff", 3);
  const std::vector<Layout> layouts = {
      {"gray_png_transparent_white",
       "gtrns.png",
       [](const std::string &path) { write_gray_trns_png(path, 8); },
       "gtrns.png.deskew.png",
       {32, 4}},
      {"deep_gray_png_transparent_white",
       "gtrns16.png",
       [](const std::string &path) { write_gray_trns_png(path, 16); },
       "gtrns16.png.deskew.png",
       {32, 4}},
      {"gray_png_transparent_as_bmp",
       "gtrnsb.png",
       [](const std::string &path) { write_gray_trns_png(path, 8); },
       "gtrnsb.png.deskew.bmp",
       {},
       "",
       "bmp"},
      {"planar_deep_rgb_tiff",
       "planar.tif",
       tiff({16, 3, PHOTOMETRIC_RGB, false, true}),
       "planar.tif.deskew.tif",
       {0, 0, false, 0, false, 16}},
      {"planar_deep_rgba_tiff",
       "planar4.tif",
       tiff({16, 4, PHOTOMETRIC_RGB, false, true}),
       "planar4.tif.deskew.tif",
       {0, 0, false, 0, false, 16}},
      {"bmp_555", "555.bmp", bytes(bmp_555()), "555.bmp.deskew.bmp", {32}},
      {"png_with_its_own_text",
       "text.png",
       bytes(png_of_its_own_text()),
       "text.png.deskew.png",
       {8}},
      // As many as the readers keep without a word on standard error, and
      // one more.
      {"png_of_998_text_chunks",
       "t998.png",
       bytes(png_of_text_chunks(998)),
       "t998.png.deskew.png",
       {8}},
      {"png_of_999_text_chunks",
       "t999.png",
       bytes(png_of_text_chunks(999)),
       "",
       {},
       "No se puede leer la imagen: @",
       "",
       "mas de 998 fragmentos de texto"},
      // Read by neither reader: refused before it is measured.
      {"png_chunk_after_the_pixels_beyond_the_file",
       "cut.png",
       bytes(gray_png_with("", big_endian(0x7ffffff0) + "tEXtabc")),
       "",
       {},
       "No se puede leer la imagen: @",
       "",
       "fragmentos ilegibles despues de la imagen"},
      {"bmp_565_version_4",
       "565.bmp",
       bytes(bmp_565_v4()),
       "",
       {},
       "No se puede leer la imagen: @",
       "",
       "BMP de 16 bits con mascaras"},
      {"bmp_32_bits", "32.bmp", bytes(bmp_32(40)), "32.bmp.deskew.bmp", {32, 0, false, 0, true}},
      {"bmp_32_bits_version_5",
       "32v5.bmp",
       bytes(bmp_32(124)),
       "32v5.bmp.deskew.bmp",
       {32, 0, false, 0, true}},
      // Its colours as they are, none merged, and the turn's white.
      {"bmp_rle8_of_close_colours",
       "rle8.bmp",
       bytes(bmp_rle(8)),
       "rle8.bmp.deskew.bmp",
       {8, 0, true, 0, false, 0, rle_colours_used()}},
      // At its 4 bits.
      {"bmp_rle4_of_close_colours",
       "rle4.bmp",
       bytes(bmp_rle(4)),
       "rle4.bmp.deskew.bmp",
       {4, 0, true, 0, false, 0, rle_colours_used(kRle4Colours)}},
      {"bmp_os2_24_bits",
       "os2.bmp",
       bytes(bmp_os2_24()),
       "os2.bmp.deskew.bmp",
       {32, 0, false, 0, true}},
      {"bmp_os2_1_bit",
       "os2mono.bmp",
       bytes(bmp_1bit(12, std::string(3, '\0'), std::string(3, '\xff'))),
       "os2mono.bmp.deskew.bmp",
       {1}},
      // Its colours, which OpenCV gives only when asked for colour.
      {"bmp_os2_8_bit_palette",
       "os2pal8.bmp",
       bytes(bmp_os2_palette(8)),
       "os2pal8.bmp.deskew.bmp",
       {8, 0, true, 0, true}},
      // A palette of grays stays a gray page (as TIFF, which tells the two apart).
      {"bmp_os2_8_bit_grays",
       "os2gray8.bmp",
       bytes(bmp_os2_palette(8, true)),
       "os2gray8.bmp.deskew.tif",
       {8, 0, false},
       "",
       "tif"},
      {"bmp_os2_4_bit_palette",
       "os2pal4.bmp",
       bytes(bmp_os2_palette(4)),
       "os2pal4.bmp.deskew.bmp",
       {4, 0, true, 0, true}},
      {"bmp_1_bit_coloured",
       "tint.bmp",
       bytes(bmp_1bit(40, rgb_ink, rgb_paper)),
       "tint.bmp.deskew.tif",
       {1, 0, true},
       "",
       "tif"},
      {"gif_transparent_paper",
       "page.gif",
       bytes(transparent_gif()),
       "page.gif.deskew.tif",
       {32, 4}},
      {"gif_transparent_as_bmp",
       "paper.gif",
       bytes(transparent_gif()),
       "paper.gif.deskew.bmp",
       {32},
       "",
       "bmp"},
      {"gif_transparent_as_jpeg",
       "jpeg.gif",
       bytes(transparent_gif()),
       "jpeg.gif.deskew.jpg",
       {32},
       "",
       "jpg"},
      {"pam_rgba", "page.pam", bytes(pam_rgba()), "page.pam.deskew.tif", {32, 4}},
      {"pgm_maxval_1000", "deep.pgm", bytes(pgm(1000, "")), "deep.pgm.deskew.tif"},
      {"pgm_comment", "noted.pgm", bytes(pgm(255, "# scanned\n")), "noted.pgm.deskew.tif", {8}},
      {"tiled_bilevel_g4",
       "tiled1.tif",
       tiff({1, 1, PHOTOMETRIC_MINISBLACK, true, false, false, false, COMPRESSION_CCITTFAX4}),
       "tiled1.tif.deskew.tif",
       {1}},
      {"tiled_gray_2_bits",
       "tiled2.tif",
       tiff({2, 1, PHOTOMETRIC_MINISBLACK, true}),
       "tiled2.tif.deskew.tif",
       {2, 0, true}},
      {"tiled_gray_4_bits",
       "tiled4.tif",
       tiff({4, 1, PHOTOMETRIC_MINISBLACK, true}),
       "tiled4.tif.deskew.tif",
       {4, 0, true}},
      {"tiled_palette",
       "tiledp.tif",
       tiff({8, 1, PHOTOMETRIC_PALETTE, true}),
       "tiledp.tif.deskew.tif",
       {8, 0, true}},
      {"palette_of_a_narrow_map",
       "narrow.tif",
       tiff({8, 1, PHOTOMETRIC_PALETTE, false, false, false, false, COMPRESSION_LZW, true}),
       "narrow.tif.deskew.tif",
       {8, 0, true, 0, true}},
      {"tiled_palette_of_a_narrow_map",
       "narrowt.tif",
       tiff({8, 1, PHOTOMETRIC_PALETTE, true, false, false, false, COMPRESSION_LZW, true}),
       "narrowt.tif.deskew.tif",
       {8, 0, true, 0, true}},
      {"thumbnail_first",
       "thumb.tif",
       tiff({8, 1, PHOTOMETRIC_MINISBLACK, false, false, true}),
       "thumb.tif.deskew.tif",
       {8}},
      {"jpeg_exif_resolution",
       "exif.jpg",
       [](const std::string &path) { write_exif_jpeg(path, 300); },
       "exif.jpg.deskew.jpg",
       {8, 0, false, 300}},
      {"deep_cmyk_tiff", "cmyk16.tif", tiff({16, 4, PHOTOMETRIC_SEPARATED}),
       "cmyk16.tif.deskew.tif"},
      {"signed_tiff",
       "signed.tif",
       tiff({8, 1, PHOTOMETRIC_MINISBLACK, false, false, false, true}),
       "",
       {},
       "No se puede leer la imagen: @",
       "",
       "muestras enteras con signo"},
      {"no_extension",
       "page",
       [](const std::string &path) { write_page(path, the_page(), PageKind::Gray, 200); },
       "page.deskew.tif",
       {8}},
      {"wide_page",
       "wide.png",
       [](const std::string &path) {
         write_page(path, cv::Mat(40, 32767, CV_8UC1, cv::Scalar(255)), PageKind::Gray, 200);
       },
       "",
       {},
       "Imagen demasiado ancha o alta para enderezarla: @",
       "",
       "32767 x 40 pixeles"},
  };

  for (const Layout &layout : layouts) {
    SCOPED_TRACE(layout.name);
    const std::string input = path(layout.file);
    layout.write(input);
    const std::string format =
        layout.outputformat.empty() ? "" : "outputformat: " + layout.outputformat + "\n";
    const std::string settings = path(layout.name + ".yml");
    write_file(settings, quiet_settings(format));
    const Outcome outcome = run_binary({input, "-", settings});
    // Only the program's own lines, none of a library's.
    EXPECT_EQ(outcome.errors, "");
    if (layout.output.empty()) {
      EXPECT_EQ(outcome.status, 2) << outcome.output;
      std::string expected = layout.line;
      expected.replace(expected.find('@'), 1, input);
      EXPECT_NE(outcome.output.find("\n" + expected + "\n"), std::string::npos) << outcome.output;
      EXPECT_EQ(outcome.output.find("Angulo detectado"), std::string::npos) << outcome.output;
      EXPECT_FALSE(layout.reason.empty());
      EXPECT_NE(read_file(input + ".log").find("\n\t" + layout.reason), std::string::npos)
          << read_file(input + ".log");
      continue;
    }
    EXPECT_EQ(outcome.status, 0) << outcome.output << outcome.errors;
    const size_t angle = outcome.output.find("Angulo detectado: ");
    ASSERT_NE(angle, std::string::npos) << outcome.output;
    EXPECT_NEAR(std::stod(outcome.output.substr(angle + 18)), kAngle, 0.3) << outcome.output;
    const std::string output = path(layout.output);
    PixPtr written(pixRead(output.c_str()));
    EXPECT_TRUE(written) << output << "\n" << outcome.output;
    if (!written)
      continue;
    EXPECT_EQ(pixGetWidth(written.get()), kWidth);
    EXPECT_EQ(pixGetHeight(written.get()), kHeight);
    // Leptonica's reader drops a bilevel colour map: libtiff tells.
    int depth = pixGetDepth(written.get());
    bool palette = pixGetColormap(written.get()) != nullptr;
    std::unique_ptr<TIFF, TiffCloser> tiff;
    if (output.size() > 4 && output.substr(output.size() - 4) == ".tif")
      tiff.reset(TIFFOpen(output.c_str(), "r"));
    if (tiff) {
      uint16_t bits = 0, photometric = 0;
      TIFFGetField(tiff.get(), TIFFTAG_BITSPERSAMPLE, &bits);
      TIFFGetField(tiff.get(), TIFFTAG_PHOTOMETRIC, &photometric);
      if (layout.expected.tiff_bits) {
        EXPECT_EQ(bits, layout.expected.tiff_bits);
      }
      if (bits == 1 && photometric == PHOTOMETRIC_PALETTE) {
        depth = 1;
        palette = true;
      }
    }
    if (layout.expected.depth) {
      EXPECT_EQ(depth, layout.expected.depth);
    }
    if (layout.expected.spp) {
      EXPECT_EQ(pixGetSpp(written.get()), layout.expected.spp);
    }
    EXPECT_EQ(palette, layout.expected.palette);
    if (layout.expected.dpi) {
      EXPECT_EQ(pixGetXRes(written.get()), layout.expected.dpi);
    }
    if (layout.expected.colour) {
      PixPtr rgb(pixConvertTo32(written.get()));
      l_int32 red = 0, green = 0, blue = 0;
      // The darkest pixel of the ink is blue.
      PixPtr gray(pixConvertRGBToLuminance(rgb.get()));
      l_uint32 darkest = 255;
      l_int32 dx = 0, dy = 0;
      for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
          l_uint32 value = 0;
          pixGetPixel(gray.get(), x, y, &value);
          if (value < darkest) {
            darkest = value;
            dx = x;
            dy = y;
          }
        }
      pixGetRGBPixel(rgb.get(), dx, dy, &red, &green, &blue);
      EXPECT_GT(blue, red + 60) << red << " " << green << " " << blue;
    }
    if (layout.expected.colours) {
      PixPtr rgb(pixConvertTo32(written.get()));
      l_int32 colours = 0;
      pixNumColors(rgb.get(), 1, &colours);
      EXPECT_EQ(colours, layout.expected.colours);
    }
    // White paper with the page's ink on it, straightened: no page lost to
    // transparency, black bands or lowered contrast.
    const cv::Mat shown = shown_on_white(written.get());
    const cv::Rect inside(40, 40, kWidth - 80, kHeight - 80);
    const double paper = cv::countNonZero(shown(inside) > 200) / double(inside.area());
    const double ink = cv::countNonZero(shown(inside) < 100) / double(inside.area());
    EXPECT_GT(paper, 0.7) << "paper share";
    EXPECT_GT(ink, 0.01) << "ink share";
  }
}

TEST_F(Layouts, LargeMultiPageColourPageSaysItsPagesWhenLoadedBesideTheMeasuring) {
  // Large enough, and colour, to be loaded on a second thread.
  const cv::Mat page = draw_page(2100, 2000, kAngle, PageKind::Colour);
  const std::string input = path("pages.tif");
  std::unique_ptr<TIFF, TiffCloser> tiff(TIFFOpen(input.c_str(), "w"));
  for (int copy = 0; copy < 2; ++copy)
    write_directory(tiff.get(), page.cols, page.rows, 8, 3, PHOTOMETRIC_RGB, false, false,
                    COMPRESSION_LZW,
                    [&](int x, int y, int s) { return page.at<cv::Vec3b>(y, x)[2 - s]; });
  tiff.reset();
  write_file(path("quiet.yml"), quiet_settings());
  const Outcome outcome =
      run_binary({input, "-", path("quiet.yml")}, {"", "ORVANDELLE_THREADS=4", ""});
  EXPECT_EQ(outcome.status, 0) << outcome.output;
  EXPECT_NE(outcome.output.find("\nAviso: solo se endereza la primera de 2 paginas\n"),
            std::string::npos)
      << outcome.output;
}

// A page that each reader decodes for itself has each of its strips decoded
// into buffers of its own size: in strips of 16 rows it costs far less than
// in a single strip, and runs within what it is reckoned to cost, loaded
// beside its measuring.
TEST_F(Layouts, CmykTiffInManyStripsIsReckonedAtWhatItsStripsCost) {
  const cv::Mat page = draw_page(2480, 1754, kAngle, PageKind::Colour);
  const std::string input = path("strips.tif");
  std::unique_ptr<TIFF, TiffCloser> tiff(TIFFOpen(input.c_str(), "w"));
  write_directory(
      tiff.get(), page.cols, page.rows, 8, 4, PHOTOMETRIC_SEPARATED, false, false, COMPRESSION_LZW,
      [&](int x, int y, int s) { return s == 3 ? 0 : 255 - page.at<cv::Vec3b>(y, x)[2 - s]; });
  tiff.reset();
  const InputPage read = read_input_page(input, size_t{1} << 30);
  ASSERT_TRUE(read.read);
  EXPECT_EQ(read.facts.rows_per_strip, 16);
  InputPage one_strip = read;
  one_strip.facts.rows_per_strip = one_strip.facts.height;
  const int64_t unlimited = int64_t{1} << 40;
  const int64_t needed = run_memory_bytes(read, unlimited);
  EXPECT_LT(needed, run_memory_bytes(one_strip, unlimited) * 8 / 10);
  write_file(path("quiet.yml"), quiet_settings());
  const Outcome outcome = run_binary(
      {input, "-", path("quiet.yml")},
      {"", "ORVANDELLE_THREADS=4 ORVANDELLE_MAX_MEMORY_MB=" + std::to_string((needed >> 20) + 1),
       ""});
  EXPECT_EQ(outcome.status, 0) << outcome.output;
  EXPECT_TRUE(file_exists(input + ".deskew.tif")) << outcome.output;
}

// A TIFF of 400 x 500 pixels in one tile of 65536 x 65536, its data short.
std::string tiff_of_huge_tiles() {
  struct Entry {
    uint16_t tag, type;
    uint32_t count, value;
  };
  const uint32_t data_at = 8 + 2 + 10 * 12 + 4;
  const Entry entries[] = {{256, 4, 1, 400},   {257, 4, 1, 500},   {258, 3, 1, 8},
                           {259, 3, 1, 1},     {262, 3, 1, 1},     {277, 3, 1, 1},
                           {322, 4, 1, 65536}, {323, 4, 1, 65536}, {324, 4, 1, data_at},
                           {325, 4, 1, 200000}};
  std::string out = std::string("II*\0", 4) + little(8, 4) + little(10, 2);
  for (const Entry &entry : entries)
    out += little(entry.tag, 2) + little(entry.type, 2) + little(entry.count, 4) +
           little(entry.value, 4);
  return out + little(0, 4) + std::string(200000, '\0');
}

// A PNG whose first chunk after its header claims 0x7ffffff0 bytes of text.
std::string png_of_huge_chunk() {
  const std::string header = big_endian(400) + big_endian(500) + std::string("\x08\0\0\0\0", 5);
  std::string out = "\x89PNG\r\n\x1a\n" + big_endian(13) + "IHDR" + header;
  const std::string body = "IHDR" + header;
  out += big_endian(static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef *>(body.data()), static_cast<uInt>(body.size()))));
  return out + big_endian(0x7ffffff0) + "tEXt" + "abc";
}

// A BMP of 20000 x 20000 palette pixels, run-length coded, with an info
// header of 36 bytes: white rows of runs of 250.
std::string rle8_bmp_of_short_header() {
  const uint32_t side = 20000;
  std::string row;
  for (uint32_t x = 0; x < side; x += 250)
    row += std::string("\xfa\x01", 2);
  row += std::string(2, '\0');
  std::string pixels;
  pixels.reserve(row.size() * side + 2);
  for (uint32_t y = 0; y < side; ++y)
    pixels += row;
  pixels += std::string("\0\x01", 2);
  std::string palette;
  for (int i = 0; i < 256; ++i)
    palette += std::string(3, static_cast<char>(i)) + std::string(1, '\0');
  const std::string info = little(36, 4) + little(side, 4) + little(side, 4) + little(1, 2) +
                           little(8, 2) + little(1, 4) +
                           little(static_cast<uint32_t>(pixels.size()), 4) + little(7874, 4) +
                           little(7874, 4);
  const uint32_t offset = static_cast<uint32_t>(14 + info.size() + palette.size());
  return "BM" + little(offset + static_cast<uint32_t>(pixels.size()), 4) + little(0, 4) +
         little(offset, 4) + info + palette + pixels;
}

// A white progressive JPEG of 4:4:4 colour of width x height.
bool write_progressive_jpeg(const std::string &path, int width, int height) {
  std::FILE *file = std::fopen(path.c_str(), "wb");
  if (!file)
    return false;
  jpeg_compress_struct info;
  jpeg_error_mgr errors;
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  jpeg_stdio_dest(&info, file);
  info.image_width = static_cast<JDIMENSION>(width);
  info.image_height = static_cast<JDIMENSION>(height);
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&info);
  for (int c = 0; c < 3; ++c)
    info.comp_info[c].h_samp_factor = info.comp_info[c].v_samp_factor = 1;
  jpeg_simple_progression(&info);
  jpeg_start_compress(&info, TRUE);
  std::vector<JSAMPLE> row(static_cast<size_t>(width) * 3, 255);
  JSAMPROW pointer = row.data();
  while (info.next_scanline < info.image_height)
    jpeg_write_scanlines(&info, &pointer, 1);
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  std::fclose(file);
  return true;
}

// The run's outcome and the largest resident memory of the processes it
// started, in kB, apart from any the test started before. The shell that
// starts the program is counted from a copy of the test's process, so the
// figure is the larger of the program's peak and the test's own.
std::pair<Outcome, long> run_measured(const std::vector<std::string> &arguments,
                                      const Shell &shell) {
  char pattern[] = "/tmp/orvandelle-peak-XXXXXX";
  const int descriptor = mkstemp(pattern);
  close(descriptor);
  const pid_t child = fork();
  if (child == 0) {
    const Outcome outcome = run_binary(arguments, shell);
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    write_file(pattern, std::to_string(outcome.status) + "\n" + std::to_string(usage.ru_maxrss) +
                            "\n" + outcome.output);
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  const std::string report = read_file(pattern);
  unlink(pattern);
  Outcome outcome;
  const size_t first = report.find('\n'), second = report.find('\n', first + 1);
  if (first == std::string::npos || second == std::string::npos)
    return {outcome, -1};
  outcome.status = std::stoi(report.substr(0, first));
  outcome.output = report.substr(second + 1);
  return {outcome, std::stol(report.substr(first + 1, second - first - 1))};
}

// Tesseract's second opinion on a page's orientation holds its code and data
// resident beside the heap: under a limit of the run's own estimate, the
// whole run stays below it.
TEST_F(Layouts, TheOrientationsSecondOpinionIsHeldToTheLimit) {
#ifdef ORVANDELLE_SANITIZE
  GTEST_SKIP() << "the sanitizers' allocator counts nothing";
#else
  const std::string input = path("page.tif");
  ASSERT_TRUE(
      write_page(input, draw_page(4960, 7016, 28, PageKind::Bilevel), PageKind::Bilevel, 600));
  const std::string settings = path("orientation.yml");
  write_file(settings, quiet_settings("orientation: 1\n"));
  // The estimate, from the line of a run refused up front.
  const Outcome refused =
      run_binary({input, "-", settings}, {"", "ORVANDELLE_MAX_MEMORY_MB=20", ""});
  ASSERT_EQ(refused.status, 2);
  std::smatch needed;
  const std::string log = read_file(input + ".log");
  ASSERT_TRUE(std::regex_search(log, needed, std::regex("necesita unos ([0-9]+) MB"))) << log;
  const int limit_mb = std::stoi(needed[1]) + 1;
  const auto [outcome, peak_kb] = run_measured(
      {input, "-", settings}, {"", "ORVANDELLE_MAX_MEMORY_MB=" + std::to_string(limit_mb), ""});
  EXPECT_EQ(outcome.status, 0) << outcome.output;
  EXPECT_GT(peak_kb, 0);
  EXPECT_LT(peak_kb, limit_mb * 1024) << "peak kB";
#endif
}

TEST_F(Layouts, HostileHeadersEndWithTheirReasonWithinASmallLimit) {
  struct Hostile {
    std::string name, file;
    std::function<void(const std::string &)> write;
    std::string line; // "@" the input's path
    int limit_mb = 100;
    bool bounded_by_the_heap = false; // stopped by the program's own allocator
  };
  const std::string memory = "Imagen demasiado grande para la memoria permitida: @";
  const std::vector<Hostile> hostiles = {
      {"tiles_of_65536", "tiles.tif", bytes(tiff_of_huge_tiles()), "No se puede leer la imagen: @"},
      {"chunk_of_2_gb", "chunk.png", bytes(png_of_huge_chunk()), "No se puede leer la imagen: @"},
      // Each of its readers would inflate every chunk.
      {"text_flood", "text.png", bytes(png_of_text_flood(false)), "No se puede leer la imagen: @"},
      {"text_flood_after_the_pixels", "after.png", bytes(png_of_text_flood(true)),
       "No se puede leer la imagen: @"},
      {"rle8_short_header", "rle.bmp", bytes(rle8_bmp_of_short_header()), memory},
      {"wide_progressive_jpeg", "wide.jpg",
       [](const std::string &path) { write_progressive_jpeg(path, 65500, 520); },
       "Imagen demasiado ancha o alta para enderezarla: @"},
      // Reckoned to fit, but its decoder holds every scan's coefficients:
      // the heap's bound stops it.
      {"progressive_jpeg_of_deep_buffers", "scans.jpg",
       [](const std::string &path) { write_progressive_jpeg(path, 30000, 1000); }, memory, 200,
       true},
  };
  write_file(path("quiet.yml"), quiet_settings());
  for (const Hostile &hostile : hostiles) {
    SCOPED_TRACE(hostile.name);
#ifdef ORVANDELLE_SANITIZE
    // The sanitizers bring their own allocator, and the test's own memory,
    // many times larger under them, would be counted in the peak.
    if (hostile.bounded_by_the_heap)
      continue;
    constexpr bool kPeakMeasured = false;
#else
    constexpr bool kPeakMeasured = true;
#endif
    const std::string input = path(hostile.file);
    hostile.write(input);
    const auto [outcome, peak_kb] =
        run_measured({input, "-", path("quiet.yml")},
                     {"", "ORVANDELLE_MAX_MEMORY_MB=" + std::to_string(hostile.limit_mb), ""});
    EXPECT_EQ(outcome.status, 2) << outcome.output;
    std::string expected = hostile.line;
    expected.replace(expected.find('@'), 1, input);
    EXPECT_NE(outcome.output.find("\n" + expected + "\n"), std::string::npos) << outcome.output;
    // Of the test's process too, when it was larger: the program's is no more.
    EXPECT_GT(peak_kb, 0);
    if (kPeakMeasured) {
      EXPECT_LT(peak_kb, hostile.limit_mb * 1024) << "peak kB";
    }
  }
}

} // namespace
