#pragma once

// A TIFF's first page read through libtiff, for the layouts Leptonica does
// not read (tiles) and the samples it cannot hold (16-bit colour).

#include <tiffio.h>

#include <opencv2/core.hpp>

// The samples as they lie in the file, in its order (gray, gray and alpha,
// RGB, RGBA, CMYK), unsigned 8 or 16 bits, interleaved, from strips or tiles;
// not turned as the orientation says. Empty for any other layout.
cv::Mat read_tiff_samples(TIFF *tiff);

// Any layout libtiff's RGBA interface reads, as 8-bit RGBA, as stored: the
// open file's orientation is set to 1 first, so that libtiff applies none.
cv::Mat read_tiff_rgba(TIFF *tiff);
