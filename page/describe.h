#pragma once

#include "page/facts.h"

// Through libtiff, libpng, libjpeg and libexif, and Leptonica's header reader
// for the formats besides these and BMP. Never fails: what cannot be read is
// left unknown.
PageFacts describe(const Bytes &content);
