#pragma once

#include <chrono>
#include <iosfwd>
#include <string>

// The log of one run, beside its input, and the run's clock.
struct RunLog {
  // The input path followed by ".log"; empty until the estimation sets it, and
  // while empty nothing is logged.
  std::string path;
  // Where a log that cannot be written is reported, once.
  std::ostream *errors = nullptr;
  // Set when an entry could not be written: an unattended run without its log
  // has failed to report.
  bool unwritable = false;

  std::chrono::steady_clock::time_point timing_start;
  double timing_total = 0.0;
};

// Why a step failed, beyond its own text: the errno of the system call that
// failed (0 for none) and what the library said, or what else is known of the cause (empty for
// nothing).
struct Failure {
  int system_error = 0;
  std::string detail;
};

// Formats printf-style.
std::string format_message(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Appends one entry: stamp, [tag], text, then a line for the system error and
// one for the library's message where there are any. Never fails towards the
// caller and never prints, except once on log.errors when the log cannot be
// written.
void append_log(RunLog &log, const std::string &tag, const std::string &text,
                const Failure &failure = {});

void start_timing(RunLog &log);
void report_timing(RunLog &log, std::ostream &console);
