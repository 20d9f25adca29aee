// Measures the skew finders on one corpus of scan-like pages and prints, for
// each, the mean error, the share within a tenth of a degree, the worst error
// and how many pages it turned further from straight than they came in:
// the estimation alone, Leptonica's narrow search (within 2 degrees of the
// estimate at a fixed threshold), the refinement, and Leptonica's plain
// sweep and search over 15 degrees. A page's error is that of the turn a run
// makes: none at 0.1 degree or less, the default minimunrotation.
//   refine_eval [-v] [-q] [-k KIND]
// -v lists every page off by more than 0.1 degree and a table by kind of page;
// -q leaves out the pages made from PDF manuals; -k draws only one kind.
// The pages are drawn (tools/pages.h) and, where Debian's -doc packages left
// PDF manuals under /usr/share/doc and pdftoppm is there, rendered from them;
// each is written as a run would read it (PNG for gray, JPEG for colour, G4
// TIFF for bilevel) and read back by the estimation.
#include "app/run.h"
#include "page/pixels.h"
#include "skew/compute_skew.h"
#include "skew/refine.h"
#include "tools/pages.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr double kMinimumRotation = 0.1;
const double kAngles[] = {0, 0.3, -0.3, 0.7, -0.7, 1.5, -1.5, 3, -3, 6, -6, 12, -12};

// Leptonica's narrow search: within 2 degrees of the estimate (3 of level
// without one) on the page thresholded at 130.
std::optional<double> narrow_search(const cv::Mat &gray, std::optional<double> estimate) {
  PixPtr pix(pixCreate(gray.cols, gray.rows, 1));
  for (int y = 0; y < gray.rows; ++y) {
    l_uint32 *line = pixGetData(pix.get()) + static_cast<ptrdiff_t>(y) * pixGetWpl(pix.get());
    const uchar *row = gray.ptr<uchar>(y);
    for (int x = 0; x < gray.cols; ++x)
      if (row[x] < 130)
        SET_DATA_BIT(line, x);
  }
  const int factors[] = {8, 4, 2, 1};
  int sweep = 1, search = 1;
  for (int factor : factors)
    if (gray.cols / factor >= 600) {
      sweep = factor;
      break;
    }
  for (int factor : factors)
    if (factor <= sweep && gray.cols / factor >= 1200) {
      search = factor;
      break;
    }
  const bool found = estimate && *estimate != 0;
  const float centre = found ? static_cast<float>(-*estimate) : 0.0f;
  float angle = 0, confidence = 0;
  if (pixFindSkewSweepAndSearchScorePivot(pix.get(), &angle, &confidence, nullptr, sweep, search,
                                          centre, found ? 2.0f : 3.0f, 0.2f, 0.01f,
                                          L_SHEAR_ABOUT_CORNER) != 0 ||
      !(confidence >= 1.5f))
    return std::nullopt;
  const double refined = -static_cast<double>(angle);
  const double baseline = found ? *estimate : 0.0;
  const double rise = static_cast<double>(gray.cols / search) *
                      std::fabs(std::tan(refined * CV_PI / 180) - std::tan(baseline * CV_PI / 180));
  return rise < 1.0 ? baseline : refined;
}

// Leptonica's own: sweep over 15 degrees at reduction 4 by 1 degree, search
// at reduction 2 down to 0.01, on the page thresholded at 130.
double leptonica_sweep(const cv::Mat &gray) {
  const PixPtr pix = pix_from_mat(gray);
  PixPtr binary(pix ? pixConvertTo1(pix.get(), 130) : nullptr);
  float angle = 0, confidence = 0;
  if (!binary ||
      pixFindSkewSweepAndSearch(binary.get(), &angle, &confidence, 4, 2, 15.0f, 1.0f, 0.01f) != 0 ||
      confidence <= 0)
    return 0;
  return -static_cast<double>(angle);
}

