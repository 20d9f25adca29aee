#include "skew/orientation.h"

#include "page/pix.h"
#include "page/pixels.h"
#include "skew/orientation_osd.h"
#include "skew/page_resolution.h"

#include "diag/leptonica_messages.h"

#include <leptonica/allheaders.h>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

// Leptonica's detector is made for text at 150 to 300 ppi; at 300 body text
// has ascenders tall enough for its 5-pixel patterns.
constexpr double kTargetPpi = 300.0;
// Paper is measured over tiles of this many pixels, its level taken as the
// brightest tile within this many tiles around.
constexpr int kTile = 16;
constexpr int kPaperReach = 3;
// Normalised to its paper (255), ink darker than paper by less than this is
// no ink: the page is blank or all one tone.
constexpr double kMinContrast = 30.0;
// A page with more ink than this is a photo or a dark fill, not text.
constexpr double kMaxInkShare = 0.35;
// The side of the window the detector looks at, in pixels at its scale: 3.8
// inches at 300 ppi, some 20 lines of body text.
constexpr int kWindow = 1152;
// A strip is looked at instead of the square when it holds this much more ink.
constexpr double kMinStripGain = 1.6;
// A tile this much darker than its paper is a photo or a fill, not text.
constexpr float kMaxTileDarkness = 0.4f;
// Besides the densest window, this many parts of the page are looked at when
// it would be turned, each holding at least this share of the window's ink
// for its size.
constexpr int kMoreWindows = 3;
constexpr double kMinRegionInk = 0.5;
// Letters, measured by the larger side of each mark of ink, have a median of
// about this many pixels at 300 ppi in body text (9 to 12 points). Where the
// page's marks are more than kMaxLetterRatio times larger or smaller at the
// scale its resolution gives, the page is brought to the scale of its
// letters instead: large type, or a resolution that is not the page's.
constexpr double kLetterSize = 24.0;
constexpr double kMaxLetterRatio = 2.0;
constexpr int kMinLetters = 60;
// Rules, staff lines and a chart's lines: runs of this many pixels at 300 ppi.
// Where they hold more than this share of the ink (music 0.46 to 0.58 on real
// pages, a map 0.42, ruled boxes 0.20, text none), the page is not decided on.
constexpr int kRuleLength = 120;
constexpr double kMaxRuledShare = 0.35;

// Leptonica's defaults: at least 70 counts, a confidence of 8, and 2.5 times
// the other direction's when nothing else tells which way the lines run.
constexpr int kMinCount = 70;
constexpr float kMinConfidence = 8.0f;
constexpr float kMinRatio = 2.5f;
// Which way the text lines run, told apart by the gaps between them: lines
// run across when this share of the pixel rows between a band's ink is clear,
// and this many times the share of columns. Where Leptonica does not decide,
// the ascenders then need only outweigh the other direction's by
// kMinAxisRatio: on pages of short or closely set lines the direction across
// them picks up a signal of its own, enough to fail Leptonica's ratio.
constexpr int kBandWords = 4;
constexpr double kMinLineGaps = 0.15;
constexpr double kMinLineRatio = 1.5;
constexpr float kMinAxisRatio = 1.25f;
// Once turned as decided, the letters must also face right (e, c, a open to
// the right). Latin text turned right scored 1.7 and more on drawn and
// rendered pages (a page of code at 100 dpi the least), other scripts turned
// as their ascenders would have it mostly -0.1 and less (a Hebrew page 4.7,
// which the lines' direction stops); counted from 40 shapes rather than
// Leptonica's 100, so that a letter's few lines count.
constexpr float kMinMirrorConfidence = 2.5f;
// Left as they stand, the letters of a page must face right at least this
// much: upright Latin text scored 1.7 and more, Cyrillic and Greek upside
// down, which Leptonica's counts take for upright, less.
constexpr float kMinUprightMirrorConfidence = 1.0f;
constexpr int kMinMirrorCount = 40;
// Tesseract is shown a square of this many pixels at 300 ppi around the
// densest window, and its turn is taken only at this confidence or more.
constexpr int kTesseractWindow = 1600;
constexpr float kMinTesseractConfidence = 5.0f;

