#include "skew/refine.h"
#include "tests/support.h"
#include "tools/pages.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <ostream>

namespace {

struct PageCase {
  const char *name;
  int width;
  int height;
  PageLayout layout;
  bool bilevel; // thresholded to 0 and 255, as a bilevel scan loads
};

std::ostream &operator<<(std::ostream &out, const PageCase &page) {
  return out << page.name;
}

cv::Mat draw(const PageCase &page, double angle) {
  cv::Mat drawn = draw_page(page.width, page.height, angle, PageKind::Gray, page.layout);
  if (page.bilevel)
    cv::threshold(drawn, drawn, 128, 255, cv::THRESH_BINARY);
  return drawn;
}

class RefineTest : public TempDir, public testing::WithParamInterface<PageCase> {
protected:
  // The estimation alone.
  std::optional<double> estimate(const cv::Mat &page) {
    const std::string file = path("page.bmp");
    cv::imwrite(file, page);
    return measure_file(file).angle;
  }
};

TEST_P(RefineTest, MeasuresWithinATenthOfADegreeAndNoWorseThanTheEstimate) {
  const double angles[] = {0, 0.2, -0.2, 0.5, -0.5, 0.8, -0.8, 2, -2, 5, -5, 10, -10, 15, -15};
  // What the profiles resolve: about a pixel's rise across 1200 columns. The
  // estimation can land closer than that by chance, on a straight page say.
  const double resolution = 0.05;
  for (double angle : angles) {
    const cv::Mat page = draw(GetParam(), angle);
    const std::optional<double> estimated = estimate(page);
    ASSERT_TRUE(estimated) << angle;
    const std::optional<double> refined = refine_skew(page, estimated);
    const double measured = refined ? *refined : *estimated;
    EXPECT_NEAR(measured, angle, 0.1) << "estimated " << *estimated;
    EXPECT_LE(std::fabs(measured - angle), std::fabs(*estimated - angle) + resolution)
        << angle << ": estimated " << *estimated << ", refined " << measured;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Pages, RefineTest,
    testing::Values(PageCase{"A4_150dpi", 1240, 1754, PageLayout::Full, false},
                    PageCase{"A4_300dpi", 2480, 3508, PageLayout::Full, false},
                    PageCase{"Sparse", 1240, 1754, PageLayout::Sparse, false},
                    PageCase{"TwoColumns", 1240, 1754, PageLayout::TwoColumns, false},
                    PageCase{"Bilevel_150dpi", 1240, 1754, PageLayout::Full, true},
                    PageCase{"Landscape", 1754, 1240, PageLayout::Full, false}),
    [](const testing::TestParamInfo<PageCase> &page) { return std::string(page.param.name); });

TEST(Refine, PagesWithoutAnswerGiveNoneAndPrintNothing) {
  cv::Mat faint = draw_page(1240, 1754, 2);
  faint = faint / 2 + 130; // nothing darker than the ink threshold
  struct Case {
    const char *name;
    cv::Mat page;
    std::optional<double> estimate;
  };
  const Case cases[] = {
      {"blank", cv::Mat(1754, 1240, CV_8UC1, cv::Scalar(255)), std::nullopt},
      {"faint", faint, 2.0},
      // Flat profiles: text turned beyond the sweep.
      {"beyond a blind sweep", draw_page(1240, 1754, 10), 0.0},
      // The best turn at the end of the sweep, which Leptonica complains about.
      {"at the sweep's end", draw_page(1240, 1754, 10), 8.0},
  };
  for (const Case &c : cases) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const std::optional<double> refined = refine_skew(c.page, c.estimate);
    const std::string output = testing::internal::GetCapturedStdout();
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(refined) << c.name << ": " << *refined;
    EXPECT_EQ(output, "") << c.name;
    EXPECT_EQ(errors, "") << c.name;
  }
}

TEST(RefinementReductions, LeaveAtLeast600ColumnsToSweepAnd1200ToSearch) {
  struct Case {
    int width;
    int sweep;
    int search;
  };
  const Case cases[] = {
      {100, 1, 1},  {1199, 1, 1}, {1200, 2, 1},  {1240, 2, 1}, {2399, 2, 1},
      {2400, 4, 2}, {2480, 4, 2}, {4799, 4, 2},  {4800, 8, 4}, {4960, 8, 4},
      {9599, 8, 4}, {9600, 8, 8}, {20000, 8, 8},
  };
  for (const Case &c : cases) {
    const Reductions reductions = refinement_reductions(c.width);
    EXPECT_EQ(reductions.sweep, c.sweep) << c.width;
    EXPECT_EQ(reductions.search, c.search) << c.width;
  }
}

} // namespace
