#include "diag/leptonica_messages.h"

#include <leptonica/allheaders.h>

namespace {

// The collector that receives the messages of this thread's Leptonica calls;
// null when none is alive. Leptonica's handler takes no context, hence this
// one static, one for each thread, since a page may load on a thread of its
// own while another is measured.
thread_local LeptonicaMessages *active = nullptr;

} // namespace

LeptonicaMessages::LeptonicaMessages() : previous_(active) {
  active = this;
  // Once installed it stays: outside any step the library has nobody to
  // tell, and the console is ours.
  leptSetStderrHandler(&LeptonicaMessages::receive);
}

LeptonicaMessages::~LeptonicaMessages() {
  active = previous_;
}

void LeptonicaMessages::receive(const char *message) {
  if (!active || !message)
    return;
  std::string line = message;
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
    line.pop_back();
  for (char &c : line)
    if (c == '\n' || c == '\r' || c == '\t')
      c = ' ';
  // Its notes on what it did are no reason for a failure.
  if (line.empty() || line.rfind("Info in ", 0) == 0)
    return;
  std::string &text = active->text_;
  text += (text.empty() ? "leptonica: " : "; ") + line;
}
