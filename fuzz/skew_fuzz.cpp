// The estimation on arbitrary image bytes.
#include "fuzz/fuzz_support.h"
#include "skew/compute_skew.h"

#include <sstream>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string input = as_file(data, size, ".img");
  RunLog log;
  log.path = input + ".log";
  std::ostringstream console;
  try {
    compute_skew(open_page(input), SkewOptions{}, console, log);
  } catch (const std::exception &) {
    // The run reports these; only crashes and memory errors matter here.
  }
  return 0;
}
