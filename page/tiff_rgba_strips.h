#pragma once

// A colour TIFF's page in strips decoded on OpenCV's threads, a band of
// strips each, into the pixels Leptonica's reader makes of it.

#include "page/facts.h"
#include "page/pix.h"

// The page of an RGB or RGBA TIFF (8 or 16 bits, interleaved, in strips)
// stored upright (orientation 1), read through libtiff's RGBA interface
// as Leptonica reads it: the same pixels, samples, resolution and
// description. Null for another layout, and when libtiff reports any error,
// so that Leptonica's reader meets the file as it would have.
PixPtr read_rgba_strips(const Bytes &content);
