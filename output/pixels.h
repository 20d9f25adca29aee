#pragma once

#include "output/pix.h"

// The page as a viewer shows it: pix, stored with the given EXIF orientation
// (1 to 8), turned and mirrored upright. Null when Leptonica fails.
PIX *upright(PIX *pix, int orientation);
