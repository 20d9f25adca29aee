#include "app/settings.h"

#include <opencv2/core.hpp>

#include <cmath>
#include <iostream>
#include <limits>

RunSettings settings;

namespace {

constexpr int32_t kTextAsInteger = std::numeric_limits<int32_t>::max();
constexpr int32_t kUnrepresentable = std::numeric_limits<int32_t>::min();
constexpr float kTextAsMinimum = 1e30f;

// The conversion goes by the kind of value the reader reports; FileNode's own
// conversion operators round reals differently.
int32_t integer_setting(const cv::FileNode &node) {
  if (node.empty() || node.isNone())
    return 0;
  if (node.isInt())
    return static_cast<int>(node);
  if (node.isReal()) {
    // Half to even under the default rounding mode; out of range and NaN give
    // the value a hardware conversion yields for them.
    const double rounded = std::nearbyint(node.real());
    if (rounded >= -2147483648.0 && rounded <= 2147483647.0)
      return static_cast<int32_t>(rounded);
    return kUnrepresentable;
  }
  return kTextAsInteger;
}

float float_setting(const cv::FileNode &node) {
  if (node.empty() || node.isNone())
    return 0.0f;
  if (node.isInt())
    return static_cast<float>(static_cast<int>(node));
  if (node.isReal())
    return static_cast<float>(node.real());
  return kTextAsMinimum;
}

std::string text_setting(const cv::FileNode &node) {
  return node.isString() ? node.string() : std::string();
}

} // namespace

bool read_settings(const std::string &configfile) {
  try {
    cv::FileStorage storage(configfile, cv::FileStorage::READ);
    std::cout << "Leyendo configuracion: " << configfile << std::endl;

    // A file that could not be opened yields no value for any key.
    const auto lookup = [&storage](const char *key) {
      return storage.isOpened() ? storage[key] : cv::FileNode();
    };
    settings.outputformat = text_setting(lookup("outputformat"));
    settings.jpegcompressionfactor = integer_setting(lookup("jpegcompressionfactor"));
    settings.debugmode = integer_setting(lookup("debugmode"));
    settings.minimunrotation = float_setting(lookup("minimunrotation"));
    settings.interpolation_mode = integer_setting(lookup("interpolation_mode"));

    if (settings.minimunrotation < 0.0f)
      settings.minimunrotation = 0.0f;

    std::cout << "\t outputformat:" << settings.outputformat << std::endl;
    std::cout << "\t jpegcompressionfactor:" << settings.jpegcompressionfactor << std::endl;
    std::cout << "\t debugmode:" << settings.debugmode << std::endl;
    std::cout << "\t minimunrotation:" << settings.minimunrotation << std::endl;
    std::cout << "\t interpolation_mode:" << settings.interpolation_mode << std::endl;

    if (settings.jpegcompressionfactor == 0)
      settings.jpegcompressionfactor = 96;
    storage.release();
    return true;
  } catch (const cv::Exception &error) {
    // The library's message ends in its own line break; the line gets one.
    std::string message = error.what();
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r'))
      message.pop_back();
    std::cout << "Error Reading config file: " << configfile << " " << message << std::endl;
    return false;
  }
}

namespace {

// The format becomes part of the output file name, so it must not be able to
// lead the write into another folder.
bool usable_format(const std::string &format) {
  return !format.empty() && format != "." && format != ".." &&
         format.find('/') == std::string::npos && format.find('\0') == std::string::npos;
}

} // namespace

bool resolve_output_format(const std::string &inputfilename) {
  if (settings.outputformat.empty()) {
    const size_t dot = inputfilename.rfind('.');
    const size_t slash = inputfilename.rfind('/');
    // A dot in a folder name is no extension of the file.
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash))
      settings.outputformat = inputfilename.substr(dot + 1);
  }
  if (!usable_format(settings.outputformat)) {
    std::cout << "outputformat no es valido." << std::endl;
    return false;
  }
  return true;
}
