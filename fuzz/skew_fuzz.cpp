// The reading and the estimation on arbitrary image bytes.
#include "app/run.h"
#include "fuzz/fuzz_support.h"

#include <sstream>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string input = as_file(data, size, ".img");
  RunLog log;
  log.path = input + ".log";
  std::ostringstream console;
  try {
    MeasureOptions options;
    options.max_memory_bytes = int64_t{1} << 30;
    MeasuredPage page;
    read_and_measure(input, options, console, log, page);
  } catch (const std::exception &) {
    // The run reports these; only crashes and memory errors matter here.
  }
  return 0;
}
