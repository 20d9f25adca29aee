#pragma once

#include "page/describe.h"

#include <cstdint>
#include <string>
#include <vector>

// An open file descriptor, closed when this goes.
class Descriptor {
public:
  Descriptor() = default;
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor();
  Descriptor(Descriptor &&other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  Descriptor &operator=(Descriptor &&other) noexcept;
  Descriptor(const Descriptor &) = delete;
  Descriptor &operator=(const Descriptor &) = delete;
  int get() const { return fd_; }

private:
  int fd_ = -1;
};

// Reads at most limit bytes from descriptor into content. False, with error
// set to the errno of the failed read, when a read fails.
bool read_up_to(int descriptor, size_t limit, std::vector<unsigned char> &content, int &error);

// The input page, read once: everything after the reading works on these
// bytes, so the page turned is the page measured even when another file takes
// its name meanwhile (a scanner or a sync tool writing into the folder).
struct InputPage {
  std::string path; // as given: for messages and the names made from it
  bool read = false;
  // Why it could not be read: the errno of the open, fstat or read that
  // failed, or, without one, what it is instead of a page.
  int system_error = 0;
  std::string refusal;
  // More bytes than the limit (file_size of them): not read at all.
  bool too_large = false;
  size_t file_size = 0;
  Bytes bytes;
  PageFacts facts;
};

// Opens the page without blocking, since a FIFO with no writer must not hang
// the run, takes only a regular file, and reads it whole when it holds at
// most limit bytes; then describes it.
InputPage read_input_page(const std::string &path, size_t limit);
