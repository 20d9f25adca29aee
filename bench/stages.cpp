// Where a run's time goes, stage by stage, on drawn dense A4 pages: each
// stage's median in ms over RUNS runs, in the order a run takes them, then
// the whole process's median (run as a run is) and what the stages leave out
// of it (start-up, the process's exit and the console and log).
//   stages ORVANDELLE [DPI [RUNS]]
#include "app/run.h"
#include "formats/atomic_write.h"
#include "formats/format.h"
#include "formats/writer.h"
#include "page/bilevel_scaled.h"
#include "page/mat_pix.h"
#include "page/page_file.h"
#include "page/pixels.h"
#include "skew/compute_skew.h"
#include "skew/hough_segments.h"
#include "straighten/imaging.h"
#include "tools/pages.h"

#include <opencv2/imgproc.hpp>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Taken by value, so that sorting leaves the recorded times in their order. An even count gives
// the mean of the two middle values, so 1, 2, 3 and 4 give 2.5. Needs at least one value, which
// record ensures for any stage it has stored.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

struct Form {
  const char *name;
  PageKind kind;
  const char *extension;
  const char *output; // the output's format, as the settings name it
};

// Each stage's times, in the order they were first recorded.
class Stages {
public:
  // The step must return something, which is handed on to the next stage; steps that only fill
  // captured variables return 0. The clock stops before the time is stored, so the bookkeeping is
  // not counted, but the freeing of the step's own locals is.
  template <typename Step> auto time(const std::string &stage, Step step) {
    const Clock::time_point start = Clock::now();
    auto result = step();
    record(stage, ms_since(start));
    return result;
  }
  void record(const std::string &stage, double ms) {
    // The map sorts by name, so the order of first recording is kept apart, for the rows of the
    // table.
    if (times_.find(stage) == times_.end())
      order_.push_back(stage);
    times_[stage].push_back(ms);
  }
  // NaN for a stage this form does not have.
  double of(const std::string &stage) const {
    const auto found = times_.find(stage);
    return found == times_.end() ? std::nan("") : median(found->second);
  }
  const std::vector<std::string> &order() const { return order_; }

private:
  std::vector<std::string> order_;
  std::map<std::string, std::vector<double>> times_;
};

