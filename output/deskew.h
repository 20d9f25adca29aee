#pragma once

#include "diag/run_log.h"
#include "output/imaging.h"

#include <cstdint>
#include <iosfwd>
#include <string>

// What the straightening needs of the run's settings.
struct OutputOptions {
  std::string format; // the output's extension, never empty
  int32_t jpeg_quality = 96;
  // Clockwise quarter turns that make the page upright, made before the skew
  // is corrected.
  int32_t quarter_turns = 0;
};

// The input path, ".deskew." and the format text, nothing removed.
std::string output_path(const std::string &input_path, const std::string &outputformat);

// Whatever the case: "bmp" 6, "jpg" and "jpeg" 1, "png" 2, every other text 3
// (TIFF), so that the file's content matches its name.
int32_t format_code(const std::string &outputformat);

// Turns the page upright by options.quarter_turns, then back by angle degrees
// (0: not at all), keeps its size and saves it beside the input. Returns false
// when it failed, which it has reported.
bool deskewImgX(const PageFile &page, double angle, const OutputOptions &options,
                const ComponentFactory &create, std::ostream &console, RunLog &log);
