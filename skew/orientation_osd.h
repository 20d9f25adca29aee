#pragma once

#include <opencv2/core.hpp>

#include <string>

// What Tesseract's orientation detector says about a page, through the plugin.
struct TesseractOpinion {
  enum class Outcome {
    Decided,
    NoText,      // too little text for it to say
    Unavailable, // the plugin or its data cannot be had
  };
  Outcome outcome = Outcome::Unavailable;
  // Clockwise quarter turns that make the page upright, 0 to 3.
  int quarter_turns = 0;
  float confidence = 0.0f;
  std::string script;
  // Why it is unavailable, for the log.
  std::string unavailable;
};

// Where the run finds the plugin: beside the program (a build folder), else
// where it is installed relative to the program's folder.
std::string installed_osd_module();

// What asking the plugin takes: its code and data resident beside the heap,
// and what it holds on the heap.
int64_t tesseract_memory_bytes();

// Asks the plugin at module about 8-bit gray pixels at about ppi pixels per
// inch. The plugin is loaded once per process and kept.
TesseractOpinion ask_tesseract(const cv::Mat &gray, int ppi, const std::string &module);
