#pragma once

// TIFF files in memory, through libtiff's client procedures.

#include <tiffio.h>

#include <cstdint>
#include <cstdio>
#include <functional>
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

// Given a decoded strip: its samples, rows_per_strip rows of row_bytes (fewer
// in the last strip of a plane), its plane, and its first row in the plane.
using StripRows = std::function<void(const unsigned char *samples, uint32_t plane, uint32_t first,
                                     uint32_t rows)>;

// The strips of directory of the file in content, planes one after the other
// of height rows each, decoded side by side: a band of strips on each of
// OpenCV's threads, through a handle of its own. False when a strip decodes
// short or libtiff reports any error.
bool decode_strips_side_by_side(const Bytes &content, int directory, uint32_t planes,
                                uint32_t height, uint32_t rows_per_strip, size_t row_bytes,
                                const StripRows &put);
