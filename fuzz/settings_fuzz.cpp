// The settings reader on arbitrary bytes, as YAML and as XML.
#include "app/settings.h"
#include "fuzz/fuzz_support.h"

#include <sstream>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  for (const char *ending : {".yml", ".xml", ".yml.gz"}) {
    RunSettings settings;
    std::ostringstream console, errors;
    if (read_settings(as_file(data, size, ending), settings, console, errors))
      resolve_output_format("page.tif", settings, console);
  }
  return 0;
}
