// The turn into a page-sized image against OpenCV's turn onto the whole
// canvas followed by the cut.
#include "straighten/turn_region.h"

#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

#include <cmath>

namespace {

// The canvas and the turn as the straightening makes them.
cv::Size canvas_of(cv::Size page, double degrees) {
  const double r = degrees * CV_PI / 180.0, c = std::cos(r), s = std::sin(r);
  const double w = page.width, h = page.height;
  const int w1 = static_cast<int>(std::fabs(w * c - h * s) + 0.5);
  const int w2 = static_cast<int>(std::fabs(-w * c - h * s) + 0.5);
  const int h1 = static_cast<int>(std::fabs(w * s + h * c) + 0.5);
  const int h2 = static_cast<int>(std::fabs(-w * s + h * c) + 0.5);
  return {std::max(page.width, std::max(w1, w2)), std::max(page.height, std::max(h1, h2))};
}

cv::Mat matrix_of(cv::Size page, double degrees, cv::Size canvas) {
  const cv::Point2f centre(static_cast<float>(page.width - 1) / 2,
                           static_cast<float>(page.height - 1) / 2);
  cv::Mat matrix = cv::getRotationMatrix2D(centre, -degrees, 1.0);
  matrix.at<double>(0, 2) += (canvas.width - page.width) / 2.0;
  matrix.at<double>(1, 2) += (canvas.height - page.height) / 2.0;
  return matrix;
}

TEST(TurnRegion, SamplesEqualOpenCvsTurnAndCut) {
  const int types[] = {CV_8UC1, CV_8UC4, CV_16UC1, CV_16UC2, CV_16UC3, CV_16UC4, CV_8UC3};
  const float angles[] = {0.1f, -0.35f, 1.5f, -2.5f, 7.25f, -13.0f, 29.9f, -32.0f};
  const cv::Size pages[] = {{401, 567}, {640, 480}, {97, 1203}, {1, 9}, {1500, 1100}};
  cv::RNG random(21);
  // Few threads, so that the turn goes down the page in many bands.
  const int threads = cv::getNumThreads();
  cv::setNumThreads(2);
  for (const int type : types)
    for (const cv::Size page : pages) {
      cv::Mat source(page, type);
      random.fill(source, cv::RNG::UNIFORM, 0, CV_MAT_DEPTH(type) == CV_8U ? 256 : 65536);
      const cv::Scalar fill =
          CV_MAT_DEPTH(type) == CV_8U ? cv::Scalar::all(255) : cv::Scalar::all(65535);
      for (const float angle : angles) {
        const cv::Size canvas = canvas_of(page, angle);
        const cv::Mat matrix = matrix_of(page, angle, canvas);
        cv::Mat whole;
        cv::warpAffine(source, whole, matrix, canvas, cv::INTER_LINEAR, cv::BORDER_CONSTANT, fill);
        const cv::Point origin((canvas.width - page.width) / 2, (canvas.height - page.height) / 2);
        cv::Mat cut;
        turn_region(source, matrix, origin, cut, page, fill);
        ASSERT_EQ(cut.type(), type);
        const cv::Mat expected = whole(cv::Rect(origin, page));
        EXPECT_EQ(cv::norm(cut, expected, cv::NORM_INF), 0)
            << "type " << type << ", " << page << ", " << angle << " degrees";
        // Source rows said to be done with are not read again: overwriting
        // them changes nothing.
        cv::Mat spoilt = source.clone(), cut_again;
        turn_region(spoilt, matrix, origin, cut_again, page, fill, [&](int first_read, int) {
          spoilt.rowRange(0, first_read).setTo(cv::Scalar::all(77));
        });
        EXPECT_EQ(cv::norm(cut_again, expected, cv::NORM_INF), 0)
            << "rows let go of, type " << type << ", " << page << ", " << angle << " degrees";
        // The whole canvas too, as the turn without a cut.
        cv::Mat all;
        turn_region(source, matrix, cv::Point(0, 0), all, canvas, fill);
        EXPECT_EQ(cv::norm(all, whole, cv::NORM_INF), 0) << "whole canvas, type " << type;
      }
    }
  cv::setNumThreads(threads);
}

} // namespace
