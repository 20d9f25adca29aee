#include "page/opencv_gray.h"

#include <opencv2/imgproc.hpp>
#include <png.h>
#include <tiffio.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

namespace {

using GrayTable = std::array<uint8_t, 256>;

// OpenCV's own conversion, as its TIFF reader makes it after libtiff's RGBA
// interface: weights of 0.299, 0.587 and 0.114 in 14 bits, rounded.
constexpr int kScale = 14;
constexpr int kRed = static_cast<int>(0.299 * (1 << kScale) + 0.5);
constexpr int kGreen = static_cast<int>(0.587 * (1 << kScale) + 0.5);
constexpr int kBlue = (1 << kScale) - kRed - kGreen;

uint8_t opencv_weighted(int red, int green, int blue) {
  return static_cast<uint8_t>((red * kRed + green * kGreen + blue * kBlue + (1 << (kScale - 1))) >>
                              kScale);
}

// OpenCV's cvtColor, by which the gray of tiles read through libtiff's RGBA
// interface was made: its rounding is its own, not the reader's.
uint8_t cvtcolor_weighted(int red, int green, int blue) {
  const cv::Mat colour(1, 1, CV_8UC3, cv::Scalar(blue, green, red));
  cv::Mat gray;
  cv::cvtColor(colour, gray, cv::COLOR_BGR2GRAY);
  return gray.at<uint8_t>(0, 0);
}

// libpng's weights as OpenCV asks for them: 0.299 and 0.587 in 15 bits,
// truncated, blue the rest.
constexpr uint32_t kPngRed = 29900u * 32768u / 100000u;
constexpr uint32_t kPngGreen = 58700u * 32768u / 100000u;
constexpr uint32_t kPngBlue = 32768u - kPngRed - kPngGreen;

// A gamma far enough from 1 for libpng to correct by it.
bool significant(int32_t gamma) {
  return gamma < PNG_FP_1 - PNG_GAMMA_THRESHOLD_FIXED ||
         gamma > PNG_FP_1 + PNG_GAMMA_THRESHOLD_FIXED;
}

// 1/gamma in libpng's fixed point, as libpng reckons it; 0 where it would
// overflow.
int32_t reciprocal(int32_t gamma) {
  const double r = std::floor(1E10 / gamma + .5);
  return r <= 2147483647. && r >= -2147483648. ? static_cast<int32_t>(r) : 0;
}

// libpng's, as OpenCV asks for it (0.299 and 0.587 in 15 bits, truncated;
// blue the rest): through linear light when the file states a gamma that
// matters, as libpng's tables make it.
class LibpngGray {
public:
  explicit LibpngGray(int32_t file_gamma) {
    red_ = kPngRed;
    green_ = kPngGreen;
    blue_ = kPngBlue;
    linear_ = file_gamma != 0 && significant(file_gamma);
    if (!linear_)
      return;
    // No screen gamma asked for: libpng takes the file's inverse.
    const int32_t screen = reciprocal(file_gamma);
    to_linear_ = table(reciprocal(file_gamma));
    from_linear_ = table(screen > 0 ? reciprocal(screen) : file_gamma);
  }

  uint8_t operator()(int red, int green, int blue) const {
    if (red == green && red == blue)
      return static_cast<uint8_t>(red);
    if (!linear_)
      return static_cast<uint8_t>((red_ * red + green_ * green + blue_ * blue) >> 15);
    return from_linear_[(red_ * to_linear_[red] + green_ * to_linear_[green] +
                         blue_ * to_linear_[blue] + 16384) >>
                        15];
  }

private:
  static GrayTable table(int32_t gamma) {
    GrayTable out{};
    for (unsigned i = 0; i < 256; ++i)
      out[i] = static_cast<uint8_t>(i);
    if (!significant(gamma))
      return out;
    for (unsigned i = 1; i < 255; ++i)
      out[i] = static_cast<uint8_t>(
          std::floor(255 * std::pow(static_cast<int>(i) / 255., gamma * .00001) + .5));
    return out;
  }