// The stages of one run, as the run takes them, on one thread of control.
void run_stages(const std::string &file, const Form &form, Stages &stages) {
  const size_t limit = size_t{2048} << 20;
  InputPage page = stages.time("read and describe", [&] { return read_input_page(file, limit); });
  // Runs again on bytes already read, so this time is a share of the stage above and stays out of
  // the sum in main.
  stages.time("  of which describe", [&] { return describe(page.bytes); });
  // A bilevel page is decoded to its bits and scaled from them, as a run
  // does; any other to its gray at full resolution.
  const bool bits = bilevel_tiff(page.facts);
  PixPtr decoded;
  cv::Mat gray;
  // Fills decoded or gray through the captures. Which of the two is set decides how the later
  // steps scale, measure and load the page.
  stages.time("decode (bilevel: its bits only)", [&] {
    if (bits)
      decoded = decode_bilevel_page(page.bytes, page.facts);
    else
      gray = decode_gray(page.bytes, page.facts, &decoded);
    return 0;
  });
  const cv::Size size = analysis_size(
      bits ? cv::Size(pixGetWidth(decoded.get()), pixGetHeight(decoded.get())) : gray.size());
  cv::Mat small = stages.time("scale to 768 columns (bilevel: from the bits)", [&] {
    if (bits)
      return scaled_gray_of_bits(decoded.get(), size);
    cv::Mat scaled;
    cv::resize(gray, scaled, size, 0, 0, cv::INTER_LINEAR);
    return scaled;
  });
  // Timed for comparison only, and only where there are bits; the other forms have no such stage
  // and show a dash in the table.
  if (bits)
    stages.time("  8-bit expansion and resize instead", [&] {
      cv::Mat scaled;
      cv::resize(gray_from_pix(decoded.get()), scaled, size, 0, 0, cv::INTER_LINEAR);
      return scaled;
    });
  stages.time("threshold", [&] {
    // Works in place with ink turned white: a pixel at least 5 below the mean of its 3 by 3
    // neighbourhood becomes 255. With a mean of 200, 195 becomes 255 and 196 becomes 0.
    cv::adaptiveThreshold(small, small, 255, cv::ADAPTIVE_THRESH_MEAN_C, cv::THRESH_BINARY_INV, 3,
                          5);
    return 0;
  });
  const std::vector<cv::Vec4i> segments =
      stages.time("Hough", [&] { return find_segments(small, 0.8, CV_PI / 180, 100, 50, 50); });
  // Takes the same image and the same parameters as the stage above, and has to come before the
  // angle stage, which draws into that image.
  stages.time("  OpenCV's HoughLinesP, for comparison", [&] {
    std::vector<cv::Vec4i> theirs;
    cv::HoughLinesP(small, theirs, 0.8, CV_PI / 180, 100, 50, 50);
    return theirs.size() == segments.size();
  });
  // Each accepted segment is also drawn into the image, and the drawing counts in the time. The
  // sum is not used further: the angle the page is turned by is measured below.
  stages.time("angle", [&] {
    double sum = 0;
    for (const cv::Vec4i &segment : segments) {
      const SegmentAngle angle = segment_angle(segment);
      if (angle.accepted) {
        cv::line(small, cv::Point(segment[0], segment[1]), cv::Point(segment[2], segment[3]),
                 cv::Scalar(255, 0, 0, 0), 1, cv::LINE_8, 0);
        sum += angle.radians;
      }
    }
    return sum;
  });
  RunLog log;
  log.path = file + ".log";
  std::ostringstream console;
  // Scaled afresh from the bits, since small now holds the thresholded image with lines drawn over
  // it. This measurement is not timed, as its parts were timed above.
  cv::Mat working = bits ? scaled_gray_of_bits(decoded.get(), size) : cv::Mat();
  const double angle = bits ? skew_of_analysis_image(working, file, SkewOptions{}, console, log)
                            : compute_skew(gray, file, SkewOptions{}, console, log);

  std::unique_ptr<ImagingComponent> imaging = create_imaging_component();
  // Ownership passes to the component here, so decoded is empty from now on and whatever needs the
  // bits has to come before.
  if (decoded)
    imaging->offer_page(std::move(decoded));
  imaging->offer_decoded(gray);
  // Held by the component alone, as in a run.
  gray.release();
  stages.time("the straightening's load", [&] { return imaging->load_image(page); });
  int32_t width = 0, height = 0;
  imaging->image_width(width);
  imaging->image_height(height);
  Colour white;
  imaging->make_colour(255, 255, 255, 255, white);
  // Turned by the opposite of the measured angle, which undoes the skew; white is handed over as
  // the background colour.
  stages.time("turn (the call)",
              [&] { return imaging->rotate_image(-static_cast<float>(angle), white); });
  int32_t turned_width = 0, turned_height = 0;
  imaging->image_width(turned_width);
  imaging->image_height(turned_height);
  // Cuts the original size out of the middle of the turned page. If a width of 2481 has grown to
  // 2633, the cut starts at (2633 - 2481) / 2 = 76. The sizes therefore have to be read once
  // before the turn and once after it.
  stages.time("cut (the call)", [&] {
    return imaging->crop_image((turned_width - width) / 2, (turned_height - height) / 2, width,
                               height);
  });
  int32_t depth = 0;
  imaging->image_bit_depth(depth);
  const int32_t code = format_code(form.output);
  // The same quality as in the settings file main writes, so that this save and the whole process
  // do the same work.
  imaging->set_jpeg_factor(96);
  // G4 can hold one bit a pixel only, so deeper pages take LZW.
  imaging->set_tiff_option(depth == 1 ? kTiffOptionG4 : kTiffOptionLzw);
  const std::string target = output_path(file, form.output);
  stages.time("save: turn, encode, write and fsync",
              [&] { return imaging->save_image(target, code, depth); });

  // The two halves of the save, apart: the written page encoded again, and
  // its bytes written through the same atomic write.
  const InputPage written = read_input_page(target, limit);
  // Decoded outside the clock, so that the next stage times the encoding alone. The options repeat
  // those set on the component above.
  const PixPtr again(decode_page(written.bytes, written.facts));
  WriteOptions options;
  options.jpeg_quality = 96;
  options.tiff_g4 = depth == 1;
  stages.time("  of which encode", [&] {
    Bytes bytes;
    std::string reason;
    return encode_page(again.get(), DeepPage{}, code, options, *written.facts.resolution, "", bytes,
                       reason);
  });
  // Goes to a second name, so that the saved page stays as it is. The callback reports success
  // only when the full count of bytes was written.
  stages.time("  of which write and fsync", [&] {
    int error = 0;
    return write_atomically(
        target + ".again",
        [&](std::FILE *out) {
          return std::fwrite(written.bytes.data(), 1, written.bytes.size(), out) ==
                 written.bytes.size();
        },
        error);
  });
  std::remove((target + ".again").c_str());
}