struct Tally {
  int pages = 0;
  double error_sum = 0;
  int within = 0;
  double worst = 0;
  int worse = 0;
  int alone = 0;
  int alone_or_within = 0;
  double seconds = 0;
};

struct Method {
  const char *name;
  Tally text;     // pages with text
  Tally textless; // pages without: right when left alone
};

struct Page {
  std::string name;
  cv::Mat image;
  PageKind kind;
  int dpi;
  double truth;
  bool text;
};

const char *kind_name(PageKind kind) {
  return kind == PageKind::Gray ? "gray" : kind == PageKind::Colour ? "colour" : "bilevel";
}

const char *extension(PageKind kind) {
  return kind == PageKind::Gray ? ".png" : kind == PageKind::Colour ? ".jpg" : ".tif";
}

// The turn a run makes with this angle.
double applied(double angle) {
  return std::fabs(angle) <= kMinimumRotation ? 0.0 : angle;
}

void add_page(Tally &tally, double angle, double truth, double seconds) {
  const double error = std::fabs(applied(angle) - truth);
  ++tally.pages;
  tally.error_sum += error;
  tally.within += error <= 0.1 ? 1 : 0;
  tally.worst = std::max(tally.worst, error);
  // Further from straight than it came in, by more than the search resolves.
  tally.worse += error > std::fabs(truth) + 0.01 ? 1 : 0;
  tally.alone += applied(angle) == 0 ? 1 : 0;
  tally.alone_or_within += applied(angle) == 0 || error <= 0.1 ? 1 : 0;
  tally.seconds += seconds;
}

void print_table(const std::vector<Method> &methods, bool text) {
  std::printf("\n%s\n", text ? "Pages with text" : "Pages without text");
  if (text) {
    std::printf("| method | pages | mean error | within 0.1 | worst | made worse | ms a page |\n");
    std::printf("|---|---|---|---|---|---|---|\n");
  } else {
    std::printf("| method | pages | left alone | alone or within 0.1 | made worse | worst | ms a "
                "page |\n");
    std::printf("|---|---|---|---|---|---|---|\n");
  }
  for (const Method &method : methods) {
    const Tally &t = text ? method.text : method.textless;
    if (t.pages == 0)
      continue;
    if (text)
      std::printf("| %s | %d | %.3f | %.1f%% | %.2f | %d | %.1f |\n", method.name, t.pages,
                  t.error_sum / t.pages, 100.0 * t.within / t.pages, t.worst, t.worse,
                  1000 * t.seconds / t.pages);
    else
      std::printf("| %s | %d | %.1f%% | %.1f%% | %d | %.2f | %.1f |\n", method.name, t.pages,
                  100.0 * t.alone / t.pages, 100.0 * t.alone_or_within / t.pages, t.worse, t.worst,
                  1000 * t.seconds / t.pages);
  }
}

// Straight pages rendered from PDF manuals, gray at 150 dpi.
std::vector<cv::Mat> manual_pages(const std::string &folder) {
  struct Source {
    const char *path;
    int page;
  };
  const Source sources[] = {
      {"/usr/share/doc/libtasn1-doc/libtasn1.pdf", 9},
      {"/usr/share/doc/parallel/parallel_tutorial.pdf.gz", 4},
      {"/usr/share/doc/parallel/parallel_design.pdf.gz", 6},
      {"/usr/share/doc/bzip2/manual.pdf.gz", 5},
  };
  std::vector<cv::Mat> pages;
  for (const Source &source : sources) {
    if (access(source.path, R_OK) != 0)
      continue;
    std::string pdf = source.path;
    if (pdf.size() > 3 && pdf.compare(pdf.size() - 3, 3, ".gz") == 0) {
      const std::string plain = folder + "/manual.pdf";
      if (std::system(("zcat '" + pdf + "' > '" + plain + "' 2>/dev/null").c_str()) != 0)
        continue;
      pdf = plain;
    }
    const std::string page = std::to_string(source.page);
    const std::string out = folder + "/manual";
    if (std::system(("pdftoppm -r 150 -gray -f " + page + " -l " + page + " -singlefile '" + pdf +
                     "' '" + out + "' 2>/dev/null")
                        .c_str()) != 0)
      continue;
    cv::Mat rendered = cv::imread(out + ".pgm", cv::IMREAD_GRAYSCALE);
    unlink((out + ".pgm").c_str());
    if (!rendered.empty())
      pages.push_back(rendered);
  }
  return pages;
}

} // namespace

