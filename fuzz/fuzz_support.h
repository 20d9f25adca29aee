#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

// The data as a file with the given ending, in a folder of its own for the
// whole process, so that logs and outputs land there too.
inline std::string as_file(const uint8_t *data, size_t size, const std::string &ending) {
  static const std::string folder = [] {
    char pattern[] = "/tmp/orvandelle-fuzz-XXXXXX";
    return std::string(mkdtemp(pattern));
  }();
  const std::string path = folder + "/input" + ending;
  if (std::FILE *file = std::fopen(path.c_str(), "wb")) {
    std::fwrite(data, 1, size, file);
    std::fclose(file);
  }
  return path;
}
