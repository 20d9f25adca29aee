/*
 * Copies pixels between OpenCV's rows of samples and Leptonica's rows of 32-bit words. Towards
 * Leptonica, the sample type is settled first, then an uninitialised image is allocated and its
 * pixels are written one by one. Towards OpenCV, gray_from_pix brings the page to plain bilevel or
 * 8-bit gray, which gray_of unpacks over several threads.
 */
#include "page/mat_pix.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <array>
#include <cstring>

PixPtr pix_from_mat(const cv::Mat &image) {
  cv::Mat source = image;
  const int channels = image.channels();
  if (channels == 2 || channels > 4)
    return nullptr;
  if (image.depth() == CV_32F || image.depth() == CV_64F) {
    if (channels != 1)
      return nullptr;
    image.convertTo(source, CV_16U, 65535.0); // saturates outside 0 to 1
  } else if (image.depth() == CV_16U && channels > 1) {
    // 65535 / 257 is exactly 255, so an 8-bit value widened by repeating its byte comes back
    // unchanged: 0x8080 gives 0x80.
    image.convertTo(source, CV_8U, 1.0 / 257.0);
  } else if (image.depth() != CV_8U && image.depth() != CV_16U) {
    return nullptr;
  }

  const int depth = channels == 1 ? static_cast<int>(source.elemSize1()) * 8 : 32;
  PixPtr pix(pixCreateNoInit(source.cols, source.rows, depth));
  if (!pix)
    return nullptr;
  if (depth == 32)
    pixSetSpp(pix.get(), channels == 4 ? 4 : 3);
  l_uint32 *data = pixGetData(pix.get());
  const int wpl = pixGetWpl(pix.get());
  for (int y = 0; y < source.rows; ++y) {
    l_uint32 *line = data + static_cast<size_t>(y) * wpl;
    if (depth == 8) {
      const uchar *row = source.ptr<uchar>(y);
      // The macros place samples by Leptonica's order within a word; on a little-endian machine a
      // plain copy of the row would come out shuffled.
      for (int x = 0; x < source.cols; ++x)
        SET_DATA_BYTE(line, x, row[x]);
    } else if (depth == 16) {
      const uint16_t *row = source.ptr<uint16_t>(y);
      for (int x = 0; x < source.cols; ++x)
        SET_DATA_TWO_BYTES(line, x, row[x]);
    } else {
      const uchar *row = source.ptr<uchar>(y);
      for (int x = 0; x < source.cols; ++x) {
        const uchar *bgr = row + static_cast<size_t>(x) * channels;
        l_uint32 pixel = 0;
        composeRGBAPixel(bgr[2], bgr[1], bgr[0], channels == 4 ? bgr[3] : 255, &pixel);
        line[x] = pixel;
      }
    }
  }
  // Rows end on a word boundary: five 8-bit pixels use 40 of 64 bits, and the other 24 would keep
  // whatever the allocation held.
  pixSetPadBits(pix.get(), 0);
  return pix;
}

PixPtr pix_from_samples(const cv::Mat &samples) {
  const int channels = samples.channels();
  if ((channels != 3 && channels != 4) || (samples.depth() != CV_8U && samples.depth() != CV_16U))
    return nullptr;
  PixPtr pix(pixCreateNoInit(samples.cols, samples.rows, 32));
  if (!pix)
    return nullptr;
  pixSetSpp(pix.get(), channels);
  l_uint32 *data = pixGetData(pix.get());
  const int wpl = pixGetWpl(pix.get());
  cv::parallel_for_(
      cv::Range(0, samples.rows),
      [&](const cv::Range &rows) {
        // A view of this band only; a 16-bit band gets its own buffer below. Its rows count from
        // 0, so the output row is rows.start + y.
        cv::Mat narrow = samples.rowRange(rows.start, rows.end);
        if (samples.depth() == CV_16U)
          narrow.convertTo(narrow, CV_8U, 1.0 / 257.0);
        for (int y = 0; y < narrow.rows; ++y) {
          const uchar *in = narrow.ptr<uchar>(y);
          l_uint32 *line = data + static_cast<size_t>(rows.start + y) * wpl;
          for (int x = 0; x < narrow.cols; ++x, in += channels)
            composeRGBAPixel(in[0], in[1], in[2], channels == 4 ? in[3] : 255, line + x);
        }
      },
      std::max(1, samples.rows / 256));
  return pix;
}

namespace {

// The gray image of a bilevel or 8-bit gray page: ink (1) black, paper
// white; written straight into the image, a byte of eight pixels at a time.
cv::Mat gray_of(PIX *pix) {
  // A depth other than 8 is taken as 1 bit and a colour map is ignored, so gray_from_pix must rule
  // both out first.
  const int depth = pixGetDepth(pix);
  cv::Mat gray(pixGetHeight(pix), pixGetWidth(pix), CV_8UC1);
  // The highest bit is the leftmost pixel: byte 0xA0 becomes 0, 255, 0, then five times 255.
  static const auto kExpanded = [] {
    std::array<std::array<uchar, 8>, 256> table{};
    for (int byte = 0; byte < 256; ++byte)
      for (int bit = 0; bit < 8; ++bit)
        table[byte][bit] = (byte >> (7 - bit)) & 1 ? 0 : 255;
    return table;
  }();
  // Rows apart from each other, so over OpenCV's threads; each stripe a few
  // hundred rows, which pays for handing it out.
  const int stripes = std::max(1, gray.rows / 256);
  cv::parallel_for_(
      cv::Range(0, gray.rows),
      [&](const cv::Range &rows) {
        for (int y = rows.start; y < rows.end; ++y) {
          const l_uint32 *line = pixGetData(pix) + static_cast<size_t>(y) * pixGetWpl(pix);
          uchar *row = gray.ptr<uchar>(y);
          if (depth == 8) {
            for (int x = 0; x < gray.cols; ++x)
              row[x] = static_cast<uchar>(GET_DATA_BYTE(line, x));
            continue;
          }
          int x = 0;
          // Whole bytes only, since each copy writes eight pixels: at width 20 it covers 0 to 15,
          // and the loop below sets 16 to 19.
          for (; x + 8 <= gray.cols; x += 8)
            std::memcpy(row + x, kExpanded[GET_DATA_BYTE(line, x / 8)].data(), 8);
          for (; x < gray.cols; ++x)
            row[x] = GET_DATA_BIT(line, x) ? 0 : 255;
        }
      },
      stripes);
  return gray;
}

} // namespace

cv::Mat gray_from_pix(PIX *pix) {
  if (!pixGetColormap(pix) && (pixGetDepth(pix) == 1 || pixGetDepth(pix) == 8))
    return gray_of(pix);
  // Measured as a viewer shows it, on white.
  const PixPtr shown(pixGetDepth(pix) == 32 && pixGetSpp(pix) == 4 ? pixRemoveAlpha(pix)
                                                                   : pixClone(pix));
  // shown is a new image or a counted reference, so releasing it leaves the caller's pix alive;
  // the 0 asks for no colour map.
  const PixPtr gray(shown ? pixConvertTo8(shown.get(), 0) : nullptr);
  return gray ? gray_of(gray.get()) : cv::Mat();
}
