#pragma once

#include <cstdint>
#include <string>

struct RunSettings {
  int32_t debugmode = 1;
  int32_t jpegcompressionfactor = 96;
  float minimunrotation = 0.1f;
  int32_t interpolation_mode = 2;
  std::string outputformat;
};

extern RunSettings settings;

// Both return true when the run goes on.
bool read_settings(const std::string &configfile);
bool resolve_output_format(const std::string &inputfilename);
