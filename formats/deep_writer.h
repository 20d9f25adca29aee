#pragma once

#include "page/deep_page.h"

#include <cstdint>

// Whether the format (a kFormat code) holds the page's layout.
bool holds_deep_page(int32_t format_code, const DeepPage &page);
// The file, LZW in strips for TIFF; false when the encoder fails.
bool encode_deep_page(const DeepPage &page, int32_t format_code, Bytes &file);
