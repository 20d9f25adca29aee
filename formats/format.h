#pragma once

#include <cstdint>
#include <string>

// The format codes of save_image and the options of set_tiff_option.
constexpr int32_t kFormatBmp = 6;
constexpr int32_t kFormatJpeg = 1;
constexpr int32_t kFormatTiff = 3;
constexpr int32_t kFormatPng = 2;
constexpr int32_t kTiffOptionG4 = 2;
constexpr int32_t kTiffOptionLzw = 4;

// The input path, ".deskew." and the format text, nothing removed.
std::string output_path(const std::string &input_path, const std::string &outputformat);

// Whatever the case: "bmp" 6, "jpg" and "jpeg" 1, "png" 2, every other text 3
// (TIFF), so that the file's content matches its name.
int32_t format_code(const std::string &outputformat);
