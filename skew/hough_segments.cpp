#include "skew/hough_segments.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

// Built with -ffp-contract=off: each cell is a single-precision product sum
// rounded half to even, never a fused multiply-add, or a vote could move.

namespace {

// cv::RNG's multiply-with-carry generator, seeded as the transform seeds it,
// so that the points are visited in the same order.
class PointDraw {
public:
  // cv::RNG::uniform(0, count) for count > 0.
  int below(int count) {
    state_ = static_cast<uint64_t>(static_cast<uint32_t>(state_)) * 4164903690u +
             static_cast<uint32_t>(state_ >> 32);
    return static_cast<int>(static_cast<uint32_t>(state_) % static_cast<uint32_t>(count));
  }

private:
  uint64_t state_ = ~uint64_t{0};
};

// cvRound: to nearest, ties to even, as the SSE2 conversion does under the
// default rounding mode.
int round_even(float value) {
#if defined(__SSE2__)
  return _mm_cvtss_si32(_mm_set_ss(value));
#else
  return static_cast<int>(std::lrintf(value));
#endif
}

int round_even(double value) {
#if defined(__SSE2__)
  return _mm_cvtsd_si32(_mm_set_sd(value));
#else
  return static_cast<int>(std::lrint(value));
#endif
}

constexpr int kLanes = 8;

// The accumulator and the per-angle factors, padded to whole vectors.
struct Votes {
  int angles = 0;
  int rhos = 0;
  int padded = 0;
  std::vector<float> cosines; // cos(n theta) / rho
  std::vector<float> sines;   // sin(n theta) / rho
  std::vector<int> bases;     // where angle n's row starts, plus the rho offset
  std::vector<int> cells;     // angles x rhos
};

// The votes of point (x, y) in every angle go in (vote, which returns the
// largest count among its cells and, when that reaches threshold, sets
// strongest to the first angle whose cell holds it) or out again (withdraw). scratch holds
// votes.padded ints.
struct Voter {
  int (*vote)(Votes &votes, int x, int y, int threshold, int *scratch, int &strongest);
  void (*withdraw)(Votes &votes, int x, int y, int *scratch);
};

// The accumulator's cell of each angle for point (x, y), then the counts
// after the vote, in place.
inline void count_votes(Votes &votes, int *cells) {
  int *const accumulator = votes.cells.data();
  const int angles = votes.angles;
  for (int n = 0; n < angles; ++n)
    cells[n] = ++accumulator[cells[n]];
  for (int n = angles; n < votes.padded; ++n)
    cells[n] = std::numeric_limits<int>::min();
}

inline void withdraw_votes(Votes &votes, const int *cells) {
  int *const accumulator = votes.cells.data();
  const int angles = votes.angles;
  for (int n = 0; n < angles; ++n)
    --accumulator[cells[n]];
}

#if !defined(__SSE2__)
void cells_plain(const Votes &votes, int x, int y, int *cells) {
  const float fx = static_cast<float>(x);
  const float fy = static_cast<float>(y);
  for (int n = 0; n < votes.angles; ++n)
    cells[n] = round_even(fx * votes.cosines[n] + fy * votes.sines[n]) + votes.bases[n];
}

int vote_plain(Votes &votes, int x, int y, int threshold, int *counts, int &strongest) {
  (void)threshold;
  cells_plain(votes, x, y, counts);
  count_votes(votes, counts);
  int largest = counts[0];
  strongest = 0;
  for (int n = 1; n < votes.angles; ++n)
    if (largest < counts[n]) {
      largest = counts[n];
      strongest = n;
    }
  return largest;
}

void withdraw_plain(Votes &votes, int x, int y, int *cells) {
  cells_plain(votes, x, y, cells);
  withdraw_votes(votes, cells);
}
#else
void cells_sse2(const Votes &votes, int x, int y, int *cells) {
  const __m128 fx = _mm_set1_ps(static_cast<float>(x));
  const __m128 fy = _mm_set1_ps(static_cast<float>(y));
  for (int n = 0; n < votes.padded; n += 4) {
    const __m128 rho = _mm_add_ps(_mm_mul_ps(fx, _mm_loadu_ps(&votes.cosines[n])),
                                  _mm_mul_ps(fy, _mm_loadu_ps(&votes.sines[n])));
    const __m128i base = _mm_loadu_si128(reinterpret_cast<const __m128i *>(&votes.bases[n]));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(cells + n),
                     _mm_add_epi32(_mm_cvtps_epi32(rho), base));
  }
}

