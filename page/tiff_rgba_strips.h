#pragma once

// A colour TIFF's page in strips decoded on OpenCV's threads, into the
// pixels Leptonica's reader makes of it.

#include "page/facts.h"
#include "page/pix.h"

// The page of an RGB or RGBA TIFF (8 or 16 bits, interleaved, in strips,
// uncompressed, of a lossless coding or JPEG-coded) stored upright (orientation 1), as
// Leptonica reads it through libtiff's RGBA interface: the same pixels,
// samples, resolution and description. The strips are decoded side by side,
// and their samples packed as that interface packs them, rows side by side.
// Null for another layout, and when libtiff reports any error, so that
// Leptonica's reader meets the file as it would have.
PixPtr read_rgba_strips(const Bytes &content);

// Whether a page of these facts is of the layout read_rgba_strips reads.
bool rgba_strips_layout(const PageFacts &facts);
