#include "diag/heap_bound.h"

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

bool heap_bound_refused() {
  return refused.load();
}

void heap_given_back(int64_t bytes) {
  held.fetch_sub(bytes);
}

bool heap_may_take(size_t bytes) {
  const int64_t limit = bound.load(std::memory_order_relaxed);
  const int64_t asked = static_cast<int64_t>(std::min<size_t>(bytes, INT64_MAX / 2));
  if (limit == 0 || held.load(std::memory_order_relaxed) + asked <= limit)
    return true;
  refused.store(true);
  return false;
}

void heap_counted(int64_t bytes) {
  held.fetch_add(bytes, std::memory_order_relaxed);
}
