#pragma once

// The output file of a page, encoded in memory by the library of its format.

#include "page/deep_page.h"
#include "page/facts.h"
#include "page/pix.h"

#include <cstdint>
#include <string>

struct WriteOptions {
  int jpeg_quality = 75;
  bool tiff_g4 = false; // bilevel pages; LZW otherwise
};

// The page as the writer of format_code (a kFormat code) writes it, stating
// resolution and holding profile where it describes the colours written.
// deep, when not empty, holds the page's samples where pix cannot: written
// from there where the format holds its layout. Pages a format cannot hold are
// written converted: JPEG holds only 8-bit gray and RGB, BMP no deep gray.
// False when the encoder fails, with the library's reason when it gave one.
bool encode_page(PIX *pix, const DeepPage &deep, int32_t format_code, const WriteOptions &options,
                 const Resolution &resolution, const std::string &profile, Bytes &file,
                 std::string &reason);
