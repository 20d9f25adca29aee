// Prints what the memory limit reckons a run of each page takes, to be set
// beside the run's measured peak (bench/memory.sh): the page's size and form
// as described, the estimate of its pixels and the estimate with the file
// held too, which is what the limit is compared with, in kB.
//   memory_estimate PAGE...
#include "app/run.h"

#include <cstdio>
#include <string>

int main(int argc, char *argv[]) {
  int status = 0;
  for (int i = 1; i < argc; ++i) {
    const InputPage page = read_input_page(argv[i], size_t{1} << 34);
    if (!page.read || !page.facts.size_known) {
      std::fprintf(stderr, "memory_estimate: cannot describe %s\n", argv[i]);
      status = 1;
      continue;
    }
    const PageFacts &facts = page.facts;
    // As a run with the default settings measures it and writes it, in the
    // format its extension names.
    MeasureOptions options;
    options.keep_gray = false;
    const std::string name = argv[i];
    const size_t dot = name.rfind('.');
    const FormatCode output = format_code(dot == std::string::npos ? "" : name.substr(dot + 1));
    const long long held =
        run_memory_bytes(page, max_memory_bytes(), !measured_from_bits(options, facts), output);
    const long long pixels = held - static_cast<long long>(page.bytes.size());
    std::printf("%s %lld %lld %d %d %lld %lld\n", argv[i], static_cast<long long>(facts.width),
                static_cast<long long>(facts.height), facts.bits_per_sample, facts.samples,
                pixels >> 10, held >> 10);
  }
  return status;
}
