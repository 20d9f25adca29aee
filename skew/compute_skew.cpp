#include "skew/compute_skew.h"

#include "diag/opencv_messages.h"
#include "output/pixels.h"
#include "skew/display.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <ostream>
#include <vector>

namespace {

const char kTag[] = "compute_skew";
constexpr int kMaxColumns = 768;
constexpr double kMaxSegmentAngle = 30.0;
// OpenCV's image reader refuses larger pages by default.
constexpr int64_t kMaxReaderPixels = int64_t{1} << 30;

std::optional<double> no_rotation_found(std::ostream &console, RunLog &log) {
  console << "No se puede detectar rotacion" << std::endl;
  append_log(log, kTag, "No se puede detectar rotacion");
  return 0.0;
}

std::optional<double> unreadable(const PageFile &page, const Failure &failure,
                                 std::ostream &console, RunLog &log) {
  console << "No se puede leer la imagen: " << page.path << std::endl;
  append_log(log, kTag, "No se puede leer la imagen", failure);
  return std::nullopt;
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
  angle.degrees = angle.radians * 180 / CV_PI;
  angle.accepted = std::fabs(angle.degrees) <= kMaxSegmentAngle && angle.degrees != 0;
  return angle;
}

std::optional<double> compute_skew(const PageFile &page, const SkewOptions &options,
                                   std::ostream &console, RunLog &log, cv::Mat *loaded_page) {
  append_log(log, kTag, "Init");

  if (!page.identity.known) {
    Failure failure{page.system_error, ""};
    if (page.system_error == 0)
      failure.detail = "no es un archivo regular";
    return unreadable(page, failure, console, log);
  }
  // Read through the open file: the page measured is the page turned.
  const std::string reading_path = page.reading_path();
  const PageSize size_needed = page_size_of(reading_path);
  // More pixels than the reader takes at all: as unreadable as any other file.
  if (size_needed.known && size_needed.width * size_needed.height > kMaxReaderPixels)
    return unreadable(page, {}, console, log);
  // The straightening holds the whole file in memory besides its pixels, so a
  // file padded far beyond its header's page counts too.
  const int64_t needed = (size_needed.known ? decoding_bytes(size_needed) : 0) +
                         static_cast<int64_t>(page.identity.size);
  if (needed > options.max_memory_bytes) {
    const std::string message = "Imagen demasiado grande para la memoria permitida";
    console << message << ": " << page.path << std::endl;
    append_log(log, kTag, message,
               {0, format_message("necesita unos %lld MB; ORVANDELLE_MAX_MEMORY_MB=%lld",
                                  static_cast<long long>(needed >> 20),
                                  static_cast<long long>(options.max_memory_bytes >> 20))});
    return std::nullopt;
  }

  silence_opencv_log();
  cv::Mat loaded;
  try {
    // As a viewer shows it: turned and mirrored as its orientation says.
    loaded = cv::imread(reading_path, cv::IMREAD_GRAYSCALE);
  } catch (const cv::Exception &) {
    // The reader refuses, by throwing, a header that claims more pixels than
    // it will hold; such a file is as unreadable as any other.
    loaded.release();
  }
  if (loaded.empty())
    loaded = read_gray_page(reading_path);
  if (loaded.empty())
    return unreadable(page, {}, console, log);
  if (options.before_measuring)
    options.before_measuring(loaded);

  const cv::Size size = analysis_size(loaded.size());
  if (loaded_page) {
    // Unscaled pages are analysed in place, so the caller gets its own copy.
    *loaded_page = size == loaded.size() ? loaded.clone() : loaded;
  }
  cv::Mat working = loaded;
  if (size.height == 0) {
    // A strip wider than 768 times its height has no room for a segment.
    console << "Calculando angulo (0 vectores)" << std::endl;
    return no_rotation_found(console, log);
  }
  if (size != loaded.size())
    cv::resize(loaded, working, size, 0, 0, cv::INTER_LINEAR);
  cv::Mat view(working, cv::Rect(0, 0, working.cols, working.rows));

  cv::adaptiveThreshold(view, view, 255, cv::ADAPTIVE_THRESH_MEAN_C, cv::THRESH_BINARY, 3, 5);
  cv::bitwise_not(view, view);

  DebugWindow window(page.path, options.debug, console);
  window.show_and_wait(view, 0);

  std::vector<cv::Vec4i> segments;
  cv::HoughLinesP(view, segments, 0.8, CV_PI / 180, 100, 50, 50);
  console << "Calculando angulo (" << segments.size() << " vectores)" << std::endl;

  size_t accepted = segments.size();
  double sum = 0.0;
  for (const cv::Vec4i &segment : segments) {
    const SegmentAngle angle = segment_angle(segment);
    if (!angle.accepted) {
      --accepted;
    } else {
      cv::line(view, cv::Point(segment[0], segment[1]), cv::Point(segment[2], segment[3]),
               cv::Scalar(255, 0, 0, 0), 1, cv::LINE_8, 0);
      if (options.debug)
        console << "ang:" << angle.degrees << std::endl;
      sum += angle.radians;
    }
    window.show_and_wait(view, 1);
  }

  if (accepted == 0)
    return no_rotation_found(console, log);

  if (options.debug)
    console << "median_lines:" << accepted << std::endl;
  const double result = sum / static_cast<double>(accepted) * 180 / CV_PI;
  console << "Angulo detectado: " << result << std::endl;
  append_log(log, kTag, format_message("Angulo detectado [%.04f]", result));
  window.show_and_wait(view, 0);
  return result;
}
