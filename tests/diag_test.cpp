/*
 * Pins down the exact text of the run log, of failure reports and of the timing line. Most tests
 * append to a log in a temporary folder and read the file back, while complaints about the log
 * itself are caught in a string stream. The log object carries state between calls: whether it was
 * found unwritable, and the timing start and total. Tests that depend on that state therefore use
 * a new log for each case or set the field themselves.
 */
#include "diag/run_log.h"
#include "tests/support.h"

#include <sys/stat.h>

#include <cerrno>
#include <regex>
#include <sstream>

namespace {

class LogTest : public TempDir {
protected:
  void SetUp() override {
    TempDir::SetUp();
    log.path = path("page.tif.log");
    log.errors = &errors;
  }
  // The entry without its 15-character stamp, which is checked on its own.
  std::string entry_after_stamp() const { return read_file(log.path).substr(15); }

  RunLog log;
  std::ostringstream errors;
};

TEST_F(LogTest, EntryIsStampTagTextAndLineEnd) {
  append_log(log, "compute_skew", "Init");
  const std::string content = read_file(log.path);
  // The whole content has to match, so this also proves that there is one entry and nothing after
  // its line end. Eight digits, a dot and six digits make the 15 characters cut off elsewhere.
  EXPECT_TRUE(std::regex_match(content, std::regex(R"(\d{8}\.\d{6}\[compute_skew\]Init\n)")))
      << content;
}

TEST_F(LogTest, DetailOnlyForTheErrorAndMessageGiven) {
  struct Case {
    int system_error;
    const char *detail;
    const char *expected;
  };
  // Details follow the entry on lines that start with a tab: first the system error as number and
  // text, then the message. Either is left out when it is zero or empty.
  const Case cases[] = {
      {0, "", "[deskew]done\n"},
      {ENOENT, "", "[deskew]done\n\t2:No such file or directory\n"},
      {EACCES, "", "[deskew]done\n\t13:Permission denied\n"},
      {0, "leptonica: Error in pixRead", "[deskew]done\n\tleptonica: Error in pixRead\n"},
      {ENOSPC, "why", "[deskew]done\n\t28:No space left on device\n\twhy\n"},
  };
  for (const Case &c : cases) {
    // Only the first stamp is cut off before comparing, so the file may hold just one entry.
    unlink(log.path.c_str());
    // What errno holds is no error of the entry.
    errno = ENOENT;
    append_log(log, "deskew", "done", c.system_error, c.detail);
    EXPECT_EQ(entry_after_stamp(), c.expected) << c.system_error;
  }
}

// One console line, naming its subject, and one entry with the cause; the
// log beside the page does not name it again.
TEST_F(LogTest, AFailureIsOneConsoleLineAndOneEntry) {
  std::ostringstream console;
  report_failure(console, log, "compute_skew",
                 {"No se puede leer la imagen", EACCES, "why", "/scans/page.tif"});
  report_failure(console, log, "deskewImgX", {"Error ImgX: save_image"});
  EXPECT_EQ(console.str(), "No se puede leer la imagen: /scans/page.tif\nError ImgX: save_image\n");
  EXPECT_EQ(log_entries(log.path),
            (std::vector<std::string>{"[compute_skew]No se puede leer la imagen",
                                      "[deskewImgX]Error ImgX: save_image"}));
  // The entry list above shows no detail lines, so the cause is looked for in the raw file.
  EXPECT_NE(read_file(log.path).find("[compute_skew]No se puede leer la imagen\n\t13:Permission "
                                     "denied\n\twhy\n"),
            std::string::npos);
}

TEST_F(LogTest, PercentSignsAreWrittenAsTheyAre) {
  // The tag and the text are written as data and not used as a printf format. Values have to be
  // put in beforehand, as format_message does.
  append_log(log, "t%s", "100% %d %n");
  EXPECT_EQ(entry_after_stamp(), "[t%s]100% %d %n\n");
}

TEST_F(LogTest, EntriesAreAppendedAcrossCalls) {
  append_log(log, "a", "first");
  append_log(log, "b", "second");
  const std::vector<std::string> lines = lines_of(read_file(log.path));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].substr(15), "[a]first");
  EXPECT_EQ(lines[1].substr(15), "[b]second");
}

TEST_F(LogTest, NothingIsWrittenWithoutALogPath) {
  const std::string intended = log.path;
  // An empty path switches logging off. That is not a failure, so nothing is reported and the log
  // is not marked unwritable.
  log.path.clear();
  append_log(log, "compute_skew", "Init");
  EXPECT_FALSE(file_exists(intended));
  EXPECT_FALSE(log.unwritable);
  EXPECT_EQ(errors.str(), "");
}

TEST_F(LogTest, ALogThatCannotBeWrittenIsReportedOnceAndNeverFollowed) {
  write_file(path("target"), "kept\n");
  ASSERT_EQ(symlink(path("target").c_str(), path("link.log").c_str()), 0);
  ASSERT_EQ(symlink(path("nowhere").c_str(), path("dangling.log").c_str()), 0);
  ASSERT_EQ(mkdir(path("folder.log").c_str(), 0755), 0);
  struct Case {
    std::string log_path, reason;
  };
  // The dangling link matters because following it would create its target. Opening /dev/full
  // works and only writing to it fails, so the reason expected here shows that it is refused for
  // its type.
  const Case cases[] = {
      {path("link.log"), "es un enlace simbolico"},
      {path("dangling.log"), "es un enlace simbolico"},
      {path("folder.log"), "Is a directory"},
      {path("missing/page.tif.log"), "No such file or directory"},
      {"/dev/full", "no es un archivo regular"},
  };
  for (const Case &c : cases) {
    RunLog unwritable;
    std::ostringstream reported;
    unwritable.path = c.log_path;
    unwritable.errors = &reported;
    append_log(unwritable, "compute_skew", "Init");
    // The first failure marks the log unwritable, and this second entry must then add nothing to
    // the report.
    append_log(unwritable, "compute_skew", "again");
    EXPECT_TRUE(unwritable.unwritable) << c.log_path;
    EXPECT_EQ(reported.str(),
              "No se puede escribir el registro: " + c.log_path + ": " + c.reason + "\n");
  }
  EXPECT_EQ(read_file(path("target")), "kept\n");
  EXPECT_FALSE(file_exists(path("nowhere")));
}

TEST(Message, IsFormattedPrintfStyle) {
  EXPECT_EQ(format_message("Angulo detectado [%.04f]", 1.25), "Angulo detectado [1.2500]");
  EXPECT_EQ(format_message("Imagen guardada JPEG FACTOR [%d]", 96),
            "Imagen guardada JPEG FACTOR [96]");
}

TEST(Timing, LineShowsElapsedAndRunningTotal) {
  RunLog log;
  std::ostringstream first, second;
  // Moving the start back stands in for waiting. The values leave a few milliseconds before the
  // second decimal would change, which covers the time the call itself takes.
  log.timing_start = std::chrono::steady_clock::now() - std::chrono::milliseconds(1231);
  report_timing(log, first);
  EXPECT_EQ(first.str(), "[ultima llamada 1.23sg] [total 1.23sg]\n");

  // The total is kept in the log between calls: 1231 ms and 2001 ms make 3232 ms, shown as 3.23.
  log.timing_start = std::chrono::steady_clock::now() - std::chrono::milliseconds(2001);
  report_timing(log, second);
  EXPECT_EQ(second.str(), "[ultima llamada 2.00sg] [total 3.23sg]\n");
}

} // namespace
