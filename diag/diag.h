#pragma once

#include <chrono>
#include <string>

// Path of the run log: the input path followed by ".log". Empty until the
// estimation sets it; while empty, nothing is logged.
extern std::string log_path;

// Holds the last message formatted with format_message.
extern std::string message_buffer;

extern std::chrono::steady_clock::time_point timing_start;
extern double timing_total;

// Formats printf-style into message_buffer and returns it.
const std::string &format_message(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Appends one entry: stamp, [tag], text, and the errno detail when one
// qualifies. Never fails towards the caller and never prints.
void append_log(const std::string &tag, const std::string &text);

void start_timing();
void report_timing();
