/*
 * Checks the skew estimate from image file to reported angle, along with the two small functions
 * it rests on. The fixture writes a drawn page to a temporary folder, measures it through
 * measure_file and keeps the console text and log path for the test to inspect. An empty optional
 * means that the image could not be read, whereas a page without usable lines yields an angle of 0
 * and a message. The plain tests at the end pin the size used for analysis and the rule that
 * accepts or rejects a segment.
 */
#include "diag/run_log.h"
#include "skew/compute_skew.h"
#include "tests/support.h"
#include "tools/pages.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <sys/stat.h>

#include <cmath>
#include <sstream>

namespace {

class SkewTest : public TempDir {
protected:
  // Runs the estimation on image, written as name; the console lines go to
  // output.
  std::optional<double> measure(const cv::Mat &image, const std::string &name = "page.png") {
    const std::string file = path(name);
    cv::imwrite(file, image);
    return measure_path(file);
  }

  std::optional<double> measure_path(const std::string &file) {
    // The log is expected beside the image, under its full name plus .log. Both this and output
    // are replaced by each measurement, so they must be inspected before the next one.
    log_file = file + ".log";
    const Measured measured = measure_file(file);
    output = measured.console;
    return measured.angle;
  }

  std::string log_entries() const {
    std::string entries;
    // Drops the 15 characters of the time stamp, eight digits, a dot and six digits, leaving text
    // that can be compared exactly. A shorter line would make substr throw and fail the test.
    for (const std::string &line : lines_of(read_file(log_file)))
      entries += line.substr(15) + "\n";
    return entries;
  }

