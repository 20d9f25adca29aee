#pragma once

// TIFF files in memory, through libtiff's client procedures.

#include <tiffio.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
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

// What libtiff said about one open file, on one line: its handlers are set
// for that file alone, so nothing reaches the console and a run on another
// thread keeps its own messages. Must outlive the file it is given to.
struct TiffMessages {
  std::string errors, warnings;
};

// The file opened with libtiff; its messages are dropped, or collected in
// messages. limit, when not 0, bounds any single allocation libtiff makes, as
// the heap's bound does when one is set.
TiffPtr open_memory(MemoryFile &file, const char *mode);
TiffPtr open_memory(MemoryFile &file, const char *mode, TiffMessages &messages, int64_t limit = 0);

// A file being written to stream, which stays open when the file is closed;
// its messages are dropped.
TiffPtr open_stream(std::FILE *stream);
