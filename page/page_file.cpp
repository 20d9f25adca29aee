#include "page/page_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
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

namespace {

// What a run holds whatever the page: the program and its libraries.
constexpr double kRunBytes = 16 << 20;
// The measurement takes segments within 30 degrees of the horizontal and the
// refinement sweeps 30 degrees, and looks 2 further around its estimate: no
// page is turned further, and its turned canvas is largest there.
constexpr double kLargestTurn = 32 * 3.14159265358979 / 180;

// Bytes a pixel, as bench/memory.sh measures them, of what lasts while the
// page is measured and straightened (page), and of the turned canvas where
// the turn needs one (canvas). The turn into a page-sized image hands back
// its source's rows as it goes: the measuring, with the load beside it, is
// what costs most.
struct PixelCost {
  double page, canvas;
};

PixelCost pixel_cost(const PageFacts &facts, bool prefetched) {
  const bool tiff = facts.format == PageFormat::Tiff;
  // OpenCV's TIFF reader goes through 4 bytes a pixel and more for the TIFF
  // pages that Leptonica does not read for the measuring (all but bilevel and
  // 8-bit gray). A colour page is held at 4 bytes a pixel.
  if (facts.samples > 1) {
    if (tiff)
      return {prefetched ? 19.0 : 11.6, 0};
    if (facts.format == PageFormat::Jpeg)
      return {5.8, 0};
    return {prefetched ? 9.2 : 7.6, 0};
  }
  if (facts.palette) // turned by sampling onto a canvas, then cut
    return {2.1, 2.1};
  if (facts.bits_per_sample > 8) // a deep copy beside Leptonica's
    return {tiff ? (prefetched ? 8.8 : 6.4) : (prefetched ? 6.0 : 4.3), 0};
  if (facts.bits_per_sample == 1) // the gray copy outweighs the page and the turn
    return {1.4, 0.15};
  return {tiff && facts.bits_per_sample != 8 ? 5.4 : 2.6, 0};
}

} // namespace

int64_t decoding_bytes(const PageFacts &facts, bool loaded_while_measured) {
  const double width = static_cast<double>(facts.width);
  const double height = static_cast<double>(facts.height);
  const double c = std::cos(kLargestTurn), s = std::sin(kLargestTurn);
  const double pixels = width * height;
  const double canvas = (width * c + height * s) * (width * s + height * c);
  const PixelCost cost = pixel_cost(facts, loaded_while_measured);
  return static_cast<int64_t>(kRunBytes + cost.page * pixels + cost.canvas * canvas);
}