// Otsu's threshold over a 256-bin histogram.
int otsu(const std::array<double, 256> &histogram) {
  double total = 0, sum = 0;
  for (int i = 0; i < 256; ++i) {
    total += histogram[i];
    sum += i * histogram[i];
  }
  double below = 0, below_sum = 0, best = -1;
  int threshold = 0;
  for (int t = 0; t < 256; ++t) {
    below += histogram[t];
    if (below == 0)
      continue;
    const double above = total - below;
    if (above == 0)
      break;
    below_sum += t * histogram[t];
    const double mean_below = below_sum / below;
    const double mean_above = (sum - below_sum) / above;
    const double between = below * above * (mean_below - mean_above) * (mean_below - mean_above);
    if (between > best) {
      best = between;
      threshold = t;
    }
  }
  return threshold;
}

// The mean of each tile of tile by tile pixels, and the paper's level around
// it: the brightest tile within reach, since ink is darker than paper. Rows and
// columns past the last whole tile are left out.
struct Tiles {
  cv::Mat mean;
  cv::Mat paper;
};
Tiles tiles_of(const cv::Mat &gray, int tile) {
  Tiles tiles;
  const cv::Size count(gray.cols / tile, gray.rows / tile);
  if (count.width < 1 || count.height < 1)
    return tiles;
  // Whole tiles only: OpenCV's fast path for whole reduction factors. Large
  // tiles are averaged over every fourth pixel of every fourth row.
  const cv::Mat whole = gray(cv::Rect(0, 0, count.width * tile, count.height * tile));
  if (tile % 4 == 0 && tile >= 16) {
    cv::Mat sampled;
    cv::resize(whole, sampled, cv::Size(whole.cols / 4, whole.rows / 4), 0, 0, cv::INTER_NEAREST);
    cv::resize(sampled, tiles.mean, count, 0, 0, cv::INTER_AREA);
  } else {
    cv::resize(whole, tiles.mean, count, 0, 0, cv::INTER_AREA);
  }
  cv::dilate(tiles.mean, tiles.paper,
             cv::getStructuringElement(cv::MORPH_RECT,
                                       cv::Size(2 * kPaperReach + 1, 2 * kPaperReach + 1)));
  cv::max(tiles.paper, 1, tiles.paper);
  return tiles;
}

// The parts of the page the detector looks at: first the window of about
// kWindow by kWindow pixels at the detector's scale holding the most ink, so
// that a full page costs no more than a letter; then up to kMoreWindows
// squares elsewhere on the page, apart from those chosen, that hold text too,
// to tell a page whose parts stand differently (a tear-off slip, a spread).
// Tiles much darker than their paper (a photo, a dark fill) count for nothing.
// Each tile's ink, summed over any block of tiles at once.
struct TileInk {
  cv::Mat sums; // integral of each tile's darkness against its paper
  int cols = 0, rows = 0;

  double in(int x, int y, int across, int down) const {
    return sums.at<double>(y + down, x + across) - sums.at<double>(y, x + across) -
           sums.at<double>(y + down, x) + sums.at<double>(y, x);
  }
};

TileInk tile_ink(const Tiles &tiles) {
  cv::Mat ink(tiles.mean.size(), CV_32F);
  for (int y = 0; y < ink.rows; ++y)
    for (int x = 0; x < ink.cols; ++x) {
      const float paper = tiles.paper.at<uchar>(y, x);
      const float darkness = (paper - tiles.mean.at<uchar>(y, x)) / paper;
      ink.at<float>(y, x) = darkness < kMaxTileDarkness ? darkness : 0.0f;
    }
  TileInk result;
  cv::integral(ink, result.sums, CV_64F);
  result.cols = ink.cols;
  result.rows = ink.rows;
  return result;
}