int vote_sse2(Votes &votes, int x, int y, int threshold, int *counts, int &strongest) {
  cells_sse2(votes, x, y, counts);
  count_votes(votes, counts);
  __m128i largest = _mm_set1_epi32(std::numeric_limits<int>::min());
  for (int n = 0; n < votes.padded; n += 4) {
    const __m128i count = _mm_loadu_si128(reinterpret_cast<const __m128i *>(counts + n));
    const __m128i more = _mm_cmpgt_epi32(count, largest);
    largest = _mm_or_si128(_mm_and_si128(more, count), _mm_andnot_si128(more, largest));
  }
  alignas(16) int lanes[4];
  _mm_store_si128(reinterpret_cast<__m128i *>(lanes), largest);
  const int most = std::max(std::max(lanes[0], lanes[1]), std::max(lanes[2], lanes[3]));
  if (most < threshold)
    return most;
  const __m128i wanted = _mm_set1_epi32(most);
  for (int n = 0;; n += 4) {
    const __m128i count = _mm_loadu_si128(reinterpret_cast<const __m128i *>(counts + n));
    const int equal = _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(count, wanted)));
    if (equal) {
      strongest = n + __builtin_ctz(static_cast<unsigned>(equal));
      return most;
    }
  }
}

void withdraw_sse2(Votes &votes, int x, int y, int *cells) {
  cells_sse2(votes, x, y, cells);
  withdraw_votes(votes, cells);
}

__attribute__((target("avx2"))) void cells_avx2(const Votes &votes, int x, int y, int *cells) {
  const __m256 fx = _mm256_set1_ps(static_cast<float>(x));
  const __m256 fy = _mm256_set1_ps(static_cast<float>(y));
  for (int n = 0; n < votes.padded; n += 8) {
    const __m256 rho = _mm256_add_ps(_mm256_mul_ps(fx, _mm256_loadu_ps(&votes.cosines[n])),
                                     _mm256_mul_ps(fy, _mm256_loadu_ps(&votes.sines[n])));
    const __m256i base = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(&votes.bases[n]));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(cells + n),
                        _mm256_add_epi32(_mm256_cvtps_epi32(rho), base));
  }
}

__attribute__((target("avx2"))) int vote_avx2(Votes &votes, int x, int y, int threshold,
                                              int *counts, int &strongest) {
  cells_avx2(votes, x, y, counts);
  count_votes(votes, counts);
  __m256i largest = _mm256_set1_epi32(std::numeric_limits<int>::min());
  for (int n = 0; n < votes.padded; n += 8)
    largest = _mm256_max_epi32(largest,
                               _mm256_loadu_si256(reinterpret_cast<const __m256i *>(counts + n)));
  __m128i half =
      _mm_max_epi32(_mm256_castsi256_si128(largest), _mm256_extracti128_si256(largest, 1));
  half = _mm_max_epi32(half, _mm_shuffle_epi32(half, _MM_SHUFFLE(1, 0, 3, 2)));
  half = _mm_max_epi32(half, _mm_shuffle_epi32(half, _MM_SHUFFLE(2, 3, 0, 1)));
  const int most = _mm_cvtsi128_si32(half);
  if (most < threshold)
    return most;
  const __m256i wanted = _mm256_set1_epi32(most);
  for (int n = 0;; n += 8) {
    const __m256i count = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(counts + n));
    const int equal = _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(count, wanted)));
    if (equal) {
      strongest = n + __builtin_ctz(static_cast<unsigned>(equal));
      return most;
    }
  }
}

__attribute__((target("avx2"))) void withdraw_avx2(Votes &votes, int x, int y, int *cells) {
  cells_avx2(votes, x, y, cells);
  withdraw_votes(votes, cells);
}
#endif

Voter choose_voter(CellVectors vectors) {
#if defined(__SSE2__)
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (vectors == CellVectors::widest && avx2)
    return {vote_avx2, withdraw_avx2};
  return {vote_sse2, withdraw_sse2};
#else
  (void)vectors;
  return {vote_plain, withdraw_plain};
#endif
}

Votes make_votes(int width, int height, float rho, float theta) {
  Votes votes;
  const float inverse_rho = 1 / rho;
  votes.angles = round_even(CV_PI / theta);
  votes.rhos = round_even(static_cast<float>((width + height) * 2 + 1) / rho);
  votes.padded = (votes.angles + kLanes - 1) / kLanes * kLanes;
  votes.cosines.assign(votes.padded, 0.0f);
  votes.sines.assign(votes.padded, 0.0f);
  votes.bases.assign(votes.padded, 0);
  for (int n = 0; n < votes.angles; ++n) {
    votes.cosines[n] = static_cast<float>(std::cos(static_cast<double>(n) * theta) * inverse_rho);
    votes.sines[n] = static_cast<float>(std::sin(static_cast<double>(n) * theta) * inverse_rho);
    votes.bases[n] = n * votes.rhos + (votes.rhos - 1) / 2;
  }
  votes.cells.assign(static_cast<size_t>(votes.angles) * votes.rhos, 0);
  return votes;
}

// The edge points in row order, and a mask of those not yet taken by a line.
void collect_points(const cv::Mat &binary, std::vector<cv::Point> &points,
                    std::vector<uint8_t> &mask) {
  const int width = binary.cols;
  mask.assign(static_cast<size_t>(width) * binary.rows, 0);
  points.reserve(static_cast<size_t>(cv::countNonZero(binary)));
  for (int y = 0; y < binary.rows; ++y) {
    const uint8_t *row = binary.ptr<uint8_t>(y);
    uint8_t *mask_row = &mask[static_cast<size_t>(y) * width];
    int x = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    for (; x + 16 <= width; x += 16) {
      const __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i *>(row + x));
      const int empty = _mm_movemask_epi8(_mm_cmpeq_epi8(pixels, zero));
      if (empty == 0xffff)
        continue;
      for (int bits = ~empty & 0xffff; bits != 0; bits &= bits - 1) {
        const int at = x + __builtin_ctz(static_cast<unsigned>(bits));
        mask_row[at] = 1;
        points.emplace_back(at, y);
      }
    }
#endif
    for (; x < width; ++x)
      if (row[x]) {
        mask_row[x] = 1;
        points.emplace_back(x, y);
      }
  }
}

