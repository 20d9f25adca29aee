#include "skew/orientation.h"
#include "tools/pages.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <unistd.h>

namespace {

cv::Size a4(int dpi) {
  return {static_cast<int>(std::lround(8.27 * dpi)), static_cast<int>(std::lround(11.69 * dpi))};
}

const char kSans[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

const char *const kHebrew = kArticleOneHebrew;
const char *const kArabic = kArticleOneArabic;

// A page of lines of text set by ImageMagick in a font of Debian's
// fonts-dejavu-core; empty where either is missing.
cv::Mat typeset(cv::Size size, int dpi, const char *font, const std::string &text) {
  char pattern[] = "/tmp/orvandelle-typeset-XXXXXX";
  const int fd = mkstemp(pattern);
  if (fd < 0)
    return {};
  close(fd);
  const std::string file = std::string(pattern) + ".png";
  // Lines of some 60 characters, the words running on.
  std::string lines, line;
  for (int repeat = 0; repeat < 6; ++repeat) {
    size_t start = 0;
    while (start < text.size()) {
      const size_t end = text.find(' ', start);
      const std::string word = text.substr(start, end == std::string::npos ? end : end - start);
      start = end == std::string::npos ? text.size() : end + 1;
      line += word + " ";
      if (line.size() > 90) {
        lines += line + "\n";
        line.clear();
      }
    }
  }
  const std::string command =
      "convert -size " + std::to_string(size.width) + "x" + std::to_string(size.height) +
      " xc:white -font " + font + " -density " + std::to_string(dpi) +
      " -pointsize 11 -fill black -annotate +" + std::to_string(size.width / 10) + "+" +
      std::to_string(size.height / 10) + " '" + lines + "' -colorspace gray " + file +
      " 2>/dev/null";
  cv::Mat page;
  if (access(font, R_OK) == 0 && std::system(command.c_str()) == 0)
    page = cv::imread(file, cv::IMREAD_GRAYSCALE);
  unlink(file.c_str());
  unlink(pattern);
  return page;
}

// Lines of words in capitals, which have no descenders for our detector to
// count against their ascenders.
cv::Mat capitals_page(cv::Size size) {
  cv::Mat page(size, CV_8UC1, cv::Scalar(255));
  const double scale = size.width / 1700.0;
  const int thickness = std::max(1, static_cast<int>(scale * 2));
  const char *const words[] = {"ARCHIVO", "PAGINA", "REGISTRO", "FECHA", "NUMERO",
                               "CORREO",  "LINEA",  "TEXTO",    "FOLIO", "OFICINA"};
  uint32_t state = 7;
  for (int y = size.height / 10; y < size.height * 9 / 10; y += static_cast<int>(48 * scale)) {
    int x = size.width / 10;
    while (true) {
      state = state * 1103515245u + 12345u;
      const std::string word = words[(state >> 16) % 10];
      int baseline = 0;
      const cv::Size word_size =
          cv::getTextSize(word, cv::FONT_HERSHEY_SIMPLEX, scale, thickness, &baseline);
      if (x + word_size.width > size.width * 9 / 10)
        break;
      cv::putText(page, word, cv::Point(x, y), cv::FONT_HERSHEY_SIMPLEX, scale, cv::Scalar(0),
                  thickness, cv::LINE_AA);
      x += word_size.width + static_cast<int>(18 * scale);
    }
  }
  return page;
}

// Staves of five lines with notes on them, their stems up or down.
cv::Mat music_page(cv::Size size) {
  cv::Mat page(size, CV_8UC1, cv::Scalar(255));
  const int gap = size.width / 120;
  const int left = size.width / 10, right = size.width * 9 / 10;
  uint32_t state = 3;
  for (int top = size.height / 10; top + 4 * gap < size.height * 9 / 10; top += gap * 12) {
    for (int line = 0; line < 5; ++line)
      cv::line(page, {left, top + line * gap}, {right, top + line * gap}, cv::Scalar(0), 2);
    cv::line(page, {left, top}, {left, top + 4 * gap}, cv::Scalar(0), 2);
    for (int x = left + 3 * gap; x < right - gap; x += gap * 3) {
      state = state * 1103515245u + 12345u;
      const int step = static_cast<int>((state >> 16) % 9);
      const cv::Point head(x, top + 4 * gap - step * gap / 2);
      cv::ellipse(page, head, {gap * 2 / 3, gap / 2}, -20, 0, 360, cv::Scalar(0), cv::FILLED);
      if (step < 4)
        cv::line(page, head + cv::Point(gap * 2 / 3 - 1, 0),
                 head + cv::Point(gap * 2 / 3 - 1, -gap * 7 / 2), cv::Scalar(0), 2);
      else
        cv::line(page, head - cv::Point(gap * 2 / 3 - 1, 0),
                 head + cv::Point(-gap * 2 / 3 + 1, gap * 7 / 2), cv::Scalar(0), 2);
      if ((state >> 8) % 6 == 0)
        cv::line(page, {x + gap, top}, {x + gap, top + 4 * gap}, cv::Scalar(0), 2);
    }
  }
  return page;
}

// A letter whose lower third, a tear-off slip, is printed upside down.
cv::Mat letter_with_slip(cv::Size size) {
  cv::Mat page(size, CV_8UC1, cv::Scalar(255));
  const int body = size.height * 2 / 3;
  draw_page(size.width, body, 0, PageKind::Gray).copyTo(page(cv::Rect(0, 0, size.width, body)));
  const cv::Mat slip = draw_page(size.width, size.height - body, 0, PageKind::Gray);
  turned_quarters(slip, 2).copyTo(page(cv::Rect(0, body, size.width, size.height - body)));
  for (int x = 0; x < size.width; x += 24)
    cv::line(page, {x, body}, {x + 12, body}, cv::Scalar(0), 2);
  return page;
}

// A book spread whose right page stands upside down.
cv::Mat spread_with_one_page_turned(cv::Size size) {
  cv::Mat page(size, CV_8UC1, cv::Scalar(255));
  const int half = size.width / 2;
  const cv::Mat left = draw_page(half, size.height, 0, PageKind::Gray);
  left.copyTo(page(cv::Rect(0, 0, half, size.height)));
  turned_quarters(
      draw_page(half, size.height, 0, PageKind::Gray, PageLayout::Full, PageFont::Serif), 2)
      .copyTo(page(cv::Rect(half, 0, half, size.height)));
  return page;
}

// The same in Hebrew, which gives our detector nothing to count: Tesseract
// is asked, and must see both pages.
cv::Mat hebrew_spread(cv::Size size) {
  const int half = size.width / 2;
  const cv::Mat left = typeset(cv::Size(half, size.height), 150, kSans, kHebrew);
  if (left.empty())
    return {};
  cv::Mat page(size, CV_8UC1, cv::Scalar(255));
  left.copyTo(page(cv::Rect(0, 0, half, size.height)));
  turned_quarters(left, 2).copyTo(page(cv::Rect(half, 0, half, size.height)));
  return page;
}

// Type three times the size its stated resolution has room for: the upper
// left of a page drawn three times as wide, as a typewriter's large type at
// a low stated resolution.
cv::Mat large_type(cv::Size size) {
  return draw_page(size.width * 3, size.height * 3, 0,
                   PageKind::Gray)(cv::Rect(0, 0, size.width, size.height))
      .clone();
}

// What must become of a page, at each way it is stored.
enum class Expect {
  TurnedByUs,        // turned upright by our detector
  TurnedByTesseract, // turned upright by Tesseract
  TurnedUpright,     // turned upright by either
  NotTurnedWrongly,  // turned upright, or left as it is
  NeverTurned,       // left as it is
};

struct PageCase {
  const char *name;
  int dpi; // as stated
  std::function<cv::Mat(cv::Size)> draw;
  Expect expect;
};

std::ostream &operator<<(std::ostream &out, const PageCase &page) {
  return out << page.name;
}

const PageCase kPages[] = {
    {"latin", 150, [](cv::Size size) { return draw_page(size.width, size.height, 0); },
     Expect::TurnedByUs},
    {"hebrew", 150, [](cv::Size size) { return typeset(size, 150, kSans, kHebrew); },
     Expect::TurnedByTesseract},
    {"arabic", 300, [](cv::Size size) { return typeset(size, 300, kSans, kArabic); },
     Expect::TurnedByTesseract},
    {"music", 300, music_page, Expect::NeverTurned},
    {"digits", 150, [](cv::Size size) { return draw_digits_table(size.width, size.height); },
     Expect::NotTurnedWrongly},
    // Tesseract unsure of drawn capitals, which give ours nothing to count.
    {"capitals", 150, capitals_page, Expect::NotTurnedWrongly},
    // Parts that stand differently: left as they are.
    {"letter_with_slip", 300, letter_with_slip, Expect::NeverTurned},
    {"spread_one_page_turned", 150, spread_with_one_page_turned, Expect::NeverTurned},
    {"hebrew_spread_one_page_turned", 150, hebrew_spread, Expect::NeverTurned},
    {"large_type_low_resolution", 150, large_type, Expect::TurnedUpright},
};

class SecondOpinion : public testing::TestWithParam<PageCase> {};

TEST_P(SecondOpinion, TurnsUprightOrLeavesAlone) {
  const PageCase &c = GetParam();
  const cv::Mat upright = c.draw(a4(c.dpi));
  if (upright.empty())
    GTEST_SKIP() << "ImageMagick's convert or fonts-dejavu-core missing";
  for (int stored = 0; stored < 4; ++stored) {
    const OrientationDecision decision =
        decide_orientation(turned_quarters(upright, stored), c.dpi, ORVANDELLE_OSD_MODULE);
    const int expected = (4 - stored) % 4;
    const std::string at = "stored at " + std::to_string(stored * 90);
    EXPECT_EQ(decision.second_opinion_unavailable, "") << at;
    switch (c.expect) {
    case Expect::TurnedByUs:
    case Expect::TurnedByTesseract:
    case Expect::TurnedUpright:
      EXPECT_FALSE(decision.abstained) << at;
      EXPECT_EQ(decision.quarter_turns, expected) << at;
      // An upright page is ours to call upright or Tesseract's.
      if (stored != 0 && c.expect != Expect::TurnedUpright) {
        EXPECT_EQ(decision.detector,
                  c.expect == Expect::TurnedByUs ? Detector::Leptonica : Detector::Tesseract)
            << at;
      }
      break;
    case Expect::NotTurnedWrongly:
      EXPECT_TRUE(decision.abstained || decision.quarter_turns == expected) << at;
      break;
    case Expect::NeverTurned:
      EXPECT_EQ(decision.quarter_turns, 0) << at;
      break;
    }
    if (decision.detector == Detector::Tesseract) {
      EXPECT_GE(decision.tesseract_confidence, 5.0f) << at;
      EXPECT_NE(decision.script, "") << at;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Pages, SecondOpinion, testing::ValuesIn(kPages),
                         [](const testing::TestParamInfo<PageCase> &page) {
                           return std::string(page.param.name);
                         });

// A folder of its own that goes with the test.
class ScratchFolder {
public:
  ScratchFolder() {
    char pattern[] = "/tmp/orvandelle-osd-XXXXXX";
    path_ = mkdtemp(pattern);
  }
  ~ScratchFolder() {
    const std::string data = path_ + "/osd.traineddata";
    unlink(data.c_str());
    rmdir(path_.c_str());
  }
  const std::string &path() const { return path_; }

private:
  std::string path_;
};

// Tesseract's data from another folder for as long as it lives.
class TessdataPrefix {
public:
  explicit TessdataPrefix(const std::string &folder) {
    if (const char *old = std::getenv("TESSDATA_PREFIX"))
      old_ = old;
    setenv("TESSDATA_PREFIX", (folder + "/").c_str(), 1);
  }
  ~TessdataPrefix() {
    if (old_.empty())
      unsetenv("TESSDATA_PREFIX");
    else
      setenv("TESSDATA_PREFIX", old_.c_str(), 1);
  }

private:
  std::string old_;
};

// Without the plugin, or without its data, the page is decided as our
// detector alone decides it (a Hebrew page: not at all), and why the second
// opinion was not had is said.
TEST(SecondOpinion, UnavailableLeavesOurDecision) {
  const cv::Mat hebrew = turned_quarters(typeset(a4(150), 150, kSans, kHebrew), 2);
  if (hebrew.empty())
    GTEST_SKIP() << "ImageMagick's convert or fonts-dejavu-core missing";
  const cv::Mat latin = turned_quarters(draw_page(1240, 1754, 0), 1);
  ScratchFolder empty, corrupt;
  std::ofstream(corrupt.path() + "/osd.traineddata") << "not Tesseract's data\n";
  struct Case {
    const char *name;
    std::string module;
    const char *data_folder; // null: Tesseract's own
    const char *said;
  };
  const Case cases[] = {
      {"plugin missing", empty.path() + "/orvandelle_osd.so", nullptr, "orvandelle_osd.so"},
      {"no module at all", "", nullptr, "orvandelle_osd.so"},
      {"data missing", ORVANDELLE_OSD_MODULE, empty.path().c_str(), "osd.traineddata"},
      {"data corrupt", ORVANDELLE_OSD_MODULE, corrupt.path().c_str(), "osd.traineddata"},
  };
  for (const Case &c : cases) {
    std::unique_ptr<TessdataPrefix> prefix;
    if (c.data_folder)
      prefix = std::make_unique<TessdataPrefix>(c.data_folder);
    const OrientationDecision undecided = decide_orientation(hebrew, 150, c.module);
    EXPECT_TRUE(undecided.abstained) << c.name;
    EXPECT_EQ(undecided.quarter_turns, 0) << c.name;
    EXPECT_NE(undecided.second_opinion_unavailable.find(c.said), std::string::npos)
        << c.name << ": " << undecided.second_opinion_unavailable;
    // Not asked for where ours decides.
    const OrientationDecision decided = decide_orientation(latin, 150, c.module);
    EXPECT_EQ(decided.quarter_turns, 3) << c.name;
    EXPECT_EQ(decided.second_opinion_unavailable, "") << c.name;
  }
}

// Before Tesseract's turn is taken, our own checks must not find the page,
// so turned, still turned: a piece of Latin text small enough for one window.
TEST(SecondOpinion, OurChecksRefuseATurnThatLeavesThePageTurned) {
  const cv::Mat piece = draw_page(1100, 800, 0, PageKind::Gray);
  for (int stored = 0; stored < 4; ++stored) {
    const cv::Mat page = turned_quarters(piece, stored);
    for (int turns = 0; turns < 4; ++turns)
      EXPECT_EQ(turn_contradicted(page, 300, turns, "Latin"), (stored + turns) % 4 != 0)
          << "stored at " << stored * 90 << ", turned " << turns * 90;
  }
}

} // namespace
