// Runs the fuzz target once on every file of the folders given.
#include <dirent.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// Collects inputs from the folders named on the command line and hands their bytes to the fuzz
// target in this one process, so a crash in the target ends the replay at that input.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

int main(int argc, char *argv[]) {
  int replayed = 0;
  for (int i = 1; i < argc; ++i) {
    DIR *dir = opendir(argv[i]);
    if (!dir) {
      std::fprintf(stderr, "cannot open %s\n", argv[i]);
      return 1;
    }
    while (dirent *entry = readdir(dir)) {
      // Passes over "." and "..", and hidden files with them.
      if (entry->d_name[0] == '.')
        continue;
      std::ifstream file(std::string(argv[i]) + "/" + entry->d_name, std::ios::binary);
      const std::vector<uint8_t> data((std::istreambuf_iterator<char>(file)),
                                      std::istreambuf_iterator<char>());
      LLVMFuzzerTestOneInput(data.data(), data.size());
      ++replayed;
    }
    closedir(dir);
  }
  std::printf("replayed %d inputs\n", replayed);
  // Having replayed nothing counts as failure.
  return replayed > 0 ? 0 : 1;
}
