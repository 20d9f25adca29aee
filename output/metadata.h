#pragma once

#include <cstddef>

// What a page file says about how it is to be shown, beyond its pixels.

// The EXIF Orientation of a JPEG file in memory, 1 to 8; 1 (as stored) when
// the file has none or an invalid one.
int exif_orientation(const unsigned char *data, size_t size);
