// Times the estimation and the component's stages on drawn A4 pages.
#include "app/run.h"
#include "skew/compute_skew.h"
#include "skew/orientation.h"
#include "skew/refine.h"
#include "straighten/imaging.h"
#include "tools/pages.h"

#include <benchmark/benchmark.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <unistd.h>

#include <cmath>
#include <iostream>
#include <map>
#include <sstream>

namespace {

const char *kind_name(PageKind kind) {
  return kind == PageKind::Gray ? "gray" : kind == PageKind::Colour ? "colour" : "bilevel";
}

const char *extension(PageKind kind) {
  return kind == PageKind::Gray ? ".png" : kind == PageKind::Colour ? ".jpg" : ".tif";
}

// One page per size and kind, drawn once, skewed by 2.5 degrees.
std::string page_file(int dpi, PageKind kind) {
  static std::map<std::pair<int, int>, std::string> made;
  const auto key = std::make_pair(dpi, static_cast<int>(kind));
  auto found = made.find(key);
  if (found != made.end())
    return found->second;
  static const std::string folder = [] {
    char pattern[] = "/tmp/orvandelle-bench-XXXXXX";
    return std::string(mkdtemp(pattern));
  }();
  const int width = static_cast<int>(std::lround(8.27 * dpi));
  const int height = static_cast<int>(std::lround(11.69 * dpi));
  const std::string file =
      folder + "/a4-" + std::to_string(dpi) + "-" + kind_name(kind) + extension(kind);
  write_page(file, draw_page(width, height, 2.5, kind), kind, dpi);
  made[key] = file;
  return file;
}

PageKind kind_of(int64_t value) {
  return static_cast<PageKind>(value);
}

void BM_compute_skew(benchmark::State &state) {
  const int dpi = static_cast<int>(state.range(0));
  const PageKind kind = kind_of(state.range(1));
  const std::string file = page_file(dpi, kind);
  state.SetLabel(std::to_string(dpi) + " dpi " + kind_name(kind));
  RunLog log;
  log.path = file + ".log";
  // The page read, described, decoded and measured, as a run does.
  for (auto _ : state) {
    std::ostringstream console;
    MeasuredPage page;
    benchmark::DoNotOptimize(read_and_measure(file, MeasureOptions{}, console, log, page));
  }
}
BENCHMARK(BM_compute_skew)
    ->ArgsProduct({{150, 300, 600},
                   {static_cast<int>(PageKind::Gray), static_cast<int>(PageKind::Colour)}})
    ->Unit(benchmark::kMillisecond);

// The refinement alone, on the page as the estimation loads it and around the
// angle it estimates, on one thread: Leptonica's steps use one, and a batch
// runs one process a core. Its time grows with the page's pixels only through
// the scaling to the resolution it measures at.
void refine_page(benchmark::State &state, const std::string &file, int dpi,
                 const std::string &label) {
  RunLog log;
  log.path = file + ".log";
  std::ostringstream console;
  MeasuredPage page;
  const std::optional<double> estimate =
      read_and_measure(file, MeasureOptions{}, console, log, page);
  const cv::Mat &gray = page.gray;
  const int threads = cv::getNumThreads();
  cv::setNumThreads(1);
  Refinement refined;
  for (auto _ : state) {
    refined = refine(gray, estimate, dpi);
    benchmark::DoNotOptimize(refined);
  }
  cv::setNumThreads(threads);
  std::ostringstream text;
  text << label << ": " << estimate.value_or(0) << " -> " << refined.angle.value_or(0)
       << " (confianza " << refined.confidence << ")";
  state.SetLabel(text.str());
}

void BM_refine(benchmark::State &state) {
  const int dpi = static_cast<int>(state.range(0));
  const PageKind kind = kind_of(state.range(1));
  refine_page(state, page_file(dpi, kind), dpi, std::to_string(dpi) + " dpi " + kind_name(kind));
}
BENCHMARK(BM_refine)
    ->Args({300, static_cast<int>(PageKind::Gray)})
    ->Args({300, static_cast<int>(PageKind::Colour)})
    ->Args({300, static_cast<int>(PageKind::Bilevel)})
    ->Args({150, static_cast<int>(PageKind::Gray)})
    ->Args({600, static_cast<int>(PageKind::Gray)})
    ->Unit(benchmark::kMillisecond);

// The 300 dpi gray page turned further: a turn of 9 degrees or more is
// measured again, once levelled by the first answer.
void BM_refine_turned(benchmark::State &state) {
  const double angle = static_cast<double>(state.range(0)) / 10;
  const std::string file =
      page_file(300, PageKind::Gray) + ".turned" + std::to_string(state.range(0)) + ".png";
  static std::map<int64_t, bool> made;
  if (!made[state.range(0)]) {
    write_page(file, draw_page(2480, 3508, angle, PageKind::Gray), PageKind::Gray, 300);
    made[state.range(0)] = true;
  }
  std::ostringstream label;
  label << "300 dpi gray turned " << angle;
  refine_page(state, file, 300, label.str());
}
BENCHMARK(BM_refine_turned)->Arg(60)->Arg(90)->Arg(120)->Arg(-120)->Unit(benchmark::kMillisecond);

// A4 at 300 dpi as scanners give it: with a halftone photo, a halftone
// picture over most of it, a dark frame, on dark paper or noisy, turned by 2.5
// degrees.
void BM_refine_scan(benchmark::State &state) {
  const ScanTrait trait = static_cast<ScanTrait>(state.range(0));
  const char *names[] = {"clean", "photo", "picture", "frame", "dark", "noisy"};
  const std::string file = page_file(300, PageKind::Gray) + "." + names[state.range(0)] + ".png";
  static std::map<int64_t, bool> made;
  if (!made[state.range(0)]) {
    write_page(file, draw_scan(2480, 3508, 2.5, PageKind::Gray, PageLayout::Full, trait),
               PageKind::Gray, 300);
    made[state.range(0)] = true;
  }
  refine_page(state, file, 300, std::string("300 dpi ") + names[state.range(0)]);
}
BENCHMARK(BM_refine_scan)
    ->Arg(static_cast<int>(ScanTrait::Photo))
    ->Arg(static_cast<int>(ScanTrait::Picture))
    ->Arg(static_cast<int>(ScanTrait::Frame))
    ->Arg(static_cast<int>(ScanTrait::Dark))
    ->Arg(static_cast<int>(ScanTrait::Noisy))
    ->Unit(benchmark::kMillisecond);

// The orientation detector alone, on one thread, on a 300 dpi A4 page as the
// estimation loads it, stored upright and turned: a page it turns also has
// its letters' facing checked.
void BM_orientation(benchmark::State &state) {
  const PageKind kind = kind_of(state.range(0));
  const int stored = static_cast<int>(state.range(1));
  const int threads = cv::getNumThreads();
  cv::setNumThreads(1);
  cv::Mat page = draw_page(2480, 3508, 0, kind);
  if (kind == PageKind::Colour)
    cv::cvtColor(page, page, cv::COLOR_BGR2GRAY);
  else if (kind == PageKind::Bilevel)
    cv::threshold(page, page, 128, 255, cv::THRESH_BINARY);
  page = turned_quarters(page, stored);
  OrientationDecision decision;
  for (auto _ : state) {
    decision = detect_orientation(page, 300);
    benchmark::DoNotOptimize(decision);
  }
  cv::setNumThreads(threads);
  std::ostringstream label;
  label << "300 dpi " << kind_name(kind) << " stored at " << stored * 90 << ": "
        << (decision.abstained ? "abstains"
                               : "turns " + std::to_string(decision.quarter_turns * 90));
  state.SetLabel(label.str());
}
BENCHMARK(BM_orientation)
    ->ArgsProduct({{static_cast<int>(PageKind::Gray), static_cast<int>(PageKind::Bilevel)},
                   {0, 1, 2, 3}})
    ->Unit(benchmark::kMillisecond);

// The same on a 300 dpi A4 table of digits in ruled boxes, which it leaves
// as it stands, stored upright and turned.
void BM_orientation_abstains(benchmark::State &state) {
  const int stored = static_cast<int>(state.range(0));
  const int threads = cv::getNumThreads();
  cv::setNumThreads(1);
  const cv::Mat page = turned_quarters(draw_digits_table(2480, 3508), stored);
  OrientationDecision decision;
  for (auto _ : state) {
    decision = detect_orientation(page, 300);
    benchmark::DoNotOptimize(decision);
  }
  cv::setNumThreads(threads);
  state.SetLabel(
      "300 dpi table of digits stored at " + std::to_string(stored * 90) + ": " +
      (decision.abstained ? "abstains" : "turns " + std::to_string(decision.quarter_turns * 90)));
}
BENCHMARK(BM_orientation_abstains)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

enum Stage { Load, Turn, Save };

// Each stage timed alone; the stages before it run with the timer paused. The
// turn and its cut are one stage: the component turns the page once the cut
// is known, straight into the page's size.
void BM_component(benchmark::State &state) {
  const int dpi = static_cast<int>(state.range(0));
  const PageKind kind = kind_of(state.range(1));
  const Stage stage = static_cast<Stage>(state.range(2));
  const char *stage_names[] = {"load", "turn and cut", "save"};
  const std::string file = page_file(dpi, kind);
  const std::string out = file + ".bench" + (kind == PageKind::Colour ? ".jpg" : ".tif");
  const int32_t code = kind == PageKind::Colour ? 1 : 3;
  state.SetLabel(std::to_string(dpi) + " dpi " + kind_name(kind) + " " + stage_names[stage]);
  for (auto _ : state) {
    state.PauseTiming();
    std::unique_ptr<ImagingComponent> imaging = create_imaging_component();
    Colour white{255, 255, 255, 255};
    int32_t w0 = 0, h0 = 0, w1 = 0, h1 = 0, depth = 0;
    const InputPage page = read_input_page(file, size_t{1} << 31);
    if (stage == Load)
      state.ResumeTiming();
    imaging->load_image(page);
    if (stage == Load)
      state.PauseTiming();
    imaging->image_width(w0);
    imaging->image_height(h0);
    imaging->image_bit_depth(depth);
    if (stage == Turn)
      state.ResumeTiming();
    imaging->rotate_image(-2.5f, white);
    imaging->image_width(w1);
    imaging->image_height(h1);
    imaging->crop_image((w1 - w0) / 2, (h1 - h0) / 2, w0, h0);
    if (stage == Turn)
      state.PauseTiming();
    imaging->set_jpeg_factor(96);
    imaging->set_tiff_option(depth == 1 ? 2 : 4);
    if (stage == Save)
      state.ResumeTiming();
    imaging->save_image(out, code, depth);
    if (stage != Save)
      state.ResumeTiming();
  }
}
BENCHMARK(BM_component)
    ->ArgsProduct({{300, 600},
                   {static_cast<int>(PageKind::Bilevel), static_cast<int>(PageKind::Gray),
                    static_cast<int>(PageKind::Colour)},
                   {Load, Turn, Save}})
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
