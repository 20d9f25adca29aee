#include "app/run.h"

#include "app/settings.h"
#include "app/threads.h"
#include "diag/diag.h"
#include "output/deskew.h"
#include "skew/compute_skew.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>

namespace {

const char kUsage[] = "use: orvandelle.exe [inputfilename] [outputfilename] [configfile]";
const char kName[] = "orvandelle v1.0(xarn)";

// What escapes the image libraries is reported like any other failure, and
// the step's failure value is returned instead.
template <typename Step, typename Result>
Result guarded(const char *tag, Step step, Result failure) {
  try {
    return step();
  } catch (const std::exception &error) {
    const std::string text = std::string("Error: ") + error.what();
    std::cout << text << std::endl;
    append_log(tag, text);
    return failure;
  }
}

} // namespace

bool within_minimum(double angle, float minimum) {
  // In double, against the single-precision minimum widened exactly: 0.1
  // stays within the default minimum, which lies just above it.
  return std::fabs(angle) <= static_cast<double>(minimum);
}

int run(int argc, const char *const argv[], const ComponentFactory &create) {
  // Left behind by the loading of the libraries, not by this run.
  errno = 0;
  if (argc < 2) {
    std::cout << kUsage << std::endl;
    return kExitUsage;
  }
  if (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0) {
    std::cout << kUsage << std::endl;
    return kExitDone;
  }
  if (std::strcmp(argv[1], "--version") == 0) {
    std::cout << kName << std::endl;
    return kExitDone;
  }
  apply_thread_setting();

  const std::string input = argv[1];
  std::cout << kName << ": " << input << std::endl;

  if (argc >= 4 && !read_settings(argv[3]))
    return kExitFailed;
  if (!resolve_output_format(input))
    return kExitFailed;

  start_timing();
  const std::optional<double> angle = guarded(
      "compute_skew", [&] { return compute_skew(input); }, std::optional<double>());
  if (!angle)
    return kExitFailed;

  if (*angle == 0) {
    report_timing();
    return kExitDone;
  }
  if (within_minimum(*angle, settings.minimunrotation)) {
    std::cout << "Rotacion minima no alcanzada: " << *angle << std::endl;
    append_log("compute_skew", "Rotacion minima no alcanzada");
    return kExitDone;
  }
  const bool saved = guarded(
      "deskewImgX", [&] { return deskewImgX(input, *angle, create); }, false);
  report_timing();
  return saved ? kExitDone : kExitFailed;
}
