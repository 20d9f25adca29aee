#pragma once

#include "page/deep_page.h"

#include <cstdint>
#include <string>

// Whether the format (a kFormat code) holds the page's layout.
bool holds_deep_page(int32_t format_code, const DeepPage &page);
// The file stating resolution and holding profile (when not empty): TIFF by
// libtiff, LZW in strips; PNG by libpng. False when the encoder fails, with
// its reason when it gave one.
bool encode_deep_page(const DeepPage &page, int32_t format_code, const Resolution &resolution,
                      const std::string &profile, Bytes &file, std::string &reason);
