#include "page/bilevel_scaled.h"

#include "page/mat_pix.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// The resize's fixed-point bilinear path for 8-bit images, step for step:
// weights rounded from single precision to 11 bits, each row's sums across,
// then down with the same shifts. Its other paths (a copy, the 2 x 2 mean)
// are taken by the resize itself.

namespace {

constexpr int kWeightOne = 2048; // 1 in the resize's 11-bit weights
constexpr int kPaper = 255;

short weight_of(float fraction) {
  return cv::saturate_cast<short>(fraction * kWeightOne);
}

// For each column made: the first source column read and, by the ink of it
// and the next one (ink first | ink second << 1), the row's sum across,
// shifted as the rows down take it.
struct Columns {
  std::vector<int> first;
  std::vector<int16_t> across; // four a column
};

Columns columns_of(int source_width, int width, double scale) {
  Columns columns;
  columns.first.resize(width);
  columns.across.resize(static_cast<size_t>(width) * 4);
  std::vector<short> near(width), far(width);
  int paired = width; // columns below this read two source columns
  for (int dx = 0; dx < width; ++dx) {
    float fx = static_cast<float>((dx + 0.5) * scale - 0.5);
    int sx = cvFloor(fx);
    fx -= static_cast<float>(sx);
    if (sx < 0) {
      fx = 0;
      sx = 0;
    }
    if (sx + 1 >= source_width) {
      paired = std::min(paired, dx);
      if (sx >= source_width - 1) {
        fx = 0;
        sx = source_width - 1;
      }
    }
    columns.first[dx] = sx;
    near[dx] = weight_of(1.f - fx);
    far[dx] = weight_of(fx);
  }
  for (int dx = 0; dx < width; ++dx)
    for (int ink = 0; ink < 4; ++ink) {
      const int first = ink & 1 ? 0 : kPaper;
      const int second = ink & 2 ? 0 : kPaper;
      // Past the last pair only the first column counts.
      const int sum = dx < paired ? first * near[dx] + second * far[dx] : first * kWeightOne;
      columns.across[static_cast<size_t>(dx) * 4 + ink] = static_cast<int16_t>(sum >> 4);
    }
  return columns;
}

// One source row as bytes, 1 for ink; the byte after it stays 0, so that
// each column made reads its pair inside.
void expand_row(const l_uint32 *line, int words, uint8_t *row) {
  static const auto kInk = [] {
    std::array<std::array<uint8_t, 8>, 256> table{};
    for (int byte = 0; byte < 256; ++byte)
      for (int bit = 0; bit < 8; ++bit)
        table[byte][bit] = static_cast<uint8_t>((byte >> (7 - bit)) & 1);
    return table;
  }();
  for (int w = 0; w < words; ++w)
    for (int b = 0; b < 4; ++b)
      std::memcpy(row + w * 32 + b * 8, kInk[(line[w] >> (24 - 8 * b)) & 0xff].data(), 8);
}

// One source row's sums across, for every column made.
void across_row(const uint8_t *row, const Columns &columns, int16_t *sums) {
  const int width = static_cast<int>(columns.first.size());
  const int16_t *across = columns.across.data();
  const int *first = columns.first.data();
  for (int dx = 0; dx < width; ++dx) {
    uint16_t pair;
    std::memcpy(&pair, row + first[dx], 2);
    sums[dx] = across[dx * 4 + ((pair | (pair >> 7)) & 3)];
  }
}

// A row made from the sums of its two source rows, weighted b0 and b1.
void down(const int16_t *upper, const int16_t *lower, int b0, int b1, uchar *out, int width) {
  int dx = 0;
#if defined(__SSE2__)
  const __m128i w0 = _mm_set1_epi16(static_cast<short>(b0));
  const __m128i w1 = _mm_set1_epi16(static_cast<short>(b1));
  const __m128i two = _mm_set1_epi16(2);
  for (; dx + 8 <= width; dx += 8) {
    const __m128i top = _mm_loadu_si128(reinterpret_cast<const __m128i *>(upper + dx));
    const __m128i bottom = _mm_loadu_si128(reinterpret_cast<const __m128i *>(lower + dx));
    const __m128i sum = _mm_add_epi16(_mm_mulhi_epi16(top, w0), _mm_mulhi_epi16(bottom, w1));
    const __m128i value = _mm_srai_epi16(_mm_add_epi16(sum, two), 2);
    _mm_storel_epi64(reinterpret_cast<__m128i *>(out + dx), _mm_packus_epi16(value, value));
  }
#endif
  for (; dx < width; ++dx)
    out[dx] = static_cast<uchar>((((b0 * upper[dx]) >> 16) + ((b1 * lower[dx]) >> 16) + 2) >> 2);
}

bool blank(const l_uint32 *line, int words) {
  for (int i = 0; i < words; ++i)
    if (line[i] != 0)
      return false;
  return true;
}

} // namespace

