/*
 * Proves that scaling a 1-bit page straight to gray gives the very pixels of expanding it to gray
 * first and then resizing it with OpenCV. Each drawing, made from a fixed seed, is packed into a
 * 1-bit pix and goes down both ways. Size and type are asserted first, since the difference can
 * only be taken between images that agree in both.
 */
#include "page/bilevel_scaled.h"
#include "page/mat_pix.h"
#include "skew/compute_skew.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <string>
#include <vector>

namespace {

// Ink where the drawing is dark.
PixPtr bits_of(const cv::Mat &drawing) {
  // pixCreate clears the pix to 0, white at this depth, so only the ink needs setting.
  PixPtr pix(pixCreate(drawing.cols, drawing.rows, 1));
  for (int y = 0; y < drawing.rows; ++y) {
    l_uint32 *line = pixGetData(pix.get()) + static_cast<size_t>(y) * pixGetWpl(pix.get());
    for (int x = 0; x < drawing.cols; ++x)
      if (drawing.at<uchar>(y, x) < 128)
        SET_DATA_BIT(line, x);
  }
  return pix;
}

// The draws lie in [0, 1), so an ink of 0.0 leaves the sheet blank and 1.0 blackens it all.
cv::Mat random_drawing(int width, int height, double ink, uint64_t seed) {
  cv::Mat drawing(height, width, CV_8UC1, cv::Scalar(255));
  cv::RNG rng(seed);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      if (rng.uniform(0.0, 1.0) < ink)
        drawing.at<uchar>(y, x) = 0;
  return drawing;
}

// Lines of text-like blocks, slightly turned, and a frame.
cv::Mat page_drawing(int width, int height) {
  cv::Mat drawing(height, width, CV_8UC1, cv::Scalar(255));
  cv::RNG rng(5);
  for (int y = 20; y + 12 < height; y += 23)
    for (int x = 15; x + 10 < width - 15; x += rng.uniform(8, 30)) {
      // The lines sink 3 rows in 100 columns: a block at x = 1000 lies 30 rows lower. What falls
      // below the drawing is clipped by cv::rectangle.
      const int lift = (x * 3) / 100;
      cv::rectangle(drawing, cv::Rect(x, y + lift, rng.uniform(3, 12), rng.uniform(5, 12)),
                    cv::Scalar(0), cv::FILLED);
    }
  cv::rectangle(drawing, cv::Rect(0, 0, width, height), cv::Scalar(0), 1);
  return drawing;
}

TEST(ScaledGrayOfBits, IsTheResizeOfTheFullGray) {
  const struct {
    std::string name;
    cv::Mat drawing;
    cv::Size size; // empty: the estimation's own
  } cases[] = {
      {"A4 page at 300 dpi", page_drawing(2481, 3507), {}},
      {"one column over", page_drawing(769, 500), {}},
      {"words end on the row's last bit", random_drawing(1024, 301, 0.3, 1), {}},
      {"one bit past a word", random_drawing(1057, 77, 0.5, 2), {}},
      {"empty", random_drawing(1201, 99, 0.0, 3), {}},
      {"full", random_drawing(999, 101, 1.0, 4), {}},
      {"sparse", random_drawing(3001, 45, 0.002, 5), {}},
      {"dense", random_drawing(1777, 203, 0.93, 6), {}},
      {"one row", random_drawing(5000, 7, 0.4, 7), {}},
      {"exactly half", random_drawing(1536, 1000, 0.5, 8), {}},
      {"unscaled", random_drawing(768, 91, 0.5, 9), {}},
      {"narrow, unscaled", random_drawing(33, 400, 0.5, 10), {}},
      {"down by other factors", random_drawing(1001, 999, 0.3, 11), {333, 777}},
      {"up", random_drawing(101, 53, 0.5, 12), {768, 384}},
      {"up down", random_drawing(1299, 41, 0.5, 13), {700, 300}},
  };
  for (const auto &c : cases) {
    const PixPtr pix = bits_of(c.drawing);
    const cv::Mat gray = gray_from_pix(pix.get());
    const cv::Size size = c.size.empty() ? analysis_size(gray.size()) : c.size;
    cv::Mat expected;
    cv::resize(gray, expected, size, 0, 0, cv::INTER_LINEAR);
    const cv::Mat made = scaled_gray_of_bits(pix.get(), size);
    ASSERT_EQ(made.size(), size) << c.name;
    ASSERT_EQ(made.type(), CV_8UC1) << c.name;
    // A largest difference of 0 allows no sample to be off even by one level of rounding.
    EXPECT_EQ(cv::norm(made, expected, cv::NORM_INF), 0) << c.name;
  }
}

} // namespace
