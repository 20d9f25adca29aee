#pragma once

#include <string>

// Leptonica's error channel. While one of these is alive, what Leptonica says
// is collected here instead of being printed, so that a failed step can carry
// the library's reason into its log entry. Leptonica has one process-wide
// handler, so the collector made last on the calling thread receives the
// messages.
class LeptonicaMessages {
public:
  LeptonicaMessages();
  ~LeptonicaMessages();
  LeptonicaMessages(const LeptonicaMessages &) = delete;
  LeptonicaMessages &operator=(const LeptonicaMessages &) = delete;

  // What was said, on one line; empty when nothing was.
  const std::string &text() const { return text_; }
  void clear() { text_.clear(); }

private:
  static void receive(const char *message);
  std::string text_;
  LeptonicaMessages *previous_;
};
