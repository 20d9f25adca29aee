#pragma once

#include "diag/run_log.h"
#include "output/page_file.h"

#include <opencv2/core.hpp>

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>

// What the estimation needs of the run's settings.
struct SkewOptions {
  bool debug = false;
  // A page whose decoding would take more memory than this is refused.
  int64_t max_memory_bytes = int64_t{2048} << 20;
  // Given the page as read (8-bit gray, full resolution), before it is
  // measured; it may turn it.
  std::function<void(cv::Mat &page)> before_measuring;
};

// Skew of the page in degrees, positive when the text lines fall toward the
// right (image rows grow downward). 0.0 means no estimate; no value at all
// means the page could not be read, which has been reported already. When
// loaded is given, it receives the page as read, at full resolution, for the
// steps after the estimation.
std::optional<double> compute_skew(const PageFile &page, const SkewOptions &options,
                                   std::ostream &console, RunLog &log, cv::Mat *loaded = nullptr);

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
