#include "app/run.h"

#include <exception>
#include <iostream>

#include <unistd.h>

namespace {

// Nothing may end the run without a line and the failure status, not even an
// exception thrown where it cannot be caught (a library's worker thread).
[[noreturn]] void on_terminate() {
  const char line[] = "Error: fallo interno irrecuperable\n";
  if (write(STDOUT_FILENO, line, sizeof line - 1) < 0) {
    // Nowhere left to say it.
  }
  _exit(kExitFailed);
}

} // namespace

int main(int argc, char *argv[]) {
  std::set_terminate(on_terminate);
  int status = run(argc, argv, std::cout, std::cerr);
  // A run whose lines could not be written has not told what it did.
  if (!std::cout.flush()) {
    std::cerr << "No se puede escribir la salida" << std::endl;
    status = kExitFailed;
  }
  return status;
}
