/*
 * Keeps a count of heap bytes held and an optional ceiling on it, in atomics shared by all
 * threads. A reservation enters the count only if it fits; a miss sets a flag that nothing here
 * clears. The other changes to the count are not checked against the ceiling. A question about
 * room is a reservation undone at once, so its answer holds only for that moment.
 */
#include "diag/heap_bound.h"

#include <malloc.h>
#include <unistd.h>

#include <cstdio>

#include <algorithm>
#include <atomic>

namespace {

// Constant-initialised: the allocator runs before any constructor does.
std::atomic<int64_t> held{0};
std::atomic<int64_t> bound{0};
std::atomic<bool> refused{false};

} // namespace

void set_heap_bound(int64_t bytes) {
  bound.store(bytes > 0 ? bytes : 0);
}

int64_t heap_bound() {
  return bound.load();
}

int64_t heap_held() {
  return held.load();
}

int64_t resident_bytes() {
  long pages = 0, resident = 0;
  std::FILE *statm = std::fopen("/proc/self/statm", "r");
  if (!statm)
    return 0;
  if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2)
    resident = 0;
  std::fclose(statm);
  return int64_t{resident} * sysconf(_SC_PAGESIZE);
}

void lower_heap_bound(int64_t bytes) {
  const int64_t now = bound.load();
  if (now != 0)
    bound.store(std::max<int64_t>(now - bytes, 1 << 20));
}

bool heap_bound_refused() {
  return refused.load();
}

void heap_given_back(int64_t bytes) {
  held.fetch_sub(bytes);
}

bool heap_reserve(size_t bytes) {
  const int64_t limit = bound.load(std::memory_order_relaxed);
  // Capped at half the range, so that a huge request neither turns negative nor overflows the sum
  // below.
  const int64_t asked = static_cast<int64_t>(std::min<size_t>(bytes, INT64_MAX / 2));
  // Taken in one step, so that threads asking at once cannot each find room
  // that only one of them has.
  int64_t now = held.load(std::memory_order_relaxed);
  // A failed exchange reloads now, so the bound is checked again against the new count.
  do {
    if (limit != 0 && now + asked > limit) {
      refused.store(true);
      return false;
    }
  } while (!held.compare_exchange_weak(now, now + asked, std::memory_order_relaxed));
  return true;
}

void heap_counted(int64_t bytes) {
  held.fetch_add(bytes, std::memory_order_relaxed);
}

void release_freed_memory() {
  malloc_trim(0);
}

bool heap_has_room(int64_t bytes) {
  if (bytes <= 0)
    return true;
  if (!heap_reserve(static_cast<size_t>(bytes)))
    return false;
  heap_counted(-bytes);
  return true;
}
