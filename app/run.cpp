#include "app/run.h"

#include "app/help.h"
#include "app/memory.h"
#include "app/prefetch.h"
#include "app/settings.h"
#include "app/threads.h"
#include "diag/heap_bound.h"
#include "diag/opencv_messages.h"
#include "diag/run_log.h"
#include "page/bilevel_scaled.h"
#include "page/jpeg_once.h"
#include "page/page_file.h"
#include "page/pixels.h"
#include "skew/compute_skew.h"
#include "skew/orientation.h"
#include "skew/refine.h"
#include "straighten/deskew.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <ostream>
#include <string>

#include <sys/stat.h>

namespace {

const char kUsage[] = "use: orvandelle.exe [inputfilename] [outputfilename] [configfile]";
const char kName[] = "orvandelle v" ORVANDELLE_VERSION "(xarn)";
const char kSkewTag[] = "compute_skew";
// OpenCV's warp addresses pixels with short integers.
constexpr int kLargestTurnedSide = 32767;
// Room for a bilevel page's turn, enough for an A4 page at 600 dpi.
constexpr int64_t kBilevelPagesKept = 6;
constexpr int64_t kMostHeapRoomKept = int64_t{32} << 20;

// What escapes the image libraries is reported like any other failure, and
// the step's failure value is returned instead.
// Memory the bound refused, whatever came of it, is said as such.
template <typename Step, typename Result>
Result guarded(const char *tag, Step step, Result failure, std::ostream &console, RunLog &log) {
  try {
    return step();
  } catch (const std::exception &error) {
    if (heap_bound_refused() || dynamic_cast<const std::bad_alloc *>(&error)) {
      report_beyond_memory(log.path.substr(0, log.path.size() - 4), tag, max_memory_bytes(),
                           console, log);
      return failure;
    }
    report_failure(console, log, tag, {"Error: " + reason_of(error)});
  } catch (...) {
    report_failure(console, log, tag, {"Error: excepcion desconocida"});
  }
  return failure;
}

void report_unreadable(const InputPage &page, std::ostream &console, RunLog &log) {
  if (heap_bound_refused()) {
    report_beyond_memory(page.path, kSkewTag, max_memory_bytes(), console, log);
    return;
  }
  report_failure(console, log, kSkewTag,
                 {"No se puede leer la imagen", page.system_error, page.refusal, page.path});
}

bool within_turn(const InputPage &page, std::ostream &console, RunLog &log) {
  const PageFacts &facts = page.facts;
  // Gray and colour pages are turned by OpenCV's warp, whose coordinates are
  // short integers; bilevel and palette pages by Leptonica, which has no such
  // bound.
  const bool warped = !(facts.samples == 1 && (facts.bits_per_sample == 1 || facts.palette));
  if (!facts.size_known || !warped ||
      (facts.width < kLargestTurnedSide && facts.height < kLargestTurnedSide))
    return true;
  report_failure(console, log, kSkewTag,
                 {"Imagen demasiado ancha o alta para enderezarla", 0,
                  format_message("%lld x %lld pixeles; se enderezan hasta %d por lado",
                                 static_cast<long long>(facts.width),
                                 static_cast<long long>(facts.height), kLargestTurnedSide - 1),
                  page.path});
  return false;
}

// The page's stated resolution in pixels per inch, the mean of across and
// down; 0 when it states none.
double stated_ppi(const PageFacts &facts) {
  if (!facts.resolution || !facts.resolution->known())
    return 0.0;
  return (facts.resolution->x_per_inch() + facts.resolution->y_per_inch()) / 2;
}

// The page as read, turned upright in place when it is stored sideways or
// upside down. Returns the clockwise quarter turns made, which the page
// written is given too.
int turn_upright(cv::Mat &gray, const PageFacts &facts, std::ostream &console, RunLog &log) {
  const OrientationDecision decision =
      decide_orientation(gray, stated_ppi(facts), installed_osd_module());
  if (!decision.second_opinion_unavailable.empty())
    append_log(log, kSkewTag, "Segunda opinion de orientacion no disponible", 0,
               decision.second_opinion_unavailable);
  if (decision.abstained || decision.quarter_turns == 0)
    return 0;
  gray = turned_quarters(gray, decision.quarter_turns);
  const int degrees = decision.quarter_turns * 90;
  console << "Orientacion corregida: " << degrees << std::endl;
  const std::string confidence =
      decision.detector == Detector::Tesseract
          ? format_message("confianza %.2f, escritura %s, detector Tesseract",
                           static_cast<double>(decision.tesseract_confidence),
                           decision.script.c_str())
          : format_message("confianza arriba %.2f, izquierda %.2f, detector Leptonica",
                           static_cast<double>(decision.up_confidence),
                           static_cast<double>(decision.left_confidence));
  append_log(log, kSkewTag, format_message("Orientacion corregida [%d]", degrees), 0, confidence);
  return decision.quarter_turns;
}

// The steps after the settings, each on the run's log.
int measure_and_straighten(const std::string &input, const RunSettings &settings,
                           const ComponentFactory &create, std::ostream &console, RunLog &log) {
  start_timing(log);
  MeasureOptions options;
  options.skew.debug = settings.debugmode != 0;
  options.max_memory_bytes = max_memory_bytes();
  options.orientation = settings.orientation != 0;
  // Only the refinement measures on it again.
  options.keep_gray = settings.refinement != 0;
  options.output = format_code(settings.outputformat);
  // The last line behind the estimate: whatever a file makes a library ask
  // for beyond the limit fails to be allocated.
  bound_the_heap(options.max_memory_bytes);
  MeasuredPage measured;
  InputPage &page = measured.page;
  // The page as the estimation decoded it: for the refinement, and for the
  // straightening to take rather than decode the file again.
  cv::Mat &loaded = measured.gray;
  if (!guarded(
          kSkewTag, [&] { return read_page(input, options, console, log, page); }, false, console,
          log))
    return kExitFailed;
  // A page measured from its bits makes no parallel loop: OpenCV's threads,
  // idle, would only wait beside its decode and take the cores from it.
  // Its turn makes a page at each shear, each freed as the next is made: room
  // for a few of them is kept rather than handed back and faulted in again.
  if (!measured_from_bits(options, page.facts))
    start_thread_pool();
  else if (page.facts.size_known)
    keep_heap_room(std::min(kMostHeapRoomKept, kBilevelPagesKept * (page.facts.width + 31) / 32 *
                                                   4 * page.facts.height));
  // Started before the measurement, so that the two overlap.
  const ComponentFactory loading =
      page_decoding(page, options.max_memory_bytes) == PageDecoding::BesideTheMeasuring
          ? start_loading(create, page)
          : create;
  std::optional<double> angle = guarded(
      kSkewTag, [&] { return measure_page(options, console, log, measured); },
      std::optional<double>(), console, log);
  if (!angle)
    return kExitFailed;
  if (settings.refinement != 0 && !loaded.empty()) {
    const double estimate = *angle;
    const int ppi = static_cast<int>(std::lround(stated_ppi(page.facts)));
    angle = guarded(
        kSkewTag,
        [&] { return refine_angle(loaded, estimate, ppi, console, log).value_or(estimate); },
        std::optional<double>(estimate), console, log);
  }

  // A page turned upright is written even when its skew needs no correction.
  const int quarter_turns = measured.quarter_turns;
  double correction = *angle;
  if (*angle == 0) {
    if (quarter_turns == 0) {
      report_timing(log, console);
      return kExitDone;
    }
  } else if (within_minimum(*angle, settings.minimunrotation)) {
    console << "Rotacion minima no alcanzada: " << *angle << std::endl;
    append_log(log, kSkewTag, "Rotacion minima no alcanzada");
    if (quarter_turns == 0)
      return kExitDone;
    correction = 0;
  }
  const OutputOptions output_options{settings.outputformat, settings.jpegcompressionfactor,
                                     quarter_turns, measured.size.width, measured.size.height};
  const ComponentFactory straightening = [&loading, &loaded, &measured, quarter_turns] {
    std::unique_ptr<ImagingComponent> imaging = loading();
    if (imaging && measured.decoded)
      imaging->offer_page(std::move(measured.decoded));
    if (imaging && !measured.deep.empty())
      imaging->offer_deep_page(std::move(measured.deep));
    // The pixels measured stand as the file shows them only when not turned.
    if (imaging && quarter_turns == 0)
      imaging->offer_decoded(loaded);
    // The component holds it now, for as long as it needs it.
    loaded.release();
    return imaging;
  };
  const bool saved = guarded(
      "deskewImgX",
      [&] { return deskewImgX(page, correction, output_options, straightening, console, log); },
      false, console, log);
  report_timing(log, console);
  return saved ? kExitDone : kExitFailed;
}

} // namespace

