#pragma once

// What a PNG says of itself, through libpng.

#include "page/facts.h"

// The facts of a PNG's chunks before its pixels into facts; what cannot be
// read is left unknown.
void describe_png(const Bytes &content, PageFacts &facts);
