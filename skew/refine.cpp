#include "skew/refine.h"

#include "diag/leptonica_messages.h"
#include "page/pix.h"
#include "skew/page_resolution.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <ostream>
#include <utility>
#include <vector>

namespace {

// What the measurement is tuned for: text binarises cleanly and Leptonica's
// halftone finder works at 150 to 200 ppi, and a search over 1200 columns
// tells apart turns of a twentieth of a degree.
constexpr double kWorkingPpi = 150;
constexpr double kMaxWorkingPpi = 300;
constexpr int kSearchColumns = 1200;
// The search's profile rows to a page's row.
constexpr int kFineness = 4;
// Degrees. Scans come in skewed by up to 15 degrees; the sweep goes a little
// beyond, so that a page at 15 is not at its end, and on more coarsely to the
// estimation's own limit: text turned further than the sweep can raise a
// false peak within it, which its true peak outscores.
constexpr double kSweepRange = 16.0;
constexpr double kSweepStep = 0.5;
constexpr double kOuterRange = 30.0;
constexpr double kOuterStep = 1.0;
// Around the estimate, which is within a degree or two when it saw text.
constexpr double kEstimateRange = 2.0;
constexpr double kEstimateStep = 0.25;
// An estimate the profile confirms stands above the turns this far off.
constexpr double kPeakReach = 0.25;
constexpr double kSearchStep = 0.01;
constexpr double kGridStep = 0.1;
// Degrees: turns this large are measured again once levelled by the first
// answer, within the reach of it.
constexpr double kRelevelFrom = 9.0;
constexpr double kRelevelReach = 0.2;
// The range of turns whose profile scores within 5% of the best, looked for
// within a degree of it: within 5% as a squared score, which is 0.95^1.25
// of the fine search's, whose row differences are raised to the power 2.5.
constexpr double kPlateau = 0.938;
constexpr double kPlateauStep = 0.04;
constexpr double kPlateauReach = 1.0;
// Ink darker than the paper by less than this is noise or a blank page.
constexpr int kMinContrast = 20;
// Levelled paper, and what is ink on it: the split of the whole page's
// histogram would follow a dark frame or a picture rather than the text.
constexpr int kPaper = 200;
constexpr int kInkBelow = 140;
// Levels either side of that threshold over which a pixel goes from paper to
// ink, and the ink of a whole pixel in the shaded profile.
constexpr int kShadeReach = 40;
constexpr int kShadeUnit = 31;
// What a turn on white fills the corners with, and how near it a mark is the
// edge of the page turned, in inches.
constexpr int kWhite = 253;
constexpr double kGroundMargin = 0.05;
constexpr float kPaperRank = 0.9f;
// Inches: marks this large both ways are pictures, boxes and solid areas, not
// letters, and marks this small both ways are specks, dust and the dots of a
// picture's lighter parts that its mask leaves; less ink than this is not a
// text line.
constexpr double kLargestMark = 0.6;
constexpr double kSmallestMark = 0.03;
constexpr double kPictureMargin = 0.15;
constexpr double kDotGap = 0.02;
constexpr double kSmallestLetter = 0.02;
// Inches: enough of a block of text to hold several of its lines.
constexpr double kTextSample = 3.0;
// A drawing's strokes lie closer together than this, its loose strokes no
// further from its larger ones than the reach.
constexpr double kDrawingGap = 0.3;
constexpr double kDrawingReach = 1.0;
constexpr double kMinInkArea = 0.05;
// Below this the best turn's profile hardly stands out: noise, pictures'
// remnants, or text turned beyond the sweep, which score 0.65 or less. Drawn
// and printed text scores above 0.8.
constexpr double kMinConfidence = 0.7;
constexpr double kMinOuterConfidence = 0.8;
// Lines running down the page are its lines only where they stand out more
// than those across it.
constexpr double kSidewaysMargin = 0.05;
// Inches and ratios: a letter's shape, neither side longer than a large
// letter's nor four times the other (rules, strings, a string's dashes), and
// the lines letters form: at least four marks within a word's gap of each
// other, running four times as far as they are thick, as thick as small
// type and no more than twice their tallest mark.
constexpr double kLargestLetter = 0.3;
constexpr double kLetterAspect = 4;
constexpr double kWordGap = 0.08;
constexpr int kLineLetters = 4;
constexpr double kLineLength = 4;
constexpr double kThinnestLine = 0.06;
constexpr double kLineThickness = 2;
// Text lines decide which way a page lies when those running one way hold
// this much more ink than those running the other. They are looked for at
// about the sweep's resolution, no finer than twice this.
constexpr double kTextLinesMargin = 1.5;
constexpr double kTextLinePpi = 75;

// Ink per row in each 8-pixel column strip: the profiles of every turn are
// sums of these, shifted.
struct Strips {
  int rows = 0;
  int count = 0;
  double centre = 0;                // of the page, in pixels
  std::vector<uint16_t> ink;        // strip by strip, row by row
  std::vector<double> strip_centre; // in pixels from the left
  // Profile rows to a page's row: above 1, each strip's ink between its rows
  // interpolated.
  int fineness = 1;
};

// The strips of a page of pix's size, holding no ink yet.
Strips empty_strips(PIX *pix) {
  Strips strips;
  strips.rows = pixGetHeight(pix);
  const int width = pixGetWidth(pix);
  strips.count = (width + 7) / 8;
  strips.centre = width / 2.0;
  strips.ink.assign(static_cast<size_t>(strips.rows) * strips.count, 0);
  for (int j = 0; j < strips.count; ++j)
    strips.strip_centre.push_back(j * 8 + 4.0);
  return strips;
}

Strips strips_of(PIX *pix) {
  Strips strips = empty_strips(pix);
  const l_uint32 *data = pixGetData(pix);
  const int wpl = pixGetWpl(pix);
  const std::unique_ptr<l_int32, decltype(&lept_free)> table(makePixelSumTab8(), &lept_free);
  if (!table)
    return Strips{};
  const l_int32 *ink_in = table.get();
  for (int y = 0; y < strips.rows; ++y) {
    const l_uint32 *line = data + static_cast<ptrdiff_t>(y) * wpl;
    for (int j = 0; j < strips.count; ++j) {
      strips.ink[static_cast<size_t>(j) * strips.rows + y] =
          static_cast<uint16_t>(ink_in[GET_DATA_BYTE(line, j)]);
    }
  }
  return strips;
}

// How much of a pixel's ink a pixel of the levelled page's shade holds.
int shade_weight(int shade) {
  return std::clamp((kInkBelow + kShadeReach - shade) * kShadeUnit / (2 * kShadeReach), 0,
                    kShadeUnit);
}

// The strips of the marks weighted by how dark the levelled page is there,
// from none at the paper's side of the threshold to a whole pixel at the
// ink's, taking in the pixels round each mark: thresholded, a stroke's edge
// lies on a whole row, where its shades say how far between rows it lies,
// and a line's dark cores weigh above its faint fringes.
Strips shaded_strips_of(PIX *marks, PIX *levelled) {
  const PixPtr near(pixDilateBrick(nullptr, marks, 3, 3));
  if (!near)
    return strips_of(marks);
  Strips strips = empty_strips(marks);
  const int width = pixGetWidth(marks);
  const l_uint32 *mark_data = pixGetData(near.get());
  const l_uint32 *shade_data = pixGetData(levelled);
  const int mark_wpl = pixGetWpl(near.get()), shade_wpl = pixGetWpl(levelled);
  for (int y = 0; y < strips.rows; ++y) {
    const l_uint32 *mark_line = mark_data + static_cast<ptrdiff_t>(y) * mark_wpl;
    const l_uint32 *shade_line = shade_data + static_cast<ptrdiff_t>(y) * shade_wpl;
    for (int x = 0; x < width; ++x) {
      // Most of a page is paper: its words are passed over whole.
      if (x % 32 == 0 && mark_line[x / 32] == 0) {
        x += 31;
        continue;
      }
      if (!GET_DATA_BIT(mark_line, x))
        continue;
      const int weight = shade_weight(GET_DATA_BYTE(shade_line, x));
      uint16_t &ink = strips.ink[static_cast<size_t>(x / 8) * strips.rows + y];
      ink = static_cast<uint16_t>(ink + weight);
    }
  }
  return strips;
}

// The strips with each row's ink spread over fineness rows, linearly between
// one row and the next. Every strip is blurred alike, whatever its shift, so
// that no turn is favoured, and turns too small to shift a strip by a whole
// row still shift it by a part of one.
Strips finer(const Strips &strips, int fineness) {
  Strips fine = strips;
  fine.fineness = fineness;
  fine.rows = strips.rows * fineness;
  fine.ink.assign(static_cast<size_t>(fine.rows) * strips.count, 0);
  for (int j = 0; j < strips.count; ++j) {
    const uint16_t *ink = &strips.ink[static_cast<size_t>(j) * strips.rows];
    uint16_t *spread = &fine.ink[static_cast<size_t>(j) * fine.rows];
    for (int y = 0; y < strips.rows; ++y) {
      const int here = ink[y], next = y + 1 < strips.rows ? ink[y + 1] : 0;
      for (int part = 0; part < fineness; ++part)
        spread[y * fineness + part] = static_cast<uint16_t>((fineness - part) * here + part * next);
    }
  }
  return fine;
}

// The score of a profile, the sum of the squared differences of
// neighbouring rows as Leptonica's (finely, a little more than squared), for
// the page turned by degrees (our convention): each strip shifted by whole
// rows, as Leptonica's shear shifts columns. Sharing a strip's ink between
// two rows instead would blur every turn but the level one, and favour it.
double profile_score(const Strips &strips, double degrees) {
  const int fineness = strips.fineness;
  const double slope = std::tan(degrees * CV_PI / 180) * fineness;
  // The last strip's middle may lie past the page's edge.
  const int pad =
      static_cast<int>(std::ceil((strips.centre + 8) * std::fabs(slope))) + 2 * fineness;
  std::vector<int> bins(static_cast<size_t>(strips.rows + 2 * pad), 0);
  for (int j = 0; j < strips.count; ++j) {
    const long offset = pad + std::lround(-(strips.strip_centre[j] - strips.centre) * slope);
    const uint16_t *ink = &strips.ink[static_cast<size_t>(j) * strips.rows];
    int *bin = &bins[static_cast<size_t>(offset)];
    for (int y = 0; y < strips.rows; ++y)
      bin[y] += ink[y];
  }
  // Of whole rows, rows taken two by two: the whole rows blur every turn but
  // the level one by up to half a row, which sharpens the level one's
  // profile above the true turn's on small pages. Interpolated, every turn
  // is blurred alike, and a page row's worth is sharper.
  const size_t window = fineness > 1 ? static_cast<size_t>(fineness) : 2;
  if (bins.size() < 2 * window)
    return 0;
  long before = 0, after = 0;
  for (size_t i = 0; i < window; ++i) {
    before += bins[i];
    after += bins[i + window];
  }
  double score = 0;
  for (size_t i = window;; ++i) {
    const double difference = std::fabs(static_cast<double>(after - before));
    // Finely, each difference to the power 2.5: long, dense lines outweigh
    // short and faint ones that lean otherwise, such as a column thresholded
    // away in part beside a bold one.
    score +=
        fineness > 1 ? difference * difference * std::sqrt(difference) : difference * difference;
    if (i + window >= bins.size())
      break;
    before += bins[i] - bins[i - window];
    after += bins[i + window] - bins[i];
  }
  return score;
}

// An 8-bit Leptonica copy of the page at the working resolution.
PixPtr working_gray(const cv::Mat &gray, const RefineScale &scale) {
  cv::Mat scaled = gray;
  const double factor = scale.working_ppi < scale.ppi
                            ? 1 / std::round(scale.ppi / scale.working_ppi)
                            : scale.working_ppi / scale.ppi;
  // A strip thinner than the factor has nothing to measure.
  if (std::lround(gray.cols * factor) < 1 || std::lround(gray.rows * factor) < 1)
    return nullptr;
  if (factor != 1)
    cv::resize(gray, scaled, cv::Size(), factor, factor,
               factor < 1 ? cv::INTER_AREA : cv::INTER_LINEAR);
  PixPtr pix(pixCreateNoInit(scaled.cols, scaled.rows, 8));
  if (!pix)
    return pix;
  const int wpl = pixGetWpl(pix.get());
  l_uint32 *data = pixGetData(pix.get());
  for (int y = 0; y < scaled.rows; ++y) {
    const uchar *row = scaled.ptr<uchar>(y);
    l_uint32 *line = data + static_cast<ptrdiff_t>(y) * wpl;
    for (int x = 0; x < scaled.cols; ++x)
      SET_DATA_BYTE(line, x, row[x]);
  }
  return pix;
}

// The white round a page of darker paper (a scan turned on white, a page
// laid on a white plate), as 1; nothing where the white is the paper.
PixPtr white_ground(PIX *gray) {
  PixPtr white(pixThresholdToBinary(gray, kWhite));
  if (!white)
    return nullptr;
  pixInvert(white.get(), white.get());
  PixPtr ground(pixExtractBorderConnComps(white.get(), 8));
  l_int32 ground_area = 0;
  if (!ground || pixCountPixels(ground.get(), &ground_area, nullptr) != 0 ||
      ground_area > pixGetWidth(gray) * pixGetHeight(gray) / 2)
    return nullptr;
  pixInvert(ground.get(), ground.get());
  l_float32 paper_level = 255;
  if (pixGetRankValueMasked(gray, ground.get(), 0, 0, 2, kPaperRank, &paper_level, nullptr) != 0 ||
      paper_level > kWhite - kMinContrast || paper_level < kInkBelow)
    return nullptr;
  pixInvert(ground.get(), ground.get());
  return ground;
}

// Ink as 1: the paper levelled first, so that dark, yellowed and unevenly lit
// pages threshold like white ones. Nothing when there is no ink to speak of.
PixPtr binarise(PIX *gray, double ppi, PixPtr &levelled) {
  l_int32 split = 0, ink = 0, paper = 0;
  if (pixSplitDistributionFgBg(gray, 0.1f, 4, &split, &ink, &paper, nullptr) != 0 ||
      paper - ink < kMinContrast)
    return nullptr;
  // The paper's level from a closing at about 19 ppi, over a sixth of an
  // inch: wider than letters. Frames and pictures broader than that level
  // out too.
  const int reduction = std::clamp(static_cast<int>(std::lround(ppi / 19)), 2, 16);
  levelled.reset(pixBackgroundNormMorph(gray, nullptr, reduction, 3, kPaper));
  if (!levelled)
    return nullptr;
  PixPtr binary(pixThresholdToBinary(levelled.get(), kInkBelow));
  // A scan turned on white, or laid on a white ground, has its edge there: a
  // long straight line at the page's angle less its own skew. Marks near the
  // white are taken with the page's edge, where the white lies round the
  // page and its paper is darker; on a bilevel page the white is the paper,
  // and what else there is, ink.
  if (!binary)
    return binary;
  const PixPtr ground = white_ground(gray);
  if (!ground)
    return binary;
  const int margin = std::max(3, static_cast<int>(std::lround(kGroundMargin * ppi)) | 1);
  const PixPtr near(pixDilateBrick(nullptr, ground.get(), margin, margin));
  if (near)
    pixOr(binary.get(), binary.get(), near.get());
  return binary;
}

// What the profiles are taken of: marks that touch the page's edge (scanner
// frames, dark margins, the next page) and halftone pictures are left out.
// Letters are the marks of a letter's size; the page's lines add to them
// what is larger, such as rules, frames and staves, whose profiles are the
// sharpest of all. Specks, dust and the loose dots of a picture are in
// neither.
// The pictures' outlines, solid, are a frame of their own where the
// page has nothing else straight.
struct Marks {
  PixPtr letters;
  PixPtr lines;
  PixPtr pictures;
  bool picture = false;
  // The median height of the marks of more than a pixel, in pixels: about a
  // letter's, whatever the page's stated resolution.
  int mark_height = 0;
};

// The marks of a letter's size: not specks, not as large as a picture both
// ways.
PixaPtr letter_sized(PIXA *all, double ppi) {
  const int largest = static_cast<int>(std::lround(kLargestMark * ppi));
  const int smallest = static_cast<int>(std::lround(kSmallestMark * ppi));
  const PixaPtr not_specks(
      pixaSelectBySize(all, smallest, smallest, L_SELECT_IF_EITHER, L_SELECT_IF_GTE, nullptr));
  return PixaPtr(not_specks ? pixaSelectBySize(not_specks.get(), largest, largest,
                                               L_SELECT_IF_EITHER, L_SELECT_IF_LT, nullptr)
                            : nullptr);
}

// The halftone finder's mask without the dense text it takes for pictures.
PixPtr pictures_only(PIX *mask, PIX *binary, double ppi);

// The median height of the marks of more than a pixel, 0 without any.
int median_height(BOXA *boxes) {
  std::vector<int> heights;
  for (l_int32 i = 0; i < boxaGetCount(boxes); ++i) {
    l_int32 x = 0, y = 0, w = 0, h = 0;
    if (boxaGetBoxGeometry(boxes, i, &x, &y, &w, &h) == 0 && w > 1 && h > 1)
      heights.push_back(h);
  }
  if (heights.empty())
    return 0;
  std::nth_element(heights.begin(), heights.begin() + heights.size() / 2, heights.end());
  return heights[heights.size() / 2];
}

Marks marks_of(PIX *binary, double ppi) {
  Marks marks;
  // Pictures first: one that reaches the edge goes with the frames, but its
  // lighter parts, not joined to the rest, would stay.
  PixPtr pictures;
  if (pixGetWidth(binary) >= 100 && pixGetHeight(binary) >= 100) {
    // Closed a little, a coarse screen's dots run together as Leptonica's
    // halftone finder expects of a page reduced to its resolution.
    const int join = std::max(3, static_cast<int>(std::lround(kDotGap * ppi)) | 1);
    PixPtr joined(pixCloseBrick(nullptr, binary, join, join));
    l_int32 found = 0;
    PixPtr mask(joined ? pixGenerateHalftoneMask(joined.get(), nullptr, &found, nullptr) : nullptr);
    if (mask && found != 0) {
      mask = pictures_only(mask.get(), binary, ppi);
      l_int32 empty = 1;
      found = mask && pixZero(mask.get(), &empty) == 0 && !empty ? 1 : 0;
    }
    marks.picture = mask && found != 0;
    if (marks.picture) {
      // The mask holds the picture's dense parts: it takes the dots they
      // touch, and a margin for the lighter parts' loose dots.
      PixPtr whole(pixSeedfillBinary(nullptr, mask.get(), joined.get(), 8));
      const int margin = static_cast<int>(std::lround(kPictureMargin * ppi)) | 1;
      if (whole) {
        pictures.reset(pixDilateBrick(nullptr, whole.get(), margin, margin));
        PixPtr closed(pixCloseBrick(nullptr, whole.get(), margin, margin));
        PixPtr holes(closed ? pixHolesByFilling(closed.get(), 4) : nullptr);
        if (holes) {
          pixOr(closed.get(), closed.get(), holes.get());
          // A picture that reaches near the edge has the image's edge for
          // its own, as the mask's blocks do there.
          pixSetOrClearBorder(closed.get(), margin, margin, margin, margin, PIX_SET);
          marks.pictures.reset(pixRemoveBorderConnComps(closed.get(), 8));
        }
      }
    }
  }
  PixPtr inside(pixRemoveBorderConnComps(binary, 8));
  if (!inside)
    return marks;
  if (pictures)
    pixSubtract(inside.get(), inside.get(), pictures.get());
  // One labelling for both sizes.
  const int largest = static_cast<int>(std::lround(kLargestMark * ppi));
  const int smallest = static_cast<int>(std::lround(kSmallestMark * ppi));
  PIXA *found = nullptr;
  const BoxaPtr boxes(pixConnComp(inside.get(), &found, 8));
  const PixaPtr all(found);
  if (!boxes || !all)
    return marks;
  marks.mark_height = median_height(boxes.get());
  const PixaPtr not_specks(pixaSelectBySize(all.get(), smallest, smallest, L_SELECT_IF_EITHER,
                                            L_SELECT_IF_GTE, nullptr));
  const PixaPtr letters(not_specks ? pixaSelectBySize(not_specks.get(), largest, largest,
                                                      L_SELECT_IF_EITHER, L_SELECT_IF_LT, nullptr)
                                   : nullptr);
  if (!not_specks || !letters)
    return marks;
  const int width = pixGetWidth(inside.get()), height = pixGetHeight(inside.get());
  marks.letters.reset(pixaDisplay(letters.get(), width, height));
  marks.lines.reset(pixaDisplay(not_specks.get(), width, height));
  return marks;
}

struct Candidate {
  double angle;
  double score;
};

// Where the profile stays near its best: a text line stays within its own
// thickness over a range of turns, and the middle of that range is the turn
// that levels it, wherever the range's top happens to lie.
double plateau_middle(const Strips &strips, const Candidate &top) {
  const double level = kPlateau * top.score;
  double edges[2];
  for (int side = 0; side < 2; ++side) {
    const double direction = side == 0 ? -1 : 1;
    double inside = top.angle;
    double outside = top.angle + direction * kPlateauReach;
    for (double angle = top.angle + direction * kPlateauStep;
         direction * (angle - top.angle) <= kPlateauReach; angle += direction * kPlateauStep) {
      if (profile_score(strips, angle) < level) {
        outside = angle;
        break;
      }
      inside = angle;
    }
    const double between = (inside + outside) / 2;
    edges[side] =
        profile_score(strips, between) < level ? (inside + between) / 2 : (between + outside) / 2;
  }
  return (edges[0] + edges[1]) / 2;
}

// The best of a grid within a step of start, then halves the grid's step
// around it while a neighbour scores higher. A hill climb from start alone
// stays on a narrow peak at a sweep's turn, such as the level one's, that
// stands above its neighbours but not above the true turn's.
Candidate fine_search(const Strips &strips, double start, double step) {
  Candidate best{start, profile_score(strips, start)};
  for (double offset = -step; offset <= step + 1e-9; offset += kGridStep) {
    const double score = profile_score(strips, start + offset);
    if (score > best.score)
      best = {start + offset, score};
  }
  for (double delta = kGridStep / 2; delta >= kSearchStep * 0.75; delta /= 2) {
    const double left = best.angle - delta, right = best.angle + delta;
    const double left_score = profile_score(strips, left);
    const double right_score = profile_score(strips, right);
    if (left_score > best.score && left_score >= right_score)
      best = {left, left_score};
    else if (right_score > best.score)
      best = {right, right_score};
  }
  return best;
}

// The angle the profiles of page's marks give, over the whole range and
// around the estimate, with their confidence; no angle when they cannot tell.
struct Measure {
  std::optional<double> angle;
  double confidence = 0;
};

// The sweep over the whole range, and the estimate's neighbourhood more
// finely; both at the sweep's scale, so that their scores compare. In order
// of angle; the whole range's scores alone also in sweep_scores.
std::vector<Candidate> swept(const Strips &sweep, std::optional<double> estimate,
                             std::vector<double> &sweep_scores) {
  std::vector<Candidate> candidates;
  for (double angle = -kOuterRange; angle <= kOuterRange + 1e-9;
       angle += std::fabs(angle) < kSweepRange - 1e-9 ? kSweepStep : kOuterStep) {
    candidates.push_back({angle, profile_score(sweep, angle)});
    sweep_scores.push_back(candidates.back().score);
  }
  if (estimate) {
    for (double offset = -kEstimateRange; offset <= kEstimateRange + 1e-9;
         offset += kEstimateStep) {
      const double angle = *estimate + offset;
      candidates.push_back({angle, profile_score(sweep, angle)});
    }
  }
  std::sort(candidates.begin(), candidates.end(),
            [](const Candidate &a, const Candidate &b) { return a.angle < b.angle; });
  return candidates;
}

// Where the finer search starts, each with its first step: the two best peaks
// of the sweep and the estimate.
std::vector<std::pair<double, double>> search_starts(const std::vector<Candidate> &candidates,
                                                     const Candidate &best,
                                                     std::optional<double> estimate) {
  std::vector<Candidate> peaks;
  for (size_t i = 1; i + 1 < candidates.size(); ++i) {
    if (candidates[i].score >= candidates[i - 1].score &&
        candidates[i].score >= candidates[i + 1].score && candidates[i].score >= 0.5 * best.score)
      peaks.push_back(candidates[i]);
  }
  std::sort(peaks.begin(), peaks.end(),
            [](const Candidate &a, const Candidate &b) { return a.score > b.score; });
  std::vector<std::pair<double, double>> starts; // angle, step
  for (size_t i = 0; i < peaks.size() && i < 2; ++i)
    starts.emplace_back(peaks[i].angle,
                        std::fabs(peaks[i].angle) < kSweepRange ? kSweepStep : kOuterStep);
  if (estimate)
    starts.emplace_back(*estimate, kEstimateStep);
  return starts;
}

// The fine search's strips of the marks, weighted by their shades, as they lie
// once turned level by degrees (ours) about the page's centre: each pixel's
// ink goes where the turn takes it, spread over the rows within a page row
// of there, as finer() spreads a row's. Nothing is resampled; what the turn
// takes off the page is left out, as a turned page is cut to its size.
Strips levelled_strips_of(PIX *marks, PIX *levelled, double degrees, int fineness) {
  const PixPtr near(pixDilateBrick(nullptr, marks, 3, 3));
  if (!near)
    return Strips{};
  const int width = pixGetWidth(marks), height = pixGetHeight(marks);
  const double radians = degrees * CV_PI / 180;
  const double cosine = std::cos(radians), sine = std::sin(radians);
  // Levelled, a line hardly leans within a strip, and strips twice as wide
  // halve the search's work.
  constexpr int kStripWidth = 16;
  Strips strips;
  strips.count = (width + kStripWidth - 1) / kStripWidth;
  strips.centre = width / 2.0;
  for (int j = 0; j < strips.count; ++j)
    strips.strip_centre.push_back(j * kStripWidth + kStripWidth / 2.0);
  strips.fineness = fineness;
  // A row's spread above the first row and below the last.
  strips.rows = (height + 2) * fineness;
  strips.ink.assign(static_cast<size_t>(strips.rows) * strips.count, 0);

  // A pixel lands at one of kParts places between two fine rows, and gives
  // its ink to the 2 * fineness rows round it, by their distance from it.
  constexpr int kParts = 8;
  const int spread = 2 * fineness;
  std::vector<int> shares(static_cast<size_t>(kParts) * spread);
  for (int part = 0; part < kParts; ++part)
    for (int i = 0; i < spread; ++i)
      shares[static_cast<size_t>(part) * spread + i] =
          fineness * kParts - std::abs((i - fineness + 1) * kParts - part);
  int weights[256];
  for (int shade = 0; shade < 256; ++shade)
    weights[shade] = shade_weight(shade);
  const double from_x = width / 2.0, from_y = height / 2.0;
  const double to_x = width / 2.0, to_y = height / 2.0 + 1;
  const double scale = fineness * kParts;
  const l_uint32 *mark_data = pixGetData(near.get());
  const l_uint32 *shade_data = pixGetData(levelled);
  const int mark_wpl = pixGetWpl(near.get()), shade_wpl = pixGetWpl(levelled);
  for (int y = 0; y < height; ++y) {
    const l_uint32 *mark_line = mark_data + static_cast<ptrdiff_t>(y) * mark_wpl;
    const l_uint32 *shade_line = shade_data + static_cast<ptrdiff_t>(y) * shade_wpl;
    // Turned level: a page turned by degrees, counter-clockwise.
    const double row_x = sine * (y - from_y) + to_x - cosine * from_x;
    const double row_y = cosine * (y - from_y) + to_y + sine * from_x;
    // Most of a page is paper: the marks' pixels are taken a word at a time.
    for (int word = 0; word < mark_wpl; ++word) {
      for (l_uint32 bits = mark_line[word]; bits != 0;) {
        const int bit = __builtin_clz(bits);
        bits &= ~(0x80000000u >> bit);
        const int x = word * 32 + bit;
        if (x >= width)
          break;
        const int weight = weights[GET_DATA_BYTE(shade_line, x)];
        if (weight == 0)
          continue;
        const double turned_x = row_x + cosine * x;
        const long at = static_cast<long>((row_y - sine * x) * scale + 0.5);
        const long first = at / kParts - fineness + 1;
        if (turned_x < 0 || turned_x >= strips.count * kStripWidth || first < 0 ||
            first + spread > strips.rows)
          continue;
        uint16_t *ink = &strips.ink[static_cast<size_t>(turned_x / kStripWidth) * strips.rows +
                                    static_cast<size_t>(first)];
        const int *share = &shares[static_cast<size_t>(at % kParts) * spread];
        for (int i = 0; i < spread; ++i)
          ink[i] = static_cast<uint16_t>(std::min(UINT16_MAX, ink[i] + weight * share[i]));
      }
    }
  }
  return strips;
}

// Whether the levelled page's shades lie over the marks of page.
bool shades_fit(PIX *page, PIX *levelled) {
  return levelled && pixGetWidth(levelled) == pixGetWidth(page) &&
         pixGetHeight(levelled) == pixGetHeight(page);
}

// With the levelled page, the fine search weighs the marks by its shades.
Measure measure_profiles(PIX *page, std::optional<double> estimate, PIX *levelled = nullptr) {
  Measure result;
  // The sweep at half the resolution, 75 ppi or so: enough for a coarse look.
  const PixPtr reduced(pixReduceRankBinaryCascade(page, 1, 0, 0, 0));
  if (!reduced)
    return result;
  const Strips sweep = strips_of(reduced.get());
  const bool shaded = shades_fit(page, levelled);
  const Strips search =
      finer(shaded ? shaded_strips_of(page, levelled) : strips_of(page), kFineness);

  std::vector<double> sweep_scores;
  const std::vector<Candidate> candidates = swept(sweep, estimate, sweep_scores);
  const auto best =
      std::max_element(candidates.begin(), candidates.end(),
                       [](const Candidate &a, const Candidate &b) { return a.score < b.score; });
  std::nth_element(sweep_scores.begin(), sweep_scores.begin() + sweep_scores.size() / 2,
                   sweep_scores.end());
  const double median = sweep_scores[sweep_scores.size() / 2];
  result.confidence = best->score > 0 ? std::max(0.0, 1 - median / best->score) : 0.0;
  // The best at an end of what was searched may lie beyond it; beyond the
  // usual range, where pages seldom lie, it has to stand out further.
  const bool at_end = best == candidates.begin() || best + 1 == candidates.end();
  const double needed = std::fabs(best->angle) > kSweepRange ? kMinOuterConfidence : kMinConfidence;
  if (at_end || result.confidence < needed)
    return result;

  // The finer search from the two best peaks and from the estimate, all
  // scored by the same profile, should the sweep's coarser view have ranked
  // them wrongly.
  const std::vector<std::pair<double, double>> starts = search_starts(candidates, *best, estimate);
  Candidate refined{best->angle, -1};
  for (const auto &[angle, step] : starts) {
    const Candidate found_here = fine_search(search, angle, step);
    if (found_here.score > refined.score)
      refined = found_here;
  }
  refined.angle = plateau_middle(search, refined);

  // Turns that move the far edge by less than a pixel at the search's scale
  // shear the page alike, so the profiles cannot choose between them; the
  // estimate stands unless they tell it apart.
  const double baseline = estimate.value_or(0.0);
  const double rise =
      search.count * 8 *
      std::fabs(std::tan(refined.angle * CV_PI / 180) - std::tan(baseline * CV_PI / 180));
  result.angle = rise < 1.0 ? baseline : refined.angle;
  return result;
}

// A large turn measured again on the marks as it levels them: turned far,
// each strip's stretch of a line spans rows of its own, and the profile's
// peak leans toward level. What is left of the turn is found near level.
Measure relevelled(PIX *page, PIX *levelled, std::optional<double> estimate, Measure measured) {
  if (!measured.angle || std::fabs(*measured.angle) < kRelevelFrom || !shades_fit(page, levelled))
    return measured;
  const Strips search = levelled_strips_of(page, levelled, *measured.angle, kFineness);
  const double angle =
      *measured.angle + plateau_middle(search, fine_search(search, 0, kRelevelReach));
  // As the first search, the estimate stands unless the turns tell it apart.
  const double baseline = estimate.value_or(0.0);
  const double rise = pixGetWidth(page) *
                      std::fabs(std::tan(angle * CV_PI / 180) - std::tan(baseline * CV_PI / 180));
  measured.angle = rise < 1.0 ? baseline : angle;
  return measured;
}

// The halftone finder takes dense text (bold type at a low resolution) for a
// picture too: a part of its mask whose ink lies a third or more in marks
// of a letter's size, rather than in a screen's dots or a picture's dark
// areas, and whose letters' profile reads as text lines, is text, and is
// left out of it. Heavy type set close runs its lines together into marks
// larger than letters, which hold the rest.
bool holds_text(PIX *ink, double ppi) {
  // Told on a sample from the middle: a picture holds tens of thousands of
  // dots.
  const int side = static_cast<int>(std::lround(kTextSample * ppi));
  const int width = pixGetWidth(ink), height = pixGetHeight(ink);
  const BoxPtr middle(boxCreate(std::max(0, (width - side) / 2), std::max(0, (height - side) / 2),
                                std::min(width, side), std::min(height, side)));
  const PixPtr sample(middle ? pixClipRectangle(ink, middle.get(), nullptr) : nullptr);
  const BoxaPtr marks(sample ? pixConnCompBB(sample.get(), 8) : nullptr);
  if (!marks || median_height(marks.get()) < kSmallestMark * ppi)
    return false;
  PIXA *found = nullptr;
  const BoxaPtr boxes(pixConnComp(sample.get(), &found, 8));
  const PixaPtr all(found);
  const PixaPtr letters(all ? letter_sized(all.get(), ppi) : nullptr);
  const PixPtr letter_ink(
      letters ? pixaDisplay(letters.get(), pixGetWidth(sample.get()), pixGetHeight(sample.get()))
              : nullptr);
  if (!boxes || !letter_ink)
    return false;
  l_int32 ink_count = 0, letter_count = 0;
  pixCountPixels(sample.get(), &ink_count, nullptr);
  pixCountPixels(letter_ink.get(), &letter_count, nullptr);
  return 3 * letter_count > ink_count &&
         measure_profiles(letter_ink.get(), std::nullopt).angle.has_value();
}

PixPtr pictures_only(PIX *mask, PIX *binary, double ppi) {
  PIXA *found = nullptr;
  const BoxaPtr part_boxes(pixConnComp(mask, &found, 8));
  const PixaPtr parts(found);
  PixPtr pictures(pixCreateTemplate(mask));
  if (!part_boxes || !parts || !pictures)
    return PixPtr(pixCopy(nullptr, mask));
  for (l_int32 i = 0; i < pixaGetCount(parts.get()); ++i) {
    const BoxPtr box(pixaGetBox(parts.get(), i, L_COPY));
    const PixPtr part(pixaGetPix(parts.get(), i, L_CLONE));
    const PixPtr ink(box ? pixClipRectangle(binary, box.get(), nullptr) : nullptr);
    if (!part || !ink)
      return PixPtr(pixCopy(nullptr, mask));
    pixAnd(ink.get(), ink.get(), part.get());
    if (!holds_text(ink.get(), ppi))
      pixRasterop(pictures.get(), box->x, box->y, box->w, box->h, PIX_PAINT, part.get(), 0, 0);
  }
  return pictures;
}

// A sheet turned on white, or laid on it, leaves the white in the image's
// four corners.
bool in_every_corner(PIX *mask) {
  const int right = pixGetWidth(mask) - 1, bottom = pixGetHeight(mask) - 1;
  for (const auto &[x, y] : {std::pair{0, 0}, {right, 0}, {0, bottom}, {right, bottom}}) {
    l_uint32 value = 0;
    if (pixGetPixel(mask, x, y, &value) != 0 || value == 0)
      return false;
  }
  return true;
}

// Whether the profile of the marks, at the sweep's scale, is higher at the
// angle than on either side of it.
bool peaks_at(PIX *marks, double angle) {
  const PixPtr reduced(pixReduceRankBinaryCascade(marks, 1, 0, 0, 0));
  if (!reduced)
    return true;
  const Strips sweep = strips_of(reduced.get());
  const double score = profile_score(sweep, angle);
  return score >= profile_score(sweep, angle - kPeakReach) &&
         score >= profile_score(sweep, angle + kPeakReach);
}

l_int32 ink_of(const PixPtr &marks) {
  l_int32 ink = 0;
  return marks && pixCountPixels(marks.get(), &ink, nullptr) == 0 ? ink : 0;
}

} // namespace

