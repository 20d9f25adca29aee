/*
 * Reads an input page into memory through a single descriptor, so the checks and the bytes concern
 * the same open file. A check that fails returns early with its reason set in the page; read turns
 * true only once the bytes are in.
 */
#include "page/page_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

bool read_up_to(int descriptor, size_t limit, std::vector<unsigned char> &content, int &error) {
  content.resize(limit);
  size_t done = 0;
  while (done < content.size()) {
    const ssize_t got = read(descriptor, content.data() + done, content.size() - done);
    if (got < 0 && errno == EINTR)
      continue;
    if (got < 0) {
      // content keeps its full limit size here, so on failure its length says nothing of what
      // arrived.
      error = errno;
      return false;
    }
    // The end came before limit, as when the file shrank after its size was taken; content is cut
    // to what arrived.
    if (got == 0)
      break;
    done += static_cast<size_t>(got);
  }
  content.resize(done);
  return true;
}

Descriptor::~Descriptor() {
  if (fd_ >= 0)
    close(fd_);
}

Descriptor &Descriptor::operator=(Descriptor &&other) noexcept {
  if (this != &other) {
    if (fd_ >= 0)
      close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

InputPage read_input_page(const std::string &path, size_t limit) {
  InputPage page;
  page.path = path;
  const Descriptor file(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  struct stat info;
  if (file.get() < 0 || fstat(file.get(), &info) != 0) {
    page.system_error = errno;
    return page;
  }
  if (!S_ISREG(info.st_mode)) {
    page.refusal = "no es un archivo regular";
    return page;
  }
  const size_t size = static_cast<size_t>(std::max<off_t>(info.st_size, 0));
  page.file_size = size;
  if (size > limit) {
    page.too_large = true;
    return page;
  }
  // The file as it was when opened: what is written to it meanwhile is not
  // part of the page measured.
  if (!read_up_to(file.get(), size, page.bytes, page.system_error))
    return page;
  page.read = true;
  page.facts = describe(page.bytes);
  return page;
}
