/*
 * Compares find_segments with cv::HoughLinesP and demands the same segments in the same order. The
 * images range from empty and one-pixel ones through random points and drawn lines to pages
 * reduced to their edges. Each goes through three parameter sets, and each set through both
 * CellVectors choices against one expected list. A last test repeats the comparison on a view into
 * a larger image.
 */
#include "skew/hough_segments.h"
#include "tools/pages.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <string>
#include <vector>

namespace {

// The run's edge image of a drawn page, as the estimation makes it.
cv::Mat edges_of(const cv::Mat &page) {
  cv::Mat small;
  // Keeps the proportions at a width of 768, rounding down: a page of 1240 by 1754 becomes 768 by
  // 1086.
  const int height = page.rows * 768 / page.cols;
  cv::resize(page, small, cv::Size(768, height), 0, 0, cv::INTER_LINEAR);
  // A pixel turns 255 when it is at least 5 darker than the mean of its 3 by 3 neighbourhood. Flat
  // areas, light or dark, come out as 0, so only edges and thin strokes remain.
  cv::adaptiveThreshold(small, small, 255, cv::ADAPTIVE_THRESH_MEAN_C, cv::THRESH_BINARY_INV, 3, 5);
  return small;
}

cv::Mat random_points(int width, int height, double density, uint64_t seed) {
  cv::Mat image(height, width, CV_8UC1);
  // The fixed seed gives the same points on each run. A density of 0 sets none, as no drawn number
  // is below 0; "lines alone" relies on this.
  cv::RNG rng(seed);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      image.at<uint8_t>(y, x) = rng.uniform(0.0, 1.0) < density ? 255 : 0;
  return image;
}

// Random points with some long lines through them, of several slopes.
cv::Mat lines_in_noise(int width, int height, double density) {
  cv::Mat image = random_points(width, height, density, 7);
  cv::RNG rng(11);
  for (int line = 0; line < 40; ++line) {
    const cv::Point from(rng.uniform(0, width), rng.uniform(0, height));
    const cv::Point to(rng.uniform(0, width), rng.uniform(0, height));
    // The upper bound is left out, so values run from 1 to 255. Each drawn point is nonzero and
    // must count, however faint.
    cv::line(image, from, to, cv::Scalar(rng.uniform(1, 256)), 1, cv::LINE_8);
  }
  return image;
}

struct Parameters {
  double rho, theta;
  int threshold;
  double min_length, max_gap;
};

struct Case {
  std::string name;
  cv::Mat image;
};

TEST(HoughTest, FindsOpenCvsSegmentsInItsOrder) {
  // The angle steps are one degree here, half a degree for fine and two degrees for coarse. The
  // coarse set also brings a fractional length and a gap of 0.
  const Parameters run{0.8, CV_PI / 180, 100, 50, 50};
  const Parameters fine{1, CV_PI / 360, 20, 10, 3};
  const Parameters coarse{2.5, CV_PI / 90, 5, 3.5, 0};
  const std::vector<Case> cases = {
      {"empty", cv::Mat::zeros(211, 333, CV_8UC1)},
      {"one pixel", cv::Mat(1, 1, CV_8UC1, cv::Scalar(255))},
      {"full", cv::Mat(157, 301, CV_8UC1, cv::Scalar(1))},
      {"one row", cv::Mat(1, 769, CV_8UC1, cv::Scalar(255))},
      {"one column", cv::Mat(613, 1, CV_8UC1, cv::Scalar(255))},
      {"sparse", random_points(767, 499, 0.002, 1)},
      {"light", random_points(301, 203, 0.05, 2)},
      {"half", random_points(255, 257, 0.5, 3)},
      {"dense", random_points(129, 387, 0.93, 4)},
      {"lines in noise", lines_in_noise(768, 541, 0.01)},
      {"lines alone", lines_in_noise(431, 653, 0)},
      {"gray page", edges_of(draw_page(1240, 1754, 2.5))},
      {"colour page", edges_of([] {
         // The adaptive threshold takes a single channel only, so the colour page is turned to
         // gray first.
         cv::Mat gray;
         cv::cvtColor(draw_page(1241, 1753, -7, PageKind::Colour), gray, cv::COLOR_BGR2GRAY);
         return gray;
       }())},
      {"two columns", edges_of(draw_page(2480, 3508, 0.4, PageKind::Gray, PageLayout::TwoColumns))},
      {"table", edges_of(draw_page(1700, 2200, -1.3, PageKind::Gray, PageLayout::Table))},
      {"sparse page", edges_of(draw_page(1240, 1754, 11, PageKind::Gray, PageLayout::Sparse))},
      {"photo", edges_of(draw_photo(1240, 1754))},
  };
  for (const Parameters &p : {run, fine, coarse})
    for (const Case &c : cases) {
      std::vector<cv::Vec4i> expected;
      cv::HoughLinesP(c.image, expected, p.rho, p.theta, p.threshold, p.min_length, p.max_gap);
      for (CellVectors vectors : {CellVectors::widest, CellVectors::sse2}) {
        const std::vector<cv::Vec4i> found =
            find_segments(c.image, p.rho, p.theta, p.threshold, p.min_length, p.max_gap, vectors);
        // Comparing the vectors checks their length and order too, so the same segments in another
        // order fail.
        EXPECT_EQ(found, expected) << c.name << ", rho " << p.rho << ", "
                                   << (vectors == CellVectors::sse2 ? "SSE2" : "widest");
      }
      if (&p == &run && c.name.find("page") != std::string::npos) {
        EXPECT_GT(expected.size(), 20u) << c.name;
      }
    }
}

TEST(HoughTest, TakesAViewOfALargerImage) {
  const cv::Mat image = lines_in_noise(500, 400, 0.02);
  // The view is 401 pixels wide but its rows still lie 500 bytes apart. Code that took the rows as
  // adjoining would read the wrong pixels.
  const cv::Mat view = image(cv::Rect(37, 11, 401, 333));
  std::vector<cv::Vec4i> expected;
  cv::HoughLinesP(view, expected, 0.8, CV_PI / 180, 100, 50, 50);
  EXPECT_EQ(find_segments(view, 0.8, CV_PI / 180, 100, 50, 50), expected);
  // Two empty lists would also be equal, so this makes sure that the comparison had segments to
  // compare.
  EXPECT_FALSE(expected.empty());
}

} // namespace
