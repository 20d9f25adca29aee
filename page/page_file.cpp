#include "page/page_file.h"

#include "diag/leptonica_messages.h"

#include <leptonica/allheaders.h>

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
      error = errno;
      return false;
    }
    if (got == 0)
      break;
    done += static_cast<size_t>(got);
  }
  content.resize(done);
  return true;
}

FileIdentity identity_of(int descriptor) {
  FileIdentity identity;
  struct stat info;
  if (fstat(descriptor, &info) != 0 || !S_ISREG(info.st_mode))
    return identity;
  identity.known = true;
  identity.device = info.st_dev;
  identity.inode = info.st_ino;
  identity.size = info.st_size;
  identity.modified_ns =
      static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
  return identity;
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

std::string PageFile::reading_path() const {
  if (descriptor.get() < 0)
    return path;
  const std::string through_proc = "/proc/self/fd/" + std::to_string(descriptor.get());
  return access(through_proc.c_str(), F_OK) == 0 ? through_proc : path;
}

PageFile open_page(const std::string &path) {
  PageFile page;
  page.path = path;
  page.descriptor = Descriptor(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (page.descriptor.get() < 0) {
    page.system_error = errno;
    return page;
  }
  page.identity = identity_of(page.descriptor.get());
  return page;
}

PageSize page_size_of(const std::string &path) {
  const LeptonicaMessages quiet;
  l_int32 format = 0, width = 0, height = 0, bits = 0, samples = 0, colormapped = 0;
  PageSize size;
  if (pixReadHeader(path.c_str(), &format, &width, &height, &bits, &samples, &colormapped) != 0 ||
      width <= 0 || height <= 0)
    return size;
  size.known = true;
  size.width = width;
  size.height = height;
  size.bits_per_sample = bits;
  size.samples = samples;
  return size;
}

int64_t decoding_bytes(const PageSize &size) {
  const int64_t pixels = size.width * size.height;
  // Leptonica keeps 1, 2, 4 and 8 bit pages at their depth, 16-bit ones at 2
  // bytes and colour at 4 bytes a pixel.
  const int64_t bits = size.samples > 1 ? 32 : size.bits_per_sample > 8 ? 16 : size.bits_per_sample;
  const int64_t straightening_bytes = pixels * std::max<int64_t>(bits, 1) * 3 / 8;
  return pixels * 5 + straightening_bytes;
}