const char *evidence_name(Evidence evidence) {
  switch (evidence) {
  case Evidence::TextLines:
    return "lineas de texto";
  case Evidence::FrameOrRule:
    return "marco o filete";
  case Evidence::EstimateKept:
    return "estimacion mantenida";
  case Evidence::Nothing:
    break;
  }
  return "nada encontrado";
}

RefineScale refinement_scale(cv::Size size, int ppi) {
  RefineScale scale{};
  scale.ppi = believed_ppi(size, ppi);
  // Enough columns for the search and what the binarisation wants, but never
  // finer than the page itself: scaled up, every edge lies on one of the
  // page's own rows, a comb that the level turn's profile scores above the
  // true one.
  const double for_columns = kSearchColumns * scale.ppi / std::max(1, size.width);
  scale.working_ppi = std::min(std::clamp(for_columns, kWorkingPpi, kMaxWorkingPpi), scale.ppi);
  // Down by a whole factor, which OpenCV averages fast and evenly.
  if (scale.working_ppi < scale.ppi)
    scale.working_ppi = scale.ppi / std::floor(scale.ppi / scale.working_ppi);
  return scale;
}

namespace {

// The page scaled to where it is measured, binarised and sorted into its
// marks.
struct MarkedPage {
  RefineScale scale{};
  PixPtr working;
  // The working page with its paper levelled, whose shades place the marks'
  // edges between rows.
  PixPtr levelled;
  Marks marks;
};

bool mark_page(const cv::Mat &gray, const RefineScale &scale, MarkedPage &page) {
  page.scale = scale;
  page.levelled.reset();
  page.working = working_gray(gray, scale);
  if (!page.working)
    return false;
  const PixPtr binary = binarise(page.working.get(), scale.working_ppi, page.levelled);
  page.marks = binary ? marks_of(binary.get(), scale.working_ppi) : Marks{};
  return true;
}

// False when the page cannot be worked on at all.
bool marked_page(const cv::Mat &gray, int ppi, MarkedPage &page) {
  if (!mark_page(gray, refinement_scale(gray.size(), ppi), page))
    return false;
  // Marks this small are no letters but the letters of a page whose stated
  // resolution is far above its real one: it is measured at the one its
  // size gives.
  const RefineScale by_size = refinement_scale(gray.size(), 0);
  if (page.marks.mark_height > 0 &&
      page.marks.mark_height < kSmallestLetter * page.scale.working_ppi &&
      by_size.ppi < page.scale.ppi)
    return mark_page(gray, by_size, page);
  return true;
}

// Drawings, which blur the letters' profile, hold letter-sized strokes
// among their larger ones: the letters within the area the larger strokes
// close around, or just within reach of them, are left out, and a caption
// outside stays. Whichever leaves the sharper profile is the letters', in
// best. False when the drawings cannot be told apart at all.
bool letters_apart_from_drawings(const Marks &marks, double working_ppi,
                                 std::optional<double> found, double min_ink, PIX *levelled,
                                 Measure &best) {
  const PixPtr large(pixXor(nullptr, marks.lines.get(), marks.letters.get()));
  const int gap = static_cast<int>(std::lround(kDrawingGap * working_ppi)) | 1;
  PixPtr closed(large ? pixCloseSafeBrick(nullptr, large.get(), gap, gap) : nullptr);
  const PixPtr holes(closed ? pixHolesByFilling(closed.get(), 4) : nullptr);
  if (!holes)
    return false;
  pixOr(closed.get(), closed.get(), holes.get());
  const int margin = static_cast<int>(std::lround(kPictureMargin * working_ppi)) | 1;
  const int reach = static_cast<int>(std::lround(kDrawingReach * working_ppi)) | 1;
  const PixPtr drawings[] = {PixPtr(pixDilateBrick(nullptr, closed.get(), margin, margin)),
                             PixPtr(pixDilateBrick(nullptr, large.get(), reach, reach))};
  for (const PixPtr &near : drawings) {
    PixPtr apart(near ? pixSubtract(nullptr, marks.letters.get(), near.get()) : nullptr);
    const Measure measured =
        ink_of(apart) >= min_ink ? measure_profiles(apart.get(), found, levelled) : Measure{};
    if (measured.angle && (!best.angle || measured.confidence > best.confidence))
      best = measured;
  }
  return true;
}

// Whether the letters, where the page has them, run down the image more
// clearly than across it.
bool letters_run_down(PIX *letters, std::optional<double> found) {
  if (!letters)
    return true;
  const PixPtr turned(pixRotate90(letters, 1));
  const Measure down = turned ? measure_profiles(turned.get(), std::nullopt) : Measure{};
  return down.angle && down.confidence > measure_profiles(letters, found).confidence;
}

// The height of the tallest box.
l_int32 tallest(BOXA *boxes) {
  l_int32 height = 0;
  for (l_int32 i = 0; i < boxaGetCount(boxes); ++i) {
    l_int32 x = 0, y = 0, w = 0, h = 0;
    if (boxaGetBoxGeometry(boxes, i, &x, &y, &w, &h) == 0)
      height = std::max(height, h);
  }
  return height;
}

// The marks of a letter's shape.
PixPtr letter_shaped(PIX *marks, double ppi) {
  PIXA *found = nullptr;
  const BoxaPtr boxes(pixConnComp(marks, &found, 8));
  const PixaPtr all(found);
  PixPtr letters(pixCreateTemplate(marks));
  if (!boxes || !all || !letters)
    return nullptr;
  const double largest = kLargestLetter * ppi;
  for (l_int32 i = 0; i < pixaGetCount(all.get()); ++i) {
    l_int32 x = 0, y = 0, w = 0, h = 0;
    pixaGetBoxGeometry(all.get(), i, &x, &y, &w, &h);
    if (w > largest || h > largest || w > kLetterAspect * h || h > kLetterAspect * w)
      continue;
    const PixPtr mark(pixaGetPix(all.get(), i, L_CLONE));
    if (mark)
      pixRasterop(letters.get(), x, y, w, h, PIX_PAINT, mark.get(), 0, 0);
  }
  return letters;
}

// The ink of the letters that form text lines across the image, once
// levelled by degrees. A drawing's strokes and hatching, broken into
// letter-sized pieces, lie in blobs, curves and rows of dots instead, and a
// rule's dashes in a line too thin for letters.
l_int32 text_line_ink(PIX *marks, double degrees, double ppi) {
  const PixPtr turned(degrees != 0
                          ? pixRotate(marks, static_cast<l_float32>(-degrees * CV_PI / 180),
                                      L_ROTATE_SAMPLING, L_BRING_IN_WHITE, 0, 0)
                          : pixClone(marks));
  // Shapes told once level: a string's dashes turned are as tall as letters.
  const PixPtr level(turned ? letter_shaped(turned.get(), ppi) : nullptr);
  const int gap = static_cast<int>(std::lround(kWordGap * ppi)) | 1;
  const PixPtr joined(level ? pixCloseSafeBrick(nullptr, level.get(), gap, 1) : nullptr);
  PIXA *found = nullptr;
  const BoxaPtr boxes(joined ? pixConnComp(joined.get(), &found, 8) : nullptr);
  const PixaPtr runs(found);
  l_int32 ink = 0;
  if (!boxes || !runs)
    return ink;
  for (l_int32 i = 0; i < pixaGetCount(runs.get()); ++i) {
    const BoxPtr box(pixaGetBox(runs.get(), i, L_COPY));
    if (!box || box->w < kLineLength * box->h || box->h < kThinnestLine * ppi ||
        box->h > kLargestLetter * ppi)
      continue;
    const PixPtr run(pixaGetPix(runs.get(), i, L_CLONE));
    const PixPtr held(run ? pixClipRectangle(level.get(), box.get(), nullptr) : nullptr);
    if (!held)
      continue;
    pixAnd(held.get(), held.get(), run.get());
    // A line's letters are about as tall as the line is thick; a curve's
    // dots, levelled or not, far less.
    const BoxaPtr letters(pixConnCompBB(held.get(), 8));
    l_int32 held_ink = 0;
    if (letters && boxaGetCount(letters.get()) >= kLineLetters &&
        box->h <= kLineThickness * tallest(letters.get()) &&
        pixCountPixels(held.get(), &held_ink, nullptr) == 0)
      ink += held_ink;
  }
  return ink;
}

// Whether the letters' text lines run down the image, levelled by down,
// clearly more than across it, levelled by across: a plate photographed
// sideways, whose strings and hatching across it read more clearly than the
// few words running down.
bool text_lines_run_down(PIX *letters, double across, double down, double ppi, double min_ink) {
  if (!letters)
    return false;
  // Lines of letters are found as well at the sweep's scale, and faster.
  const bool reduce = ppi >= 2 * kTextLinePpi;
  const double at = reduce ? ppi / 2 : ppi;
  const PixPtr marks(reduce ? pixReduceRankBinaryCascade(letters, 1, 0, 0, 0) : pixClone(letters));
  const PixPtr turned(marks ? pixRotate90(marks.get(), 1) : nullptr);
  if (!turned)
    return false;
  const l_int32 running_down = text_line_ink(turned.get(), down, at);
  if (running_down < min_ink * (at / ppi) * (at / ppi))
    return false;
  return running_down > kTextLinesMargin * text_line_ink(marks.get(), across, at);
}

// The page's rules, frames and staves, across it or, on a page lying
// sideways, down it. True when they decide, result then holding the answer.
bool by_lines(PIX *lines, PIX *letters, std::optional<double> found, double ppi, double min_ink,
              Evidence evidence, PIX *levelled, Refinement &result) {
  const Measure measured = measure_profiles(lines, found, levelled);
  result.confidence = measured.confidence;
  // A page scanned or photographed sideways has its lines running down
  // the image, and they need the same turn as the lines across it would.
  // Its letters say so too: a picture's long strokes, such as rain or
  // hatching, run down a page that stands upright. Where they do not stand
  // out, the text lines, should they clearly run down, decide.
  const PixPtr turned(pixRotate90(lines, 1));
  const Measure sideways = turned ? measure_profiles(turned.get(), std::nullopt) : Measure{};
  bool down = sideways.angle && sideways.confidence > measured.confidence + kSidewaysMargin;
  if (down && !letters_run_down(letters, found))
    down = false;
  else if (!down && sideways.angle)
    down = text_lines_run_down(letters, measured.angle.value_or(found.value_or(0.0)),
                               *sideways.angle, ppi, min_ink);
  if (down) {
    result.angle = sideways.angle;
    result.confidence = sideways.confidence;
    result.evidence = evidence;
    return true;
  }
  if (measured.angle) {
    result.angle = relevelled(lines, levelled, found, measured).angle;
    result.evidence = evidence;
    return true;
  }
  return false;
}

// Where the page's lines cannot tell, the edges of its pictures may; with
// nothing else straight, the paper's edge on a white ground is the page's
// frame. True when one decides, result then holding the answer.
bool by_edges(const MarkedPage &page, std::optional<double> found, double min_ink,
              Refinement &result) {
  Measure measured;
  if (ink_of(page.marks.pictures) >= min_ink)
    measured = measure_profiles(page.marks.pictures.get(), found);
  if (!measured.angle) {
    const PixPtr ground = white_ground(page.working.get());
    if (ground && in_every_corner(ground.get())) {
      const PixPtr paper(pixInvert(nullptr, ground.get()));
      if (paper)
        measured = measure_profiles(paper.get(), found);
    }
  }
  if (!measured.angle)
    return false;
  result.angle = measured.angle;
  result.confidence = measured.confidence;
  result.evidence = Evidence::FrameOrRule;
  return true;
}

} // namespace

