#pragma once

#include "page/describe.h"

// A file in memory made to state resolution and hold profile (when not
// empty), as written by Leptonica's encoders. False when the file is not laid
// out as expected. JPEG states a resolution only in a JFIF header.
bool stamp_tiff(Bytes &tiff, const Resolution &resolution, const std::string &profile);
bool stamp_png(Bytes &png, const Resolution &resolution, const std::string &profile);
bool stamp_jpeg(Bytes &jpeg, const Resolution &resolution, const std::string &profile);
bool stamp_bmp(Bytes &bmp, const Resolution &resolution);
