#include "straighten/turn_region.h"

#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <vector>

namespace {

// OpenCV's own fixed point for affine maps: coordinates in 1/1024 of a pixel,
// cut to 1/32 for the bilinear weights. Each canvas coordinate is split into
// a part rounded per row and a part rounded per column, so the same sums are
// made here for the canvas's rows and columns, not the target's.
constexpr int kScaleBits = 10;
constexpr int kScale = 1 << kScaleBits;
constexpr int kRoundDelta = kScale / cv::INTER_TAB_SIZE / 2;
constexpr int kRowsPerBlock = 32;

} // namespace

void turn_region(const cv::Mat &source, const cv::Mat &matrix, cv::Point origin, cv::Mat &target,
                 cv::Size target_size, const cv::Scalar &fill) {
  CV_Assert(matrix.rows == 2 && matrix.cols == 3 && !source.empty());
  double m[6];
  cv::Mat forward(2, 3, CV_64F, m);
  matrix.convertTo(forward, CV_64F);
  // The inverse map, in the order of OpenCV's operations, so that it rounds
  // the same.
  double d = m[0] * m[4] - m[1] * m[3];
  d = d != 0 ? 1. / d : 0;
  const double a11 = m[4] * d, a22 = m[0] * d;
  m[0] = a11;
  m[1] *= -d;
  m[3] *= -d;
  m[4] = a22;
  const double b1 = -m[0] * m[2] - m[1] * m[5];
  const double b2 = -m[3] * m[2] - m[4] * m[5];
  m[2] = b1;
  m[5] = b2;

  target.create(target_size, source.type());
  const int width = target.cols;
  std::vector<int> across(static_cast<size_t>(width)), down(static_cast<size_t>(width));
  for (int i = 0; i < width; ++i) {
    const int x = origin.x + i;
    across[i] = cv::saturate_cast<int>(m[0] * x * kScale);
    down[i] = cv::saturate_cast<int>(m[3] * x * kScale);
  }

  const int blocks = (target.rows + kRowsPerBlock - 1) / kRowsPerBlock;
  cv::parallel_for_(cv::Range(0, blocks), [&](const cv::Range &range) {
    cv::Mat points(kRowsPerBlock, width, CV_16SC2), weights(kRowsPerBlock, width, CV_16UC1);
    for (int block = range.start; block < range.end; ++block) {
      const int first = block * kRowsPerBlock;
      const int rows = std::min(kRowsPerBlock, target.rows - first);
      for (int r = 0; r < rows; ++r) {
        const int y = origin.y + first + r;
        const int x0 = cv::saturate_cast<int>((m[1] * y + m[2]) * kScale) + kRoundDelta;
        const int y0 = cv::saturate_cast<int>((m[4] * y + m[5]) * kScale) + kRoundDelta;
        short *point = points.ptr<short>(r);
        ushort *weight = weights.ptr<ushort>(r);
        for (int i = 0; i < width; ++i) {
          const int sx = (x0 + across[i]) >> (kScaleBits - cv::INTER_BITS);
          const int sy = (y0 + down[i]) >> (kScaleBits - cv::INTER_BITS);
          point[2 * i] = cv::saturate_cast<short>(sx >> cv::INTER_BITS);
          point[2 * i + 1] = cv::saturate_cast<short>(sy >> cv::INTER_BITS);
          weight[i] = static_cast<ushort>((sy & (cv::INTER_TAB_SIZE - 1)) * cv::INTER_TAB_SIZE +
                                          (sx & (cv::INTER_TAB_SIZE - 1)));
        }
      }
      cv::Mat part = target.rowRange(first, first + rows);
      cv::remap(source, part, points.rowRange(0, rows), weights.rowRange(0, rows), cv::INTER_LINEAR,
                cv::BORDER_CONSTANT, fill);
    }
  });
}
