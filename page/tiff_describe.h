#pragma once

// What a TIFF says of itself, through libtiff.

#include "page/facts.h"

// The facts of the page's directory into facts. False when libtiff does not
// open the bytes as a TIFF (classic or BigTIFF).
bool describe_tiff(const Bytes &content, PageFacts &facts);
