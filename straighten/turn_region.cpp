#include "straighten/turn_region.h"

#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// OpenCV's own fixed point for affine maps: coordinates in 1/1024 of a pixel,
// cut to 1/32 for the bilinear weights. Each canvas coordinate is split into
// a part rounded per row and a part rounded per column, so the same sums are
// made here for the canvas's rows and columns, not the target's.
constexpr int kScaleBits = 10;
constexpr int kScale = 1 << kScaleBits;
constexpr int kRoundDelta = kScale / cv::INTER_TAB_SIZE / 2;
// Small enough that a block's maps stay in the first-level cache.
constexpr int kBlockRows = 32, kBlockColumns = 128;

// From canvas to source, and its per-column parts for the target's columns.
struct InverseMap {
  double m[6];
  cv::Point origin;
  std::vector<int> across, down;
};

InverseMap inverse_map(const cv::Mat &matrix, cv::Point origin, int width) {
  InverseMap map;
  double *m = map.m;
  cv::Mat forward(2, 3, CV_64F, m);
  matrix.convertTo(forward, CV_64F);
  // Inverted in the order of OpenCV's operations, so that it rounds the same.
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
  map.origin = origin;
  map.across.resize(static_cast<size_t>(width));
  map.down.resize(static_cast<size_t>(width));
  for (int i = 0; i < width; ++i) {
    const int x = origin.x + i;
    map.across[i] = cv::saturate_cast<int>(m[0] * x * kScale);
    map.down[i] = cv::saturate_cast<int>(m[3] * x * kScale);
  }
  return map;
}

// The block of the target at (left, top), through maps of the block's size.
void turn_block(const cv::Mat &source, const InverseMap &map, cv::Rect block, cv::Mat &points,
                cv::Mat &weights, cv::Mat &target, const cv::Scalar &fill) {
  const double *m = map.m;
  cv::Mat block_points = points(cv::Rect(cv::Point(), block.size()));
  cv::Mat block_weights = weights(cv::Rect(cv::Point(), block.size()));
  const int *across = map.across.data() + block.x, *down = map.down.data() + block.x;
  for (int r = 0; r < block.height; ++r) {
    const int y = map.origin.y + block.y + r;
    const int x0 = cv::saturate_cast<int>((m[1] * y + m[2]) * kScale) + kRoundDelta;
    const int y0 = cv::saturate_cast<int>((m[4] * y + m[5]) * kScale) + kRoundDelta;
    short *point = block_points.ptr<short>(r);
    ushort *weight = block_weights.ptr<ushort>(r);
    for (int i = 0; i < block.width; ++i) {
      const int sx = (x0 + across[i]) >> (kScaleBits - cv::INTER_BITS);
      const int sy = (y0 + down[i]) >> (kScaleBits - cv::INTER_BITS);
      point[2 * i] = cv::saturate_cast<short>(sx >> cv::INTER_BITS);
      point[2 * i + 1] = cv::saturate_cast<short>(sy >> cv::INTER_BITS);
      weight[i] = static_cast<ushort>((sy & (cv::INTER_TAB_SIZE - 1)) * cv::INTER_TAB_SIZE +
                                      (sx & (cv::INTER_TAB_SIZE - 1)));
    }
  }
  cv::Mat part = target(block);
  cv::remap(source, part, block_points, block_weights, cv::INTER_LINEAR, cv::BORDER_CONSTANT, fill);
}

// The first source row that the target's rows from first on read: the map
// takes its lowest from a corner, less one row for the bilinear neighbour and
// one for the rounding.
int first_row_read(const InverseMap &map, int first, const cv::Size &target, int source_rows) {
  const double *m = map.m;
  const double top = map.origin.y + first, bottom = map.origin.y + target.height - 1;
  const double left = map.origin.x, right = map.origin.x + target.width - 1;
  const double lowest =
      std::min(std::min(m[3] * left + m[4] * top, m[3] * right + m[4] * top),
               std::min(m[3] * left + m[4] * bottom, m[3] * right + m[4] * bottom)) +
      m[5];
  return std::max(0, std::min(source_rows, static_cast<int>(std::floor(lowest)) - 2));
}

} // namespace

void turn_region(const cv::Mat &source, const cv::Mat &matrix, cv::Point origin, cv::Mat &target,
                 cv::Size target_size, const cv::Scalar &fill,
                 const std::function<void(int, int)> &rows_done) {
  CV_Assert(matrix.rows == 2 && matrix.cols == 3 && !source.empty());
  target.create(target_size, source.type());
  const InverseMap map = inverse_map(matrix, origin, target.cols);
  // Each thread takes the next row of blocks in turn, so that the turn goes
  // down the target as one front; the source rows above what the rows not
  // yet done read are let go of as the front passes. A thread held up does
  // not let the others run on far past it, since the rows they turn the
  // meanwhile are memory the source has not yet given back.
  const int block_rows = (target.rows + kBlockRows - 1) / kBlockRows;
  const int threads = std::max(1, std::min(cv::getNumThreads(), block_rows));
  const int ahead = 2 * threads;
  std::atomic<int> next{0}, front{0};
  // A row that fails is never done: the others stop rather than wait on it.
  std::atomic<bool> failed{false};
  std::vector<char> done(static_cast<size_t>(block_rows), 0);
  std::mutex front_lock;
  cv::parallel_for_(
      cv::Range(0, threads),
      [&](const cv::Range &) {
        cv::Mat points(kBlockRows, kBlockColumns, CV_16SC2);
        cv::Mat weights(kBlockRows, kBlockColumns, CV_16UC1);
        for (int row = next++; row < block_rows && !failed; row = next++) {
          // The thread that holds the front's row never waits here.
          while (rows_done && row - front.load() > ahead && !failed)
            std::this_thread::yield();
          const int top = row * kBlockRows, height = std::min(kBlockRows, target.rows - top);
          try {
            for (int left = 0; left < target.cols; left += kBlockColumns)
              turn_block(source, map,
                         cv::Rect(left, top, std::min(kBlockColumns, target.cols - left), height),
                         points, weights, target, fill);
          } catch (...) {
            failed = true;
            throw;
          }
          if (!rows_done)
            continue;
          const std::lock_guard<std::mutex> hold(front_lock);
          done[row] = 1;
          const int before = front.load();
          int reached = before;
          while (reached < block_rows && done[reached])
            ++reached;
          front.store(reached);
          if (reached < block_rows && reached > before) {
            rows_done(first_row_read(map, reached * kBlockRows, target.size(), source.rows),
                      reached * kBlockRows);
          }
        }
      },
      threads);
}

int first_source_row(const cv::Mat &matrix, cv::Point origin, cv::Size target_size, int first,
                     int source_rows) {
  return first_row_read(inverse_map(matrix, origin, 0), first, target_size, source_rows);
}
