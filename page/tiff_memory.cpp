#include "page/tiff_memory.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

tmsize_t read_memory(thandle_t handle, void *buffer, tmsize_t size) {
  auto *file = static_cast<MemoryFile *>(handle);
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
  const uint64_t base = whence == SEEK_CUR   ? file->at
                        : whence == SEEK_END ? file->bytes->size()
                                             : 0;
  file->at = base + offset;
  return file->at;
}

int close_memory(thandle_t) {
  return 0;
}
toff_t size_memory(thandle_t handle) {
  return static_cast<MemoryFile *>(handle)->bytes->size();
}
int map_memory(thandle_t, void **, toff_t *) {
  return 0;
}
void unmap_memory(thandle_t, void *, toff_t) {}

} // namespace

TiffPtr open_memory(MemoryFile &file, const char *mode) {
  return TiffPtr(TIFFClientOpen("page", mode, &file, read_memory, write_memory, seek_memory,
                                close_memory, size_memory, map_memory, unmap_memory));
}
