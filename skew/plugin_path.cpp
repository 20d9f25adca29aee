/*
 * Builds a plugin's candidate paths from the folder of the running executable, read through
 * Linux's /proc, so the working directory does not matter.
 */
#include "skew/plugin_path.h"

#include <unistd.h>

#ifndef ORVANDELLE_MODULE_DIR
#define ORVANDELLE_MODULE_DIR "lib/orvandelle"
#endif

namespace {

std::string folder_of_program() {
  std::vector<char> buffer(4096);
  const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  if (length <= 0)
    return "";
  // readlink writes no terminator, so the returned length alone marks where the path ends.
  const std::string program(buffer.data(), static_cast<size_t>(length));
  return program.substr(0, program.rfind('/'));
}

} // namespace

std::vector<std::string> plugin_paths(const std::string &name) {
  const std::string folder = folder_of_program();
  if (folder.empty())
    return {};
  return {folder + "/" + name, folder + "/../" + ORVANDELLE_MODULE_DIR + "/" + name};
}
