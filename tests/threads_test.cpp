/*
 * Checks how the text of a thread setting becomes a number, with 0 for whatever is refused, and
 * that applying the environment variable changes OpenCV's thread count only for a usable value.
 */
#include "app/threads.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

namespace {

TEST(ThreadSetting, OnlyAPositiveIntegerCounts) {
  const struct {
    const char *text;
    int threads;
  } cases[] = {
      {"1", 1},     {"15", 15},        {"2147483647", 2147483647},
      {nullptr, 0}, {"", 0},           {"0", 0},
      {"-3", 0},    {"+3", 0},         {" 3", 0},
      {"3 ", 0},    {"3x", 0},         {"2.5", 0},
      {"abc", 0},   {"2147483648", 0}, {"99999999999999999999", 0},
  };
  for (const auto &c : cases)
    EXPECT_EQ(thread_setting(c.text), c.threads) << (c.text ? c.text : "(unset)");
}

TEST(ThreadSetting, OneThreadIsAppliedAndAnythingElseKeepsTheDefault) {
  cv::setNumThreads(-1);
  const int all = cv::getNumThreads();
  setenv("ORVANDELLE_THREADS", "1", 1);
  apply_thread_setting();
  EXPECT_EQ(cv::getNumThreads(), 1);

  // Back to OpenCV's default first, or the 1 left from above would still be in force when the
  // count is compared.
  cv::setNumThreads(-1);
  setenv("ORVANDELLE_THREADS", "one", 1);
  apply_thread_setting();
  EXPECT_EQ(cv::getNumThreads(), all);
  unsetenv("ORVANDELLE_THREADS");
}

} // namespace
