#include "diag/diag.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iostream>
#include <memory>

std::string log_path;
std::string message_buffer;
std::chrono::steady_clock::time_point timing_start;
double timing_total = 0.0;

const std::string &format_message(const char *format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  const int length = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  message_buffer.assign(length > 0 ? static_cast<size_t>(length) : 0, '\0');
  if (length > 0)
    std::vsnprintf(&message_buffer[0], message_buffer.size() + 1, format, again);
  va_end(again);
  return message_buffer;
}

namespace {

struct FileCloser {
  void operator()(std::FILE *file) const { std::fclose(file); }
};

// These stand for "no error", a seek on a pipe and "already exists", which
// the library calls leave behind on success and which would only be noise.
bool error_is_reported(int code) {
  return code != 0 && code != ESPIPE && code != EEXIST;
}

} // namespace

void append_log(const std::string &tag, const std::string &text) {
  const int code = errno; // before anything here can change it
  if (log_path.empty())
    return;
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(log_path.c_str(), "a+"));
  if (!file)
    return;

  char stamp[32] = {};
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  std::strftime(stamp, sizeof stamp, "%Y%m%d.%H%M%S", &local);

  std::fputs(stamp, file.get());
  std::fputs("[", file.get());
  std::fputs(tag.c_str(), file.get());
  std::fputs("]", file.get());
  std::fwrite(text.data(), 1, text.size(), file.get());
  if (error_is_reported(code)) {
    char buffer[256];
    // The GNU strerror_r returns the text, which may or may not be in buffer.
    const char *description = strerror_r(code, buffer, sizeof buffer);
    std::fprintf(file.get(), "\n\t%d:%s", code, description ? description : "NULL");
  }
  std::fputs("\n", file.get());
  std::fflush(file.get());
  file.reset();
  // What the entry has reported, and what writing it left behind, is not for
  // the next entry.
  errno = 0;
}

void start_timing() {
  timing_start = std::chrono::steady_clock::now();
}

void report_timing() {
  const auto now = std::chrono::steady_clock::now();
  const long long milliseconds =
      std::chrono::duration_cast<std::chrono::milliseconds>(now - timing_start).count();
  const double elapsed = static_cast<double>(milliseconds) / 1000.0;
  timing_total += elapsed;
  char line[96];
  std::snprintf(line, sizeof line, "[ultima llamada %.02fsg] [total %.02fsg]\n", elapsed,
                timing_total);
  std::cout << line << std::flush;
}
