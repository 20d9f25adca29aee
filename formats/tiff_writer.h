#pragma once

// TIFF files: Leptonica's for its images, libtiff's for the samples those
// cannot hold.

#include "page/deep_page.h"
#include "page/facts.h"
#include "page/pix.h"

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

// Leptonica's TIFF (compression an IFF_TIFF_* code), with the resolution and
// the profile set as tags after its own (whole dots per inch, no profile).
bool encode_tiff(PIX *pix, int compression, const Resolution &resolution,
                 const std::string &profile, Bytes &file);

// The same file as encode_tiff with LZW writes of an 8-bit gray or 32-bit
// colour page shaped as shape, its rows taken from rows (8-bit samples in the
// order of the pixels, 32-bit pixels as Leptonica's words; null fails),
// written to stream as it is encoded.
bool encode_tiff_lzw_rows(PIX *shape, const std::function<const unsigned char *(uint32_t y)> &rows,
                          const Resolution &resolution, const std::string &profile,
                          std::FILE *stream);

// The deep page by libtiff, LZW in strips, stating resolution and holding
// profile when not empty. False when libtiff fails.
bool encode_deep_tiff(const DeepPage &page, const Resolution &resolution,
                      const std::string &profile, Bytes &file);
