// Measures the skew finders on a folder of real scans with known angles (a
// truth.csv of file,true_angle,source,kind,form rows, angles positive when the
// text lines fall toward the right, as ours) and prints, for each, the mean
// error, the share within a tenth of a degree, the worst error and how many
// images it turned further from straight by more than a tenth: the estimation
// alone, the refinement, and Leptonica's sweep over 15 degrees and search.
// Each image is read and measured as a run reads it; an image left alone
// counts as 0.
//   refine_real [-v] [-o] [-s d01,d02,...] [-c PREFIX] FOLDER
// -o turns pages stored sideways upright first, as orientation: 1 does; -v lists every image the
// refinement leaves more than 0.1 degree off; -s names pages (by the prefix of their files) left
// out of the second table; -c writes each method's angles as PREFIX<method>.csv (file,angle).
#include "app/run.h"
#include "page/describe.h"
#include "page/pixels.h"
#include "skew/refine.h"

#include <leptonica/allheaders.h>
#include <opencv2/core.hpp>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Leptonica's own, on the page thresholded at 130: sweep over 15 degrees by
// 1 degree and search to 0.01, the reductions chosen from the page's width so
// that the sweep sees about 600 columns and the search 1200.
double leptonica_sweep(const cv::Mat &gray) {
  const PixPtr pix = pix_from_mat(gray);
  if (!pix)
    return 0;
  int sweep = 1, search = 1;
  for (int factor : {8, 4, 2, 1})
    if (gray.cols / factor >= 600) {
      sweep = factor;
      break;
    }
  for (int factor : {8, 4, 2, 1})
    if (factor <= sweep && gray.cols / factor >= 1200) {
      search = factor;
      break;
    }
  PixPtr binary(pixConvertTo1(pix.get(), 130));
  float angle = 0, confidence = 0;
  if (!binary ||
      pixFindSkewSweepAndSearch(binary.get(), &angle, &confidence, sweep, search, 15.0f, 1.0f,
                                0.01f) != 0 ||
      confidence <= 0)
    return 0;
  return -static_cast<double>(angle);
}

struct Tally {
  int images = 0;
  double error_sum = 0;
  int within = 0;
  double worst = 0;
  std::string worst_file;
  int worse = 0;
  double seconds = 0;
};

// An answer 0.1 off, such as 4.73 for 4.83, is within 0.1 although its
// difference in doubles may lie a hair above.
constexpr double kWithin = 0.1 + 1e-9;

void count(Tally &tally, const std::string &file, double angle, double truth, double seconds) {
  const double error = std::fabs(angle - truth);
  ++tally.images;
  tally.error_sum += error;
  tally.within += error <= kWithin ? 1 : 0;
  if (error > tally.worst) {
    tally.worst = error;
    tally.worst_file = file;
  }
  tally.worse += error > std::fabs(truth) + kWithin ? 1 : 0;
  tally.seconds += seconds;
}

constexpr int kMethods = 3;
const char *const kMethodNames[kMethods] = {"the estimate alone", "the refinement",
                                            "Leptonica sweep 15"};
const char *const kFileNames[kMethods] = {"estimate", "refinement", "leptonica"};

struct Row {
  std::string file;
  std::string kind;
  double truth = 0;
  double angles[kMethods] = {};
  double seconds[kMethods] = {};
};

void print_methods(const char *title, const std::vector<Row> &rows,
                   const std::vector<std::string> &skipped) {
  Tally tallies[kMethods];
  for (const Row &row : rows) {
    bool skip = false;
    for (const std::string &prefix : skipped)
      skip = skip || row.file.compare(0, prefix.size(), prefix) == 0;
    if (skip)
      continue;
    for (int m = 0; m < kMethods; ++m)
      count(tallies[m], row.file, row.angles[m], row.truth, row.seconds[m]);
  }
  std::printf("\n%s\n| method | images | mean error | within 0.1 | worst | made worse by >0.1 | ms "
              "an image |\n|---|---|---|---|---|---|---|\n",
              title);
  for (int m = 0; m < kMethods; ++m) {
    const Tally &t = tallies[m];
    if (t.images == 0)
      continue;
    std::printf("| %s | %d | %.3f | %.1f%% | %.2f (%s) | %d | %.1f |\n", kMethodNames[m], t.images,
                t.error_sum / t.images, 100.0 * t.within / t.images, t.worst, t.worst_file.c_str(),
                t.worse, 1000 * t.seconds / t.images);
  }
}

