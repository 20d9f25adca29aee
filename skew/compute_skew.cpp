/*
 * Estimates a page's skew as the mean angle of the nearly horizontal line segments found in it.
 * The page is first scaled down to the analysis size, then thresholded to white ink on black and
 * searched by find_segments; segment_angle decides which segments count. Thresholding and the
 * drawing of accepted segments both overwrite the scaled image, so the caller's page is never the
 * one worked on. The debug window shows the stages but has no part in the result.
 */
#include "skew/compute_skew.h"

#include "diag/opencv_messages.h"
#include "skew/display.h"
#include "skew/hough_segments.h"

#include <opencv2/imgproc.hpp>

#include <cmath>
#include <ostream>
#include <vector>

namespace {

const char kTag[] = "compute_skew";
constexpr int kMaxColumns = 768;
constexpr double kMaxSegmentAngle = 30.0;

// The shared exit for an empty image and for no accepted segment; the caller sees the same 0.0 for
// both.
double no_rotation_found(std::ostream &console, RunLog &log) {
  report_failure(console, log, kTag, {"No se puede detectar rotacion"});
  return 0.0;
}

} // namespace

// Narrower pages are not enlarged. A page of 2480 by 3508 becomes 768 by 1086, and one of 1000 by
// 1 gets height 0, which analysis_image turns into an empty image.
cv::Size analysis_size(cv::Size loaded) {
  if (loaded.width <= kMaxColumns)
    return loaded;
  // In int arithmetic, truncating.
  return cv::Size(kMaxColumns, loaded.height * kMaxColumns / loaded.width);
}

// From (0, 0) to (100, 5) the angle is about 2.86 degrees, accepted. The same segment given right
// to left comes out near -177 and is refused, as atan2 keeps the direction.
SegmentAngle segment_angle(const cv::Vec4i &segment) {
  const double dx = segment[2] - segment[0];
  const double dy = segment[3] - segment[1];
  SegmentAngle angle;
  angle.radians = std::atan2(dy, dx);
  angle.degrees = angle.radians * 180 / CV_PI;
  angle.accepted = std::fabs(angle.degrees) <= kMaxSegmentAngle && angle.degrees != 0;
  return angle;
}

cv::Mat analysis_image(const cv::Mat &loaded) {
  const cv::Size size = analysis_size(loaded.size());
  // The caller keeps the page as it was: an unscaled one is analysed in a copy.
  cv::Mat working;
  // A strip wider than 768 times its height has no room for a segment.
  if (size.height == 0)
    return working;
  if (size != loaded.size())
    cv::resize(loaded, working, size, 0, 0, cv::INTER_LINEAR);
  else
    working = loaded.clone();
  return working;
}

double compute_skew(const cv::Mat &loaded, const std::string &window_name,
                    const SkewOptions &options, std::ostream &console, RunLog &log) {
  cv::Mat working = analysis_image(loaded);
  return skew_of_analysis_image(working, window_name, options, console, log);
}

double skew_of_analysis_image(cv::Mat &working, const std::string &window_name,
                              const SkewOptions &options, std::ostream &console, RunLog &log) {
  if (working.empty()) {
    console << "Calculando angulo (0 vectores)" << std::endl;
    return no_rotation_found(console, log);
  }
  // A header over working's own pixels, not a copy: what is written to view changes working.
  cv::Mat view(working, cv::Rect(0, 0, working.cols, working.rows));

  // Ink white on black in one pass: the inverted form of the two-level threshold.
  cv::adaptiveThreshold(view, view, 255, cv::ADAPTIVE_THRESH_MEAN_C, cv::THRESH_BINARY_INV, 3, 5);

  DebugWindow window(window_name, options.debug, console);
  window.show_and_wait(view, 0);

  // Distance steps of 0.8 pixel, angle steps of one degree, at least 100 votes, length 50 and gaps
  // up to 50, all in pixels of the scaled image.
  const std::vector<cv::Vec4i> segments = find_segments(view, 0.8, CV_PI / 180, 100, 50, 50);
  console << "Calculando angulo (" << segments.size() << " vectores)" << std::endl;

  // Starts at the full count and drops by one for each segment refused.
  size_t accepted = segments.size();
  double sum = 0.0;
  for (const cv::Vec4i &segment : segments) {
    const SegmentAngle angle = segment_angle(segment);
    if (!angle.accepted) {
      --accepted;
    } else {
      // The search is over by now, so drawing into the image cannot alter the segments.
      cv::line(view, cv::Point(segment[0], segment[1]), cv::Point(segment[2], segment[3]),
               cv::Scalar(255, 0, 0, 0), 1, cv::LINE_8, 0);
      if (options.debug)
        console << "ang:" << angle.degrees << std::endl;
      sum += angle.radians;
    }
    window.show_and_wait(view, 1);
  }

  // Also keeps the mean below from dividing by zero.
  if (accepted == 0)
    return no_rotation_found(console, log);

  if (options.debug)
    console << "median_lines:" << accepted << std::endl;
  // The mean is taken in radians and converted once: 0.05 and 0.07 give 0.06, about 3.44 degrees.
  const double result = sum / static_cast<double>(accepted) * 180 / CV_PI;
  console << "Angulo detectado: " << result << std::endl;
  append_log(log, kTag, format_message("Angulo detectado [%.04f]", result));
  window.show_and_wait(view, 0);
  return result;
}