  uint32_t red_, green_, blue_;
  bool linear_ = false;
  GrayTable to_linear_{}, from_linear_{};
};

// libpng's 16-bit gamma tables as it builds them when it also drops 16
// bits to 8: each looked up by the top 16 - shift bits of a sample.
class Libpng16Gray {
public:
  Libpng16Gray(int32_t file_gamma, int significant_bits) {
    linear_ = file_gamma != 0 && (significant(file_gamma) || significant(reciprocal(file_gamma)));
    if (!linear_)
      return;
    shift_ = significant_bits > 0 && significant_bits < 16 ? 16 - significant_bits : 0;
    shift_ = std::min(std::max(shift_, 16 - PNG_MAX_GAMMA_8), 8);
    const int32_t screen = reciprocal(file_gamma);
    to_linear_ = table(reciprocal(file_gamma));
    from_linear_ = table(screen > 0 ? reciprocal(screen) : file_gamma);
    // Equal colours skip the weighing and go through the gamma straight to
    // 8 bits: the file's gamma times the screen's.
    const double product = std::floor(file_gamma * 1E-5 * screen + .5);
    const int32_t gamma =
        product <= 2147483647. && product >= -2147483648. ? static_cast<int32_t>(product) : 0;
    const unsigned max = (1u << (16 - shift_)) - 1;
    level_.assign(size_t{max} + 1, 255);
    unsigned last = 0;
    for (unsigned i = 0; i < 255; ++i) {
      const uint32_t bound = (correct(i * 257 + 128, gamma) * max + 32768u) / 65535u + 1;
      for (; last < bound && last <= max; ++last)
        level_[last] = static_cast<uint8_t>(i);
    }
  }

  uint8_t operator()(unsigned red, unsigned green, unsigned blue) const {
    if (!linear_)
      return static_cast<uint8_t>(
          ((kPngRed * red + kPngGreen * green + kPngBlue * blue + 16384) >> 15) >> 8);
    if (red == green && red == blue)
      return level_[red >> shift_];
    const uint32_t gray =
        (kPngRed * to_linear_[red >> shift_] + kPngGreen * to_linear_[green >> shift_] +
         kPngBlue * to_linear_[blue >> shift_] + 16384) >>
        15;
    return static_cast<uint8_t>(from_linear_[gray >> shift_] >> 8);
  }

private:
  static uint32_t correct(unsigned value, int32_t gamma) {
    if (value == 0 || value >= 65535)
      return value;
    return static_cast<uint32_t>(
        std::floor(65535. * std::pow(value / 65535., gamma * .00001) + .5));
  }
  std::vector<uint16_t> table(int32_t gamma) const {
    const unsigned max = (1u << (16 - shift_)) - 1;
    const unsigned half = 1u << (15 - shift_);
    std::vector<uint16_t> out(size_t{max} + 1);
    for (unsigned v = 0; v <= max; ++v)
      out[v] = significant(gamma)
                   ? static_cast<uint16_t>(std::floor(
                         65535. * std::pow(v / static_cast<double>(max), gamma * .00001) + .5))
                   : static_cast<uint16_t>(shift_ != 0 ? (v * 65535u + half) / max : v);
    return out;
  }

