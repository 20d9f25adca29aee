#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

struct RunSettings {
  int32_t debugmode = 1;
  int32_t jpegcompressionfactor = 96;
  float minimunrotation = 0.1f;
  int32_t interpolation_mode = 2;
  std::string outputformat;
  // Opt-in: the measured angle is refined by a projection-profile search.
  int32_t refinement = 0;
  bool refinement_given = false; // the key was in the file, so it is echoed
  // Opt-in: a page stored sideways or upside down is turned upright first.
  int32_t orientation = 0;
  bool orientation_given = false;
};

// Fills settings from the settings file and echoes them on console; warnings
// that are no failure go to errors. Returns true when the run goes on.
bool read_settings(const std::string &configfile, RunSettings &settings, std::ostream &console,
                   std::ostream &errors);

// Takes the format from the input's extension when none is set. Returns true
// when the run goes on.
bool resolve_output_format(const std::string &inputfilename, RunSettings &settings,
                           std::ostream &console);