// Squares of side pixels, each the farthest from those chosen, so that the
// parts of the page are all seen: the slip at the foot of a letter, the other
// page of a spread. Each holds at least least ink.
void add_farthest_windows(const TileInk &ink, int tile, int side, double least,
                          const cv::Rect &page, std::vector<cv::Rect> &windows) {
  const int across = std::max(1, std::min(ink.cols, side / tile));
  const int down = std::max(1, std::min(ink.rows, side / tile));
  const auto centre = [](const cv::Rect &rect) {
    return cv::Point2d(rect.x + rect.width / 2.0, rect.y + rect.height / 2.0);
  };
  for (int more = 0; more < kMoreWindows; ++more) {
    double farthest = -1;
    cv::Rect next;
    for (int y = 0; y + down <= ink.rows; ++y)
      for (int x = 0; x + across <= ink.cols; ++x) {
        if (ink.in(x, y, across, down) < least)
          continue;
        const cv::Rect candidate(x * tile, y * tile, across * tile, down * tile);
        double nearest = std::numeric_limits<double>::max();
        for (const cv::Rect &window : windows) {
          if ((candidate & window).area() * 4 >= candidate.area())
            nearest = -1;
          nearest = std::min(nearest, cv::norm(centre(candidate) - centre(window)));
        }
        if (nearest > farthest) {
          farthest = nearest;
          next = candidate;
        }
      }
    if (next.empty())
      break;
    windows.push_back(next & page);
  }
}

std::vector<cv::Rect> dense_windows(const cv::Mat &gray, double scale) {
  const int tile = std::max(4, static_cast<int>(std::lround(kTile / scale / 4)) * 4);
  const Tiles tiles = tiles_of(gray, tile);
  const cv::Rect page(0, 0, gray.cols, gray.rows);
  const int side = static_cast<int>(std::lround(kWindow / scale));
  if (tiles.mean.empty())
    return {cv::Rect(0, 0, side, side) & page};
  const TileInk ink = tile_ink(tiles);
  // Square, or of the same area long across or down where that holds a good
  // deal more ink: a letter's few lines fit whole in one of these. On a full
  // page the square's lines are the longer.
  const cv::Size shapes[] = {{side, side}, {side * 2, side / 2}, {side / 2, side * 2}};
  double best = -1, chosen_ink = 0;
  int chosen_tiles = 1;
  cv::Rect chosen;
  for (const cv::Size &shape : shapes) {
    if (shape.width != shape.height)
      best = std::max(best, best * kMinStripGain);
    const int across = std::max(1, std::min(ink.cols, shape.width / tile));
    const int down = std::max(1, std::min(ink.rows, shape.height / tile));
    for (int y = 0; y + down <= ink.rows; ++y)
      for (int x = 0; x + across <= ink.cols; ++x) {
        const double sum = ink.in(x, y, across, down);
        if (sum > best) {
          best = chosen_ink = sum;
          chosen_tiles = across * down;
          chosen = cv::Rect(x * tile, y * tile, shape.width, shape.height);
        }
      }
  }
  std::vector<cv::Rect> windows = {chosen & page};
  // Squares of the same area: enough lines for a decision of their own.
  const int across = std::max(1, std::min(ink.cols, side / tile));
  const int down = std::max(1, std::min(ink.rows, side / tile));
  const double least = kMinRegionInk * chosen_ink * (across * down) / chosen_tiles;
  add_farthest_windows(ink, tile, side, least, page, windows);
  return windows;
}

// Ink as 1, against the paper around it, so that dark, tinted or unevenly lit
// paper comes out as white as bright paper; 0 elsewhere. Empty when there is
// no ink to speak of, or too much for text.
cv::Mat ink_marks(const cv::Mat &gray) {
  const Tiles tiles = tiles_of(gray, kTile);
  if (tiles.mean.empty())
    return {};
  // Each pixel's paper, the last whole tile's for the rows and columns past
  // it: one row per row of tiles, copied down the tile.
  cv::Mat paper(gray.size(), CV_8UC1);
  for (int y = 0; y < gray.rows; ++y) {
    uchar *row = paper.ptr<uchar>(y);
    if (y % kTile != 0 || y / kTile >= tiles.paper.rows) {
      std::memcpy(row, paper.ptr<uchar>(y - 1), static_cast<size_t>(gray.cols));
      continue;
    }
    const uchar *tile_row = tiles.paper.ptr<uchar>(y / kTile);
    for (int x = 0; x < gray.cols; ++x)
      row[x] = tile_row[std::min(x / kTile, tiles.paper.cols - 1)];
  }
  // The page normalised to its paper (255).
  cv::Mat normalised;
  cv::divide(gray, paper, normalised, 255.0);

  std::array<int64_t, 256> counts{};
  for (int y = 0; y < normalised.rows; y += 2) {
    const uchar *row = normalised.ptr<uchar>(y);
    for (int x = 0; x < normalised.cols; x += 2)
      ++counts[row[x]];
  }
  std::array<double, 256> histogram{};
  std::copy(counts.begin(), counts.end(), histogram.begin());
  const int threshold = otsu(histogram);
  double ink = 0, ink_sum = 0, total = 0, total_sum = 0;
  for (int i = 0; i < 256; ++i) {
    total += histogram[i];
    total_sum += i * histogram[i];
    if (i <= threshold) {
      ink += histogram[i];
      ink_sum += i * histogram[i];
    }
  }
  if (ink == 0 || ink == total || ink / total > kMaxInkShare)
    return {};
  const double ink_mean = ink_sum / ink;
  const double paper_mean = (total_sum - ink_sum) / (total - ink);
  if (paper_mean - ink_mean < kMinContrast)
    return {};
  cv::Mat marks;
  cv::threshold(normalised, marks, threshold, 1, cv::THRESH_BINARY_INV);
  return marks;
}

