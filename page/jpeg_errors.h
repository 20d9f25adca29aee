#pragma once

// libjpeg's error channel, for its readers and its writer alike.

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
