#include "skew/compute_skew.h"

#include "app/settings.h"
#include "diag/diag.h"
#include "skew/display.h"

#include <opencv2/core/utils/logger.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cerrno>
#include <cmath>
#include <iostream>
#include <vector>

namespace {

constexpr int kMaxColumns = 768;
constexpr double kPi = 3.141592653589793;
constexpr double kMaxSegmentAngle = 30.0;

std::optional<double> no_rotation_found() {
  std::cout << "No se puede detectar rotacion" << std::endl;
  append_log("compute_skew", "No se puede detectar rotacion");
  return 0.0;
}

} // namespace

cv::Size analysis_size(cv::Size loaded) {
  if (loaded.width <= kMaxColumns)
    return loaded;
  // In int arithmetic, truncating, as the height has always been computed.
  return cv::Size(kMaxColumns, loaded.height * kMaxColumns / loaded.width);
}

SegmentAngle segment_angle(const cv::Vec4i &segment) {
  const double dx = segment[2] - segment[0];
  const double dy = segment[3] - segment[1];
  SegmentAngle angle;
  angle.radians = std::atan2(dy, dx);
  angle.degrees = angle.radians * 180 / kPi;
  angle.accepted = std::fabs(angle.degrees) <= kMaxSegmentAngle && angle.degrees != 0;
  return angle;
}

std::optional<double> compute_skew(const std::string &path) {
  log_path = path + ".log";
  append_log("compute_skew", "Init");

  // The reader's complaints about a file it cannot decode are reported below,
  // in our own words.
  cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
  cv::Mat loaded;
  try {
    loaded = cv::imread(path, cv::IMREAD_GRAYSCALE | cv::IMREAD_IGNORE_ORIENTATION);
  } catch (const cv::Exception &) {
    // The reader refuses, by throwing, a header that claims more pixels than
    // it will hold; such a file is as unreadable as any other.
    loaded.release();
  }
  if (loaded.empty()) {
    std::cout << "No se puede leer la imagen: " << path << std::endl;
    append_log("compute_skew", "No se puede leer la imagen");
    return std::nullopt;
  }

  cv::Mat working = loaded;
  const cv::Size size = analysis_size(loaded.size());
  if (size.height == 0) {
    // A strip wider than 768 times its height has no room for a segment.
    std::cout << "Calculando angulo (0 vectores)" << std::endl;
    return no_rotation_found();
  }
  if (size != loaded.size())
    cv::resize(loaded, working, size, 0, 0, cv::INTER_LINEAR);
  cv::Mat view(working, cv::Rect(0, 0, working.cols, working.rows));

  cv::adaptiveThreshold(view, view, 255, cv::ADAPTIVE_THRESH_MEAN_C, cv::THRESH_BINARY, 3, 5);
  cv::bitwise_not(view, view);

  const bool debug = settings.debugmode != 0;
  DebugWindow window = open_debug_window(path, debug);
  show_and_wait(window, view, 0);

  std::vector<cv::Vec4i> segments;
  cv::HoughLinesP(view, segments, 0.8, CV_PI / 180, 100, 50, 50);
  // The library's calls succeeded; what their internals left in errno (the
  // thread pool probes for optional libraries, say) is no error of the run.
  errno = 0;
  std::cout << "Calculando angulo (" << segments.size() << " vectores)" << std::endl;

  size_t accepted = segments.size();
  double sum = 0.0;
  for (const cv::Vec4i &segment : segments) {
    const SegmentAngle angle = segment_angle(segment);
    if (!angle.accepted) {
      --accepted;
    } else {
      cv::line(view, cv::Point(segment[0], segment[1]), cv::Point(segment[2], segment[3]),
               cv::Scalar(255, 0, 0, 0), 1, cv::LINE_8, 0);
      if (debug)
        std::cout << "ang:" << angle.degrees << std::endl;
      sum += angle.radians;
    }
    show_and_wait(window, view, 1);
  }

  if (accepted == 0)
    return no_rotation_found();

  if (debug)
    std::cout << "median_lines:" << accepted << std::endl;
  const double result = sum / static_cast<double>(accepted) * 180 / kPi;
  std::cout << "Angulo detectado: " << result << std::endl;
  append_log("compute_skew", format_message("Angulo detectado [%.04f]", result));
  show_and_wait(window, view, 0);
  close_debug_window(window);
  return result;
}