// Marks of 1 as a Leptonica image of 1 bit; mirrored, each row read from
// its end.
PixPtr packed(const cv::Mat &marks, bool mirrored = false) {
  // Bytes of 1, packed eight at a time, the first byte the highest bit.
  PixPtr pix(pixCreate(marks.cols, marks.rows, 1));
  if (!pix)
    return nullptr;
  const int wpl = pixGetWpl(pix.get());
  l_uint32 *data = pixGetData(pix.get());
  for (int y = 0; y < marks.rows; ++y) {
    const uchar *row = marks.ptr<uchar>(y);
    l_uint32 *line = data + static_cast<ptrdiff_t>(y) * wpl;
    int x = 0;
    for (; x + 32 <= marks.cols; x += 32) {
      l_uint32 word = 0;
      for (int part = 0; part < 4; ++part) {
        uint64_t eight;
        if (mirrored) {
          std::memcpy(&eight, row + marks.cols - x - part * 8 - 8, 8);
          eight = __builtin_bswap64(eight);
        } else {
          std::memcpy(&eight, row + x + part * 8, 8);
        }
        word = (word << 8) | static_cast<l_uint32>((eight * 0x8040201008040201ull) >> 56);
      }
      line[x / 32] = word;
    }
    for (; x < marks.cols; ++x)
      if (row[mirrored ? marks.cols - 1 - x : x])
        SET_DATA_BIT(line, x);
  }
  return pix;
}

// The share of pixel rows free of ink between a band's first and last ink,
// in bands kBandWords words wide, so that a skew of several degrees still
// leaves the gaps between text lines clear within a band. Between lines of
// text there are many; across lines that run down, only where letters part.
double empty_rows(PIX *pix) {
  const int wpl = pixGetWpl(pix);
  const int height = pixGetHeight(pix);
  const l_uint32 *data = pixGetData(pix);
  double empty = 0, counted = 0;
  for (int band = 0; band + kBandWords <= wpl; band += kBandWords) {
    int first = -1, last = -1, clear = 0;
    for (int y = 0; y < height; ++y) {
      const l_uint32 *words = data + static_cast<ptrdiff_t>(y) * wpl + band;
      bool ink = false;
      for (int w = 0; w < kBandWords; ++w)
        ink = ink || words[w] != 0;
      if (ink) {
        if (first < 0)
          first = y;
        // Clear rows before this one, within the band's ink, count.
        if (last >= 0)
          clear += y - last - 1;
        last = y;
      }
    }
    if (first >= 0 && last > first) {
      empty += clear;
      counted += last - first + 1;
    }
  }
  return counted > 0 ? empty / counted : 0.0;
}

// A window's marks for Leptonica, and the same turned a quarter clockwise:
// Leptonica's counts across the lines, the gaps between the lines down the
// page and the runs down it are all read from the one turn.
struct Quarters {
  PixPtr pix;
  PixPtr turned;
};
// Turned as bytes, far faster than bit by bit, and packed.
Quarters quarters_of(const cv::Mat &marks) {
  Quarters quarters;
  if (marks.empty())
    return quarters;
  quarters.pix = packed(marks);
  // A quarter turn clockwise is the transpose mirrored.
  cv::Mat transposed;
  cv::transpose(marks, transposed);
  quarters.turned = packed(transposed, true);
  return quarters;
}

