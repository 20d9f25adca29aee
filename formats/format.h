#pragma once

#include <cstdint>
#include <string>

// The imaging component's numbers for the formats save_image writes, and for
// the compressions set_tiff_option sets.
enum FormatCode : int32_t { kFormatJpeg = 1, kFormatPng = 2, kFormatTiff = 3, kFormatBmp = 6 };
enum TiffOption : int32_t { kTiffOptionG4 = 2, kTiffOptionLzw = 4 };

// The input path, ".deskew." and the format text, nothing removed.
std::string output_path(const std::string &input_path, const std::string &outputformat);

// Whatever the case: "bmp" BMP, "jpg" and "jpeg" JPEG, "png" PNG, every other
// text TIFF, so that the file's content matches its name.
FormatCode format_code(const std::string &outputformat);
