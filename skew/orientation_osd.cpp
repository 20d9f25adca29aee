#include "skew/orientation_osd.h"

#include "skew/orientation_osd_plugin.h"
#include "skew/plugin_path.h"

#include "diag/heap_bound.h"

#include <dlfcn.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <vector>

namespace {

const char kPluginName[] = "orvandelle_osd.so";

// About what Tesseract's code and its orientation data hold resident once it
// has run on a page.
constexpr int64_t kTesseractResident = int64_t{24} << 20;
// About what it holds on the heap beyond the page's own gray, whose size
// hardly matters: it works on a reduced copy.
constexpr int64_t kTesseractHeld = int64_t{4} << 20;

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

int64_t tesseract_memory_bytes() {
  return kTesseractResident + kTesseractHeld;
}

std::string installed_osd_module() {
  const std::vector<std::string> paths = plugin_paths(kPluginName);
  if (paths.empty())
    return "";
  return readable(paths.front()) ? paths.front() : paths.back();
}

TesseractOpinion ask_tesseract(const cv::Mat &gray, int ppi, const std::string &module) {
  TesseractOpinion opinion;
  CV_Assert(gray.type() == CV_8UC1);
  // Tesseract's code and data files, once loaded and read, are resident
  // beside the heap and not counted by its bound: room is kept for them while
  // it loads and runs, and what they came to is then left out of the bound
  // for the rest of the run.
  const int64_t resident_before = resident_bytes(), held_before = heap_held();
  lower_heap_bound(kTesseractResident);
  const Detect detect = module.empty() ? nullptr : load(module);
  int degrees = 0;
  float confidence = 0;
  char script[64] = "";
  const int outcome = detect ? detect(gray.ptr(), gray.rows, gray.cols, gray.step, ppi, &degrees,
                                      &confidence, script, sizeof script)
                             : ORVANDELLE_OSD_NO_TEXT;
  const int64_t beside_heap = (resident_bytes() - resident_before) - (heap_held() - held_before);
  lower_heap_bound(std::max<int64_t>(beside_heap, 0) - kTesseractResident);
  if (!detect) {
    opinion.unavailable = "falta el modulo orvandelle_osd.so (paquete orvandelle-osd)";
    return opinion;
  }
  switch (outcome) {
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
