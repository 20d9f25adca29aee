#include "skew/display.h"

#include <dlfcn.h>

#include <iostream>

// The display library (Qt and all it brings) is loaded only for a run that
// shows windows; loading it costs every other run about 30 ms.
#ifndef ORVANDELLE_HIGHGUI_LIBRARY
#define ORVANDELLE_HIGHGUI_LIBRARY "libopencv_highgui.so.406"
#endif
// cv::imshow(const String&, InputArray), cv::waitKey(int) and
// cv::destroyWindow(const String&), by their C++ names.
#ifndef ORVANDELLE_HIGHGUI_IMSHOW
#define ORVANDELLE_HIGHGUI_IMSHOW                                                                  \
  "_ZN2cv6imshowERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEERKNS_11_InputArrayE"
#define ORVANDELLE_HIGHGUI_WAIT_KEY "_ZN2cv7waitKeyEi"
#define ORVANDELLE_HIGHGUI_DESTROY_WINDOW                                                          \
  "_ZN2cv13destroyWindowERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE"
#endif

namespace {

struct HighGui {
  using Show = void (*)(const std::string &, const cv::_InputArray &);
  using WaitKey = int (*)(int);
  using Destroy = void (*)(const std::string &);
  Show imshow = nullptr;
  WaitKey wait_key = nullptr;
  Destroy destroy_window = nullptr;
};

// Null when the library or one of its functions is missing.
const HighGui *highgui() {
  static const HighGui *loaded = []() -> const HighGui * {
    void *library = dlopen(ORVANDELLE_HIGHGUI_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (!library)
      return nullptr;
    static HighGui functions;
    functions.imshow = reinterpret_cast<HighGui::Show>(dlsym(library, ORVANDELLE_HIGHGUI_IMSHOW));
    functions.wait_key =
        reinterpret_cast<HighGui::WaitKey>(dlsym(library, ORVANDELLE_HIGHGUI_WAIT_KEY));
    functions.destroy_window =
        reinterpret_cast<HighGui::Destroy>(dlsym(library, ORVANDELLE_HIGHGUI_DESTROY_WINDOW));
    if (!functions.imshow || !functions.wait_key || !functions.destroy_window)
      return nullptr;
    return &functions;
  }();
  return loaded;
}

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
    window.enabled = display_reachable() && highgui() != nullptr;
    if (!window.enabled)
      std::cout << "Pantalla no disponible, sin ventanas de depuracion" << std::endl;
  }
  return window;
}

void show_and_wait(DebugWindow &window, const cv::Mat &image, int delay_ms) {
  if (!window.enabled)
    return;
  highgui()->imshow(window.name, image);
  window.opened = true;
  highgui()->wait_key(delay_ms);
}

void close_debug_window(DebugWindow &window) {
  if (!window.opened)
    return;
  highgui()->destroy_window(window.name);
  window.opened = false;
}