// Kinds as the set names them, with the curled books among the books' row
// too; each row gives mean error / within 0.1 / worst / made worse.
void print_kinds(const std::vector<Row> &rows) {
  std::map<std::string, Tally[kMethods]> kinds;
  for (const Row &row : rows) {
    std::vector<std::string> names = {row.kind};
    if (row.kind.compare(0, 5, "book-") == 0)
      names.push_back("book");
    for (const std::string &name : names)
      for (int m = 0; m < kMethods; ++m)
        count(kinds[name][m], row.file, row.angles[m], row.truth, row.seconds[m]);
  }
  std::printf("\nBy kind (mean error / within 0.1 / worst / made worse; book holds book-curled)\n"
              "| kind | images | %s | %s | %s |\n|---|---|---|---|---|\n",
              kMethodNames[0], kMethodNames[1], kMethodNames[2]);
  for (const auto &[name, tallies] : kinds) {
    std::printf("| %s | %d", name.c_str(), tallies[0].images);
    for (int m = 0; m < kMethods; ++m) {
      const Tally &t = tallies[m];
      std::printf(" | %.3f / %.0f%% / %.2f / %d", t.error_sum / t.images,
                  100.0 * t.within / t.images, t.worst, t.worse);
    }
    std::printf(" |\n");
  }
}

std::vector<std::string> split(const std::string &line, char separator) {
  std::vector<std::string> fields;
  std::istringstream in(line);
  std::string field;
  while (std::getline(in, field, separator))
    fields.push_back(field);
  return fields;
}

} // namespace

int main(int argc, char *argv[]) {
  bool verbose = false;
  MeasureOptions options;
  std::string folder, csv_prefix;
  std::vector<std::string> skipped = {"d01", "d02", "d06", "d10", "d11", "d13", "d20"};
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-v") == 0)
      verbose = true;
    else if (std::strcmp(argv[i], "-s") == 0 && i + 1 < argc)
      skipped = split(argv[++i], ',');
    else if (std::strcmp(argv[i], "-o") == 0)
      options.orientation = true;
    else if (std::strcmp(argv[i], "-c") == 0 && i + 1 < argc)
      csv_prefix = argv[++i];
    else
      folder = argv[i];
  }
  std::ifstream truths(folder + "/truth.csv");
  if (folder.empty() || !truths) {
    std::fprintf(stderr, "usage: refine_real [-v] [-o] [-s d01,d02,...] [-c PREFIX] FOLDER\n"
                         "FOLDER holds the images and truth.csv\n");
    return 1;
  }
  char pattern[] = "/tmp/orvandelle-real-XXXXXX";
  const std::string scratch = mkdtemp(pattern);

  using Clock = std::chrono::steady_clock;
  const auto seconds_since = [](Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
  };
  std::vector<Row> rows;
  std::string line;
  std::getline(truths, line); // the header
  while (std::getline(truths, line)) {
    const std::vector<std::string> fields = split(line, ',');
    if (fields.size() < 4)
      continue;
    Row row;
    row.file = fields[0];
    row.truth = std::stod(fields[1]);
    row.kind = fields[3];
    RunLog log;
    log.path = scratch + "/page.log";
    std::ostringstream console;
    MeasuredPage measured;
    auto start = Clock::now();
    const std::optional<double> estimate =
        read_and_measure(folder + "/" + row.file, options, console, log, measured);
    row.seconds[0] = seconds_since(start);
    if (!estimate || measured.gray.empty()) {
      std::fprintf(stderr, "refine_real: cannot read %s\n", row.file.c_str());
      return 1;
    }
    // The resolution a run hands the refinement.
    const PageFacts &facts = measured.page.facts;
    const double stated =
        facts.resolution && facts.resolution->known()
            ? (facts.resolution->x_per_inch() + facts.resolution->y_per_inch()) / 2
            : 0.0;
    // On one thread, as a batch runs one process a core.
    const int threads = cv::getNumThreads();
    cv::setNumThreads(1);
    start = Clock::now();
    const Refinement refined =
        refine(measured.gray, *estimate, static_cast<int>(std::lround(stated)));
    row.seconds[1] = seconds_since(start);
    cv::setNumThreads(threads);
    start = Clock::now();
    const double leptonica = leptonica_sweep(measured.gray);
    row.seconds[2] = seconds_since(start);
    row.angles[0] = *estimate;
    row.angles[1] = refined.angle.value_or(*estimate);
    row.angles[2] = leptonica;
    if (verbose && std::fabs(row.angles[1] - row.truth) > kWithin)
      std::printf("%-34s truth %7.3f estimate %8.3f refined %8.3f (%s, confidence %.2f) leptonica "
                  "%7.3f\n",
                  row.file.c_str(), row.truth, row.angles[0], row.angles[1],
                  evidence_name(refined.evidence), refined.confidence, leptonica);
    std::fflush(stdout);
    rows.push_back(row);
  }
  std::filesystem::remove_all(scratch);

  if (!csv_prefix.empty())
    for (int m = 0; m < kMethods; ++m) {
      std::ofstream out(csv_prefix + kFileNames[m] + ".csv");
      out << "file,estimate\n";
      for (const Row &row : rows)
        out << row.file << "," << row.angles[m] << "\n";
    }
  print_methods("All images", rows, {});
  std::string without;
  for (const std::string &prefix : skipped)
    without += (without.empty() ? "" : ",") + prefix;
  print_methods(("Without " + without).c_str(), rows, skipped);
  print_kinds(rows);
  return 0;
}
