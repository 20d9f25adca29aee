#pragma once

#include "diag/run_log.h"

#include <opencv2/core.hpp>

#include <iosfwd>
#include <optional>

// A finer measure of the skew by projection profiles, searched around the
// estimate. gray is the page as loaded, 8-bit gray at full resolution;
// estimate is the estimation's angle in our convention (degrees, positive when
// the text lines fall toward the right), with nullopt or 0 meaning it found
// nothing. Returns the refined angle in the same convention, or nullopt when
// the search failed or had no confidence, in which case the estimate stands.
std::optional<double> refine_skew(const cv::Mat &gray, std::optional<double> estimate);

// Reduction factors for the sweep and for the search, from the page width.
struct Reductions {
  int sweep;
  int search;
};
Reductions refinement_reductions(int width);

// Refines the estimation's angle (0 when it found none) and reports the angle
// the run goes on with, or, when there was no estimate and the search found
// nothing either, reports nothing and returns no value.
std::optional<double> refine_angle(const cv::Mat &gray, double estimate, std::ostream &console,
                                   RunLog &log);
