#include "skew/orientation_osd.h"

#include "skew/orientation_osd_plugin.h"
#include "skew/plugin_path.h"

#include <dlfcn.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <vector>

namespace {

const char kPluginName[] = "orvandelle_osd.so";

bool readable(const std::string &path) {
  return access(path.c_str(), R_OK) == 0;
}

using Detect = decltype(&orvandelle_osd_detect);

// Loaded once per path and kept for the process: Tesseract is not made to be
// unloaded. Null when it cannot be loaded.
Detect load(const std::string &module) {
  static std::mutex guard;
  static std::map<std::string, Detect> loaded;
  const std::lock_guard<std::mutex> lock(guard);
  const auto found = loaded.find(module);
  if (found != loaded.end())
    return found->second;
  Detect detect = nullptr;
  if (void *handle = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL))
    detect = reinterpret_cast<Detect>(dlsym(handle, ORVANDELLE_OSD_DETECT));
  loaded[module] = detect;
  return detect;
}

} // namespace

std::string installed_osd_module() {
  const std::vector<std::string> paths = plugin_paths(kPluginName);
  if (paths.empty())
    return "";
  return readable(paths.front()) ? paths.front() : paths.back();
}

TesseractOpinion ask_tesseract(const cv::Mat &gray, int ppi, const std::string &module) {
  TesseractOpinion opinion;
  const Detect detect = module.empty() ? nullptr : load(module);
  if (!detect) {
    opinion.unavailable = "falta el modulo orvandelle_osd.so (paquete orvandelle-osd)";
    return opinion;
  }
  CV_Assert(gray.type() == CV_8UC1);
  int degrees = 0;
  float confidence = 0;
  char script[64] = "";
  switch (detect(gray.ptr(), gray.rows, gray.cols, gray.step, ppi, &degrees, &confidence, script,
                 sizeof script)) {
  case ORVANDELLE_OSD_DECIDED:
    opinion.outcome = TesseractOpinion::Outcome::Decided;
    // Tesseract names how far the page stands turned clockwise: as many
    // quarters again make it upright.
    opinion.quarter_turns = (4 - ((degrees / 90) % 4 + 4) % 4) % 4;
    opinion.confidence = confidence;
    opinion.script = script;
    return opinion;
  case ORVANDELLE_OSD_NO_TEXT:
    opinion.outcome = TesseractOpinion::Outcome::NoText;
    return opinion;
  case ORVANDELLE_OSD_NO_DATA:
    opinion.unavailable = "Tesseract no puede cargar osd.traineddata (paquete tesseract-ocr-osd)";
    return opinion;
  default:
    opinion.unavailable = "Tesseract fallo";
    return opinion;
  }
}
