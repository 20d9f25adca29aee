// The settings reader on arbitrary bytes, as YAML and as XML.
#include "app/settings.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  QuietConsole quiet;
  for (const char *ending : {".yml", ".xml"}) {
    settings = RunSettings{};
    if (read_settings(as_file(data, size, ending)))
      resolve_output_format("page.tif");
  }
  settings = RunSettings{};
  return 0;
}
