#include "app/settings.h"

#include "app/settings_text.h"
#include "diag/opencv_messages.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>
#include <ostream>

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

void print_reader_failure(std::ostream &console, const std::string &configfile,
                          const std::string &reason) {
  console << "Error Reading config file: " << configfile << " " << reason << std::endl;
}

// What the reader needs to know what a document is: YAML must say so in its
// first line.
bool lacks_yaml_header(const std::string &content) {
  const size_t first = content.find_first_not_of(" \t\r\n");
  if (first == std::string::npos)
    return false;
  const char c = content[first];
  return c != '<' && c != '{' && content.compare(first, 5, "%YAML") != 0;
}

// The opt-in settings, read and echoed after the others, and only when the
// file has the key, so that a file without them reads and echoes as the five
// keys alone make it.
struct OptIn {
  const char *key;
  int32_t RunSettings::*value;
  bool RunSettings::*given;
};
const OptIn kOptIns[] = {
    {"refinement", &RunSettings::refinement, &RunSettings::refinement_given},
    {"orientation", &RunSettings::orientation, &RunSettings::orientation_given},
};

bool read_document(const std::string &configfile, const SettingsText &text, RunSettings &settings,
                   std::ostream &console) {
  try {
    cv::FileStorage storage;
    if (text.opened)
      storage.open(text.content, cv::FileStorage::READ | cv::FileStorage::MEMORY);
    console << "Leyendo configuracion: " << configfile << std::endl;

    // A file that could not be opened yields no value for any key.
    const auto lookup = [&storage](const char *key) {
      return storage.isOpened() ? storage[key] : cv::FileNode();
    };
    settings.outputformat = text_setting(lookup("outputformat"));
    settings.jpegcompressionfactor = integer_setting(lookup("jpegcompressionfactor"));
    settings.debugmode = integer_setting(lookup("debugmode"));
    settings.minimunrotation = float_setting(lookup("minimunrotation"));
    settings.interpolation_mode = integer_setting(lookup("interpolation_mode"));
    for (const OptIn &opt_in : kOptIns) {
      const cv::FileNode node = lookup(opt_in.key);
      settings.*opt_in.given = !node.empty();
      settings.*opt_in.value = integer_setting(node);
    }

    if (settings.minimunrotation < 0.0f)
      settings.minimunrotation = 0.0f;

    console << "\t outputformat:" << settings.outputformat << std::endl;
    console << "\t jpegcompressionfactor:" << settings.jpegcompressionfactor << std::endl;
    console << "\t debugmode:" << settings.debugmode << std::endl;
    console << "\t minimunrotation:" << settings.minimunrotation << std::endl;
    console << "\t interpolation_mode:" << settings.interpolation_mode << std::endl;
    for (const OptIn &opt_in : kOptIns)
      if (settings.*opt_in.given)
        console << "\t " << opt_in.key << ":" << settings.*opt_in.value << std::endl;

    if (settings.jpegcompressionfactor == 0)
      settings.jpegcompressionfactor = 96;
    storage.release();
    return true;
  } catch (const cv::Exception &error) {
    std::string reason = reason_of(error);
    if (lacks_yaml_header(text.content))
      reason += " (falta la primera linea %YAML:1.0)";
    print_reader_failure(console, configfile, reason);
    return false;
  }
}

// The format becomes part of the output file name, so it must not be able to
// lead the write into another folder.
bool usable_format(const std::string &format) {
  return !format.empty() && format != "." && format != ".." &&
         format.find('/') == std::string::npos && format.find('\0') == std::string::npos;
}

// The extensions of the formats written, in any case.
bool written_format(const std::string &extension) {
  std::string lower = extension;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const char *format : {"bmp", "jpg", "jpeg", "png", "tif", "tiff"})
    if (lower == format)
      return true;
  return false;
}

} // namespace

bool read_settings(const std::string &configfile, RunSettings &settings, std::ostream &console,
                   std::ostream &errors) {
  const SettingsText text = read_settings_text(configfile);
  if (!text.refusal.empty()) {
    print_reader_failure(console, configfile, text.refusal);
    return false;
  }
  if (!text.opened)
    errors << "Aviso: no se puede abrir el archivo de configuracion " << configfile
           << "; se usan los valores 0" << std::endl;
  return read_document(configfile, text, settings, console);
}

bool resolve_output_format(const std::string &inputfilename, RunSettings &settings,
                           std::ostream &console) {
  if (settings.outputformat.empty()) {
    const size_t dot = inputfilename.rfind('.');
    const size_t slash = inputfilename.rfind('/');
    // A dot in a folder name is no extension of the file.
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash))
      settings.outputformat = inputfilename.substr(dot + 1);
    // The name says what the file holds: a page of a format that is not
    // written here (or of none) is written as TIFF and named so.
    if (!written_format(settings.outputformat))
      settings.outputformat = "tif";
  }
  if (!usable_format(settings.outputformat)) {
    console << "outputformat no es valido." << std::endl;
    return false;
  }
  return true;
}
