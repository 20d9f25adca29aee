#pragma once

#include <opencv2/core.hpp>

#include <optional>
#include <string>

// Skew of the page in degrees, positive when the text lines fall toward the
// right (image rows grow downward). 0.0 means no estimate; no value at all
// means the image could not be read, which has been reported already.
std::optional<double> compute_skew(const std::string &path);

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
