// Runs at once on the same page, and runs killed while they save.
#include "page/pix.h"
#include "tests/support.h"
#include "tools/pages.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <random>
#include <regex>
#include <thread>

namespace {

// Starts the program on arguments with stdout and stderr to /dev/null.
// posix_spawn, not fork: the test has other threads that allocate, and a child
// forked while one of them holds an allocator lock (the sanitizers' own) would
// hang before it reaches exec.
pid_t start(const std::vector<std::string> &arguments) {
  std::vector<char *> argv;
  argv.push_back(const_cast<char *>(ORVANDELLE_BINARY));
  for (const std::string &argument : arguments)
    argv.push_back(const_cast<char *>(argument.c_str()));
  argv.push_back(nullptr);
  std::vector<char *> environment;
  for (char **variable = environ; *variable; ++variable)
    if (std::strncmp(*variable, "DISPLAY=", 8) != 0)
      environment.push_back(*variable);
  environment.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  pid_t child = -1;
  const int error =
      posix_spawn(&child, ORVANDELLE_BINARY, &actions, nullptr, argv.data(), environment.data());
  posix_spawn_file_actions_destroy(&actions);
  return error == 0 ? child : -1;
}

// Waits for a run; one that has not ended after two minutes is killed and
// fails the test by name rather than hanging it.
int finish(pid_t child) {
  if (child < 0) {
    ADD_FAILURE() << "the program could not be started";
    return 127;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  int raw = 0;
  pid_t ended = 0;
  while ((ended = waitpid(child, &raw, WNOHANG)) == 0 &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  if (ended == 0) {
    kill(child, SIGKILL);
    waitpid(child, &raw, 0);
    ADD_FAILURE() << "a run did not end within two minutes";
    return 127;
  }
  if (ended != child)
    return 127;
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

  // How long one untouched run takes; zero when it fails.
  std::chrono::steady_clock::duration one_run() const {
    const auto begin = std::chrono::steady_clock::now();
    if (finish(start({input, "x", config})) != 0)
      return {};
    return std::chrono::steady_clock::now() - begin;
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
  const std::chrono::steady_clock::duration whole = one_run();
  ASSERT_GT(whole.count(), 0) << "the untouched run failed";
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

TEST_F(StressTest, TerminationSignalsLeaveNoTemporaryFile) {
  const std::chrono::steady_clock::duration whole = one_run();
  ASSERT_GT(whole.count(), 0) << "the untouched run failed";

  std::mt19937 random(20261222);
  std::uniform_real_distribution<double> share(0.5, 1.05);
  const int signals[] = {SIGTERM, SIGINT, SIGHUP};
  for (int attempt = 0; attempt < 12; ++attempt) {
    const int signal_number = signals[attempt % 3];
    const pid_t run = start({input, "x", config});
    std::this_thread::sleep_for(
        std::chrono::duration_cast<std::chrono::microseconds>(whole * share(random)));
    kill(run, signal_number);
    const int status = finish(run);
    EXPECT_TRUE(status == 0 || status == 128 + signal_number) << status;
    EXPECT_EQ(std::system(("ls -a '" + dir_ + "' | grep -q '^\\.orvandelle-'").c_str()) == 0, false)
        << "a temporary file was left after signal " << signal_number;
  }
  expect_whole_output();
}

TEST_F(StressTest, ASignalTheRunWasToldToIgnoreStaysIgnored) {
  const std::chrono::steady_clock::duration whole = one_run();
  ASSERT_GT(whole.count(), 0) << "the untouched run failed";
  std::mt19937 random(20261223);
  std::uniform_real_distribution<double> share(0.3, 1.0);
  for (int attempt = 0; attempt < 6; ++attempt) {
    unlink(output.c_str());
    // As nohup starts it: the child inherits SIGHUP ignored.
    signal(SIGHUP, SIG_IGN);
    const pid_t run = start({input, "x", config});
    signal(SIGHUP, SIG_DFL);
    std::this_thread::sleep_for(
        std::chrono::duration_cast<std::chrono::microseconds>(whole * share(random)));
    kill(run, SIGHUP);
    EXPECT_EQ(finish(run), 0);
    expect_whole_output();
  }
}

// A page replaced while it is measured (a scanner or a sync tool writing into
// the folder) is never turned by the other page's angle.
TEST_F(StressTest, APageReplacedDuringTheRunIsNotTurnedByAnotherPagesAngle) {
  const std::string a = path("a.png"), b = path("b.png"), page = path("page.png");
  ASSERT_TRUE(write_page(a, draw_page(1240, 1754, 3), PageKind::Gray, 150));
  ASSERT_TRUE(write_page(b, draw_page(1240, 1754, -3), PageKind::Gray, 150));
  ASSERT_EQ(link(a.c_str(), page.c_str()), 0);
  ASSERT_EQ(link(a.c_str(), path("a2.png").c_str()), 0);
  ASSERT_EQ(link(b.c_str(), path("b2.png").c_str()), 0);
  std::atomic<bool> swapping{true};
  std::thread swapper([&] {
    for (bool use_b = true; swapping; use_b = !use_b) {
      rename((use_b ? path("b2.png") : path("a2.png")).c_str(), page.c_str());
      link(use_b ? b.c_str() : a.c_str(), (use_b ? path("b2.png") : path("a2.png")).c_str());
      std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
  });
  for (int attempt = 0; attempt < 20; ++attempt) {
    const std::string straightened = page + ".deskew.png";
    unlink(straightened.c_str());
    // The name always holds one whole page, and the run reads it once: every
    // run straightens the page it read.
    const int status = finish(start({page, "x", config}));
    EXPECT_EQ(status, 0) << "run " << attempt;
    const std::optional<double> residual = measure_file(straightened).angle;
    // No ASSERT in the loop: the swapper is to be stopped first.
    EXPECT_TRUE(residual);
    if (status == 0 && residual) {
      EXPECT_LT(std::fabs(*residual), 1.0) << "turned by the other page's angle";
    }
  }
  swapping = false;
  swapper.join();
}

} // namespace
