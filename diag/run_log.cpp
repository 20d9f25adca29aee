/*
 * Builds the run's log entries and console lines and keeps the run's clock. A failure goes through
 * report_failure, which prints its console line and passes the rest to append_log; that opens the
 * log, writes one entry and closes it again, so no descriptor is held between entries. The state
 * between calls lives in RunLog: the path, whether writing has failed, and the timing.
 * start_timing must run before report_timing, which measures from the point it stored.
 */
#include "diag/run_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <ostream>

// Formats twice: the first pass only measures, the second writes into a string of that length. The
// first pass uses up args, hence the copy made beforehand. An empty result or a formatting error
// (negative length) gives an empty string.
std::string format_message(const char *format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  const int length = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string message(length > 0 ? static_cast<size_t>(length) : 0, '\0');
  // The size passed counts the terminating null, which lands on the string's own terminator.
  if (length > 0)
    std::vsnprintf(&message[0], message.size() + 1, format, again);
  va_end(again);
  return message;
}

namespace {

std::string error_text(int code) {
  char buffer[256];
  // The GNU strerror_r returns the text, which may or may not be in buffer.
  const char *description = strerror_r(code, buffer, sizeof buffer);
  return description ? description : "NULL";
}

std::string entry_of(const std::string &tag, const std::string &text, int system_error,
                     const std::string &detail) {
  char stamp[32] = {};
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  std::strftime(stamp, sizeof stamp, "%Y%m%d.%H%M%S", &local);

  std::string entry = std::string(stamp) + "[" + tag + "]" + text;
  // Continuation lines start with a tab, so errno 2 adds a line such as 2:No such file or
  // directory under the stamped one.
  if (system_error != 0)
    entry += "\n\t" + std::to_string(system_error) + ":" + error_text(system_error);
  if (!detail.empty())
    entry += "\n\t" + detail;
  return entry + "\n";
}

// The log may lie in a folder other users write to: a link planted under its
// name must not lead the run into writing another file.
int open_log(const std::string &path, int &error) {
  // O_NONBLOCK keeps the open from waiting for a reader when the path is a FIFO.
  const int descriptor =
      open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0666);
  if (descriptor < 0) {
    error = errno;
    return -1;
  }
  struct stat info;
  if (fstat(descriptor, &info) != 0 || !S_ISREG(info.st_mode)) {
    error = S_ISREG(info.st_mode) ? errno : EINVAL;
    close(descriptor);
    return -1;
  }
  return descriptor;
}

// Prints only for the first failure, but sets the flag even when there is no stream to print on.
// Later entries are still attempted.
void report_unwritable(RunLog &log, int error) {
  if (!log.unwritable && log.errors) {
    const std::string reason = error == EINVAL  ? "no es un archivo regular"
                               : error == ELOOP ? "es un enlace simbolico"
                                                : error_text(error);
    *log.errors << "No se puede escribir el registro: " << log.path << ": " << reason << std::endl;
  }
  log.unwritable = true;
}

} // namespace

void append_log(RunLog &log, const std::string &tag, const std::string &text, int system_error,
                const std::string &detail) {
  if (log.path.empty())
    return;
  int error = 0;
  const int descriptor = open_log(log.path, error);
  if (descriptor < 0) {
    report_unwritable(log, error);
    return;
  }
  // One write per entry: runs on the same page at once never mix their lines.
  const std::string entry = entry_of(tag, text, system_error, detail);
  const ssize_t written = write(descriptor, entry.data(), entry.size());
  // A short write sets no errno, so it is reported as a full disk.
  if (written != static_cast<ssize_t>(entry.size()))
    error = written < 0 ? errno : ENOSPC;
  // An error from the write is kept in preference to one from close.
  if (close(descriptor) != 0 && error == 0)
    error = errno;
  if (error != 0)
    report_unwritable(log, error);
}

void report_failure(std::ostream &console, RunLog &log, const std::string &tag,
                    const Failure &failure) {
  console << failure.text;
  if (!failure.subject.empty())
    console << ": " << failure.subject;
  console << std::endl;
  append_log(log, tag, failure.text, failure.system_error, failure.detail);
}

void start_timing(RunLog &log) {
  log.timing_start = std::chrono::steady_clock::now();
}

void report_timing(RunLog &log, std::ostream &console) {
  // The start is not moved here, so a second report without a new start_timing counts the same
  // span again in the total.
  const auto now = std::chrono::steady_clock::now();
  // Whole milliseconds are kept, the rest cut off: 1234.9 ms counts as 1.234 s and prints as 1.23.
  const long long milliseconds =
      std::chrono::duration_cast<std::chrono::milliseconds>(now - log.timing_start).count();
  const double elapsed = static_cast<double>(milliseconds) / 1000.0;
  log.timing_total += elapsed;
  char line[96];
  std::snprintf(line, sizeof line, "[ultima llamada %.02fsg] [total %.02fsg]\n", elapsed,
                log.timing_total);
  console << line << std::flush;
}
