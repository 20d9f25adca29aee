#pragma once

#include <iostream>
#include <sstream>

// Keeps std::cout quiet while code under measurement or test prints.
struct QuietConsole {
  QuietConsole() : saved(std::cout.rdbuf(sink.rdbuf())) {}
  ~QuietConsole() { std::cout.rdbuf(saved); }
  QuietConsole(const QuietConsole &) = delete;
  QuietConsole &operator=(const QuietConsole &) = delete;
  std::ostringstream sink;
  std::streambuf *saved;
};