  bool linear_ = false;
  int shift_ = 0;
  std::vector<uint16_t> to_linear_, from_linear_;
  std::vector<uint8_t> level_;
};

bool png_layout(const PageFacts &facts) {
  if (facts.format != PageFormat::Png || !facts.size_known)
    return false;
  if (facts.palette)
    return true;
  if (facts.samples == 1) // 8 bits without transparency are taken apart
    return facts.bits_per_sample != 8 || facts.transparency;
  return facts.bits_per_sample == 8 && facts.samples >= 2;
}

bool tiff_layout(const PageFacts &facts) {
  if (facts.format != PageFormat::Tiff || !facts.size_known || facts.planar ||
      facts.directory != 0 || facts.signed_samples)
    return false;
  const int bits = facts.bits_per_sample;
  const bool gray = facts.samples == 1 && (facts.photometric == PHOTOMETRIC_MINISBLACK ||
                                           facts.photometric == PHOTOMETRIC_MINISWHITE);
  // Packed tiles, read at their depth: libtiff's RGBA interface widens gray
  // levels as x * 255 / (2^bits - 1) (bilevel 0 or 255), exactly the page's
  // linear gray map or ink, and takes a colour map as checkcmap decides, as
  // the page's map is made (a narrow map kept as it stands). Uncompressed
  // small palette tiles that interface refuses, and the gray was Leptonica's.
  if (facts.tiled)
    return (gray && (bits == 1 || bits == 2 || bits == 4)) ||
           (facts.samples == 1 && facts.palette && facts.compression != COMPRESSION_NONE &&
            (bits == 1 || bits == 2 || bits == 4 || bits == 8));
  // Bilevel and 8-bit gray are read alike by both readers, and taken apart.
  // YCbCr, of any subsampling and coding, both read through the RGBA
  // interface, which makes it RGB.
  return (facts.photometric == PHOTOMETRIC_YCBCR && facts.samples == 3 && bits == 8) ||
         (facts.photometric == PHOTOMETRIC_RGB && (facts.samples == 3 || facts.samples == 4) &&
          (bits == 8 || bits == 16)) ||
         (facts.samples == 1 && facts.palette && bits == 8 && !facts.narrow_colour_map) ||
         (gray && bits == 16 && facts.photometric == PHOTOMETRIC_MINISBLACK);
}

// BMP of the layouts OpenCV's reader takes (a Windows header of 36 bytes or
// more, or OS/2's of 12; not 2 bits, which it refuses, nor 16 bits in an OS/2
// header): it gives each palette entry or pixel the weights of its TIFF
// reader, on the colours its colour decode gives, which the page is made of.
bool bmp_layout(const PageFacts &facts) {
  if (facts.format != PageFormat::Bmp || !facts.size_known)
    return false;
  const int bits = facts.bmp_bits;
  if (facts.bmp_header == 12)
    return bits == 1 || bits == 4 || bits == 8 || bits == 24 || bits == 32;
  return facts.bmp_header >= 36 &&
         (bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32);
}

// Each pixel of page through gray: of its colour map entry, of its colour,
// or of its gray level, as page holds it.
template <typename Colour, typename Level>
cv::Mat each_pixel(PIX *page, const Colour &colour, const Level &level) {
  const int width = pixGetWidth(page), height = pixGetHeight(page), depth = pixGetDepth(page);
  cv::Mat gray(height, width, CV_8UC1);
  PIXCMAP *map = pixGetColormap(page);
  GrayTable mapped{};
  if (map) {
    for (int i = 0; i < pixcmapGetCount(map); ++i) {
      l_int32 red = 0, green = 0, blue = 0;
      pixcmapGetColor(map, i, &red, &green, &blue);
      mapped[static_cast<size_t>(i)] = colour(red, green, blue, 255);
    }
  } else if (depth == 0 || depth > 32) {
    return {};
  }
  const l_uint32 *data = pixGetData(page);
  const int wpl = pixGetWpl(page);
  cv::parallel_for_(
      cv::Range(0, height),
      [&](const cv::Range &rows) {
        for (int y = rows.start; y < rows.end; ++y) {
          const l_uint32 *line = data + static_cast<size_t>(y) * wpl;
          uchar *out = gray.ptr<uchar>(y);
          for (int x = 0; x < width; ++x) {
            if (map) {
              const int index = depth == 1   ? GET_DATA_BIT(line, x)
                                : depth == 2 ? GET_DATA_DIBIT(line, x)
                                : depth == 4 ? GET_DATA_QBIT(line, x)
                                             : GET_DATA_BYTE(line, x);
              out[x] = mapped[static_cast<size_t>(index)];
            } else if (depth == 32) {
              const l_uint32 pixel = line[x];
              out[x] = colour(static_cast<int>(pixel >> L_RED_SHIFT) & 0xff,
                              static_cast<int>(pixel >> L_GREEN_SHIFT) & 0xff,
                              static_cast<int>(pixel >> L_BLUE_SHIFT) & 0xff,
                              static_cast<int>(pixel >> L_ALPHA_SHIFT) & 0xff);
            } else if (depth == 1) { // ink 1
              out[x] = GET_DATA_BIT(line, x) ? 0 : 255;
            } else if (depth == 2 || depth == 4) { // to 8 bits, as libpng widens them
              out[x] = static_cast<uchar>(depth == 2 ? GET_DATA_DIBIT(line, x) * 85
                                                     : GET_DATA_QBIT(line, x) * 17);
            } else {
              out[x] = level(depth == 16 ? GET_DATA_TWO_BYTES(line, x) : GET_DATA_BYTE(line, x));
            }
          }
        }
      },
      std::max(1, height / 256));
  return gray;
}

} // namespace

