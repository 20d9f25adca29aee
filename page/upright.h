#pragma once

// A page turned as its stored orientation says.

#include "page/pix.h"

#include <opencv2/core.hpp>

// The page as a viewer shows it: stored with the given orientation (1 to 8,
// as EXIF and TIFF number them), turned and mirrored upright; both by the
// same table. A quarter turn swaps the pix's resolution across and down.
// Null when Leptonica fails.
PixPtr upright(PIX *pix, int orientation);
cv::Mat upright(const cv::Mat &stored, int orientation);

// The orientation of a page that shows upright once turned clockwise by
// quarter_turns (0 to 3) quarter turns.
int quarter_turns_orientation(int quarter_turns);
