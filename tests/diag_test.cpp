#include "diag/diag.h"
#include "tests/support.h"

#include <cerrno>
#include <regex>

namespace {

class LogTest : public TempDir {
protected:
  void SetUp() override {
    TempDir::SetUp();
    log_path = path("page.tif.log");
  }
  void TearDown() override {
    log_path.clear();
    TempDir::TearDown();
  }
  // The entry without its 15-character stamp, which is checked on its own.
  std::string entry_after_stamp() const { return read_file(log_path).substr(15); }
};

TEST_F(LogTest, EntryIsStampTagTextAndLineEnd) {
  errno = 0;
  append_log("compute_skew", "Init");
  const std::string content = read_file(log_path);
  EXPECT_TRUE(std::regex_match(content, std::regex(R"(\d{8}\.\d{6}\[compute_skew\]Init\n)")))
      << content;
}

TEST_F(LogTest, ErrnoDetailOnlyForRealErrors) {
  struct Case {
    int code;
    std::string expected;
  };
  const Case cases[] = {
      {0, "[deskew]done\n"},
      {ESPIPE, "[deskew]done\n"},
      {EEXIST, "[deskew]done\n"},
      {ENOENT, "[deskew]done\n\t2:No such file or directory\n"},
      {EACCES, "[deskew]done\n\t13:Permission denied\n"},
  };
  for (const Case &c : cases) {
    unlink(log_path.c_str());
    errno = c.code;
    append_log("deskew", "done");
    EXPECT_EQ(entry_after_stamp(), c.expected) << "errno " << c.code;
  }
}

TEST_F(LogTest, PercentSignsAreWrittenAsTheyAre) {
  errno = 0;
  append_log("t%s", "100% %d %n");
  EXPECT_EQ(entry_after_stamp(), "[t%s]100% %d %n\n");
}

TEST_F(LogTest, EntriesAreAppendedAcrossCalls) {
  errno = 0;
  append_log("a", "first");
  append_log("b", "second");
  const std::vector<std::string> lines = lines_of(read_file(log_path));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].substr(15), "[a]first");
  EXPECT_EQ(lines[1].substr(15), "[b]second");
}

TEST_F(LogTest, NothingIsWrittenWithoutALogPathOrFolder) {
  const std::string intended = log_path;
  log_path.clear();
  append_log("compute_skew", "Init");
  EXPECT_FALSE(file_exists(intended));

  log_path = path("missing/page.tif.log");
  append_log("compute_skew", "Init");
  EXPECT_FALSE(file_exists(log_path));
}

TEST(MessageBuffer, HoldsTheFormattedMessage) {
  EXPECT_EQ(format_message("Angulo detectado [%.04f]", 1.25), "Angulo detectado [1.2500]");
  EXPECT_EQ(message_buffer, "Angulo detectado [1.2500]");
  EXPECT_EQ(format_message("Imagen guardada JPEG FACTOR [%d]", 96),
            "Imagen guardada JPEG FACTOR [96]");
}

TEST(Timing, LineShowsElapsedAndRunningTotal) {
  timing_total = 0.0;
  timing_start = std::chrono::steady_clock::now() - std::chrono::milliseconds(1231);
  testing::internal::CaptureStdout();
  report_timing();
  const std::string first = testing::internal::GetCapturedStdout();
  EXPECT_EQ(first, "[ultima llamada 1.23sg] [total 1.23sg]\n");

  timing_start = std::chrono::steady_clock::now() - std::chrono::milliseconds(2001);
  testing::internal::CaptureStdout();
  report_timing();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "[ultima llamada 2.00sg] [total 3.23sg]\n");
  timing_total = 0.0;
}

} // namespace
