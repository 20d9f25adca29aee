// The estimation on arbitrary image bytes.
#include "app/settings.h"
#include "fuzz/fuzz_support.h"
#include "skew/compute_skew.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  QuietConsole quiet;
  settings.debugmode = 0;
  try {
    compute_skew(as_file(data, size, ".img"));
  } catch (const std::exception &) {
    // The run reports these; only crashes and memory errors matter here.
  }
  return 0;
}
