#pragma once

#include <opencv2/core.hpp>

#include <iosfwd>
#include <string>

struct DisplayPlugin;

// The debug window of one run, named after the input. Qt, behind OpenCV's
// display library, aborts the process when it cannot open a display and
// throws when a window that is not open is destroyed, so every display call
// goes through here: without a reachable display (or without the plugin) it
// prints one line and the run goes on without windows. A window that was
// opened is closed when this goes.
class DebugWindow {
public:
  DebugWindow(const std::string &name, bool debugmode, std::ostream &console);
  ~DebugWindow();
  DebugWindow(const DebugWindow &) = delete;
  DebugWindow &operator=(const DebugWindow &) = delete;

  // Shows 8-bit gray pixels and waits delay_ms for a key, 0 without a limit.
  void show_and_wait(const cv::Mat &image, int delay_ms);

private:
  std::string name_;
  const DisplayPlugin *plugin_ = nullptr; // null: no windows
  bool opened_ = false;
};
