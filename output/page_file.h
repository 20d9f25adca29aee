#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

// What tells one file from another that later takes its name.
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

// The input page as the run found it: opened without blocking (a FIFO with no
// writer must not hang the run) and accepted only as a regular file.
struct PageFile {
  std::string path;
  FileIdentity identity; // known only for a regular file that could be opened
  int system_error = 0;  // errno of the open or fstat that failed
};

PageFile examine_page(const std::string &path);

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
