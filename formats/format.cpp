/*
 * Derives the output's name and format code from the format text: scan.tif with png gives
 * scan.tif.deskew.png.
 */
#include "formats/format.h"

#include <algorithm>
#include <cctype>

std::string output_path(const std::string &input_path, const std::string &outputformat) {
  return input_path + ".deskew." + outputformat;
}

FormatCode format_code(const std::string &outputformat) {
  std::string lower = outputformat;
  // tolower is undefined for negative values, hence the unsigned char parameter.
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (lower == "bmp")
    return kFormatBmp;
  if (lower == "jpg" || lower == "jpeg")
    return kFormatJpeg;
  if (lower == "png")
    return kFormatPng;
  return kFormatTiff;
}