// A walk from a point both ways along a line, in fixed point across the
// line's steeper axis.
struct Walk {
  int x, y, dx, dy;
  bool xflag; // a step of one pixel across, a fraction down
};
constexpr int kShift = 16;

Walk walk_from(int j, int i, float a, float b) {
  Walk walk{j, i, 0, 0, std::fabs(a) > std::fabs(b)};
  if (walk.xflag) {
    walk.dx = a > 0 ? 1 : -1;
    walk.dy = round_even(b * (1 << kShift) / std::fabs(a));
    walk.y = (walk.y << kShift) + (1 << (kShift - 1));
  } else {
    walk.dy = b > 0 ? 1 : -1;
    walk.dx = round_even(a * (1 << kShift) / std::fabs(b));
    walk.x = (walk.x << kShift) + (1 << (kShift - 1));
  }
  return walk;
}

// The last point of the line that way (k 0 forward, 1 back) before a gap
// wider than line_gap or the image's edge.
cv::Point walk_to_end(const Walk &walk, int k, const uint8_t *mask, int width, int height,
                      int line_gap) {
  cv::Point end;
  int gap = 0;
  const int dx = k > 0 ? -walk.dx : walk.dx;
  const int dy = k > 0 ? -walk.dy : walk.dy;
  for (int x = walk.x, y = walk.y;; x += dx, y += dy) {
    const int j1 = walk.xflag ? x : x >> kShift;
    const int i1 = walk.xflag ? y >> kShift : y;
    if (j1 < 0 || j1 >= width || i1 < 0 || i1 >= height)
      break;
    if (mask[i1 * width + j1]) {
      gap = 0;
      end = cv::Point(j1, i1);
    } else if (++gap > line_gap) {
      break;
    }
  }
  return end;
}

} // namespace

std::vector<cv::Vec4i> find_segments(const cv::Mat &binary, double rho_step, double theta_step,
                                     int threshold, double min_length, double max_gap,
                                     CellVectors vectors) {
  CV_Assert(binary.type() == CV_8UC1);
  const int width = binary.cols;
  const int height = binary.rows;
  const float rho = static_cast<float>(rho_step);
  const float theta = static_cast<float>(theta_step);
  const int line_length = round_even(min_length);
  const int line_gap = round_even(max_gap);
  const Voter voter = choose_voter(vectors);

  Votes votes = make_votes(width, height, rho, theta);
  std::vector<int> scratch(votes.padded);

  std::vector<cv::Point> points;
  std::vector<uint8_t> mask;
  collect_points(binary, points, mask);
  uint8_t *const mask0 = mask.data();

  std::vector<cv::Vec4i> segments;
  PointDraw draw;
  for (int count = static_cast<int>(points.size()); count > 0; --count) {
    const int index = draw.below(count);
    const cv::Point point = points[index];
    points[index] = points[count - 1];
    const int i = point.y;
    const int j = point.x;
    if (!mask0[i * width + j])
      continue;

    // The first angle of the largest count, as a running maximum finds it.
    int max_n = 0;
    if (voter.vote(votes, j, i, threshold, scratch.data(), max_n) < threshold)
      continue;

    const Walk walk = walk_from(j, i, -votes.sines[max_n], votes.cosines[max_n]);
    cv::Point line_end[2];
    for (int k = 0; k < 2; ++k)
      line_end[k] = walk_to_end(walk, k, mask0, width, height, line_gap);

    const bool good_line = std::abs(line_end[1].x - line_end[0].x) >= line_length ||
                           std::abs(line_end[1].y - line_end[0].y) >= line_length;

    // Take the line's points out of the mask and, for a line kept, their
    // votes out of the accumulator.
    for (int k = 0; k < 2; ++k) {
      const int dx = k > 0 ? -walk.dx : walk.dx;
      const int dy = k > 0 ? -walk.dy : walk.dy;
      for (int x = walk.x, y = walk.y;; x += dx, y += dy) {
        const int j1 = walk.xflag ? x : x >> kShift;
        const int i1 = walk.xflag ? y >> kShift : y;
        uint8_t &taken = mask0[i1 * width + j1];
        if (taken) {
          if (good_line)
            voter.withdraw(votes, j1, i1, scratch.data());
          taken = 0;
        }
        if (i1 == line_end[k].y && j1 == line_end[k].x)
          break;
      }
    }

    if (good_line)
      segments.emplace_back(line_end[0].x, line_end[0].y, line_end[1].x, line_end[1].y);
  }
  return segments;
}
