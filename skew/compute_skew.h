#pragma once

#include "diag/run_log.h"

#include <opencv2/core.hpp>

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>

// What the estimation needs of the run's settings.
struct SkewOptions {
  bool debug = false;
};

// Skew of the page in degrees, positive when the text lines fall toward the
// right (image rows grow downward); 0.0 means no estimate. gray is the page
// as read, 8-bit gray at full resolution and upright; it is left as it is.
// The debug window, when shown, is named window_name.
double compute_skew(const cv::Mat &gray, const std::string &window_name, const SkewOptions &options,
                    std::ostream &console, RunLog &log);

// The same, in two steps, so that the page may be let go of in between: the
// page scaled as it is analysed (empty when it has no room for a segment),
// then its skew, the scaled page used up.
cv::Mat analysis_image(const cv::Mat &gray);
double skew_of_analysis_image(cv::Mat &working, const std::string &window_name,
                              const SkewOptions &options, std::ostream &console, RunLog &log);

// The size the page is analysed at: at most 768 columns.
cv::Size analysis_size(cv::Size loaded);

// A segment counts when it lies within 30 degrees of horizontal, reported left
// to right, and is not exactly horizontal.
struct SegmentAngle {
  bool accepted = false;
  double radians = 0.0;
  double degrees = 0.0;
};
SegmentAngle segment_angle(const cv::Vec4i &segment);
