#include "diag/leptonica_messages.h"

#include <leptonica/allheaders.h>

namespace {

// The collector that receives Leptonica's messages; null when none is alive.
// Leptonica's handler takes no context, hence this one static.
LeptonicaMessages *active = nullptr;

void discard(const char *) {}

} // namespace

LeptonicaMessages::LeptonicaMessages() : previous_(active) {
  active = this;
  leptSetStderrHandler(&LeptonicaMessages::receive);
}

LeptonicaMessages::~LeptonicaMessages() {
  active = previous_;
  // Outside any step the library has nobody to tell; the console is ours.
  if (!active)
    leptSetStderrHandler(discard);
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
