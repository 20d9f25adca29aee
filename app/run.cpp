#include "app/run.h"

#include "app/help.h"
#include "app/settings.h"
#include "app/threads.h"
#include "diag/opencv_messages.h"
#include "diag/run_log.h"
#include "output/deskew.h"
#include "output/page_file.h"
#include "output/prefetch.h"
#include "skew/compute_skew.h"
#include "skew/refine.h"

#include <opencv2/core.hpp>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <ostream>
#include <string>

namespace {

const char kUsage[] = "use: orvandelle.exe [inputfilename] [outputfilename] [configfile]";
const char kName[] = "orvandelle v1.0(xarn)";
constexpr int64_t kDefaultMaxMemoryMb = 2048;
// Below this the second decode is too short to be worth a thread.
constexpr int64_t kPrefetchMinPixels = 4 * 1000 * 1000;

// What escapes the image libraries is reported like any other failure, and
// the step's failure value is returned instead.
template <typename Step, typename Result>
Result guarded(const char *tag, Step step, Result failure, std::ostream &console, RunLog &log) {
  try {
    return step();
  } catch (const std::exception &error) {
    const std::string text = "Error: " + reason_of(error);
    console << text << std::endl;
    append_log(log, tag, text);
  } catch (...) {
    console << "Error: excepcion desconocida" << std::endl;
    append_log(log, tag, "Error: excepcion desconocida");
  }
  return failure;
}

// ORVANDELLE_MAX_MEMORY_MB, a whole number of megabytes; anything else means
// the default.
int64_t max_memory_bytes() {
  const char *text = std::getenv("ORVANDELLE_MAX_MEMORY_MB");
  if (text && *text) {
    char *end = nullptr;
    const long long megabytes = std::strtoll(text, &end, 10);
    if (*end == '\0' && megabytes > 0 && megabytes < (int64_t{1} << 40))
      return static_cast<int64_t>(megabytes) << 20;
  }
  return kDefaultMaxMemoryMb << 20;
}

// Loading the page for the straightening while it is measured pays on a
// machine with cores to spare: not in a batch that runs one process per core
// with one thread each, and not for small pages. A page the run refuses as
// too large is not loaded at all.
bool load_while_measuring(const PageFile &page, int64_t max_memory) {
  if (!page.identity.known || cv::getNumThreads() <= 1)
    return false;
  const PageSize size = page_size_of(page.reading_path());
  // A plain gray page is taken from the estimation's pixels instead.
  return size.known && !(size.samples == 1 && size.bits_per_sample == 8) &&
         size.width * size.height >= kPrefetchMinPixels && decoding_bytes(size) <= max_memory;
}

// The steps after the settings, each on the run's log.
int measure_and_straighten(const std::string &input, const RunSettings &settings,
                           const ComponentFactory &create, std::ostream &console, RunLog &log) {
  start_timing(log);
  const PageFile page = open_page(input);
  SkewOptions skew_options;
  skew_options.debug = settings.debugmode != 0;
  skew_options.max_memory_bytes = max_memory_bytes();
  const ComponentFactory loading = load_while_measuring(page, skew_options.max_memory_bytes)
                                       ? start_loading(create, page)
                                       : create;
  // The page as the estimation decoded it: for the refinement, and for the
  // straightening to take rather than decode the file again.
  cv::Mat loaded;
  std::optional<double> angle = guarded(
      "compute_skew", [&] { return compute_skew(page, skew_options, console, log, &loaded); },
      std::optional<double>(), console, log);
  if (!angle)
    return kExitFailed;
  if (settings.refinement != 0 && !loaded.empty()) {
    const double estimate = *angle;
    // The page's resolution is not read here yet: 0, guessed from its size.
    const int ppi = 0;
    angle = guarded(
        "compute_skew",
        [&] { return refine_angle(loaded, estimate, ppi, console, log).value_or(estimate); },
        std::optional<double>(estimate), console, log);
  }

  if (*angle == 0) {
    report_timing(log, console);
    return kExitDone;
  }
  if (within_minimum(*angle, settings.minimunrotation)) {
    console << "Rotacion minima no alcanzada: " << *angle << std::endl;
    append_log(log, "compute_skew", "Rotacion minima no alcanzada");
    return kExitDone;
  }
  const OutputOptions output_options{settings.outputformat, settings.jpegcompressionfactor};
  const ComponentFactory straightening = [&loading, &loaded] {
    std::unique_ptr<ImagingComponent> imaging = loading();
    if (imaging)
      imaging->offer_decoded(loaded);
    // The component holds it now, for as long as it needs it.
    loaded.release();
    return imaging;
  };
  const bool saved = guarded(
      "deskewImgX",
      [&] { return deskewImgX(page, *angle, output_options, straightening, console, log); }, false,
      console, log);
  report_timing(log, console);
  return saved ? kExitDone : kExitFailed;
}

} // namespace

bool within_minimum(double angle, float minimum) {
  // In double, against the single-precision minimum widened exactly: 0.1
  // stays within the default minimum, which lies just above it.
  return std::fabs(angle) <= static_cast<double>(minimum);
}

int run(int argc, const char *const argv[], std::ostream &console, std::ostream &errors,
        const ComponentFactory &create) {
  if (argc < 2) {
    console << kUsage << std::endl;
    return kExitUsage;
  }
  if (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0) {
    print_help(console, kUsage);
    return kExitDone;
  }
  if (std::strcmp(argv[1], "--version") == 0) {
    console << kName << std::endl;
    return kExitDone;
  }
  apply_thread_setting();

  const std::string input = argv[1];
  console << kName << ": " << input << std::endl;

  RunSettings settings;
  if (argc >= 4 && !read_settings(argv[3], settings, console, errors))
    return kExitFailed;
  if (!resolve_output_format(input, settings, console))
    return kExitFailed;

  RunLog log;
  log.path = input + ".log";
  log.errors = &errors;
  const int status = measure_and_straighten(input, settings, create, console, log);
  // The work is done; a run whose log could not be written has still failed
  // to report it.
  return log.unwritable ? kExitFailed : status;
}
