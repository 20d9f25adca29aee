#pragma once

#include <chrono>
#include <iosfwd>
#include <string>
#include <utility>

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

// What a step that fails, or warns, says: its text, on the console and in
// the log alike, and why, in the log only.
struct Failure {
  Failure() = default;
  Failure(std::string said, int error = 0, std::string cause = "", std::string named = "")
      : text(std::move(said)), system_error(error), detail(std::move(cause)),
        subject(std::move(named)) {}

  std::string text;
  // The errno of the system call that failed; 0 for none.
  int system_error = 0;
  // What the library said, or what else is known of the cause; empty for
  // nothing.
  std::string detail;
  // What the console line names after the text and ": ", such as the page's
  // path; empty for nothing. The log, beside the page, leaves it out.
  std::string subject;
};

// Formats printf-style.
std::string format_message(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Appends one entry: stamp, [tag], text, then a line for the system error and
// one for the detail where there are any. Never fails towards the caller and
// never prints, except once on log.errors when the log cannot be written.
void append_log(RunLog &log, const std::string &tag, const std::string &text, int system_error = 0,
                const std::string &detail = "");

// The one way a step reports a failure or a warning: its console line, then
// its log entry under tag.
void report_failure(std::ostream &console, RunLog &log, const std::string &tag,
                    const Failure &failure);

void start_timing(RunLog &log);
void report_timing(RunLog &log, std::ostream &console);
