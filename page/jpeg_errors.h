#pragma once

// libjpeg's error channel, for its readers and its writer alike, and the
// readers' decompressor.

#include "page/facts.h"

#include <csetjmp>
#include <cstdio>
// jpeglib.h needs FILE declared first.
#include <jpeglib.h>

// An error leaves libjpeg by longjmp to jump, with its message kept; warnings
// are counted in manager.num_warnings and never printed. The frames between
// the setjmp and libjpeg's calls must hold nothing with a destructor.
struct JpegErrors {
  jpeg_error_mgr manager{};
  std::jmp_buf jump{};
  char message[JMSG_LENGTH_MAX] = {};
};

// errors made the error manager of a libjpeg object: the value for its err.
jpeg_error_mgr *catch_jpeg_errors(JpegErrors &errors);

// A libjpeg decompressor with its error channel, destroyed with it.
struct JpegReader {
  jpeg_decompress_struct info{};
  JpegErrors errors{};
  bool created = false;
  JpegReader() { info.err = catch_jpeg_errors(errors); }
  ~JpegReader() {
    if (created)
      jpeg_destroy_decompress(&info);
  }
  JpegReader(const JpegReader &) = delete;
  JpegReader &operator=(const JpegReader &) = delete;
};

// Creates the reader's decompressor over content, its buffers held to the
// heap's bound. Called after setjmp(reader.errors.jump): libjpeg's errors
// leave it by longjmp.
void start_reading(JpegReader &reader, const Bytes &content);