bool read_page(const std::string &path, const MeasureOptions &options, std::ostream &console,
               RunLog &log, InputPage &page) {
  const int64_t max_memory = options.max_memory_bytes;
  append_log(log, kSkewTag, "Init");
  page = read_input_page(path, static_cast<size_t>(max_memory));
  if (!page.read && !page.too_large) {
    report_unreadable(page, console, log);
    return false;
  }
  // More pixels than the readers take at all: as unreadable as any other file.
  if (page.facts.size_known && page.facts.width * page.facts.height > kMaxPixels) {
    page.refusal.clear();
    report_unreadable(page, console, log);
    return false;
  }
  // Samples no reader here takes for what they are: refused before they are
  // measured as if they were unsigned.
  if (page.facts.signed_samples)
    page.refusal = "muestras enteras con signo";
  // Neither reader takes the masks of a 16-bit BMP's version 4 or 5 header
  // (one reads it as 16-bit gray, the other looks for them after the header).
  if (page.facts.broken)
    page.refusal = "fragmentos ilegibles antes de la imagen";
  if (page.facts.broken_after)
    page.refusal = "fragmentos ilegibles despues de la imagen";
  // The readers, which cannot be told otherwise, would say so on standard
  // error.
  if (page.facts.text_beyond_cache)
    page.refusal = "mas de 998 fragmentos de texto";
  if (page.facts.text_flood)
    page.refusal = "texto comprimido mayor que la imagen";
  if (page.facts.implausible_tiles)
    page.refusal = "teselas mayores que cualquier pagina de su tamano";
  if (page.facts.bmp_bits == 16 && page.facts.bmp_masks && page.facts.bmp_header > 40)
    page.refusal = "BMP de 16 bits con mascaras de color en cabecera de version 4 o 5";
  // A file larger than the memory allowed is said to be so, whatever else
  // its described part shows.
  if (!page.refusal.empty() && !page.too_large) {
    report_unreadable(page, console, log);
    return false;
  }
  return within_turn(page, console, log) &&
         within_memory(page, max_memory, !measured_from_bits(options, page.facts), options.output,
                       options.orientation ? tesseract_memory_bytes() : 0, console, log);
}

