#include "app/settings.h"

#include <opencv2/core.hpp>

#include <pthread.h>

#include <cmath>
#include <exception>
#include <fstream>
#include <functional>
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

// A settings file is a few lines. The reader's parsers recurse once for each
// level of nesting, so a large enough file could otherwise exhaust the stack.
constexpr size_t kMaxSettingsBytes = 64 * 1024;
constexpr size_t kParserStackBytes = 128 * 1024 * 1024;

void print_reader_failure(const std::string &configfile, std::string message) {
  // The library's message ends in its own line break; the line gets one.
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r'))
    message.pop_back();
  std::cout << "Error Reading config file: " << configfile << " " << message << std::endl;
}

bool read_settings_file(const std::string &configfile) {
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
    print_reader_failure(configfile, error.what());
    return false;
  }
}

bool ends_with(const std::string &text, const char *tail) {
  const size_t length = std::char_traits<char>::length(tail);
  return text.size() >= length && text.compare(text.size() - length, length, tail) == 0;
}

// A document that stops inside a tag: its last '<' has no '>' after it.
bool xml_ends_inside_tag(const std::string &content) {
  const size_t first = content.find_first_not_of(" \t\r\n");
  if (first == std::string::npos || content[first] != '<')
    return false;
  const size_t open = content.rfind('<');
  const size_t close = content.rfind('>');
  return close == std::string::npos || open > close;
}

// Why a settings file is not handed to the reader at all, or null. A file that
// cannot be read is the reader's affair: it then finds no keys.
const char *refusal_of(const std::string &configfile) {
  std::ifstream file(configfile, std::ios::binary);
  if (!file)
    return nullptr;
  std::string content(kMaxSettingsBytes + 1, '\0');
  file.read(&content[0], static_cast<std::streamsize>(content.size()));
  content.resize(static_cast<size_t>(file.gcount()));
  if (content.size() > kMaxSettingsBytes)
    return "archivo de configuracion demasiado grande";
  if (ends_with(configfile, ".gz"))
    return nullptr; // compressed; the reader inflates it itself
  // The reader's parsers take a NUL byte, which no text file has, for the end
  // of the document, and its XML parser crashes on a document that ends
  // inside a tag.
  if (content.find('\0') != std::string::npos)
    return "el archivo de configuracion no es texto";
  if (xml_ends_inside_tag(content))
    return "documento XML incompleto";
  return nullptr;
}

// Runs work on a thread of its own with a stack deep enough for the parsers,
// passing on what it throws.
void run_on_deep_stack(const std::function<void()> &work) {
  struct Job {
    const std::function<void()> *work;
    std::exception_ptr failure;
  } job{&work, nullptr};
  const auto trampoline = [](void *argument) -> void * {
    Job *running = static_cast<Job *>(argument);
    try {
      (*running->work)();
    } catch (...) {
      running->failure = std::current_exception();
    }
    return nullptr;
  };
  pthread_attr_t attributes;
  pthread_t thread;
  const bool started = pthread_attr_init(&attributes) == 0 &&
                       pthread_attr_setstacksize(&attributes, kParserStackBytes) == 0 &&
                       pthread_create(&thread, &attributes, trampoline, &job) == 0;
  pthread_attr_destroy(&attributes);
  if (!started) {
    work();
    return;
  }
  pthread_join(thread, nullptr);
  if (job.failure)
    std::rethrow_exception(job.failure);
}

// The format becomes part of the output file name, so it must not be able to
// lead the write into another folder.
bool usable_format(const std::string &format) {
  return !format.empty() && format != "." && format != ".." &&
         format.find('/') == std::string::npos && format.find('\0') == std::string::npos;
}

} // namespace

bool read_settings(const std::string &configfile) {
  if (const char *refusal = refusal_of(configfile)) {
    print_reader_failure(configfile, refusal);
    return false;
  }
  bool goes_on = false;
  run_on_deep_stack([&] { goes_on = read_settings_file(configfile); });
  return goes_on;
}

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
