#include "app/run.h"

#include <cstring>
#include <exception>
#include <iostream>

#include <unistd.h>

namespace {

// Straight to the descriptor: these are said when memory or the stream itself
// may have failed.
void say(int descriptor, const char *line) {
  if (write(descriptor, line, std::strlen(line)) < 0) {
    // Nowhere left to say it.
  }
}

// Nothing may end the run without a line and the failure status, not even an
// exception thrown where it cannot be caught (a library's worker thread).
[[noreturn]] void on_terminate() {
  say(STDOUT_FILENO, "Error: fallo interno irrecuperable\n");
  _exit(kExitFailed);
}

} // namespace

int main(int argc, char *argv[]) {
  std::set_terminate(on_terminate);
  int status = run(argc, argv, std::cout, std::cerr);
  // A run whose lines could not be written has not told what it did.
  if (!std::cout.flush()) {
    say(STDERR_FILENO, "No se puede escribir la salida\n");
    status = kExitFailed;
  }
  return status;
}