  std::string output;
  std::string log_file;
};

TEST_F(SkewTest, MeasuresDrawnPagesWithTheSignOfTheirTurn) {
  // Horizontal segments are rejected, which pulls small skews away from 0.
  const double angles[] = {-10, -2.5, -0.7, 0.7, 3, 12};
  for (double angle : angles) {
    const std::optional<double> measured = measure(draw_page(1240, 1754, angle));
    ASSERT_TRUE(measured) << angle;
    // Below one degree the tolerance is wider, to allow for that pull.
    EXPECT_NEAR(*measured, angle, std::fabs(angle) < 1 ? 0.35 : 0.15) << output;
  }
}

TEST_F(SkewTest, ReportsAndLogsTheAngle) {
  const std::optional<double> measured = measure(draw_page(1240, 1754, 3));
  ASSERT_TRUE(measured);
  const std::vector<std::string> lines = lines_of(output);
  ASSERT_EQ(lines.size(), 2u) << output;
  EXPECT_EQ(lines[0].rfind("Calculando angulo (", 0), 0u);
  // The ten characters are the fixed ending; the number of segments before it is left open, as it
  // depends on detection.
  EXPECT_EQ(lines[0].substr(lines[0].size() - 10), " vectores)");
  std::ostringstream expected;
  // The console uses the stream's default six significant digits and the log four decimals:
  // 2.987654 would appear as 2.98765 in one and 2.9877 in the other.
  expected << "Angulo detectado: " << *measured;
  EXPECT_EQ(lines[1], expected.str());
  EXPECT_EQ(log_entries(), "[compute_skew]Init\n[compute_skew]" +
                               format_message("Angulo detectado [%.04f]", *measured) + "\n");
}

TEST_F(SkewTest, BlankPageHasNoEstimate) {
  const std::optional<double> measured = measure(cv::Mat(600, 500, CV_8UC1, cv::Scalar(255)));
  // The optional must hold a value: a blank page was read successfully, unlike the unreadable
  // inputs below.
  ASSERT_TRUE(measured);
  EXPECT_EQ(*measured, 0.0);
  EXPECT_EQ(output, "Calculando angulo (0 vectores)\nNo se puede detectar rotacion\n");
  EXPECT_EQ(log_entries(), "[compute_skew]Init\n[compute_skew]No se puede detectar rotacion\n");
}

TEST_F(SkewTest, OnlyVerticalLinesGiveNoEstimateButAreCounted) {
  cv::Mat image(600, 500, CV_8UC1, cv::Scalar(255));
  // Draws ten lines, at x = 50 to 410. Segments are found but none is accepted, so the count is
  // above zero while the estimate is still missing.
  for (int x = 50; x < 450; x += 40)
    cv::line(image, {x, 50}, {x, 550}, cv::Scalar(0), 2);
  const std::optional<double> measured = measure(image);
  ASSERT_TRUE(measured);
  EXPECT_EQ(*measured, 0.0);
  EXPECT_NE(output.find("No se puede detectar rotacion"), std::string::npos);
  EXPECT_EQ(output.find("Calculando angulo (0 vectores)"), std::string::npos) << output;
}

TEST_F(SkewTest, UnreadableInputIsReportedAfterInit) {
  // A file that does not exist, one that is not an image, and a directory with an image's name
  // must all give the same message.
  const std::string cases[] = {"missing.png", "text.png", "folder.png"};
  write_file(path("text.png"), "not an image\n");
  ASSERT_EQ(mkdir(path("folder.png").c_str(), 0755), 0);
  for (const std::string &name : cases) {
    const std::string file = path(name);
    const std::optional<double> measured = measure_path(file);
    EXPECT_FALSE(measured) << name;
    EXPECT_EQ(output, "No se puede leer la imagen: " + file + "\n");
    const std::vector<std::string> lines = lines_of(log_entries());
    // At least two, because further log lines are tolerated; the assertion protects the indexing
    // below.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "[compute_skew]Init");
    EXPECT_EQ(lines[1], "[compute_skew]No se puede leer la imagen");
  }
}

TEST_F(SkewTest, StripTooWideToScaleHasNoEstimate) {
  // Reduced to a width of 768, the height would be 5 * 768 / 10000 = 0.384, which truncates to 0
  // and leaves nothing to analyse.
  const std::optional<double> measured = measure(cv::Mat(5, 10000, CV_8UC1, cv::Scalar(0)));
  ASSERT_TRUE(measured);
  EXPECT_EQ(*measured, 0.0);
  EXPECT_EQ(output, "Calculando angulo (0 vectores)\nNo se puede detectar rotacion\n");
}

TEST_F(SkewTest, WidePagesAreMeasuredAtTheirAnalysisSize) {
  // The same drawing, scaled, measures alike whether or not it is reduced.
  const cv::Mat page = draw_page(1700, 2200, 2);
  cv::Mat at_768, at_769;
  // One page is exactly at the width limit and the other one pixel past it, so only the second is
  // reduced. Both heights keep the proportions of the 1700 by 2200 drawing.
  cv::resize(page, at_768, cv::Size(768, 994));
  cv::resize(page, at_769, cv::Size(769, 995));
  const std::optional<double> unscaled = measure(at_768, "a.png");
  const std::optional<double> scaled = measure(at_769, "b.png");
  ASSERT_TRUE(unscaled && scaled);
  EXPECT_NEAR(*unscaled, 2, 0.2);
  EXPECT_NEAR(*scaled, 2, 0.2);
}

TEST(AnalysisSize, ReducesOnlyPagesWiderThan768) {
  // Heights are truncated, not rounded: 3300 * 768 / 2550 = 993.88 gives 993. Narrower pages are
  // not enlarged.
  const std::pair<cv::Size, cv::Size> cases[] = {
      {{768, 900}, {768, 900}}, {{769, 500}, {768, 499}}, {{800, 600}, {768, 576}},
      {{500, 20}, {500, 20}},   {{10000, 5}, {768, 0}},   {{2550, 3300}, {768, 993}},
  };
  for (const auto &c : cases)
    EXPECT_EQ(analysis_size(c.first), c.second) << c.first;
}

TEST(SegmentAngle, AcceptsOnlyLeftToRightSegmentsWithin30Degrees) {
  struct Case {
    cv::Vec4i segment;
    bool accepted;
    double degrees;
  };
  const double tan30 = std::tan(30 * CV_PI / 180);
  const int dy30 = static_cast<int>(std::round(1000 * tan30)); // 577: just under 30
  // Image y grows downwards, so a positive angle descends to the right. With dx = 1000, dy 577 and
  // 578 fall on either side of the limit.
  const Case cases[] = {
      {{0, 0, 100, 5}, true, 2.862405226},
      {{0, 5, 100, 0}, true, -2.862405226},
      {{0, 0, 1000, dy30}, true, 29.98},
      {{0, 0, 1000, 578}, false, 30.03},
      {{0, 0, 100, 0}, false, 0},        // exactly horizontal
      {{7, 7, 7, 7}, false, 0},          // degenerate
      {{10, 0, 10, 100}, false, 90},     // vertical
      {{100, 0, 0, 5}, false, 177.1376}, // right to left
      {{0, 0, 100, 100}, false, 45},
  };
  for (const Case &c : cases) {
    const SegmentAngle angle = segment_angle(c.segment);
    EXPECT_EQ(angle.accepted, c.accepted) << c.segment;
    // The angle is checked for rejected segments too, so it has to be computed whatever the
    // verdict.
    EXPECT_NEAR(angle.degrees, c.degrees, 0.01) << c.segment;
  }
  // Mirrored slopes cancel exactly, which reads as no estimate.
  EXPECT_EQ(segment_angle({0, 0, 300, 17}).radians + segment_angle({0, 50, 300, 33}).radians, 0.0);
}

} // namespace
