/*
 * Gives libtiff its file access through callbacks, over a byte vector or over a stdio stream. Both
 * kinds of opening go through options_for, which directs the messages and caps single allocations.
 * The memory callbacks share the position held in MemoryFile, so two handles must not use one
 * MemoryFile at once. decode_strips_side_by_side therefore gives each band its own file, messages
 * and handle over the same bytes, and the bands meet only in an atomic failure flag and in the
 * caller's put.
 */
#include "page/tiff_memory.h"

#include "diag/heap_bound.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

namespace {

tmsize_t read_memory(thandle_t handle, void *buffer, tmsize_t size) {
  auto *file = static_cast<MemoryFile *>(handle);
  // At or past the end the answer is 0 bytes; a read that crosses the end gets what is left, and
  // libtiff sees the short count.
  if (size < 0 || file->at >= file->bytes->size())
    return 0;
  const size_t count =
      std::min<uint64_t>(static_cast<uint64_t>(size), file->bytes->size() - file->at);
  std::memcpy(buffer, file->bytes->data() + file->at, count);
  file->at += count;
  return static_cast<tmsize_t>(count);
}

tmsize_t write_memory(thandle_t handle, void *buffer, tmsize_t size) {
  auto *file = static_cast<MemoryFile *>(handle);
  if (size < 0)
    return -1;
  try {
    // The vector only grows: writing over earlier bytes keeps its size, and a write beyond the end
    // after a seek leaves zeros in the gap.
    const uint64_t end = file->at + static_cast<uint64_t>(size);
    if (end > file->bytes->size())
      file->bytes->resize(end);
  } catch (const std::bad_alloc &) {
    return -1; // nothing may be thrown through libtiff
  }
  std::memcpy(file->bytes->data() + file->at, buffer, static_cast<size_t>(size));
  file->at += static_cast<uint64_t>(size);
  return size;
}

toff_t seek_memory(thandle_t handle, toff_t offset, int whence) {
  auto *file = static_cast<MemoryFile *>(handle);
  // Offsets are unsigned, so a negative one arrives wrapped and the 64-bit sum wraps back: from
  // 100, an offset of -20 gives 80. A position past the end is accepted; reads there return 0 and
  // writes extend the file.
  const uint64_t base = whence == SEEK_CUR   ? file->at
                        : whence == SEEK_END ? file->bytes->size()
                                             : 0;
  file->at = base + offset;
  return file->at;
}

// Nothing is released here: the bytes or the stream belong to the caller and outlive the handle.
int close_memory(thandle_t) {
  return 0;
}
toff_t size_memory(thandle_t handle) {
  return static_cast<MemoryFile *>(handle)->bytes->size();
}
// 0 says that the file cannot be mapped, so libtiff uses the read callback instead.
int map_memory(thandle_t, void **, toff_t *) {
  return 0;
}
void unmap_memory(thandle_t, void *, toff_t) {}

// Appends one message to text, on one line.
void collect(std::string &text, const char *module, const char *format, va_list arguments) {
  char line[512];
  std::vsnprintf(line, sizeof line, format, arguments);
  for (char *c = line; *c; ++c)
    if (*c == '\n' || *c == '\r' || *c == '\t')
      *c = ' ';
  // Tested before appending, so the text may end up one message longer than this.
  if (text.size() > 4096) // a broken file may repeat itself without end
    return;
  text += text.empty() ? "libtiff: " : "; ";
  if (module && *module) {
    text += module;
    text += ": ";
  }
  text += line;
}

// Handlers return 1: the message is handled, libtiff's global ones are not
// called.
int collect_error(TIFF *, void *user, const char *module, const char *format, va_list arguments) {
  // user is the messages pointer given to options_for; it is null for files opened without one,
  // whose messages are dropped.
  if (user)
    collect(static_cast<TiffMessages *>(user)->errors, module, format, arguments);
  return 1;
}

int collect_warning(TIFF *, void *user, const char *module, const char *format, va_list arguments) {
  if (user)
    collect(static_cast<TiffMessages *>(user)->warnings, module, format, arguments);
  return 1;
}

tmsize_t read_stream(thandle_t, void *, tmsize_t) {
  return -1; // written only
}

tmsize_t write_stream(thandle_t handle, void *buffer, tmsize_t size) {
  if (size < 0)
    return -1;
  const size_t written =
      std::fwrite(buffer, 1, static_cast<size_t>(size), static_cast<std::FILE *>(handle));
  return written == static_cast<size_t>(size) ? size : -1;
}

toff_t seek_stream(thandle_t handle, toff_t offset, int whence) {
  auto *stream = static_cast<std::FILE *>(handle);
  if (fseeko(stream, static_cast<off_t>(offset), whence) != 0)
    return static_cast<toff_t>(-1);
  return static_cast<toff_t>(ftello(stream));
}

toff_t size_stream(thandle_t handle) {
  auto *stream = static_cast<std::FILE *>(handle);
  // The position is saved and put back, since asking for the size must not move the place of the
  // next write.
  const off_t at = ftello(stream);
  if (at < 0 || fseeko(stream, 0, SEEK_END) != 0)
    return 0;
  const off_t end = ftello(stream);
  fseeko(stream, at, SEEK_SET);
  return end < 0 ? 0 : static_cast<toff_t>(end);
}

struct OptionsFree {
  void operator()(TIFFOpenOptions *options) const { TIFFOpenOptionsFree(options); }
};

std::unique_ptr<TIFFOpenOptions, OptionsFree> options_for(TiffMessages *messages, int64_t limit) {
  std::unique_ptr<TIFFOpenOptions, OptionsFree> options(TIFFOpenOptionsAlloc());
  if (!options)
    return nullptr;
  TIFFOpenOptionsSetErrorHandlerExtR(options.get(), collect_error, messages);
  TIFFOpenOptionsSetWarningHandlerExtR(options.get(), collect_warning, messages);
  // No single allocation beyond the run's heap bound either.
  const int64_t bound = heap_bound();
  // The smaller of the two bounds holds, and a limit of 0 or less counts as none: with a heap
  // bound of 100 MB, a limit of 64 MB stays and a limit of 0 becomes 100 MB.
  if (bound > 0 && (limit <= 0 || bound < limit))
    limit = bound;
  if (limit > 0)
    TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), static_cast<tmsize_t>(limit));
  return options;
}

