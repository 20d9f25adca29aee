#include "tests/support.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

void TempDir::SetUp() {
  char pattern[] = "/tmp/orvandelle-test-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  dir_ = pattern;
}

void TempDir::TearDown() {
  // Folders made read-only by a test must become writable to be removed.
  const std::string command = "chmod -R u+rwx '" + dir_ + "' && rm -rf '" + dir_ + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
}

std::string read_file(const std::string &path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream content;
  content << file.rdbuf();
  return content.str();
}

void write_file(const std::string &path, const std::string &content) {
  std::ofstream file(path, std::ios::binary);
  file << content;
}

bool file_exists(const std::string &path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0;
}

std::vector<std::string> lines_of(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);)
    lines.push_back(line);
  return lines;
}

namespace {

std::string quoted(const std::string &text) {
  std::string result = "'";
  for (char c : text) {
    if (c == '\'')
      result += "'\\''";
    else
      result += c;
  }
  return result + "'";
}

} // namespace

Outcome run_binary(const std::vector<std::string> &arguments) {
  char pattern[] = "/tmp/orvandelle-out-XXXXXX";
  const int descriptor = mkstemp(pattern);
  close(descriptor);
  const std::string out = pattern;
  std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY " + quoted(ORVANDELLE_BINARY);
  for (const std::string &argument : arguments)
    command += " " + quoted(argument);
  command += " </dev/null >" + quoted(out) + " 2>" + quoted(out + ".err");
  const int raw = std::system(command.c_str());
  Outcome outcome;
  outcome.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  outcome.output = read_file(out);
  outcome.errors = read_file(out + ".err");
  unlink(out.c_str());
  unlink((out + ".err").c_str());
  return outcome;
}

std::string quiet_settings(const std::string &extra) {
  return "%YAML:1.0\ndebugmode: 0\n" + extra;
}
