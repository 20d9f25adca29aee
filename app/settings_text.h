#pragma once

#include <string>

// The settings file as the reader will see it: read once, whole, from a
// regular file or a pipe, inflated when it is gzip, and checked for what
// makes the reader crash or misread. A file is not handed to the reader at
// all when refusal is set.
struct SettingsText {
  bool opened = false; // false: the file could not be opened (no failure)
  int open_error = 0;  // errno of the failed open
  std::string content; // the document, inflated
  std::string refusal; // why it is not parsed; empty when it is
};

SettingsText read_settings_text(const std::string &configfile);

// How deeply the document nests its entries; a settings file needs 2.
int nesting_depth(const std::string &content);