TiffPtr open_with(MemoryFile &file, const char *mode, TiffMessages *messages, int64_t limit) {
  const auto options = options_for(messages, limit);
  if (!options)
    return nullptr;
  // The options are needed only during the open, so they may be freed on return; messages is kept
  // by the handle and must live on.
  return TiffPtr(TIFFClientOpenExt("page", mode, &file, read_memory, write_memory, seek_memory,
                                   close_memory, size_memory, map_memory, unmap_memory,
                                   options.get()));
}

} // namespace

TiffPtr open_stream(std::FILE *stream) {
  const auto options = options_for(nullptr, 0);
  if (!options)
    return nullptr;
  return TiffPtr(TIFFClientOpenExt("page", "w", stream, read_stream, write_stream, seek_stream,
                                   close_memory, size_stream, map_memory, unmap_memory,
                                   options.get()));
}

TiffPtr open_memory(MemoryFile &file, const char *mode) {
  return open_with(file, mode, nullptr, 0);
}

TiffPtr open_memory(MemoryFile &file, const char *mode, TiffMessages &messages, int64_t limit) {
  return open_with(file, mode, &messages, limit);
}

bool decode_strips_side_by_side(const Bytes &content, int directory, uint32_t planes,
                                uint32_t height, uint32_t rows_per_strip, size_t row_bytes,
                                const StripRows &put) {
  // Rounded up for a short last strip. With a height of 100 and 32 rows a strip there are 4 strips
  // a plane; strip 7 is then plane 1, first row 96, with 4 rows.
  const uint32_t per_plane = (height + rows_per_strip - 1) / rows_per_strip;
  const int strips = static_cast<int>(per_plane * planes);
  std::atomic<bool> failed{false};
  // There are no more bands than strips or threads, because each band pays for opening the file
  // again. put is called from several threads at once, so it must write to separate places for
  // separate strips.
  cv::parallel_for_(
      cv::Range(0, strips),
      [&](const cv::Range &range) {
        MemoryFile own{const_cast<Bytes *>(&content)};
        TiffMessages said;
        const TiffPtr band = open_memory(own, "rm", said);
        if (!band || !TIFFSetDirectory(band.get(), static_cast<tdir_t>(directory))) {
          failed = true;
          return;
        }
        std::vector<unsigned char> samples;
        try {
          // One buffer of a full strip serves the whole band, so put must use the samples before
          // it returns.
          samples.resize(row_bytes * rows_per_strip);
        } catch (const std::bad_alloc &) {
          failed = true;
          return;
        }
        // The flag is read before each strip, so the other bands stop early once one has failed.
        for (int strip = range.start; strip < range.end && !failed; ++strip) {
          const uint32_t plane = static_cast<uint32_t>(strip) / per_plane;
          const uint32_t first = static_cast<uint32_t>(strip) % per_plane * rows_per_strip;
          const uint32_t rows = std::min(rows_per_strip, height - first);
          const auto wanted = static_cast<tmsize_t>(row_bytes * rows);
          // An error (-1) and a short strip both differ from wanted. The messages are checked as
          // well, since libtiff can report an error and still return the full count.
          if (TIFFReadEncodedStrip(band.get(), static_cast<uint32_t>(strip), samples.data(),
                                   wanted) != wanted ||
              !said.errors.empty()) {
            failed = true;
            return;
          }
          put(samples.data(), plane, first, rows);
        }
      },
      std::max(1, std::min(strips, cv::getNumThreads())));
  return !failed;
}
