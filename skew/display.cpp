#include "skew/display.h"

#include <opencv2/highgui.hpp>

#include <dlfcn.h>

#include <iostream>

namespace {

// Asks Xlib itself, loaded only for this question, so that the program needs
// no X development files to build and no X libraries to run without debug.
bool display_reachable() {
  void *xlib = dlopen("libX11.so.6", RTLD_LAZY | RTLD_LOCAL);
  if (!xlib)
    return false;
  using OpenDisplay = void *(*)(const char *);
  using CloseDisplay = int (*)(void *);
  const auto open_display = reinterpret_cast<OpenDisplay>(dlsym(xlib, "XOpenDisplay"));
  const auto close_display = reinterpret_cast<CloseDisplay>(dlsym(xlib, "XCloseDisplay"));
  bool reachable = false;
  if (open_display && close_display) {
    if (void *display = open_display(nullptr)) {
      reachable = true;
      close_display(display);
    }
  }
  dlclose(xlib);
  return reachable;
}

} // namespace

DebugWindow open_debug_window(const std::string &name, bool debugmode) {
  DebugWindow window;
  window.name = name;
  if (debugmode) {
    window.enabled = display_reachable();
    if (!window.enabled)
      std::cout << "Pantalla no disponible, sin ventanas de depuracion" << std::endl;
  }
  return window;
}

void show_and_wait(DebugWindow &window, const cv::Mat &image, int delay_ms) {
  if (!window.enabled)
    return;
  cv::imshow(window.name, image);
  window.opened = true;
  cv::waitKey(delay_ms);
}

void close_debug_window(DebugWindow &window) {
  if (!window.opened)
    return;
  cv::destroyWindow(window.name);
  window.opened = false;
}