int main(int argc, char *argv[]) {
  bool verbose = false, drawn_only = false;
  std::string only;
  for (int i = 1; i < argc; ++i) {
    verbose = verbose || std::strcmp(argv[i], "-v") == 0;
    drawn_only = drawn_only || std::strcmp(argv[i], "-q") == 0;
    if (std::strcmp(argv[i], "-k") == 0 && i + 1 < argc)
      only = argv[++i];
  }
  char pattern[] = "/tmp/orvandelle-eval-XXXXXX";
  const std::string folder = mkdtemp(pattern);
  std::vector<Method> methods = {{"estimation alone", {}, {}},
                                 {"Leptonica search 2", {}, {}},
                                 {"refinement", {}, {}},
                                 {"Leptonica sweep 15", {}, {}}};
  std::map<std::string, Tally> by_kind;
  // The confidence of the least sure right answer and of the surest wrong one.
  double least_right = 1, most_wrong = 0;

  struct Design {
    const char *name;
    PageLayout layout;
    ScanTrait trait;
    int dpi;
    bool text;
  };
  const Design designs[] = {
      {"text", PageLayout::Full, ScanTrait::Clean, 300, true},
      {"photo", PageLayout::Full, ScanTrait::Photo, 300, true},
      {"frame", PageLayout::Full, ScanTrait::Frame, 200, true},
      {"two-columns", PageLayout::TwoColumns, ScanTrait::Clean, 200, true},
      {"table", PageLayout::Table, ScanTrait::Clean, 200, true},
      {"letter", PageLayout::Sparse, ScanTrait::Clean, 150, true},
      {"75dpi", PageLayout::Full, ScanTrait::Clean, 75, true},
      {"100dpi", PageLayout::Full, ScanTrait::Noisy, 100, true},
      {"dark", PageLayout::Full, ScanTrait::Dark, 150, true},
      {"noisy", PageLayout::Full, ScanTrait::Noisy, 150, true},
      {"blank", PageLayout::None, ScanTrait::Noisy, 150, false},
      {"picture", PageLayout::None, ScanTrait::Picture, 200, false},
      {"dark-blank", PageLayout::None, ScanTrait::Dark, 150, false},
  };
  const PageKind kinds[] = {PageKind::Gray, PageKind::Bilevel, PageKind::Colour};

  std::vector<std::function<Page()>> corpus;
  for (const Design &design : designs)
    for (PageKind kind : kinds)
      if (only.empty() || only == design.name)
        for (double angle : kAngles)
          corpus.push_back([design, kind, angle] {
            const int width = static_cast<int>(std::lround(8.27 * design.dpi));
            const int height = static_cast<int>(std::lround(11.69 * design.dpi));
            std::ostringstream name;
            name << design.name << "-" << kind_name(kind) << "@" << angle;
            return Page{
                name.str(), draw_scan(width, height, angle, kind, design.layout, design.trait),
                kind,       design.dpi,
                angle,      design.text};
          });
  const std::vector<cv::Mat> manuals = drawn_only ? std::vector<cv::Mat>() : manual_pages(folder);
  const ScanTrait manual_traits[] = {ScanTrait::Clean, ScanTrait::Photo, ScanTrait::Frame,
                                     ScanTrait::Noisy};
  const char *trait_names[] = {"clean", "photo", "picture", "frame", "dark", "noisy"};
  for (size_t m = 0; m < manuals.size(); ++m)
    for (ScanTrait trait : manual_traits)
      for (double angle : kAngles)
        corpus.push_back([&manuals, m, trait, angle, &trait_names] {
          std::ostringstream name;
          name << "manual" << m << "-" << trait_names[static_cast<int>(trait)] << "@" << angle;
          return Page{name.str(), scan_of(manuals[m], angle, trait), PageKind::Gray, 150, angle,
                      true};
        });

  using Clock = std::chrono::steady_clock;
  const auto seconds_since = [](Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
  };
  for (const std::function<Page()> &make : corpus) {
    const Page page = make();
    const std::string file = folder + "/page" + extension(page.kind);
    if (!write_page(file, page.image, page.kind, page.dpi)) {
      std::fprintf(stderr, "refine_eval: cannot write %s\n", file.c_str());
      return 1;
    }
    RunLog log;
    log.path = folder + "/page.log";
    std::ostringstream console;
    MeasuredPage measured;
    auto start = Clock::now();
    const std::optional<double> estimate =
        read_and_measure(file, MeasureOptions{}, console, log, measured);
    const cv::Mat &gray = measured.gray;
    const double estimating = seconds_since(start);
    if (!estimate || gray.empty()) {
      std::fprintf(stderr, "refine_eval: cannot read %s\n", page.name.c_str());
      return 1;
    }
    start = Clock::now();
    const std::optional<double> narrow = narrow_search(gray, estimate);
    const double narrow_time = seconds_since(start);
    start = Clock::now();
    const Refinement refined = refine(gray, estimate, page.dpi);
    const double refine_time = seconds_since(start);
    start = Clock::now();
    const double leptonica = leptonica_sweep(gray);
    const double leptonica_time = seconds_since(start);

    const double answers[] = {*estimate, narrow.value_or(*estimate),
                              refined.angle.value_or(*estimate), leptonica};
    const double times[] = {estimating, narrow_time, refine_time, leptonica_time};
    for (size_t i = 0; i < methods.size(); ++i)
      add_page(page.text ? methods[i].text : methods[i].textless, answers[i], page.truth, times[i]);
    // The design's name: before the kind of file, or the trait on a manual.
    const std::string kind = page.name.substr(0, page.name.find('@'));
    add_page(by_kind[kind.substr(0, kind.rfind('-'))], answers[2], page.truth, refine_time);
    const double error = std::fabs(applied(answers[2]) - page.truth);
    if (refined.angle && applied(*refined.angle) != 0) {
      double &edge = error <= 0.1 ? least_right : most_wrong;
      edge = error <= 0.1 ? std::min(edge, refined.confidence) : std::max(edge, refined.confidence);
    }
    const bool wrong = page.text ? error > 0.1 : (applied(answers[2]) != 0 && error > 0.1);
    if (verbose && wrong)
      std::printf("%-28s truth %6.2f estimate %8.3f refined %8.3f (confidence %.2f) leptonica "
                  "%7.3f\n",
                  page.name.c_str(), page.truth, *estimate, answers[2], refined.confidence,
                  leptonica);
    std::fflush(stdout);
  }
  print_table(methods, true);
  print_table(methods, false);
  if (verbose) {
    std::printf("\nConfidence: right answers from %.2f, wrong ones up to %.2f\n", least_right,
                most_wrong);
    std::printf("\nThe refinement by kind of page\n| kind | pages | mean error | within 0.1 | "
                "worst | made worse | left alone | ms |\n|---|---|---|---|---|---|---|---|\n");
    for (const auto &[kind, t] : by_kind)
      std::printf("| %s | %d | %.3f | %.1f%% | %.2f | %d | %d | %.1f |\n", kind.c_str(), t.pages,
                  t.error_sum / t.pages, 100.0 * t.within / t.pages, t.worst, t.worse, t.alone,
                  1000 * t.seconds / t.pages);
  }
  std::filesystem::remove_all(folder);
  return 0;
}
