#include "skew/orientation.h"
#include "tools/pages.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <functional>
#include <ostream>
#include <string>

namespace {

// Rounded to the nearest pixel, so 300 dpi gives 2481 x 3507 and 100 dpi gives 827 x 1169.
cv::Size a4(int dpi) {
  return {static_cast<int>(std::lround(8.27 * dpi)), static_cast<int>(std::lround(11.69 * dpi))};
}

// The page is held as a function, not as an image: the table costs nothing to build, and a page is
// drawn only when its own test runs, at the size its dpi gives.
struct PageCase {
  const char *name;
  int dpi;
  double stated_ppi; // what the detector is told: 0 for unknown
  std::function<cv::Mat(cv::Size)> draw;
};

// GoogleTest prints the parameter through this; without it a failure would show the struct as raw
// bytes.
std::ostream &operator<<(std::ostream &out, const PageCase &page) {
  return out << page.name;
}

cv::Mat gray_page(cv::Size size, PageLayout layout, PageFont font) {
  return draw_page(size.width, size.height, 0, PageKind::Gray, layout, font);
}

// Text pages of the kinds a scanner yields, at the resolutions the detector
// must handle, drawn upright.
const PageCase kTextPages[] = {
    {"gray_300dpi", 300, 300,
     [](cv::Size size) { return gray_page(size, PageLayout::Full, PageFont::Sans); }},
    {"bilevel_two_columns_150dpi", 150, 150,
     [](cv::Size size) {
       cv::Mat page = gray_page(size, PageLayout::TwoColumns, PageFont::Serif);
       // Values above 128 become 255, the others 0, leaving no gray at the edges of the letters.
       cv::threshold(page, page, 128, 255, cv::THRESH_BINARY);
       return page;
     }},
    {"colour_100dpi", 100, 100,
     [](cv::Size size) {
       cv::Mat page;
       // The detector refuses colour, as RefusesWhatIsNotEightBitGray checks, so the page is made
       // gray here.
       cv::cvtColor(draw_page(size.width, size.height, 0, PageKind::Colour), page,
                    cv::COLOR_BGR2GRAY);
       return page;
     }},
    {"dark_paper_300dpi", 300, 300,
     [](cv::Size size) {
       return on_paper(gray_page(size, PageLayout::Full, PageFont::Serif), 140, 30);
     }},
    {"faint_150dpi", 150, 150,
     [](cv::Size size) {
       return on_paper(gray_page(size, PageLayout::TwoColumns, PageFont::Sans), 245, 185);
     }},
    // The page is decided on before its skew is corrected.
    {"skewed_two_columns_300dpi", 300, 300,
     [](cv::Size size) {
       return draw_page(size.width, size.height, -5, PageKind::Gray, PageLayout::TwoColumns,
                        PageFont::Serif);
     }},
    {"letter_150dpi", 150, 150,
     [](cv::Size size) { return gray_page(size, PageLayout::Sparse, PageFont::Sans); }},
    // A resolution the file does not state, or states wrongly, is guessed
    // from the sheet's size.
    {"unknown_resolution_150dpi", 150, 0,
     [](cv::Size size) { return gray_page(size, PageLayout::Full, PageFont::Sans); }},
    {"wrong_resolution_300dpi", 300, 72,
     [](cv::Size size) { return gray_page(size, PageLayout::TwoColumns, PageFont::Serif); }},
};

class TextPage : public testing::TestWithParam<PageCase> {};

TEST_P(TextPage, IsTurnedUprightFromEachQuarterTurn) {
  const PageCase &c = GetParam();
  const cv::Mat upright = c.draw(a4(c.dpi));
  for (int stored = 0; stored < 4; ++stored) {
    const OrientationDecision decision =
        detect_orientation(turned_quarters(upright, stored), c.stated_ppi);
    EXPECT_FALSE(decision.abstained) << "stored at " << stored * 90;
    // A page stored one quarter clockwise needs three more to complete the circle; the remainder
    // turns the 4 of an upright page into 0.
    EXPECT_EQ(decision.quarter_turns, (4 - stored) % 4) << "stored at " << stored * 90;
  }
}

INSTANTIATE_TEST_SUITE_P(Pages, TextPage, testing::ValuesIn(kTextPages),
                         [](const testing::TestParamInfo<PageCase> &page) {
                           // GoogleTest builds the test's name from this, so each name in the
                           // table must be unique and made of letters, digits and underscores.
                           return std::string(page.param.name);
                         });

// Pages without running text are never turned, however they are stored; a
// blank page and a photo give nothing to decide on at all.
TEST(Orientation, PagesWithoutTextAreLeftAlone) {
  struct Case {
    const char *name;
    cv::Mat page;
    bool no_text; // abstains always, finding no ink to speak of
  };
  const cv::Size size = a4(300);
  // The noise is drawn in signed 16 bits because values around 235 with a deviation of 6 can pass
  // 255; convertTo then clips them to 255. The fixed generator state gives the same grain on every
  // run.
  cv::Mat blank(size, CV_8UC1), noise(size, CV_16S);
  cv::theRNG().state = 5;
  cv::randn(noise, cv::Scalar(235), cv::Scalar(6));
  noise.convertTo(blank, CV_8U);
  const Case cases[] = {
      {"blank", blank, true},
      {"white", cv::Mat(size, CV_8UC1, cv::Scalar(255)), true},
      {"photo", draw_photo(size.width, size.height), false},
      {"table of digits", draw_digits_table(size.width, size.height), false},
      {"tiny", cv::Mat(3, 2, CV_8UC1, cv::Scalar(0)), true},
  };
  for (const Case &c : cases)
    for (int stored = 0; stored < 4; ++stored) {
      const OrientationDecision decision = detect_orientation(turned_quarters(c.page, stored), 300);
      EXPECT_EQ(decision.quarter_turns, 0) << c.name << " stored at " << stored * 90;
      // For the photo and the table only the zero turns count; whether the detector abstains on
      // them is left open.
      if (c.no_text) {
        EXPECT_TRUE(decision.abstained) << c.name << " stored at " << stored * 90;
        EXPECT_EQ(decision.why, Abstention::NoText) << c.name << " stored at " << stored * 90;
      }
    }
}

// Lines of text across the page whose letters each stand upside down, read
// left to right: the letters' shapes call for a quarter turn, which would set
// the lines on end.
cv::Mat letters_upside_down_in_lines(cv::Size size) {
  const std::string text = "the quick brown fox jumps over the lazy dog, pack my box with five "
                           "dozen liquor jugs ";
  cv::Mat page(size, CV_8UC1, cv::Scalar(255));
  const double scale = 0.8;
  int baseline = 0;
  const cv::Size letter = cv::getTextSize("M", cv::FONT_HERSHEY_COMPLEX, scale, 2, &baseline);
  const int cell = std::max(letter.width, letter.height + baseline) + 4;
  size_t next = 0;
  for (int y = size.height / 12; y + cell < size.height * 11 / 12; y += cell + 30)
    for (int x = size.width / 12; x + cell < size.width * 11 / 12;) {
      const char c = text[next++ % text.size()];
      if (c == ' ') {
        x += cell / 2;
        continue;
      }
      cv::Mat glyph(cell, cell, CV_8UC1, cv::Scalar(255));
      cv::putText(glyph, std::string(1, c), cv::Point(2, cell - baseline - 2),
                  cv::FONT_HERSHEY_COMPLEX, scale, cv::Scalar(0), 2, cv::LINE_AA);
      turned_quarters(glyph, 2).copyTo(page(cv::Rect(x, y, cell, cell)));
      x += cell * 3 / 4;
    }
  return page;
}

// Each of the two checks of a turn stops a page that the letters' counts
// alone would turn wrongly.
TEST(Orientation, TurnsNothingTheLinesOrTheLettersDeny) {
  const cv::Size size = a4(300);
  const cv::Mat upright = gray_page(size, PageLayout::Full, PageFont::Sans);
  cv::Mat flipped;
  cv::flip(upright, flipped, 0);
  // Upside down and mirrored: a half turn would leave the letters facing left.
  OrientationDecision decision = detect_orientation(flipped, 300);
  EXPECT_EQ(decision.quarter_turns, 0) << "flipped top to bottom";
  EXPECT_TRUE(decision.abstained) << "flipped top to bottom";
  decision = detect_orientation(letters_upside_down_in_lines(size), 300);
  EXPECT_EQ(decision.quarter_turns, 0) << "letters upside down in lines across";
  EXPECT_TRUE(decision.abstained) << "letters upside down in lines across";
}

TEST(Orientation, RefusesWhatIsNotEightBitGray) {
  EXPECT_TRUE(detect_orientation(cv::Mat(), 300).abstained);
  const cv::Mat colour = draw_page(1240, 1754, 0, PageKind::Colour);
  const OrientationDecision decision = detect_orientation(colour, 150);
  EXPECT_TRUE(decision.abstained);
  EXPECT_EQ(decision.why, Abstention::NotGray);
}

TEST(Orientation, ScaleBringsThePageToAbout300Ppi) {
  struct Case {
    cv::Size size;
    double ppi;
    double scale;
  };
  // The scale is 300 over the resolution used. At 72 ppi, 3508 pixels would be 48.7 inches, so
  // 3508 / 11 = 318.9 ppi is used and the scale is about 0.94. Negative and NaN resolutions count
  // as unknown: 2200 / 11 = 200 ppi gives 1.5.
  const Case cases[] = {
      {{2480, 3508}, 300, 1.0},
      {{1240, 1754}, 150, 2.0},
      {{1169, 827}, 100, 3.0},
      {{4961, 7016}, 600, 0.5},
      // Unknown, or a sheet over 18 inches down at the stated resolution:
      // taken for 11 inches down its long side.
      {{2480, 3508}, 0, 300 / (3508 / 11.0)},
      {{2480, 3508}, 72, 300 / (3508 / 11.0)},
      {{1700, 2200}, -5, 1.5},
      {{1700, 2200}, NAN, 1.5},
  };
  for (const Case &c : cases)
    EXPECT_NEAR(orientation_scale(c.size, c.ppi), c.scale, 1e-9) << c.size << " " << c.ppi;
}

TEST(Orientation, QuarterTurnsAreLosslessAndClockwise) {
  cv::Mat image(2, 3, CV_8UC1);
  // Rows 0 1 2 and 3 4 5. One clockwise turn gives 3 0, 4 1 and 5 2.
  for (int i = 0; i < 6; ++i)
    image.data[i] = static_cast<uchar>(i);
  const cv::Mat once = turned_quarters(image, 1);
  ASSERT_EQ(once.size(), cv::Size(2, 3));
  // Clockwise: the first row becomes the last column.
  EXPECT_EQ(once.at<uchar>(0, 1), 0);
  EXPECT_EQ(once.at<uchar>(2, 1), 2);
  // One turn and three more make a full circle, so any lost or moved pixel shows up as a
  // difference.
  EXPECT_EQ(cv::norm(turned_quarters(once, 3), image, cv::NORM_INF), 0);
  EXPECT_EQ(cv::norm(turned_quarters(image, -1), turned_quarters(image, 3), cv::NORM_INF), 0);
  EXPECT_EQ(cv::norm(turned_quarters(turned_quarters(image, 2), 2), image, cv::NORM_INF), 0);
  EXPECT_EQ(cv::norm(turned_quarters(image, 4), image, cv::NORM_INF), 0);
}

} // namespace