// Across (0), down (1), or unknown (-1): the way the page's text lines run,
// from the gaps between them.
int line_axis(const Quarters &quarters) {
  if (!quarters.turned)
    return -1;
  const double across = empty_rows(quarters.pix.get());
  const double down = empty_rows(quarters.turned.get());
  if (across >= kMinLineGaps && across >= kMinLineRatio * down)
    return 0;
  if (down >= kMinLineGaps && down >= kMinLineRatio * across)
    return 1;
  return -1;
}

// Leptonica's confidences as its orientation detector gives them, which
// counts the ascenders of the page as it stands and turned a quarter
// clockwise; 0 where there is no telling.
void orientation_counts(const Quarters &quarters, float &up, float &left) {
  up = left = 0;
  pixUpDownDetect(quarters.pix.get(), &up, kMinCount, 0, 0);
  if (quarters.turned)
    pixUpDownDetect(quarters.turned.get(), &left, kMinCount, 0, 0);
}

// Leptonica's own decision: the clockwise quarter turns that make the page
// upright, or -1.
int leptonica_decision(float up, float left) {
  l_int32 orient = L_TEXT_ORIENT_UNKNOWN;
  if (makeOrientDecision(up, left, kMinConfidence, kMinRatio, &orient, 0) != 0)
    return -1;
  switch (orient) {
  case L_TEXT_ORIENT_UP:
    return 0;
  case L_TEXT_ORIENT_LEFT:
    return 1;
  case L_TEXT_ORIENT_DOWN:
    return 2;
  case L_TEXT_ORIENT_RIGHT:
    return 3;
  default:
    return -1;
  }
}

// Where Leptonica does not decide, the way the lines run may: then only the
// confidence along them must be high, and higher than the other.
int decide(int axis, float up, float left) {
  const int decided = leptonica_decision(up, left);
  if (decided >= 0 || up == 0 || left == 0 || axis < 0)
    return decided;
  const float along = axis == 0 ? up : left;
  const float other = axis == 0 ? left : up;
  if (std::fabs(along) > kMinConfidence && std::fabs(along) > kMinAxisRatio * std::fabs(other))
    return axis == 0 ? (along > 0 ? 0 : 2) : (along > 0 ? 1 : 3);
  return -1;
}

// The window of the page at scale, as marks of ink; empty when it holds none
// to speak of. Within a few percent of the target, the page is taken as it is.
cv::Mat marks_at(const cv::Mat &gray, cv::Rect window, double scale) {
  if (std::fabs(scale - 1.0) <= 0.05)
    return ink_marks(gray(window));
  const cv::Size size(static_cast<int>(std::lround(window.width * scale)),
                      static_cast<int>(std::lround(window.height * scale)));
  if (size.width < 1 || size.height < 1)
    return {};
  cv::Mat page;
  cv::resize(gray(window), page, size, 0, 0, scale < 1 ? cv::INTER_AREA : cv::INTER_LINEAR);
  return ink_marks(page);
}

// The median of the larger side of the marks' connected parts, leaving out
// specks and rules; 0 when there are too few to say.
double letter_size(const cv::Mat &marks) {
  cv::Mat labels, stats, centroids;
  const int count = cv::connectedComponentsWithStats(marks, labels, stats, centroids, 8, CV_32S);
  std::vector<int> sides;
  for (int i = 1; i < count; ++i) {
    const int side =
        std::max(stats.at<int>(i, cv::CC_STAT_WIDTH), stats.at<int>(i, cv::CC_STAT_HEIGHT));
    if (stats.at<int>(i, cv::CC_STAT_AREA) >= 6 && side >= 3 && side <= 400)
      sides.push_back(side);
  }
  if (sides.size() < kMinLetters)
    return 0.0;
  std::nth_element(sides.begin(), sides.begin() + sides.size() / 2, sides.end());
  return sides[sides.size() / 2];
}

// How the page is looked at: its scale, the windows, and the first window's
// marks.
struct Look {
  double scale = 1.0;
  std::vector<cv::Rect> windows;
  cv::Mat first;
};
Look look_at(const cv::Mat &gray, double scale) {
  Look look;
  look.scale = scale;
  look.windows = dense_windows(gray, look.scale);
  look.first = marks_at(gray, look.windows.front(), look.scale);
  return look;
}

