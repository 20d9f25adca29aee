#pragma once

// What a JPEG says of itself, through libjpeg and libexif.

#include "page/facts.h"

// The facts of a JPEG's header and its EXIF into facts; what cannot be read
// is left unknown.
void describe_jpeg(const Bytes &content, PageFacts &facts);
