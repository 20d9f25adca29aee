#include "skew/refine.h"
#include "tests/support.h"
#include "tools/pages.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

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
  struct Case {
    const char *name;
    cv::Mat page;
    std::optional<double> estimate;
  };
  cv::Mat faint = draw_page(1240, 1754, 2);
  faint = faint / 8 + 220; // ink hardly darker than the paper
  cv::Mat grain(1754, 1240, CV_8UC1);
  cv::randu(grain, 0, 256);
  const Case cases[] = {
      {"blank", cv::Mat(1754, 1240, CV_8UC1, cv::Scalar(255)), std::nullopt},
      {"faint", faint, 2.0},
      {"grain", grain, std::nullopt},
      // Flat profiles: text turned beyond the sweep, and beyond the
      // estimation's limit.
      {"beyond the sweep", draw_page(1240, 1754, 40), std::nullopt},
      // The best turn at the end of what was searched, which may lie beyond.
      {"at the search's end", draw_page(1240, 1754, 32), 29.0},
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

struct ScanCase {
  const char *name;
  int dpi;
  PageLayout layout;
  ScanTrait trait;
  PageKind kind;
};

std::ostream &operator<<(std::ostream &out, const ScanCase &scan) {
  return out << scan.name;
}

// The page as the estimation loads it: gray, from the file a scanner writes.
cv::Mat scanned(const ScanCase &scan, double angle, const std::string &file) {
  const int width = static_cast<int>(std::lround(8.27 * scan.dpi));
  const int height = static_cast<int>(std::lround(11.69 * scan.dpi));
  EXPECT_TRUE(write_page(file, draw_scan(width, height, angle, scan.kind, scan.layout, scan.trait),
                         scan.kind, scan.dpi));
  return measure_loaded(file);
}

class RefineScanTest : public TempDir, public testing::WithParamInterface<ScanCase> {};

// Whatever the estimate, right or misled by a picture's screen or a frame
// (and whether the resolution is known), the profiles of the text decide.
TEST_P(RefineScanTest, FindsTheTextWithinATenthOfADegreeWhateverTheEstimate) {
  const ScanCase &scan = GetParam();
  const std::string file =
      path(std::string("page") + (scan.kind == PageKind::Colour ? ".jpg" : ".png"));
  for (double angle : {0.3, -0.7, 3.0, -6.0, 12.0}) {
    const cv::Mat page = scanned(scan, angle, file);
    ASSERT_FALSE(page.empty());
    const std::optional<double> estimated = measure_file(file).angle;
    ASSERT_TRUE(estimated);
    for (std::optional<double> estimate :
         {estimated, std::optional<double>(-16.0), std::optional<double>(std::nullopt)}) {
      const Refinement refined = refine(page, estimate, estimate == estimated ? scan.dpi : 0);
      ASSERT_TRUE(refined.angle) << angle << ", estimate " << estimate.value_or(0);
      EXPECT_NEAR(*refined.angle, angle, 0.1) << "estimate " << estimate.value_or(0);
      EXPECT_GE(refined.confidence, 0.5) << angle;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Scans, RefineScanTest,
    testing::Values(
        ScanCase{"Photo", 200, PageLayout::Full, ScanTrait::Photo, PageKind::Gray},
        ScanCase{"Frame", 150, PageLayout::Full, ScanTrait::Frame, PageKind::Gray},
        ScanCase{"Table", 150, PageLayout::Table, ScanTrait::Clean, PageKind::Bilevel},
        ScanCase{"At75dpi", 75, PageLayout::Full, ScanTrait::Clean, PageKind::Gray},
        ScanCase{"At100dpiNoisy", 100, PageLayout::Full, ScanTrait::Noisy, PageKind::Colour},
        ScanCase{"DarkPaper", 150, PageLayout::Full, ScanTrait::Dark, PageKind::Gray},
        ScanCase{"YellowedColour", 150, PageLayout::TwoColumns, ScanTrait::Dark, PageKind::Colour}),
    [](const testing::TestParamInfo<ScanCase> &scan) { return std::string(scan.param.name); });

// Beyond the usual range, to the estimation's limit, with no estimate: text
// turned further than the fine sweep raises a false peak within it.
TEST(Refine, FindsTextTurnedBeyondFifteenDegreesWithoutAnEstimate) {
  for (double angle : {18.0, -22.0, 25.0}) {
    const Refinement refined = refine(draw_page(1240, 1754, angle), std::nullopt, 150);
    ASSERT_TRUE(refined.angle) << angle;
    EXPECT_NEAR(*refined.angle, angle, 0.1);
  }
}

// A crooked scan of a page whose text runs past the scan's corners: measured
// again as the turn levels it, the text by the corners lands off the page and
// is left out.
TEST(Refine, MeasuresTextRunningPastTheCornersTurnedFar) {
  cv::Mat sheet(2400, 1900, CV_8UC1, cv::Scalar(255));
  for (int y = 30; y < sheet.rows; y += 36)
    for (int x = 10; x < sheet.cols; x += 620)
      cv::putText(sheet, "quod erat demonstrandum", {x, y}, cv::FONT_HERSHEY_SIMPLEX, 1.0,
                  cv::Scalar(0), 2);
  const cv::Rect scan((sheet.cols - 1240) / 2, (sheet.rows - 1754) / 2, 1240, 1754);
  for (double angle : {12.0, -12.0}) {
    const Refinement refined =
        refine(turn_clockwise(sheet, angle)(scan).clone(), std::nullopt, 150);
    ASSERT_TRUE(refined.angle) << angle;
    EXPECT_NEAR(*refined.angle, angle, 0.1);
  }
}

// An estimate the search cannot tell from its own answer, the far edge moved
// by less than a pixel, stands exactly as it came.
TEST(Refine, KeepsAnEstimateWithinAPixelOfItsAnswer) {
  const cv::Mat page = draw_page(1240, 1754, 2.0);
  const std::optional<double> answer = refine_skew(page, 2.0, 150);
  ASSERT_TRUE(answer);
  for (double off : {-0.01, 0.01}) {
    const std::optional<double> kept = refine_skew(page, *answer + off, 150);
    ASSERT_TRUE(kept) << off;
    EXPECT_EQ(*kept, *answer + off);
  }
}

// A small page, some 600 pixels across, turned by a few tenths of a degree,
// which shift its far strips by a row or less: the turn shows between rows.
TEST(Refine, MeasuresSmallTurnsOnASmallPage) {
  for (double angle : {0.12, -0.12, 0.2, -0.2, 0.3, -0.3}) {
    const cv::Mat page = draw_page(620, 880, angle);
    const std::optional<double> refined = refine_skew(page, std::nullopt, 75);
    ASSERT_TRUE(refined) << angle;
    EXPECT_NEAR(*refined, angle, 0.03);
  }
}

// A line drawing over most of the page, with a two-line caption: the
// drawing's strokes are of a letter's size too, and its long ones join them.
cv::Mat draw_illustration(int width, int height, double angle) {
  cv::Mat page(height, width, CV_8UC1, cv::Scalar(255));
  cv::RNG random(11);
  const cv::Rect area(width / 8, height / 10, width * 3 / 4, height * 3 / 5);
  for (int i = 0; i < 2500; ++i) {
    const cv::Point from(area.x + random.uniform(0, area.width),
                         area.y + random.uniform(0, area.height));
    const double turn = random.uniform(0.0, 2 * CV_PI);
    const int length = i % 10 == 0 ? random.uniform(60, 200) : random.uniform(5, 15);
    cv::line(page, from,
             from + cv::Point(static_cast<int>(length * std::cos(turn)),
                              static_cast<int>(length * std::sin(turn))),
             cv::Scalar(0), 2, cv::LINE_AA);
  }
  const int below = area.y + area.height + height / 12;
  cv::putText(page, "That was the beginning of the most splendid fun", cv::Point(width / 6, below),
              cv::FONT_HERSHEY_SIMPLEX, 1.0, cv::Scalar(0), 2, cv::LINE_AA);
  cv::putText(page, "a picnic ever had", cv::Point(width / 3, below + height / 30),
              cv::FONT_HERSHEY_SIMPLEX, 1.0, cv::Scalar(0), 2, cv::LINE_AA);
  return turn_clockwise(page, angle);
}

TEST(Refine, FindsACaptionBesideADrawingWithoutAnEstimate) {
  for (double angle : {0.7, -1.5, -6.0, 12.0}) {
    const Refinement refined = refine(draw_illustration(1240, 1754, angle), std::nullopt, 150);
    ASSERT_TRUE(refined.angle) << angle;
    EXPECT_NEAR(*refined.angle, angle, 0.1);
  }
}

// A scan of toned paper with a shadow along its edge, itself skewed, turned again on
// a larger white ground: the scan's edge is a long straight line at the turn
// alone, and the text decides.
TEST(Refine, FollowsTheTextNotTheEdgeOfAScanTurnedOnWhite) {
  const double skew = 1.2;
  cv::Mat surrounded, scan;
  cv::copyMakeBorder(
      on_paper(draw_page(1240, 1754, skew, PageKind::Gray, PageLayout::Sparse), 205, 30),
      surrounded, 4, 4, 4, 4, cv::BORDER_CONSTANT, cv::Scalar(90));
  cv::copyMakeBorder(surrounded, scan, 80, 80, 80, 80, cv::BORDER_CONSTANT, cv::Scalar(255));
  for (double angle : {0.3, -3.0, 6.0}) {
    const Refinement refined = refine(turn_clockwise(scan, angle - skew), std::nullopt, 150);
    ASSERT_TRUE(refined.angle) << angle;
    EXPECT_NEAR(*refined.angle, angle, 0.1);
  }
}

// Real pages kept with the tests, measured from a copy in the test's folder,
// where the estimation's log goes.
class RealPageTest : public TempDir {
protected:
  std::string copied(const std::string &name) const {
    const std::string here = std::string(__FILE__).substr(0, std::string(__FILE__).rfind('/'));
    write_file(path(name), read_file(here + "/refine_fixtures/" + name));
    return path(name);
  }
};

// Two turns of a real map page of 593 by 810 pixels, bilevel, that states
// 300 ppi though it is scanned at about 75 (from the test images of Debian's
// leptonlib): its letters would be specks at the resolution it states.
TEST_F(RealPageTest, MeasuresAPageWhoseStatedResolutionIsFarTooHigh) {
  const struct {
    const char *file;
    double truth;
  } maps[] = {{"map_057_r-12.0.tif", -12.0}, {"map_057_r+1.5.tif", 1.5}};
  for (const auto &map : maps) {
    const std::string file = copied(map.file);
    const cv::Mat page = measure_loaded(file);
    ASSERT_FALSE(page.empty()) << file;
    const Refinement refined = refine(page, measure_file(file).angle, 300);
    ASSERT_TRUE(refined.angle) << map.file;
    EXPECT_NEAR(*refined.angle, map.truth, 0.1) << map.file;
  }
}

// Real pages turned by 12 degrees, at the resolutions they state (from the
// test images of Debian's leptonlib): a bilevel two-column page of 759 by
// 1006 pixels and a gray page of a few lines, 568 by 678. Turned that far,
// each strip's stretch of a line spans rows of its own, and the profile's
// peak leaned toward level: they ended 0.12 and 0.14 off.
TEST_F(RealPageTest, MeasuresPagesTurnedFarWithinATenth) {
  const struct {
    const char *file;
    int ppi;
    double truth;
  } pages[] = {{"breviar_38_150_r-12.0.tif", 150, -12.0},
               {"candelabrum_011_r-12.0.png", 75, -12.0}};
  for (const auto &page_case : pages) {
    const std::string file = copied(page_case.file);
    const cv::Mat page = measure_loaded(file);
    ASSERT_FALSE(page.empty()) << file;
    const Refinement refined = refine(page, measure_file(file).angle, page_case.ppi);
    ASSERT_TRUE(refined.angle) << page_case.file;
    EXPECT_NEAR(*refined.angle, page_case.truth, 0.1) << page_case.file;
  }
}

// The upper part of a faint newspaper page turned by 0.7 either way and
// thresholded high (from the test images of Debian's leptonlib): its bold
// column and the box's rules lie at the page's angle, and the faint column
// beside them, half lost, leans some 0.4 less.
TEST_F(RealPageTest, FollowsTheBoldColumnNotAFaintOneThatLeansOtherwise) {
  for (const auto &[name, truth] :
       {std::pair{"lighttext_r+0.7_top.tif", 0.7}, std::pair{"lighttext_r-0.7_top.tif", -0.7}}) {
    const std::string file = copied(name);
    const cv::Mat page = measure_loaded(file);
    ASSERT_FALSE(page.empty()) << file;
    const Refinement refined = refine(page, measure_file(file).angle, 0);
    ASSERT_TRUE(refined.angle) << name;
    EXPECT_NEAR(*refined.angle, truth, 0.1) << name;
  }
}

// Two turns of a real engraved plate photographed sideways in its book, 778
// by 719 pixels, bilevel (from the test images of Debian's leptonlib): its
// strings and hatching run across the image and read more clearly than the
// few words running down it, but the plate's skew is its words'. Measured
// across, the turn by -0.3 came out at +0.2.
TEST_F(RealPageTest, MeasuresAPlateLyingSidewaysByItsWords) {
  const struct {
    const char *file;
    double truth;
  } plates[] = {{"lyra_036_r-0.3.tif", -0.3}, {"lyra_036_r+3.0.tif", 3.0}};
  for (const auto &plate : plates) {
    const std::string file = copied(plate.file);
    const cv::Mat page = measure_loaded(file);
    ASSERT_FALSE(page.empty()) << file;
    const Refinement refined = refine(page, measure_file(file).angle, 0);
    ASSERT_TRUE(refined.angle) << plate.file;
    EXPECT_NEAR(*refined.angle, plate.truth, 0.1) << plate.file;
  }
}

// A plate lying sideways: a few words running down it, and across it long
// strings a little off square and curves of stippling, whose dots lie in
// rows as letters do, but in bows far thicker than a dot.
TEST(Refine, MeasuresASidewaysPlateByItsWordsNotItsStrokes) {
  cv::Mat upright(1754, 1240, CV_8UC1, cv::Scalar(255));
  for (int line = 0; line < 3; ++line)
    cv::putText(upright, "Facies anterior et posterior", {150, 300 + line * 70},
                cv::FONT_HERSHEY_SIMPLEX, 1.2, cv::Scalar(0), 2);
  const double lean = std::tan(0.6 * CV_PI / 180);
  for (int x = 200; x <= 550; x += 50) {
    const int shift = static_cast<int>(std::lround(500 * lean));
    cv::line(upright, {x - shift, 600}, {x + shift, 1600}, cv::Scalar(0), 2);
  }
  for (int x = 650; x <= 1000; x += 50)
    for (int y = 600; y <= 1600; y += 14) {
      const int bow = static_cast<int>(std::lround(20 * std::sin(CV_PI * (y - 600) / 1000)));
      cv::circle(upright, {x + bow, y}, 3, cv::Scalar(0), cv::FILLED);
    }
  cv::Mat sideways;
  cv::rotate(upright, sideways, cv::ROTATE_90_CLOCKWISE);
  for (double angle : {-1.0, 3.0}) {
    const Refinement refined = refine(turn_clockwise(sideways, angle), std::nullopt, 150);
    ASSERT_TRUE(refined.angle) << angle;
    EXPECT_NEAR(*refined.angle, angle, 0.1);
  }
}

// A page of staves without a letter, with a pair of dashed hairlines down its
// margin a little off square: their dashes have a letter's shape, but
// form lines too thin for type, and the page stands upright.
TEST(Refine, MeasuresStavesNotTheDashedRulesBesideThem) {
  cv::Mat page(1754, 1240, CV_8UC1, cv::Scalar(255));
  for (int system = 0; system < 12; ++system)
    for (int line = 0; line < 5; ++line) {
      const int y = 150 + system * 125 + line * 12;
      cv::line(page, {100, y}, {1100, y}, cv::Scalar(0), 2);
    }
  const double lean = std::tan(0.6 * CV_PI / 180);
  for (int x : {1150, 1162})
    for (int y = 100; y + 6 < 1654; y += 18) {
      const int shift = static_cast<int>(std::lround((y - 877) * lean));
      cv::line(page, {x + shift, y}, {x + shift, y + 6}, cv::Scalar(0), 2);
    }
  for (double angle : {-2.0, 4.0}) {
    const Refinement refined = refine(turn_clockwise(page, angle), std::nullopt, 150);
    ASSERT_TRUE(refined.angle) << angle;
    EXPECT_NEAR(*refined.angle, angle, 0.1);
  }
}

// The main text block of a curled catalogue page (from the test images of
// Debian's leptonlib), whose lines lean 5.25 at its top and 4.0 at its foot:
// its many lines of heavy type are measured by their shades, which place
// their edges between rows; thresholded, the fine search ends 0.12 low.
TEST_F(RealPageTest, MeasuresACurledPageByTheShadesOfItsLines) {
  const std::string file = copied("cat_007_text_block.jpg");
  const cv::Mat page = measure_loaded(file);
  ASSERT_FALSE(page.empty()) << file;
  const Refinement refined = refine(page, measure_file(file).angle, 0);
  ASSERT_TRUE(refined.angle);
  EXPECT_NEAR(*refined.angle, 4.83, 0.1);
}

// A page scanned sideways either way: its lines run down the image and need
// the same turn.
TEST(Refine, MeasuresTheLinesOfAPageLyingSideways) {
  for (double angle : {1.5, -0.7, 6.0}) {
    const cv::Mat upright = draw_page(1240, 1754, angle);
    for (cv::RotateFlags quarter : {cv::ROTATE_90_CLOCKWISE, cv::ROTATE_90_COUNTERCLOCKWISE}) {
      cv::Mat sideways;
      cv::rotate(upright, sideways, quarter);
      const Refinement refined = refine(sideways, std::nullopt, 150);
      ASSERT_TRUE(refined.angle) << angle;
      EXPECT_NEAR(*refined.angle, angle, 0.1) << quarter;
      EXPECT_EQ(refined.evidence, Evidence::TextLines);
    }
  }
}

// Never further from straight than it came in: a page the profiles cannot
// read keeps the estimate; a picture's straight edges are the page's; a page
// of pictures with no straight edge is left alone.
TEST(Refine, PagesWithoutTextKeepTheEstimateOrAreLeftAlone) {
  const cv::Mat blank(1754, 1240, CV_8UC1, cv::Scalar(250));
  const Refinement kept = refine(blank, 3.0, 150);
  EXPECT_FALSE(kept.angle) << *kept.angle;
  EXPECT_EQ(kept.confidence, 0);
  EXPECT_EQ(kept.evidence, Evidence::EstimateKept);
  // The estimation reads a coarse screen's rows as text lines.
  const cv::Mat picture =
      draw_scan(1654, 2339, 6, PageKind::Gray, PageLayout::None, ScanTrait::Picture);
  const cv::Mat photo = draw_photo(1654, 2339);
  for (std::optional<double> estimate :
       {std::optional<double>(-16.0), std::optional<double>(6.0), std::optional<double>()}) {
    const Refinement edges = refine(picture, estimate, 200);
    ASSERT_TRUE(edges.angle) << estimate.value_or(0);
    EXPECT_NEAR(*edges.angle, 6, 0.1) << estimate.value_or(0);
    EXPECT_EQ(edges.evidence, Evidence::FrameOrRule);
    const Refinement alone = refine(photo, estimate, 200);
    if (estimate) {
      ASSERT_TRUE(alone.angle) << estimate.value_or(0);
      EXPECT_EQ(*alone.angle, 0) << estimate.value_or(0);
    } else {
      EXPECT_FALSE(alone.angle) << *alone.angle;
    }
    EXPECT_EQ(alone.evidence, Evidence::Nothing) << estimate.value_or(0);
  }
  // A photograph with loose strokes below it, whose profile has no peak at
  // the estimate: nothing confirms it.
  cv::Mat sketched(2339, 1654, CV_8UC1, cv::Scalar(250));
  draw_photo(1654, 1500).copyTo(sketched(cv::Rect(0, 0, 1654, 1500)));
  cv::RNG random(11);
  for (int i = 0; i < 300; ++i) {
    const cv::Point from(random.uniform(100, 1554), random.uniform(1600, 2200));
    const double turn = random.uniform(0.0, CV_PI);
    const int length = random.uniform(10, 80);
    cv::line(sketched, from,
             from + cv::Point(static_cast<int>(length * std::cos(turn)),
                              static_cast<int>(length * std::sin(turn))),
             cv::Scalar(random.uniform(20, 120)), 2, cv::LINE_AA);
  }
  const Refinement unconfirmed = refine(sketched, 3.0, 200);
  ASSERT_TRUE(unconfirmed.angle);
  EXPECT_EQ(*unconfirmed.angle, 0);
  EXPECT_EQ(unconfirmed.evidence, Evidence::Nothing);
  // The same photograph on a sheet of darker paper, scanned turned on white:
  // the sheet's edge is the page's frame.
  cv::Mat sheet;
  cv::copyMakeBorder(on_paper(photo, 215, 30), sheet, 60, 60, 60, 60, cv::BORDER_CONSTANT,
                     cv::Scalar(255));
  for (double angle : {0.7, -6.0}) {
    const Refinement edge = refine(turn_clockwise(sheet, angle), angle + 0.3, 200);
    ASSERT_TRUE(edge.angle) << angle;
    EXPECT_NEAR(*edge.angle, angle, 0.1);
    EXPECT_EQ(edge.evidence, Evidence::FrameOrRule);
  }
}

// The pages real scans fail on, as a run reads them: an engraved plate in a
// printed frame with a one-line caption at 75 ppi, a text column reduced 4
// times with no stated resolution, a ruled landscape table at 150 dpi,
// scanned blurred, and a painting of rain turned on white, whose strokes
// run down the sheet. Each is measured within a tenth of a degree.
struct FailureCase {
  const char *name;
  const char *file;
  int dpi; // as the file states it, 0 for none
  std::vector<double> angles;
};

std::ostream &operator<<(std::ostream &out, const FailureCase &page) {
  return out << page.name;
}

// A plate: cross-hatched shading inside a double rule, a caption below.
cv::Mat draw_plate(int width, int height) {
  cv::Mat page(height, width, CV_8UC1, cv::Scalar(235));
  const cv::Rect frame(width / 8, height / 10, width * 3 / 4, height * 7 / 10);
  cv::rectangle(page, frame, cv::Scalar(30), 2);
  cv::rectangle(page, frame - cv::Point(4, 4) + cv::Size(8, 8), cv::Scalar(60), 1);
  cv::RNG random(7);
  for (int i = 0; i < 400; ++i) {
    const cv::Point from(frame.x + random.uniform(4, frame.width - 4),
                         frame.y + random.uniform(4, frame.height - 4));
    const double turn = random.uniform(0.0, CV_PI);
    const int length = random.uniform(4, 30);
    const cv::Point to(std::clamp(from.x + static_cast<int>(length * std::cos(turn)), frame.x + 4,
                                  frame.x + frame.width - 4),
                       std::clamp(from.y + static_cast<int>(length * std::sin(turn)), frame.y + 4,
                                  frame.y + frame.height - 4));
    cv::line(page, from, to, cv::Scalar(random.uniform(40, 140)), 1, cv::LINE_AA);
  }
  cv::putText(page, "FIG. 12. THE OLD BRIDGE AT EVENING",
              cv::Point(frame.x + frame.width / 8, frame.y + frame.height + height / 14),
              cv::FONT_HERSHEY_SIMPLEX, 0.45, cv::Scalar(20), 1, cv::LINE_AA);
  return page;
}

// A watercolour of rain: long strokes slanting down the sheet, held
// together by the wavy strokes of the ground, dabs of paint, a caption
// below, on paper darker than the white it is scanned on.
cv::Mat draw_rain(int width, int height) {
  cv::Mat page(height, width, CV_8UC1, cv::Scalar(210));
  cv::RNG random(3);
  const int ground = height * 4 / 5;
  for (int i = 0; i < 24; ++i) {
    const cv::Point from(random.uniform(40, width - 80), random.uniform(40, 200));
    const double slant = random.uniform(2.0, 3.5) * CV_PI / 180;
    const int length = ground - from.y;
    cv::line(page, from, from + cv::Point(static_cast<int>(length * std::tan(slant)), length),
             cv::Scalar(random.uniform(30, 70)), random.uniform(2, 4), cv::LINE_AA);
  }
  for (int band = 0; band < 4; ++band) {
    std::vector<cv::Point> wave;
    for (int x = 30; x < width - 30; x += 10)
      wave.emplace_back(x, ground - band * 150 - static_cast<int>(40 * std::sin(x / 70.0 + band)));
    cv::polylines(page, wave, false, cv::Scalar(60), 3, cv::LINE_AA);
  }
  for (int i = 0; i < 400; ++i)
    cv::ellipse(page,
                cv::Point(random.uniform(40, width - 40), random.uniform(40, height * 17 / 20)),
                cv::Size(random.uniform(3, 9), random.uniform(3, 9)), random.uniform(0, 180), 0,
                360, cv::Scalar(random.uniform(40, 120)), cv::FILLED, cv::LINE_AA);
  cv::putText(page, "A WET DAY.", cv::Point(width / 3, height * 9 / 10), cv::FONT_HERSHEY_SIMPLEX,
              1.0, cv::Scalar(30), 2, cv::LINE_AA);
  cv::Mat sheet;
  cv::copyMakeBorder(page, sheet, 120, 120, 120, 120, cv::BORDER_CONSTANT, cv::Scalar(255));
  return sheet;
}

// Bold type set close, as an old book's, photographed at a low resolution
// and thresholded: its lines are nearly solid. The last lines, in lighter
// type, curl away from the rest.
cv::Mat draw_bold_type(int width, int height) {
  cv::Mat page(height, width, CV_8UC1, cv::Scalar(255));
  cv::RNG random(13);
  const char *const words[] = {"herzog",     "Ferdinando", "gnedigsten", "vnnd",      "Christen",
                               "verachtung", "Kirchen",    "geschriben", "ordenlich", "abgericht"};
  const auto line_of_words = [&]() {
    std::string line;
    while (line.size() < 40)
      line += std::string(words[random.uniform(0, 10)]) + " ";
    return line;
  };
  const int curl = height * 3 / 4;
  for (int y = 60; y < curl; y += 34)
    cv::putText(page, line_of_words(), cv::Point(40, y), cv::FONT_HERSHEY_TRIPLEX, 1.1,
                cv::Scalar(0), 5, cv::LINE_AA);
  cv::Mat last(height - curl, width, CV_8UC1, cv::Scalar(255));
  for (int y = 40; y < last.rows - 20; y += 34)
    cv::putText(last, line_of_words(), cv::Point(40, y), cv::FONT_HERSHEY_TRIPLEX, 0.9,
                cv::Scalar(0), 2, cv::LINE_AA);
  turn_clockwise(last, 1.0).copyTo(page(cv::Rect(0, curl, width, height - curl)));
  return page;
}

// A heading of heavy type set so close that its lines run together, over
// plainer lines whose lower half curls, as a dark old book thresholded low:
// the heading is text, and the curl must not decide.
cv::Mat draw_bold_heading(int width, int height) {
  cv::Mat page = draw_bold_type(width, height);
  const int curl = height * 55 / 100;
  const cv::Rect lower(0, curl, width, height - curl);
  turn_clockwise(draw_bold_type(width, height), 1.0)(lower).copyTo(page(lower));
  page(cv::Rect(0, 0, width, height / 3)).setTo(255);
  const char *const heading[] = {"Dem aller durchleuch", "tigsten Grossmechtig",
                                 "Fursten vnnd Herrn", "Ferdinando Romischen"};
  for (int line = 0; line < 4; ++line)
    cv::putText(page, heading[line], cv::Point(40, 70 + 42 * line), cv::FONT_HERSHEY_TRIPLEX, 1.6,
                cv::Scalar(0), 8, cv::LINE_AA);
  return page;
}

cv::Mat draw_failure(const FailureCase &page, double angle) {
  const std::string name = page.name;
  if (name == "BoldHeading")
    return turn_clockwise(draw_bold_heading(930, 1390), angle);
  if (name == "BoldType")
    return turn_clockwise(draw_bold_type(930, 1390), angle);
  if (name == "RainOnWhite")
    return turn_clockwise(draw_rain(1170, 1900), angle);
  if (name.rfind("FramedPlate", 0) == 0) {
    const cv::Mat gray = turn_clockwise(draw_plate(600, 860), angle);
    if (std::string(page.file).find(".jpg") == std::string::npos)
      return gray;
    cv::Mat colour;
    cv::cvtColor(gray, colour, cv::COLOR_GRAY2BGR);
    colour.forEach<cv::Vec3b>([](cv::Vec3b &pixel, const int *) {
      pixel[0] = static_cast<uchar>(pixel[0] * 0.85); // yellowed paper
    });
    return colour;
  }
  if (name == "ReducedColumn") {
    const cv::Mat full = draw_page(2480, 3508, angle, PageKind::Gray, PageLayout::TwoColumns);
    cv::Mat reduced;
    cv::resize(full, reduced, cv::Size(), 0.25, 0.25, cv::INTER_AREA);
    return reduced;
  }
  cv::Mat table = draw_page(1754, 1240, angle, PageKind::Gray, PageLayout::Table);
  cv::GaussianBlur(table, table, cv::Size(5, 5), 1.2);
  return table;
}

class RefineFailureTest : public TempDir, public testing::WithParamInterface<FailureCase> {};

TEST_P(RefineFailureTest, MeasuresWithinATenthOfADegree) {
  const FailureCase &failure = GetParam();
  const std::string file = path(failure.file);
  for (double angle : failure.angles) {
    const cv::Mat drawn = draw_failure(failure, angle);
    const PageKind kind = drawn.channels() == 3 ? PageKind::Colour
                          : std::string(failure.file).find(".tif") != std::string::npos
                              ? PageKind::Bilevel
                              : PageKind::Gray;
    ASSERT_TRUE(write_page(file, drawn, kind, failure.dpi));
    const cv::Mat page = measure_loaded(file);
    ASSERT_FALSE(page.empty());
    const std::optional<double> estimated = measure_file(file).angle;
    const Refinement refined = refine(page, estimated, failure.dpi);
    const double measured = refined.angle.value_or(estimated.value_or(0));
    EXPECT_NEAR(measured, angle, 0.1) << "estimate " << estimated.value_or(0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    RealScanFailures, RefineFailureTest,
    testing::Values(FailureCase{"FramedPlate", "plate.jpg", 75, {-12, -6, 1.5}},
                    FailureCase{"FramedPlateGray", "plate.png", 75, {-12, 1.5}},
                    FailureCase{"ReducedColumn", "column.png", 0, {-0.65, 0.8, -3, 10}},
                    FailureCase{"GridTable", "table.png", 150, {7, -10, 15, -15}},
                    FailureCase{"RainOnWhite", "rain.png", 0, {-1.5, 0.7, 6}},
                    FailureCase{"BoldType", "bold.tif", 0, {0.7, -6, 6}},
                    FailureCase{"BoldHeading", "heading.tif", 0, {0.7, -6, 6}}),
    [](const testing::TestParamInfo<FailureCase> &page) { return std::string(page.param.name); });

// A page far longer than a sheet, such as a roll or pages scanned as one
// strip, states no resolution: guessed from its length alone, it would be
// measured a few hundred columns across.
TEST(Refine, MeasuresAPageFarLongerThanASheet) {
  const cv::Mat page = draw_page(1250, 15000, 2.0);
  const Refinement refined = refine(page, 1.99, 0);
  ASSERT_TRUE(refined.angle);
  EXPECT_NEAR(*refined.angle, 2.0, 0.1);
  EXPECT_EQ(refined.evidence, Evidence::TextLines);
}

class RefineLogTest : public TempDir {};

TEST_F(RefineLogTest, ReportsTheAngleOnTheConsoleAndItsConfidenceInTheLog) {
  const cv::Mat page = draw_page(1240, 1754, -1.5);
  RunLog log;
  log.path = path("page.log");
  std::ostringstream console;
  const std::optional<double> angle = refine_angle(page, -1.2, 150, console, log);
  ASSERT_TRUE(angle);
  EXPECT_NEAR(*angle, -1.5, 0.1);
  std::ostringstream expected;
  expected << "Angulo refinado: " << *angle << "\n";
  EXPECT_EQ(console.str(), expected.str());
  const std::vector<std::string> entries = log_entries(log.path);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_TRUE(std::regex_match(entries[0], std::regex(R"(\[compute_skew\]Angulo refinado )"
                                                      R"(\[-1\.\d{4}\] confianza \[0\.\d\d\] )"
                                                      R"(evidencia \[lineas de texto\])")))
      << entries[0];

  // Nothing to say without an estimate or a finding.
  std::ostringstream quiet;
  EXPECT_FALSE(refine_angle(cv::Mat(800, 600, CV_8UC1, cv::Scalar(255)), 0, 0, quiet, log));
  EXPECT_EQ(quiet.str(), "");
  EXPECT_EQ(log_entries(log.path).size(), 1u);
}

// The page's resolution when it is believable, else one guessed from its
// size; then at least 150 ppi to binarise at, enough for 1200 columns to
// search (up to 300 ppi), never above the page's own, reached down by a
// whole factor.
TEST(RefinementScale, LeavesAtLeast600ColumnsToSweepAnd1200ToSearch) {
  struct Case {
    int width, height, ppi;
    double used, working;
  };
  const Case cases[] = {
      {2480, 3508, 300, 300, 150}, // A4
      {2480, 3508, 0, 3508 / 11.0, 3508 / 22.0},
      // A default from the scanning software.
      {2480, 3508, 72, 3508 / 11.0, 3508 / 22.0},
      {620, 877, 75, 75, 75}, // not scaled up
      {827, 1169, 100, 100, 100},
      {4960, 7016, 600, 600, 150},
      {1800, 900, 300, 300, 300}, // a cheque: 6 inches, not halved to 200
      {1800, 900, 400, 400, 400},
      {900, 600, 300, 300, 300}, // a card: 3 inches
      {300, 200, 0, 300 / 11.0, 300 / 11.0},
      // A roll: a sheet wide, whatever it states.
      {2500, 30000, 0, 2500 / 8.5, 2500 / 8.5},
      {2500, 30000, 300, 2500 / 8.5, 2500 / 8.5},
  };
  for (const Case &c : cases) {
    const RefineScale scale = refinement_scale(cv::Size(c.width, c.height), c.ppi);
    EXPECT_DOUBLE_EQ(scale.ppi, c.used) << c.width << "x" << c.height << " at " << c.ppi;
    EXPECT_DOUBLE_EQ(scale.working_ppi, c.working) << c.width << "x" << c.height;
    const double columns = c.width * scale.working_ppi / scale.ppi;
    if (c.width / scale.ppi >= 4 && scale.ppi >= 150) {
      EXPECT_GE(columns / 2, 600) << c.width;
    }
  }
}

} // namespace
