#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

// What tells one file from another that later takes its name, or the same
// file after it was written again.
struct FileIdentity {
  bool known = false;
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  int64_t modified_ns = 0;

  bool operator==(const FileIdentity &other) const {
    return known == other.known && device == other.device && inode == other.inode &&
           size == other.size && modified_ns == other.modified_ns;
  }
  bool operator!=(const FileIdentity &other) const { return !(*this == other); }
};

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

// The input page, held open for the whole run, so that the page turned is the
// page measured even when another file takes its name meanwhile (a scanner or
// a sync tool writing into the folder). It is opened without blocking, since
// a FIFO with no writer must not hang the run, and only a regular file is a
// page.
struct PageFile {
  std::string path;      // as given: for messages and the names made from it
  FileIdentity identity; // known only for a regular file that could be opened
  int system_error = 0;  // errno of the open or fstat that failed
  Descriptor descriptor;

  // The name that reaches the open file itself, for readers that open by name.
  std::string reading_path() const;
};

PageFile open_page(const std::string &path);

// Reads at most limit bytes from descriptor into content. False, with error
// set to the errno of the failed read, when a read fails.
bool read_up_to(int descriptor, size_t limit, std::vector<unsigned char> &content, int &error);

// The identity of an open file; unknown when it is not a regular file.
FileIdentity identity_of(int descriptor);

// The size a page's header claims, as far as it can be read.
struct PageSize {
  bool known = false;
  int64_t width = 0, height = 0;
  int bits_per_sample = 0, samples = 0;
};
PageSize page_size_of(const std::string &path);

// About the most memory a run takes for a page of this size: the estimation's
// reader (which goes through 4 bytes a pixel for some TIFF pages), the gray
// copy, and the straightening's page, its turned copy and the output.
int64_t decoding_bytes(const PageSize &size);
