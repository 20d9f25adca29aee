// What a page file says of itself, on arbitrary bytes: libtiff, libpng,
// libjpeg and libexif on whatever a file holds.
#include "page/describe.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const Bytes content(data, data + size);
  const PageFacts facts = describe(content);
  // Facts a caller relies on.
  if (facts.orientation < 1 || facts.orientation > 8 || facts.pages < 1 ||
      facts.profile.size() > kMaxProfileBytes || (facts.size_known && facts.width <= 0))
    __builtin_trap();
  return 0;
}