cv::Mat scaled_gray_of_bits(PIX *pix, cv::Size size) {
  const int source_width = pixGetWidth(pix), source_height = pixGetHeight(pix);
  const double scale_x = 1. / (static_cast<double>(size.width) / source_width);
  const double scale_y = 1. / (static_cast<double>(size.height) / source_height);
  const int whole_x = cv::saturate_cast<int>(scale_x), whole_y = cv::saturate_cast<int>(scale_y);
  const bool halved = std::abs(scale_x - whole_x) < DBL_EPSILON &&
                      std::abs(scale_y - whole_y) < DBL_EPSILON && whole_x == 2 && whole_y == 2;
  if (size == cv::Size(source_width, source_height) || halved) {
    const cv::Mat gray = gray_from_pix(pix);
    if (gray.size() == size)
      return gray;
    cv::Mat scaled;
    cv::resize(gray, scaled, size, 0, 0, cv::INTER_LINEAR);
    return scaled;
  }

  const Columns columns = columns_of(source_width, size.width, scale_x);
  const int words = (source_width + 31) / 32;
  const l_uint32 *data = pixGetData(pix);
  const size_t wpl = static_cast<size_t>(pixGetWpl(pix));
  // A row without ink: every column's paper sum.
  std::vector<int16_t> paper(size.width);
  for (int dx = 0; dx < size.width; ++dx)
    paper[dx] = columns.across[static_cast<size_t>(dx) * 4];
  // The two source rows last summed, as the resize keeps its last two.
  std::vector<int16_t> sums[2] = {std::vector<int16_t>(size.width),
                                  std::vector<int16_t>(size.width)};
  int summed[2] = {-1, -1};
  std::vector<uint8_t> bytes(static_cast<size_t>(words) * 32 + 1, 0);
  const auto slot_other_than = [&](int row) { return summed[0] == row ? 1 : 0; };
  const auto row_sums = [&](int row, int slot) -> const int16_t * {
    const l_uint32 *line = data + static_cast<size_t>(row) * wpl;
    for (int k = 0; k < 2; ++k)
      if (summed[k] == row)
        return sums[k].data();
    if (blank(line, words))
      return paper.data();
    expand_row(line, words, bytes.data());
    across_row(bytes.data(), columns, sums[slot].data());
    summed[slot] = row;
    return sums[slot].data();
  };

  cv::Mat scaled(size, CV_8UC1);
  for (int dy = 0; dy < size.height; ++dy) {
    float fy = static_cast<float>((dy + 0.5) * scale_y - 0.5);
    const int sy = cvFloor(fy);
    fy -= static_cast<float>(sy);
    const int b0 = weight_of(1.f - fy), b1 = weight_of(fy);
    const int top = std::min(std::max(sy, 0), source_height - 1);
    const int bottom = std::min(std::max(sy + 1, 0), source_height - 1);
    const int16_t *upper = row_sums(top, slot_other_than(bottom));
    const int16_t *lower = row_sums(bottom, slot_other_than(top));
    down(upper, lower, b0, b1, scaled.ptr<uchar>(dy), size.width);
  }
  return scaled;
}
