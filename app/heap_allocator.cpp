// The C library's allocator, counted: every allocation of the program and of
// the image libraries it loads passes here, so that the memory limit bounds
// what they hold together, whatever a file's headers claim. glibc takes these
// definitions in the program for its own (its manual's "Replacing malloc").
#include "diag/heap_bound.h"

#include <malloc.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

extern "C" {
void *__libc_malloc(size_t size);
void *__libc_calloc(size_t count, size_t size);
void *__libc_realloc(void *pointer, size_t size);
void *__libc_memalign(size_t alignment, size_t size);
void __libc_free(void *pointer);
}

namespace {

// What was reserved for asked bytes, settled once the block is there: its
// usable size counted instead, or nothing when there is none.
void *settled(void *pointer, size_t asked) {
  heap_counted(pointer
                   ? static_cast<int64_t>(malloc_usable_size(pointer)) - static_cast<int64_t>(asked)
                   : -static_cast<int64_t>(asked));
  return pointer;
}

bool refused(size_t size) {
  if (heap_reserve(size))
    return false;
  errno = ENOMEM;
  return true;
}

} // namespace

extern "C" {

void *malloc(size_t size) {
  return refused(size) ? nullptr : settled(__libc_malloc(size), size);
}

void free(void *pointer) {
  if (pointer)
    heap_counted(-static_cast<int64_t>(malloc_usable_size(pointer)));
  __libc_free(pointer);
}

void *calloc(size_t count, size_t size) {
  size_t total = 0;
  if (__builtin_mul_overflow(count, size, &total)) {
    errno = ENOMEM;
    return nullptr;
  }
  return refused(total) ? nullptr : settled(__libc_calloc(count, size), total);
}

void *realloc(void *pointer, size_t size) {
  if (!pointer)
    return malloc(size);
  const size_t before = malloc_usable_size(pointer);
  const size_t more = size > before ? size - before : 0;
  if (more && refused(more))
    return nullptr;
  void *moved = __libc_realloc(pointer, size);
  if (!moved && size != 0) // the old block stays as it was
    return settled(nullptr, more);
  // A size of 0 freed the block.
  heap_counted(-static_cast<int64_t>(before) - static_cast<int64_t>(more));
  return moved ? settled(moved, 0) : nullptr;
}

void *memalign(size_t alignment, size_t size) {
  return refused(size) ? nullptr : settled(__libc_memalign(alignment, size), size);
}

void *aligned_alloc(size_t alignment, size_t size) {
  return memalign(alignment, size);
}

int posix_memalign(void **out, size_t alignment, size_t size) {
  if (alignment < sizeof(void *) || (alignment & (alignment - 1)) != 0)
    return EINVAL;
  void *pointer = memalign(alignment, size);
  if (!pointer)
    return ENOMEM;
  *out = pointer;
  return 0;
}

void *valloc(size_t size) {
  return memalign(4096, size);
}

void *pvalloc(size_t size) {
  return memalign(4096, (size + 4095) / 4096 * 4096);
}

} // extern "C"
