#pragma once

// The output file of a page, encoded in memory by the library of its format.

#include "page/deep_page.h"
#include "page/facts.h"
#include "page/pix.h"

#include <cstdint>
#include <cstdio>
#include <functional>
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

// Row y of a page whose pixels are made as it is encoded: 8-bit samples in the
// order of the pixels, 32-bit pixels as Leptonica's words. Asked for in order,
// each once, from the thread that encodes; null when the row could not be
// made, which fails the encoding.
using RowSource = std::function<const unsigned char *(uint32_t y)>;

// Whether encode_page_rows writes a page shaped as pix in format_code: 8-bit
// gray or 32-bit colour without a palette, in TIFF (not G4), PNG or JPEG.
bool encodes_rows(PIX *pix, const DeepPage &deep, int32_t format_code);

// The same file as encode_page writes of the page, its pixels taken from rows
// and the rest (size, depth, samples, text, resolution) from shape,
// written to stream as it is encoded.
bool encode_page_rows(PIX *shape, const RowSource &rows, int32_t format_code,
                      const WriteOptions &options, const Resolution &resolution,
                      const std::string &profile, std::FILE *stream, std::string &reason);
