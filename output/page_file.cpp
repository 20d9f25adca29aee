/*
 * Learns about an input page without decoding its pixels: which file the path leads to, the size
 * its header claims and the memory that size implies. An identity or size that cannot be obtained
 * comes back with known false. The estimate works on the header's figures alone.
 */
#include "output/page_file.h"

#include "diag/leptonica_messages.h"

#include <leptonica/allheaders.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

FileIdentity identity_of(int descriptor) {
  FileIdentity identity;
  struct stat info;
  if (fstat(descriptor, &info) != 0 || !S_ISREG(info.st_mode))
    return identity;
  identity.known = true;
  identity.device = info.st_dev;
  identity.inode = info.st_ino;
  identity.size = info.st_size;
  // Widened to 64 bits before multiplying, so the nanosecond count does not overflow a narrower
  // time type.
  identity.modified_ns =
      static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
  return identity;
}

PageFile examine_page(const std::string &path) {
  PageFile page;
  page.path = path;
  const int descriptor = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (descriptor < 0) {
    // Saved at once, before another call can change errno.
    page.system_error = errno;
    return page;
  }
  page.identity = identity_of(descriptor);
  close(descriptor);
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
  // Multiplied before dividing, so 1-bit pages keep their fraction of a byte. A million RGB pixels
  // give 12,000,000 bytes here and 17,000,000 in all; a million bilevel ones 375,000 and
  // 5,375,000.
  const int64_t straightening_bytes = pixels * std::max<int64_t>(bits, 1) * 3 / 8;
  return pixels * 5 + straightening_bytes;
}
