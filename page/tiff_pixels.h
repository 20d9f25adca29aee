#pragma once

// A TIFF's page read through libtiff, for the layouts Leptonica does not read
// (tiles, separate planes, 16-bit CMYK) or reads turned wrongly, and the
// samples it cannot hold (16-bit colour).

#include "page/deep_page.h"
#include "page/facts.h"
#include "page/pix.h"

#include <tiffio.h>

#include <opencv2/core.hpp>

// Whether tiles of this size can be of a page of this size: no larger than
// the page rounded up to the 16 pixels tiles come in, or than a 1024-pixel
// square. A header claiming more is broken, and its tile is not allocated.
bool plausible_tile(uint32_t tile_width, uint32_t tile_height, uint32_t width, uint32_t height);

// The samples as they lie in the file, in its order (gray, gray and alpha,
// RGB, RGBA, CMYK), unsigned 8 or 16 bits, from strips or tiles, interleaved or
// in planes; not turned as the orientation says. Empty for any other layout.
cv::Mat read_tiff_samples(TIFF *tiff);

// A TIFF in tiles of bilevel, 2- or 4-bit gray or palette samples, at its
// depth: bilevel ink 1, gray and palette as colour maps, as Leptonica reads
// such pages in strips. Null for any other layout.
PixPtr read_tiff_packed(TIFF *tiff);

// Any layout libtiff's RGBA interface reads, as 8-bit RGBA, as stored: the
// open file's orientation is set to 1 first, so that libtiff applies none.
cv::Mat read_tiff_rgba(TIFF *tiff);

// A TIFF in tiles, which Leptonica does not read and OpenCV shows mirrored
// for some orientations: read by libtiff, as stored, gray or BGR(A) as
// OpenCV holds them.
cv::Mat read_tiled_tiff(const Bytes &content, int directory);

// A copy of a TIFF whose first page says it is stored upright. Leptonica
// applies a TIFF's orientation itself, and for some layouts wrongly (RGB
// tagged 8 comes out turned half round); it reads the copy as stored, and
// the page is turned here, as every other.
Bytes with_orientation_1(const Bytes &content);

// Samples Leptonica does not read: in separate planes, or 16-bit CMYK.
PixPtr decode_tiff_samples(const Bytes &content, const PageFacts &facts);

// Whether a page of these facts is an RGB or RGBA TIFF of 8 or 16 bits in
// separate planes, in strips: one that decode_planar_tiff_once decodes.
bool planar_colour_tiff(const PageFacts &facts);

// Such a page decoded once, by libtiff, upright: the page as
// decode_tiff_samples makes it (page), its samples as read_deep_tiff keeps
// them where it keeps them (deep, else left empty), and the gray OpenCV's
// reader makes of the file (gray). False, with nothing kept, for another
// layout or when libtiff fails.
bool decode_planar_tiff_once(const Bytes &content, const PageFacts &facts, cv::Mat &gray,
                             PixPtr &page, DeepPage &deep);

// A palette page that Leptonica read from a TIFF in content whose colour map
// holds 8-bit values (read as the high bytes of 16, black): its colour map
// made the file's. Any other page is left as it is.
void take_narrow_colour_map(const Bytes &content, const PageFacts &facts, PIX *page);

// read_tiff_packed of the page's directory of a TIFF in content.
PixPtr read_tiff_packed(const Bytes &content, const PageFacts &facts);

// The page's directory of a TIFF in one of the layouts DeepPage keeps, upright;
// empty for another layout or a page of another size than shown (as stored,
// or turned a quarter).
DeepPage read_deep_tiff(const Bytes &content, const PageFacts &facts, const cv::Size &shown);
