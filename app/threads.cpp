#include "app/threads.h"

#include <opencv2/core.hpp>

#include <cerrno>
#include <climits>
#include <cstdlib>

int thread_setting(const char *text) {
  if (!text || *text < '0' || *text > '9')
    return 0;
  char *end = nullptr;
  errno = 0;
  const long value = std::strtol(text, &end, 10);
  if (errno != 0 || *end != '\0' || value < 1 || value > INT_MAX)
    return 0;
  return static_cast<int>(value);
}

void apply_thread_setting() {
  const int threads = thread_setting(std::getenv("ORVANDELLE_THREADS"));
  try {
    if (threads > 0)
      cv::setNumThreads(threads);
  } catch (const std::exception &) {
    cv::setNumThreads(1);
  }
  errno = 0;
}

void start_thread_pool() {
  try {
    // The pool is made on the first parallel loop; making it here lets a
    // failure fall back to one thread before the page is decoded.
    if (cv::getNumThreads() > 1)
      cv::parallel_for_(cv::Range(0, cv::getNumThreads()), [](const cv::Range &) {});
  } catch (const std::exception &) {
    cv::setNumThreads(1);
  }
  errno = 0;
}