bool gray_made_like_opencv(const PageFacts &facts) {
  return png_layout(facts) || tiff_layout(facts) || bmp_layout(facts);
}

cv::Mat opencv_gray_of(PIX *page, const PageFacts &facts) {
  if (!page || !gray_made_like_opencv(facts))
    return {};
  const int depth = pixGetDepth(page);
  if (facts.format == PageFormat::Png) {
    const LibpngGray weigh(facts.png_gamma);
    // libpng drops 16-bit samples to their high byte, and the alpha, after
    // the colours are weighed.
    return each_pixel(
        page, [&](int r, int g, int b, int) { return weigh(r, g, b); },
        [&](unsigned level) { return static_cast<uint8_t>(depth == 16 ? level >> 8 : level); });
  }
  // Packed tiles at their depth: ink, a linear gray map or a colour map, each
  // entry weighed as cvtColor weighed libtiff's colours.
  if (facts.format == PageFormat::Tiff && facts.tiled) {
    if (!pixGetColormap(page) && depth != 1)
      return {};
    return each_pixel(
        page, [](int r, int g, int b, int) { return cvtcolor_weighted(r, g, b); },
        [](unsigned level) { return static_cast<uint8_t>(level); });
  }
  // Leptonica reads a TIFF's colour through libtiff's RGBA interface too (an
  // alpha not associated with the colours multiplied in), as OpenCV does;
  // that interface takes 16-bit gray to its high byte. A BMP's alpha is left
  // out of its gray.
  return each_pixel(
      page, [](int r, int g, int b, int) { return opencv_weighted(r, g, b); },
      [&](unsigned level) { return static_cast<uint8_t>(depth == 16 ? level >> 8 : level); });
}

cv::Mat opencv_gray_of_tiff_samples(const cv::Mat &samples, bool unassociated_alpha) {
  const int channels = samples.channels();
  if ((channels != 3 && channels != 4) || (samples.depth() != CV_8U && samples.depth() != CV_16U))
    return {};
  const bool deep = samples.depth() == CV_16U;
  const bool multiplied = unassociated_alpha && channels == 4;
  cv::Mat gray(samples.size(), CV_8UC1);
  cv::parallel_for_(
      cv::Range(0, samples.rows),
      [&](const cv::Range &rows) {
        for (int y = rows.start; y < rows.end; ++y) {
          const uchar *narrow = samples.ptr<uchar>(y);
          const uint16_t *wide = samples.ptr<uint16_t>(y);
          uchar *out = gray.ptr<uchar>(y);
          for (int x = 0; x < samples.cols; ++x) {
            unsigned v[4] = {0, 0, 0, 255};
            for (int c = 0; c < channels; ++c) {
              const size_t at = static_cast<size_t>(x) * channels + c;
              v[c] = deep ? (wide[at] + 128u) / 257u : narrow[at];
            }
            if (multiplied)
              for (int c = 0; c < 3; ++c)
                v[c] = (v[c] * v[3] + 127) / 255;
            out[x] = opencv_weighted(static_cast<int>(v[0]), static_cast<int>(v[1]),
                                     static_cast<int>(v[2]));
          }
        }
      },
      std::max(1, samples.rows / 256));
  return gray;
}

cv::Mat opencv_gray_of_deep_png(const cv::Mat &samples, int32_t file_gamma, int significant_bits) {
  const int channels = samples.channels();
  if ((channels != 3 && channels != 4) || samples.depth() != CV_16U)
    return {};
  const Libpng16Gray weigh(file_gamma, significant_bits);
  cv::Mat gray(samples.size(), CV_8UC1);
  cv::parallel_for_(
      cv::Range(0, samples.rows),
      [&](const cv::Range &rows) {
        for (int y = rows.start; y < rows.end; ++y) {
          const uint16_t *in = samples.ptr<uint16_t>(y);
          uchar *out = gray.ptr<uchar>(y);
          for (int x = 0; x < samples.cols; ++x, in += channels)
            out[x] = weigh(in[0], in[1], in[2]);
        }
      },
      std::max(1, samples.rows / 256));
  return gray;
}