// The ink of a 1-bit image, and the part of it in runs of kRuleLength pixels
// or more along its rows; whole words of paper or of ink are taken at once.
void long_runs(PIX *pix, int64_t &ink, int64_t &in_runs) {
  const int width = pixGetWidth(pix);
  const int height = pixGetHeight(pix);
  const int wpl = pixGetWpl(pix);
  const l_uint32 *data = pixGetData(pix);
  const l_uint32 last_mask = width % 32 ? ~0u << (32 - width % 32) : ~0u;
  ink = in_runs = 0;
  for (int y = 0; y < height; ++y) {
    const l_uint32 *line = data + static_cast<ptrdiff_t>(y) * wpl;
    int run = 0;
    for (int i = 0; i < wpl; ++i) {
      const l_uint32 word = i == wpl - 1 ? line[i] & last_mask : line[i];
      if (word == ~0u) {
        run += 32;
        continue;
      }
      // The highest bit is the leftmost pixel.
      int bit = 0;
      while (bit < 32) {
        const l_uint32 rest = word << bit;
        if (rest & 0x80000000u) {
          const int ones = ~rest ? std::min(__builtin_clz(~rest), 32 - bit) : 32 - bit;
          run += ones;
          bit += ones;
          continue;
        }
        ink += run;
        if (run >= kRuleLength)
          in_runs += run;
        run = 0;
        bit += rest ? __builtin_clz(rest) : 32 - bit;
      }
    }
    ink += run;
    if (run >= kRuleLength)
      in_runs += run;
  }
}

// The share of the marks' ink in straight runs of kRuleLength pixels or more,
// across or down, whichever is more: rules, and the staff lines of music.
double ruled_share(const Quarters &quarters) {
  int64_t ink = 0, across = 0, turned_ink = 0, down = 0;
  long_runs(quarters.pix.get(), ink, across);
  if (quarters.turned)
    long_runs(quarters.turned.get(), turned_ink, down);
  return ink > 0 ? static_cast<double>(std::max(across, down)) / static_cast<double>(ink) : 0.0;
}

// The decision on one window's marks.
OrientationDecision decide_window(const cv::Mat &marks) {
  OrientationDecision decision;
  decision.why = Abstention::NoText;
  const Quarters quarters = quarters_of(marks);
  if (!quarters.pix)
    return decision;

  // Leptonica's failures here are answers, not messages for the console.
  const LeptonicaMessages quiet;
  float up = 0, left = 0;
  orientation_counts(quarters, up, left);
  decision.up_confidence = up;
  decision.left_confidence = left;
  decision.why = up == 0 || left == 0 ? Abstention::FewShapes : Abstention::Unclear;
  // The lines' direction: needed where Leptonica does not decide, and for
  // every decision.
  const int axis = line_axis(quarters);
  const int turns = decide(axis, up, left);
  if (turns < 0)
    return decision;
  // Staff lines and rules: the stems of notes and the ticks of a chart are
  // counted as ascenders as readily one way as the other.
  decision.why = Abstention::Ruled;
  if (ruled_share(quarters) > kMaxRuledShare)
    return decision;
  // A decision stands only when the text lines do not clearly run otherwise
  // than it has them (down for a quarter turn, across for none or a half
  // turn), and when the letters, turned so, also face the right way: the
  // scripts whose shapes count the other way (Cyrillic and Greek upside down
  // have more ascenders than descenders) fail the one or the other.
  decision.why = Abstention::LinesDisagree;
  if (axis >= 0 && axis != turns % 2)
    return decision;
  decision.why = Abstention::FacingWrong;
  PixPtr upright;
  if (turns == 3)
    upright = packed(turned_quarters(marks, 3));
  else
    upright.reset(turns == 1   ? pixClone(quarters.turned.get())
                  : turns == 2 ? pixRotate180(nullptr, quarters.pix.get())
                               : pixClone(quarters.pix.get()));
  float mirror = 0;
  if (!upright || pixMirrorDetect(upright.get(), &mirror, kMinMirrorCount, 0) != 0 ||
      !(mirror >= (turns != 0 ? kMinMirrorConfidence : kMinUprightMirrorConfidence)))
    return decision;
  decision.quarter_turns = turns;
  decision.abstained = false;
  decision.why = Abstention::None;
  return decision;
}

// Leptonica's own decision on a window's marks, or -1.
int counted_turns(const cv::Mat &marks) {
  const Quarters quarters = quarters_of(marks);
  if (!quarters.pix)
    return -1;
  const LeptonicaMessages quiet;
  float up = 0, left = 0;
  orientation_counts(quarters, up, left);
  return leptonica_decision(up, left);
}

