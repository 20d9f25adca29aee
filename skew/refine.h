#pragma once

#include "diag/run_log.h"

#include <opencv2/core.hpp>

#include <iosfwd>
#include <optional>

// What decided the angle: the page's text lines, a frame or rule where it has
// none, the estimate kept because the profiles could not contradict it, or
// nothing found.
enum class Evidence { TextLines, FrameOrRule, EstimateKept, Nothing };

// As the log says it.
const char *evidence_name(Evidence evidence);

// A finer measure of the skew by projection profiles of the text lines (and
// of rules, frames and the edges of pictures where they decide), over
// the whole range a scan is skewed by and around the estimate. gray is the
// page as loaded, 8-bit gray at full resolution; estimate is the estimation's
// angle in our convention (degrees, positive when the text lines fall toward
// the right), with nullopt or 0 meaning it found nothing; ppi is the page's
// resolution in pixels per inch, 0 when unknown.
struct Refinement {
  // The refined angle in the same convention; no value when the profiles
  // cannot tell, in which case the estimate stands, or, when there was none,
  // the page is left alone. 0 when the page holds nothing straight but
  // pictures, whose estimate is not trusted.
  std::optional<double> angle;
  // How far the best turn's profile stands above the others': 0 when flat,
  // toward 1 for sharp text lines.
  double confidence = 0;
  Evidence evidence = Evidence::Nothing;
};
Refinement refine(const cv::Mat &gray, std::optional<double> estimate, int ppi);

// The angle alone.
std::optional<double> refine_skew(const cv::Mat &gray, std::optional<double> estimate, int ppi = 0);

// Where the profiles are measured: the page's resolution (as given, or
// guessed from its size when not given or not believable), and the resolution
// it is binarised and searched at; the sweep is at half that.
struct RefineScale {
  double ppi;
  double working_ppi;
};
RefineScale refinement_scale(cv::Size size, int ppi);

// Refines the estimation's angle (0 when it found none) and reports the angle
// the run goes on with, or, when there was no estimate and the search found
// nothing either, reports nothing and returns no value.
std::optional<double> refine_angle(const cv::Mat &gray, double estimate, int ppi,
                                   std::ostream &console, RunLog &log);
