#pragma once

#include "app/memory.h"
#include "page/page_file.h"
#include "skew/compute_skew.h"
#include "straighten/imaging.h"

#include <opencv2/core.hpp>

#include <cstdint>
#include <optional>

#include <iosfwd>

// Exit status of a run: 0 done or nothing to do, 1 usage, 2 the run failed.
constexpr int kExitDone = 0;
constexpr int kExitUsage = 1;
constexpr int kExitFailed = 2;

// How a page is read and measured.
struct MeasureOptions {
  SkewOptions skew;
  // A page whose decoding would take more memory than this is refused.
  int64_t max_memory_bytes = int64_t{2048} << 20;
  // A page stored sideways or upside down is turned upright first.
  bool orientation = false;
  // The gray measured stays in MeasuredPage::gray, for a second measurement
  // of it. Without it, where the straightening does not take its page from
  // it, it is let go of once the page is scaled for its analysis; and without
  // the orientation, a bilevel page is scaled straight from its bits.
  bool keep_gray = true;
  // The format written: JPEG and BMP hold no transparency, and a page with
  // an alpha is shown on white for them, in copies its form does not
  // otherwise make.
  FormatCode output = kFormatTiff;
};

// A page as read and measured.
struct MeasuredPage {
  InputPage page;
  cv::Mat gray;          // as measured: 8-bit gray, upright
  PixPtr decoded;        // the page for the straightening, where it was decoded once
  DeepPage deep;         // its samples, where more than Leptonica holds and decoded once
  int quarter_turns = 0; // clockwise, that turned it upright
  cv::Size size;         // as measured, before those turns
};

// Whether the page is measured from its bits, with no full gray made.
bool measured_from_bits(const MeasureOptions &options, const PageFacts &facts);

// Reads the page at path once and describes it: false when it cannot be read
// or would take more than the options' memory, as they measure it, which has
// been reported.
bool read_page(const std::string &path, const MeasureOptions &options, std::ostream &console,
               RunLog &log, InputPage &page);

// Decodes the page read into measured.page, turns it upright when asked to,
// and measures it: the angle, 0.0 for no estimate, or no value when the page
// could not be decoded, which has been reported.
std::optional<double> measure_page(const MeasureOptions &options, std::ostream &console,
                                   RunLog &log, MeasuredPage &measured);

// Both steps, one after the other.
std::optional<double> read_and_measure(const std::string &path, const MeasureOptions &options,
                                       std::ostream &console, RunLog &log, MeasuredPage &measured);

// An angle this small is left as it is.
bool within_minimum(double angle, float minimum);

// One whole run on the command line's arguments. The run's lines go to
// console; warnings that are no run line (a settings file that cannot be
// opened, a log that cannot be written) go to errors.
int run(int argc, const char *const argv[], std::ostream &console, std::ostream &errors,
        const ComponentFactory &create = create_imaging_component);
