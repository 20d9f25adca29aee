#pragma once

#include <opencv2/core.hpp>

// The resolution a page of this size is measured at, in pixels per inch: the
// one it states where the page's sides at that resolution are a sheet's (at
// least 2 inches across, at most 18 down), otherwise one guessed from its
// long side, taken for 11 inches, or, where that would make the page less
// than 2 inches across, from its short side, taken for 8.5. Scanning software
// writes 72 where it knows none, and many files state nothing (0).
double believed_ppi(cv::Size size, double stated);
