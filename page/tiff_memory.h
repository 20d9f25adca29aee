#pragma once

// TIFF files in memory, through libtiff's client procedures.

#include <tiffio.h>

#include <cstdint>
#include <memory>
#include <vector>

using Bytes = std::vector<unsigned char>;

// A file in memory as libtiff's client procedures see it; written files grow.
struct MemoryFile {
  Bytes *bytes;
  uint64_t at = 0;
};

struct TiffCloser {
  void operator()(TIFF *tiff) const { TIFFClose(tiff); }
};
using TiffPtr = std::unique_ptr<TIFF, TiffCloser>;

// libtiff's messages go nowhere while one of these lives: the run prints
// none, and a failure is known from the calls' results.
struct QuietTiff {
  TIFFErrorHandler errors = TIFFSetErrorHandler(nullptr);
  TIFFErrorHandler warnings = TIFFSetWarningHandler(nullptr);
  ~QuietTiff() {
    TIFFSetErrorHandler(errors);
    TIFFSetWarningHandler(warnings);
  }
};

TiffPtr open_memory(MemoryFile &file, const char *mode);
