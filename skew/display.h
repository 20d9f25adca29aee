#pragma once

#include <opencv2/core.hpp>

#include <string>

// The debug window of one run. Qt, behind highgui, aborts the process when it
// cannot open a display and throws when a window that is not open is
// destroyed, so every display call goes through here.
struct DebugWindow {
  std::string name;
  bool enabled = false; // debugmode on and a display reachable
  bool opened = false;
};

// Decides once per window whether the display is used; without a reachable
// display it prints one line and the run goes on without windows.
DebugWindow open_debug_window(const std::string &name, bool debugmode);
void show_and_wait(DebugWindow &window, const cv::Mat &image, int delay_ms);
void close_debug_window(DebugWindow &window);