bool measured_from_bits(const MeasureOptions &options, const PageFacts &facts) {
  return !options.keep_gray && !options.orientation && bilevel_tiff(facts);
}

std::optional<double> measure_page(const MeasureOptions &options, std::ostream &console,
                                   RunLog &log, MeasuredPage &measured) {
  const InputPage &page = measured.page;
  silence_opencv_log();
  if (measured_from_bits(options, page.facts)) {
    PixPtr bits = decode_bilevel_page(page.bytes, page.facts);
    if (bits) {
      const cv::Size size =
          analysis_size(cv::Size(pixGetWidth(bits.get()), pixGetHeight(bits.get())));
      cv::Mat working;
      if (size.height > 0)
        working = scaled_gray_of_bits(bits.get(), size);
      measured.size = cv::Size(pixGetWidth(bits.get()), pixGetHeight(bits.get()));
      measured.decoded = std::move(bits);
      return skew_of_analysis_image(working, page.path, options.skew, console, log);
    }
  }
  // A colour JPEG that the run decodes apart is not decoded once here.
  const bool apart = jpeg_decoded_once(page.facts) &&
                     page_decoding(page, options.max_memory_bytes) != PageDecoding::WithTheGray;
  DecodedColour colour;
  measured.gray = decode_gray(page.bytes, page.facts, apart ? nullptr : &measured.decoded,
                              apart ? nullptr : &colour, apart ? nullptr : &measured.deep);
  if (measured.gray.empty()) {
    report_unreadable(page, console, log);
    return std::nullopt;
  }
  measured.size = measured.gray.size();
  if (options.orientation)
    measured.quarter_turns = turn_upright(measured.gray, page.facts, console, log);
  cv::Mat working = analysis_image(measured.gray);
  // Not held beside the page decoded for the straightening.
  if (!options.keep_gray && pixel_plan(page.facts) != PixelPlan::PageFromGray)
    measured.gray.release();
  // Made once the gray is let go of, so that the page in colour grows as the
  // luminance and chroma it is made of are given back.
  if (!colour.empty())
    measured.decoded = colour_page(colour);
  return skew_of_analysis_image(working, page.path, options.skew, console, log);
}

std::optional<double> read_and_measure(const std::string &path, const MeasureOptions &options,
                                       std::ostream &console, RunLog &log, MeasuredPage &measured) {
  if (!read_page(path, options, console, log, measured.page))
    return std::nullopt;
  return measure_page(options, console, log, measured);
}

bool within_minimum(double angle, float minimum) {
  // In double, against the single-precision minimum widened exactly: 0.1
  // stays within the default minimum, which lies just above it.
  return std::fabs(angle) <= static_cast<double>(minimum);
}

int run(int argc, const char *const argv[], std::ostream &console, std::ostream &errors,
        const ComponentFactory &create) {
  // An empty name would make a hidden ".log" in the working folder.
  if (argc < 2 || argv[1][0] == '\0') {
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
  // Refused before its log would be made beside the folder, as a file of its own.
  struct stat status_of_input {};
  if (stat(input.c_str(), &status_of_input) == 0 && S_ISDIR(status_of_input.st_mode)) {
    console << "La entrada es una carpeta: " << input << std::endl;
    return kExitFailed;
  }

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