// Whether Leptonica, on a window other than the first, decides otherwise than
// turns. Looked at at 150 ppi, the low end of what it is made for, at a
// quarter of the cost.
bool other_window_disagrees(const cv::Mat &gray, const Look &look, int turns) {
  for (size_t i = 1; i < look.windows.size(); ++i) {
    const int other = counted_turns(marks_at(gray, look.windows[i], look.scale / 2));
    if (other >= 0 && other != turns)
      return true;
  }
  return false;
}

// The decision on the first window; where there is text but no decision at
// the scale the resolution gives, once more at the scale of the page's
// letters, when they are far larger or smaller than body text there (large
// type, or a resolution that is not the page's). look is then rescaled.
OrientationDecision first_decision(const cv::Mat &gray, Look &look) {
  const OrientationDecision decision = decide_window(look.first);
  if (!decision.abstained || decision.why == Abstention::NoText ||
      decision.why == Abstention::Ruled)
    return decision;
  const double size = letter_size(look.first);
  if (!(size > kLetterSize * kMaxLetterRatio || (size > 0 && size < kLetterSize / kMaxLetterRatio)))
    return decision;
  look = look_at(gray, look.scale * kLetterSize / size);
  return decide_window(look.first);
}

OrientationDecision detect(const cv::Mat &gray, Look &look) {
  OrientationDecision decision = first_decision(gray, look);
  if (decision.abstained || decision.quarter_turns == 0)
    return decision;
  if (other_window_disagrees(gray, look, decision.quarter_turns)) {
    decision.abstained = true;
    decision.quarter_turns = 0;
    decision.why = Abstention::RegionsDisagree;
  }
  return decision;
}

// Whether our own checks say that the marks, turned by turns, still stand
// turned: their lines run down, or, in Latin script, whose shapes our
// detector counts, Leptonica decides on a turn or the letters face left.
// Other scripts count otherwise (Cyrillic upright has more descenders than
// ascenders) and are checked by their lines only.
bool still_turned(const cv::Mat &marks, int turns, const std::string &script) {
  const Quarters turned = quarters_of(turned_quarters(marks, turns));
  if (!turned.pix)
    return true;
  const LeptonicaMessages quiet;
  if (line_axis(turned) == 1)
    return true;
  if (script != "Latin")
    return false;
  float up = 0, left = 0;
  orientation_counts(turned, up, left);
  if (leptonica_decision(up, left) > 0)
    return true;
  float mirror = 0;
  return pixMirrorDetect(turned.pix.get(), &mirror, kMinMirrorCount, 0) == 0 &&
         mirror <= -kMinMirrorConfidence;
}

// What Tesseract is shown: the page, or its densest square of
// kTesseractWindow pixels at the scale of look, binarised against its paper,
// as black on white.
cv::Mat tesseract_view(const cv::Mat &gray, const Look &look, TesseractView view, cv::Mat &marks,
                       const cv::Rect &around) {
  cv::Rect region(0, 0, gray.cols, gray.rows);
  if (view == TesseractView::DenseWindow) {
    const int side = static_cast<int>(std::lround(kTesseractWindow / look.scale));
    const cv::Point centre = (around.tl() + around.br()) / 2;
    region = cv::Rect(centre.x - side / 2, centre.y - side / 2, side, side);
    region.x = std::max(0, std::min(region.x, gray.cols - side));
    region.y = std::max(0, std::min(region.y, gray.rows - side));
    region &= cv::Rect(0, 0, gray.cols, gray.rows);
  }
  marks = marks_at(gray, region, look.scale);
  if (marks.empty())
    return {};
  cv::Mat shown;
  cv::compare(marks, 0, shown, cv::CMP_EQ);
  return shown;
}

// Whether our own checks say that the page, turned by turns, still stands
// turned, or that a part of it stands otherwise (told by Leptonica's counts,
// on Latin script only).
bool contradicted(const cv::Mat &gray, const Look &look, const cv::Mat &marks, int turns,
                  const std::string &script) {
  return still_turned(marks, turns, script) ||
         (script == "Latin" && other_window_disagrees(gray, look, turns));
}