Refinement refine(const cv::Mat &gray, std::optional<double> estimate, int ppi) {
  Refinement result;
  if (gray.empty() || gray.type() != CV_8UC1)
    return result;
  const std::optional<double> found =
      estimate && *estimate != 0 ? estimate : std::optional<double>();
  if (found)
    result.evidence = Evidence::EstimateKept;
  // What Leptonica says about an unusable page is an answer here, not a
  // message for the console.
  const LeptonicaMessages quiet;
  MarkedPage page;
  if (!marked_page(gray, ppi, page))
    return result;
  const RefineScale &scale = page.scale;
  const Marks &marks = page.marks;
  const double min_ink = kMinInkArea * scale.working_ppi * scale.working_ppi;
  const l_int32 lines_ink = ink_of(marks.lines), letters_ink = ink_of(marks.letters);
  const bool lines = lines_ink >= min_ink;
  const bool letters = letters_ink >= min_ink;
  // What holds most of the ink decides most of the profile.
  const Evidence marks_evidence = letters && letters_ink >= lines_ink - letters_ink
                                      ? Evidence::TextLines
                                      : Evidence::FrameOrRule;
  // Rules, frames and staves give the sharpest profiles.
  if (lines && by_lines(marks.lines.get(), letters ? marks.letters.get() : nullptr, found,
                        scale.working_ppi, min_ink, marks_evidence, page.levelled.get(), result))
    return result;
  if (lines && letters) {
    Measure best;
    if (!letters_apart_from_drawings(marks, scale.working_ppi, found, min_ink, page.levelled.get(),
                                     best))
      return result;
    if (best.angle) {
      result.angle = best.angle;
      result.confidence = best.confidence;
      result.evidence = Evidence::TextLines;
      return result;
    }
  }
  if (by_edges(page, found, min_ink, result))
    return result;
  // Nothing straight but pictures: an estimate is the pictures' and is not
  // trusted, nor one where the marks' profile does not even rise to a peak.
  if (found && marks.picture && (!lines || !peaks_at(marks.lines.get(), *found))) {
    result.angle = 0.0;
    result.evidence = Evidence::Nothing;
  }
  return result;
}

std::optional<double> refine_skew(const cv::Mat &gray, std::optional<double> estimate, int ppi) {
  return refine(gray, estimate, ppi).angle;
}

std::optional<double> refine_angle(const cv::Mat &gray, double estimate, int ppi,
                                   std::ostream &console, RunLog &log) {
  const Refinement refined = refine(gray, estimate, ppi);
  // Without an estimate, a search that finds nothing leaves the page as it is.
  if (estimate == 0 && !refined.angle)
    return std::nullopt;
  const double angle = refined.angle.value_or(estimate);
  console << "Angulo refinado: " << angle << std::endl;
  append_log(log, "compute_skew",
             format_message("Angulo refinado [%.04f] confianza [%.2f] evidencia [%s]", angle,
                            refined.confidence, evidence_name(refined.evidence)));
  return angle;
}
