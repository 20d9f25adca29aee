#pragma once

#include <exception>
#include <string>

// OpenCV's error channel: its log stays quiet (what it would print about a
// file it cannot decode is reported in our own words), and what it throws
// becomes one line of ours.
void silence_opencv_log();

// The reason an exception gives, on one line: for OpenCV's the bare message
// and the function, without the source path and line breaks around them.
std::string reason_of(const std::exception &error);
