#pragma once

#include "output/imaging.h"

#include <cstdint>
#include <string>

// The input path, ".deskew." and the format text, nothing removed.
std::string output_path(const std::string &input_path, const std::string &outputformat);

// Case-sensitive: "bmp" 6, "jpg" 1, every other text 3 (TIFF).
int32_t format_code(const std::string &outputformat);

// Turns the page at input_path back by angle degrees, keeps its size and saves
// it beside the input. Returns false when it failed, which it has reported.
bool deskewImgX(const std::string &input_path, double angle,
                const ComponentFactory &create = create_imaging_component);
