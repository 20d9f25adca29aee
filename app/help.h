#pragma once

#include <ostream>

// The usage line, then what a user needs without the manual: arguments,
// settings with their built-in values, environment, exit statuses, files.
void print_help(std::ostream &out, const char *usage);
