/*
 * Shows debug images through a plugin loaded at run time, and does nothing when no window can be
 * had. The constructor first tries to connect to the X display and only then loads the plugin,
 * since loading it brings in the display library. Later calls rely on two members: plugin_ is null
 * when there are no windows, and opened_ is true only after the plugin has opened one.
 */
#include "skew/display.h"

#include "skew/display_plugin.h"
#include "skew/plugin_path.h"

#include <dlfcn.h>

#include <ostream>

// The types come from the plugin's header through decltype, which needs no linking against the
// functions.
struct DisplayPlugin {
  decltype(&orvandelle_display_open) open = nullptr;
  decltype(&orvandelle_display_show) show = nullptr;
  decltype(&orvandelle_display_close) close = nullptr;
};

namespace {

const char kPluginName[] = "orvandelle_display.so";

// Loaded once and kept for the process: the display
// library cannot be unloaded.
const DisplayPlugin *load_plugin() {
  // The lambda runs once per process, and a failure is kept as well: later calls get the same null
  // without searching again.
  static const DisplayPlugin *loaded = []() -> const DisplayPlugin * {
    void *module = nullptr;
    // The first path that loads wins. RTLD_NOW makes a module with unresolved functions fail here,
    // so that the next path is tried.
    for (const std::string &path : plugin_paths(kPluginName)) {
      module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
      if (module)
        break;
    }
    if (!module)
      return nullptr;
    static DisplayPlugin functions;
    functions.open =
        reinterpret_cast<decltype(functions.open)>(dlsym(module, ORVANDELLE_DISPLAY_OPEN));
    functions.show =
        reinterpret_cast<decltype(functions.show)>(dlsym(module, ORVANDELLE_DISPLAY_SHOW));
    functions.close =
        reinterpret_cast<decltype(functions.close)>(dlsym(module, ORVANDELLE_DISPLAY_CLOSE));
    // All three or none, so callers need to test only the table's pointer.
    if (!functions.open || !functions.show || !functions.close)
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
    // A null name means the display named by the DISPLAY variable. The connection only answers the
    // question and is closed at once.
    if (void *display = open_display(nullptr)) {
      reachable = true;
      close_display(display);
    }
  }
  dlclose(xlib);
  return reachable;
}

} // namespace

DebugWindow::DebugWindow(const std::string &name, bool debugmode, std::ostream &console)
    : name_(name) {
  if (!debugmode)
    return;
  if (display_reachable())
    plugin_ = load_plugin();
  if (!plugin_)
    console << "Pantalla no disponible, sin ventanas de depuracion" << std::endl;
}

DebugWindow::~DebugWindow() {
  if (opened_)
    plugin_->close(name_.c_str());
}

void DebugWindow::show_and_wait(const cv::Mat &image, int delay_ms) {
  if (!plugin_)
    return;
  // The window opens with the first image; after a failed open, the next call tries again.
  if (!opened_)
    opened_ = plugin_->open(name_.c_str()) == 0;
  // The step is passed along because rows may be padded beyond their columns.
  if (opened_)
    plugin_->show(name_.c_str(), image.ptr(), image.rows, image.cols, image.step, delay_ms);
}
