// Runs at once on the same page, and runs killed while they save.
#include "output/pix.h"
#include "tests/support.h"
#include "tools/pages.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <regex>
#include <thread>

namespace {

// Starts the program on arguments with stdout and stderr to /dev/null.
pid_t start(const std::vector<std::string> &arguments) {
  const pid_t child = fork();
  if (child == 0) {
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(ORVANDELLE_BINARY));
    for (const std::string &argument : arguments)
      argv.push_back(const_cast<char *>(argument.c_str()));
    argv.push_back(nullptr);
    freopen("/dev/null", "w", stdout);
    freopen("/dev/null", "w", stderr);
    unsetenv("DISPLAY");
    execv(ORVANDELLE_BINARY, argv.data());
    _exit(127);
  }
  return child;
}

int finish(pid_t child) {
  int raw = 0;
  waitpid(child, &raw, 0);
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
}

class StressTest : public TempDir {
protected:
  void SetUp() override {
    TempDir::SetUp();
    input = path("page.tif");
    ASSERT_TRUE(write_page(input, draw_page(2480, 3508, 2.5, PageKind::Gray), PageKind::Gray, 300));
    config = path("settings.yml");
    write_file(config, quiet_settings());
    output = input + ".deskew.tif";
  }

  // The output is a whole image of the page's size.
  void expect_whole_output() const {
    PixPtr saved(pixRead(output.c_str()));
    ASSERT_TRUE(saved) << "the output does not decode";
    EXPECT_EQ(pixGetWidth(saved.get()), 2480);
    EXPECT_EQ(pixGetHeight(saved.get()), 3508);
  }

  std::string input, config, output;
};

TEST_F(StressTest, EightRunsAtOnceLeaveOneWholeOutputAndWholeLogLines) {
  std::vector<pid_t> runs;
  for (int i = 0; i < 8; ++i)
    runs.push_back(start({input, "x", config}));
  for (pid_t run : runs)
    EXPECT_EQ(finish(run), 0);

  expect_whole_output();
  const std::regex entry(R"(\d{8}\.\d{6}\[(compute_skew|deskewImgX|deskew)\][^\n]+)");
  const std::vector<std::string> lines = lines_of(read_file(input + ".log"));
  EXPECT_EQ(lines.size(), 8u * 4u);
  for (const std::string &line : lines)
    EXPECT_TRUE(std::regex_match(line, entry)) << line;
}

TEST_F(StressTest, KilledRunsNeverLeaveAPartialOutput) {
  // Time one run, then kill others at points spread over that time, most of
  // them inside the save at its end.
  const auto begin = std::chrono::steady_clock::now();
  ASSERT_EQ(finish(start({input, "x", config})), 0);
  const auto whole = std::chrono::steady_clock::now() - begin;
  unlink(output.c_str());

  std::mt19937 random(20261221);
  std::uniform_real_distribution<double> share(0.3, 1.1);
  for (int attempt = 0; attempt < 12; ++attempt) {
    const pid_t run = start({input, "x", config});
    std::this_thread::sleep_for(
        std::chrono::duration_cast<std::chrono::microseconds>(whole * share(random)));
    kill(run, SIGKILL);
    finish(run);
    if (file_exists(output)) {
      expect_whole_output();
      unlink(output.c_str());
    }
  }
}

} // namespace
