#pragma once

#include "page/page_file.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <functional>
#include <optional>
#include <string>
#include <vector>

// A fresh folder for each test, removed afterwards.
class TempDir : public ::testing::Test {
public:
  std::string path(const std::string &name) const { return dir_ + "/" + name; }
  // settings.yml in the folder: no debug windows, and extra.
  std::string settings_file(const std::string &extra = "") const;

protected:
  void SetUp() override;
  void TearDown() override;
  std::string dir_;
};

std::string read_file(const std::string &path);
void write_file(const std::string &path, const std::string &content);
// False when the content could not be written whole.
bool write_file_checked(const std::string &path, const std::string &content);
bool file_exists(const std::string &path);
std::vector<std::string> lines_of(const std::string &text);

struct Outcome {
  int status = -1;
  std::string output; // standard output
  std::string errors; // standard error
};

// How the shell starts the program.
struct Shell {
  std::string before;      // shell text before the command: "ulimit -f 8;", or "printf x |"
  std::string environment; // NAME=value words for env
  std::string output;      // where standard output goes, as a redirection; empty: captured
};

// Runs the program with these arguments, with no display reachable.
Outcome run_binary(const std::vector<std::string> &arguments, const Shell &shell = {});

// The entries of a run log without their 15-character stamps, leaving out
// the detail lines (those that begin with a tab).
std::vector<std::string> log_entries(const std::string &log_file);

// The estimation on a file as a run makes it, logging beside the file.
struct Measured {
  std::optional<double> angle;
  std::string console;
};
Measured measure_file(const std::string &path, bool debug = false);
// The page as the estimation loads it, at full resolution.
cv::Mat measure_loaded(const std::string &path);
// The page at path as the run reads it.
InputPage page_of(const std::string &path);

// The bytes as gzip writes them.
std::string gzip_of(const std::string &bytes);

// A settings document that turns the debug displays off, plus extra lines.
std::string quiet_settings(const std::string &extra = "");

// Small files whose headers claim the given size, with next to no pixel data:
// a gray PNG, and an uncompressed TIFF.
std::string png_bomb(uint32_t width, uint32_t height);
std::string tiff_bomb(uint32_t width, uint32_t height, uint16_t bits);

// A JPEG file with an APP1 Exif segment holding only the Orientation tag,
// right after its start marker.
std::string with_exif_orientation(const std::string &jpeg, int orientation);

// BMP files of a gray page, written byte by byte at dpi: palette indices of
// the given bits (4 or 8) compressed with BMP's run-length coding, or 32-bit
// BGRA with an alpha mask in a version 5 header (without: plain samples,
// the fourth byte unused).
std::string rle_bmp(const cv::Mat &gray, int bits, int dpi);
std::string alpha_bmp(const cv::Mat &gray, int dpi, bool alpha_mask = true);

// As libtiff declares it.
typedef struct tiff TIFF;

// A TIFF of samples as they lie (gray, gray and alpha, RGB, RGBA, or CMYK with
// photometric separated; 8 or 16 bits), LZW in strips, plus the caller's tags.
bool write_tiff(const std::string &path, const cv::Mat &samples, uint16_t photometric,
                const std::function<void(TIFF *)> &tags = {});