// The time covers the fork, the program's start, its work and its exit, since the clock is read
// only after waitpid returns.
double process_ms(const std::string &program, const std::string &file,
                  const std::string &settings) {
  const Clock::time_point start = Clock::now();
  const pid_t child = fork();
  if (child == 0) {
    // Done in the child alone, so that the program's output does not mix with the table.
    std::freopen("/dev/null", "w", stdout);
    execl(program.c_str(), program.c_str(), file.c_str(), "-", settings.c_str(),
          static_cast<char *>(nullptr));
    // Reached only if execl fails. _exit leaves the stdio buffers copied from the parent unflushed
    // and runs none of its exit handlers.
    _exit(127);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return ms_since(start);
}

} // namespace

int main(int argc, char *argv[]) {
  if (argc < 2) {
    std::fprintf(stderr, "use: stages ORVANDELLE [DPI [RUNS]]\n");
    return 1;
  }
  const std::string program = argv[1];
  const int dpi = argc > 2 ? std::atoi(argv[2]) : 300;
  const int runs = argc > 3 ? std::atoi(argv[3]) : 11;
  char pattern[] = "/tmp/orvandelle-stages-XXXXXX";
  const std::string folder = mkdtemp(pattern);
  // The bilevel form has to stay first: the table takes its rows from the first form, and only
  // this one records the stage that compares the 8-bit expansion.
  const Form forms[] = {{"bilevel G4", PageKind::Bilevel, ".tif", "tif"},
                        {"gray PNG", PageKind::Gray, ".png", "tif"},
                        {"colour JPEG", PageKind::Colour, ".jpg", "jpg"}};
  // A4 in inches times the resolution: at 300 dpi, 2481 by 3507 pixels.
  const int width = static_cast<int>(std::lround(8.27 * dpi));
  const int height = static_cast<int>(std::lround(11.69 * dpi));
  std::vector<Stages> all;
  for (const Form &form : forms) {
    const std::string file = folder + "/dense" + form.extension;
    write_page(file, draw_page(width, height, 2.5, form.kind), form.kind, dpi);
    const std::string settings = folder + "/" + form.output + ".yml";
    // The temporary stream closes at the end of the statement, so the file is complete before a
    // process reads it. Both tif forms write the same file with the same content.
    std::ofstream(settings) << "%YAML:1.0\ndebugmode: 0\noutputformat: " << form.output
                            << "\njpegcompressionfactor: 96\n";
    Stages stages;
    for (int run = 0; run < runs; ++run) {
      // A whole process first, so that each in-process run starts as warm.
      stages.record("whole process", process_ms(program, file, settings));
      run_stages(file, form, stages);
    }
    all.push_back(stages);
  }
  std::printf("Dense A4 page at %d dpi (%d x %d), median ms of %d runs; %d threads\n", dpi, width,
              height, runs, cv::getNumThreads());
  std::printf("%-48s %12s %12s %12s\n", "stage", forms[0].name, forms[1].name, forms[2].name);
  // The whole process was recorded first but is printed last, below its parts.
  for (const std::string &stage : all.front().order()) {
    if (stage == "whole process")
      continue;
    std::printf("%-48s", stage.c_str());
    for (const Stages &stages : all) {
      const double ms = stages.of(stage);
      if (std::isnan(ms))
        std::printf(" %12s", "-");
      else
        std::printf(" %12.1f", ms);
    }
    std::printf("\n");
  }
  // The stages that make up a run, without the shares and comparisons, which would count work
  // twice or add work a run does not do. The names have to match those in run_stages exactly: an
  // unknown one gives NaN and spoils the sum.
  const char *counted[] = {"read and describe",
                           "decode (bilevel: its bits only)",
                           "scale to 768 columns (bilevel: from the bits)",
                           "threshold",
                           "Hough",
                           "angle",
                           "the straightening's load",
                           "turn (the call)",
                           "cut (the call)",
                           "save: turn, encode, write and fsync"};
  std::printf("%-48s", "whole process");
  for (const Stages &stages : all)
    std::printf(" %12.1f", stages.of("whole process"));
  std::printf("\n%-48s", "start-up, exit and the rest");
  for (const Stages &stages : all) {
    double sum = 0;
    for (const char *stage : counted)
      sum += stages.of(stage);
    // A difference of medians, which may come from different runs, so it is an estimate: 500 ms
    // for the process and 420 for the stages leave 80.
    std::printf(" %12.1f", stages.of("whole process") - sum);
  }
  std::printf("\n");
  std::filesystem::remove_all(folder);
  return 0;
}
