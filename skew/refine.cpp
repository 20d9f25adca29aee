#include "skew/refine.h"

#include "diag/leptonica_messages.h"
#include "page/pix.h"

#include <ostream>

#include <cmath>
#include <cstdint>

namespace {

// As Leptonica binarises: a value under this is ink.
constexpr int kInkBelow = 130;
// Enough columns for text lines to stand out in the profiles, at the sweep
// and at the finer search.
constexpr int kSweepColumns = 600;
constexpr int kSearchColumns = 1200;
// Degrees: the estimate is within a degree or so of the truth.
constexpr float kSweepRange = 2.0f;
constexpr float kBlindSweepRange = 3.0f;
constexpr float kSweepDelta = 0.2f;
constexpr float kSearchDelta = 0.01f;
// Leptonica's confidence is the ratio of the best profile score to the worst.
// Near 1 the profiles are flat (noise, or text turned beyond the sweep) and
// the best of them is a chance: drawn text pages score 1.6 and more, noise and
// text turned beyond the sweep 1.3 and less.
constexpr float kMinConfidence = 1.5f;

// Ink as 1, packed most significant bit first, straight from the rows.
PixPtr binarise(const cv::Mat &gray) {
  PixPtr pix(pixCreateNoInit(gray.cols, gray.rows, 1));
  if (!pix)
    return pix;
  const int wpl = pixGetWpl(pix.get());
  const int full_words = gray.cols / 32;
  const int tail = gray.cols % 32;
  l_uint32 *data = pixGetData(pix.get());
  for (int y = 0; y < gray.rows; ++y) {
    const uchar *row = gray.ptr<uchar>(y);
    l_uint32 *line = data + static_cast<ptrdiff_t>(y) * wpl;
    for (int w = 0; w < full_words; ++w, row += 32) {
      l_uint32 word = 0;
      for (int b = 0; b < 32; ++b)
        word = (word << 1) | static_cast<l_uint32>(row[b] < kInkBelow);
      line[w] = word;
    }
    if (tail > 0) {
      l_uint32 word = 0;
      for (int b = 0; b < tail; ++b)
        word = (word << 1) | static_cast<l_uint32>(row[b] < kInkBelow);
      line[full_words] = word << (32 - tail);
    }
  }
  return pix;
}

} // namespace

Reductions refinement_reductions(int width) {
  const int factors[] = {8, 4, 2, 1};
  Reductions reductions{1, 1};
  for (int factor : factors) {
    if (width / factor >= kSweepColumns) {
      reductions.sweep = factor;
      break;
    }
  }
  for (int factor : factors) {
    if (factor <= reductions.sweep && width / factor >= kSearchColumns) {
      reductions.search = factor;
      break;
    }
  }
  return reductions;
}

std::optional<double> refine_skew(const cv::Mat &gray, std::optional<double> estimate) {
  if (gray.empty() || gray.type() != CV_8UC1)
    return std::nullopt;
  const PixPtr pix = binarise(gray);
  if (!pix)
    return std::nullopt;

  const bool found = estimate && *estimate != 0;
  // Leptonica's angle is the turn that straightens the page: ours negated.
  const float centre = found ? static_cast<float>(-*estimate) : 0.0f;
  const float range = found ? kSweepRange : kBlindSweepRange;
  const Reductions reductions = refinement_reductions(gray.cols);
  float angle = 0, confidence = 0;
  // A failed search is an answer here, not a message for the console.
  const LeptonicaMessages quiet;
  // The pivot form, because in Leptonica 1.82 the plain one sweeps around 0
  // whatever centre it is given.
  if (pixFindSkewSweepAndSearchScorePivot(pix.get(), &angle, &confidence, nullptr, reductions.sweep,
                                          reductions.search, centre, range, kSweepDelta,
                                          kSearchDelta, L_SHEAR_ABOUT_CORNER) != 0 ||
      !(confidence >= kMinConfidence))
    return std::nullopt;
  const double refined = -static_cast<double>(angle);
  // Turns that move the far edge by less than a pixel at the search's scale
  // shear the page alike, so the profiles cannot choose between them; the
  // estimate stands unless they tell it apart.
  const double baseline = found ? *estimate : 0.0;
  const double search_columns = gray.cols / reductions.search;
  const double rise = search_columns *
                      std::fabs(std::tan(refined * CV_PI / 180) - std::tan(baseline * CV_PI / 180));
  if (rise < 1.0)
    return baseline;
  return refined;
}

std::optional<double> refine_angle(const cv::Mat &gray, double estimate, std::ostream &console,
                                   RunLog &log) {
  const std::optional<double> refined = refine_skew(gray, estimate);
  // Without an estimate, a search that finds nothing leaves the page as it is.
  if (estimate == 0 && !refined)
    return std::nullopt;
  const double angle = refined.value_or(estimate);
  console << "Angulo refinado: " << angle << std::endl;
  append_log(log, "compute_skew", format_message("Angulo refinado [%.04f]", angle));
  return angle;
}
