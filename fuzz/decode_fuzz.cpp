// The page read as a run reads it, on arbitrary bytes, under a small memory
// limit: refused up front, or decoded by the reader its layout chooses, for
// the measurement and for the straightening.
#include "app/run.h"
#include "diag/heap_bound.h"
#include "diag/leptonica_messages.h"
#include "diag/opencv_messages.h"
#include "fuzz/fuzz_support.h"
#include "page/pixels.h"

#include <cstdint>
#include <sstream>

namespace {

struct HeapBoundFor {
  explicit HeapBoundFor(int64_t bytes) { set_heap_bound(bytes); }
  ~HeapBoundFor() { set_heap_bound(0); }
  HeapBoundFor(const HeapBoundFor &) = delete;
  HeapBoundFor &operator=(const HeapBoundFor &) = delete;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string input = as_file(data, size, ".img");
  MeasureOptions options;
  options.max_memory_bytes = int64_t{64} << 20;
  // Built with the program's allocator, the heap holds the input's decoding
  // to that limit beside what the fuzzer itself holds, as a run's is held.
  const HeapBoundFor bound(heap_held() + options.max_memory_bytes);
  silence_opencv_log();
  const LeptonicaMessages quiet;
  std::ostringstream console;
  RunLog log; // no path: nothing is logged
  InputPage page;
  if (!read_page(input, options, console, log, page))
    return 0;
  PixPtr decoded;
  const cv::Mat gray = decode_gray(page.bytes, page.facts, &decoded);
  if (!decoded)
    decoded = decode_page(page.bytes, page.facts, &gray);
  // A page decoded at another size than the one measured (readers that take a
  // malformed header each their own way) is refused by the straightening.
  return 0;
}
