#pragma once

#include "diag/run_log.h"
#include "straighten/imaging.h"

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
  // The page as it was measured, before those turns; 0 where not known. The
  // page loaded for the straightening must be that page.
  int32_t measured_width = 0, measured_height = 0;
};

// Turns the page upright by options.quarter_turns, then back by angle degrees
// (0: not at all), keeps its size and saves it beside the input. Returns false
// when it failed, which it has reported.
bool deskewImgX(const InputPage &page, double angle, const OutputOptions &options,
                const ComponentFactory &create, std::ostream &console, RunLog &log);