TesseractOpinion tesseract_on(const cv::Mat &gray, const Look &look, const std::string &module,
                              TesseractView view, cv::Mat &marks, const cv::Rect &around) {
  const cv::Mat shown = tesseract_view(gray, look, view, marks, around);
  if (shown.empty()) {
    TesseractOpinion none;
    none.outcome = TesseractOpinion::Outcome::NoText;
    return none;
  }
  return ask_tesseract(shown, static_cast<int>(kTargetPpi), module);
}

} // namespace

double orientation_scale(cv::Size size, double ppi) {
  return kTargetPpi / believed_ppi(size, ppi);
}

cv::Mat turned_quarters(const cv::Mat &image, int quarter_turns) {
  const int orientation = quarter_turns_orientation(quarter_turns);
  return orientation == 1 ? image.clone() : upright(image, orientation);
}

OrientationDecision detect_orientation(const cv::Mat &gray, double ppi) {
  OrientationDecision decision;
  if (gray.empty() || gray.type() != CV_8UC1)
    return decision;
  Look look = look_at(gray, orientation_scale(gray.size(), ppi));
  return detect(gray, look);
}

TesseractOpinion tesseract_orientation(const cv::Mat &gray, double ppi, const std::string &module,
                                       TesseractView view) {
  if (gray.empty() || gray.type() != CV_8UC1)
    return {};
  Look look = look_at(gray, orientation_scale(gray.size(), ppi));
  first_decision(gray, look);
  cv::Mat marks;
  return tesseract_on(gray, look, module, view, marks, look.windows.front());
}

bool turn_contradicted(const cv::Mat &gray, double ppi, int quarter_turns,
                       const std::string &script) {
  if (gray.empty() || gray.type() != CV_8UC1)
    return true;
  Look look = look_at(gray, orientation_scale(gray.size(), ppi));
  first_decision(gray, look);
  cv::Mat marks;
  if (tesseract_view(gray, look, TesseractView::DenseWindow, marks, look.windows.front()).empty())
    return true;
  return contradicted(gray, look, marks, ((quarter_turns % 4) + 4) % 4, script);
}

OrientationDecision decide_orientation(const cv::Mat &gray, double ppi,
                                       const std::string &osd_module) {
  OrientationDecision decision;
  if (gray.empty() || gray.type() != CV_8UC1)
    return decision;
  Look look = look_at(gray, orientation_scale(gray.size(), ppi));
  decision = detect(gray, look);
  // No text, or parts of the page that stand differently: nothing for a
  // second opinion to decide either.
  if (!decision.abstained || decision.why == Abstention::NoText ||
      decision.why == Abstention::RegionsDisagree)
    return decision;
  cv::Mat marks;
  const TesseractOpinion opinion =
      tesseract_on(gray, look, osd_module, TesseractView::DenseWindow, marks, look.windows.front());
  if (opinion.outcome == TesseractOpinion::Outcome::Unavailable) {
    decision.second_opinion_unavailable = opinion.unavailable;
    return decision;
  }
  if (opinion.outcome != TesseractOpinion::Outcome::Decided ||
      !(opinion.confidence >= kMinTesseractConfidence))
    return decision;
  decision.tesseract_confidence = opinion.confidence;
  decision.script = opinion.script;
  if (opinion.quarter_turns != 0 &&
      contradicted(gray, look, marks, opinion.quarter_turns, opinion.script)) {
    decision.why = Abstention::ChecksContradict;
    return decision;
  }
  // Leptonica's counts tell nothing of the parts of a page in another script:
  // Tesseract is shown the part farthest from the first too, and must not
  // find it standing otherwise.
  if (opinion.quarter_turns != 0 && opinion.script != "Latin" && look.windows.size() > 1) {
    cv::Mat other_marks;
    const TesseractOpinion other = tesseract_on(gray, look, osd_module, TesseractView::DenseWindow,
                                                other_marks, look.windows[1]);
    if (other.outcome == TesseractOpinion::Outcome::Decided &&
        other.confidence >= kMinTesseractConfidence &&
        other.quarter_turns != opinion.quarter_turns) {
      decision.why = Abstention::RegionsDisagree;
      return decision;
    }
  }
  decision.quarter_turns = opinion.quarter_turns;
  decision.abstained = false;
  decision.why = Abstention::None;
  decision.detector = Detector::Tesseract;
  return decision;
}
