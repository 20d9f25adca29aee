#pragma once

#include <string>
#include <vector>

// Where a plugin of this program may lie, in the order to try: beside the
// program (a build folder), then where it is installed relative to the
// program's folder. Empty when the program's own path cannot be read.
std::vector<std::string> plugin_paths(const std::string &name);
