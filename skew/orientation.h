#pragma once

#include "skew/orientation_osd.h"

#include <opencv2/core.hpp>

#include <string>

// Why a page was left undecided.
enum class Abstention {
  None,             // decided
  NotGray,          // not an 8-bit gray page
  NoText,           // no ink against the paper, or too much for text (a photo)
  FewShapes,        // too few ascenders and descenders one way or the other
  Unclear,          // the counts point no clear way
  LinesDisagree,    // the text lines do not run the way the counts would turn them from
  FacingWrong,      // turned as the counts say, the letters would not face right
  Ruled,            // rules or staff lines hold much of the ink (music, a chart)
  RegionsDisagree,  // parts of the page stand differently (a slip, a spread)
  ChecksContradict, // turned as Tesseract says, our checks find it still turned
};

enum class Detector { Leptonica, Tesseract };

// Which way up a page of text stands, told by Leptonica from the ascenders and
// descenders of its letters, in quarter turns only.
struct OrientationDecision {
  // Clockwise quarter turns that make the page upright, 0 to 3; 0 when it
  // abstained.
  int quarter_turns = 0;
  // Leptonica's confidences: up, ascenders up rather than down as the page
  // stands (positive: upright); left, the same once it is turned a quarter
  // clockwise (positive: it needs that turn).
  float up_confidence = 0.0f;
  float left_confidence = 0.0f;
  // No decision: too little text, or text whose shapes do not agree on a
  // turn (a blank page, a photo, digits, another script).
  bool abstained = true;
  Abstention why = Abstention::NotGray;
  // Which detector decided, and where it was Tesseract, its confidence and
  // the script it named.
  Detector detector = Detector::Leptonica;
  float tesseract_confidence = 0.0f;
  std::string script;
  // Why Tesseract's second opinion could not be had, where it was wanted.
  std::string second_opinion_unavailable;
};

// gray is the page as the estimation sees it: 8-bit gray, at full resolution;
// ppi its resolution, 0 when unknown. The page is brought to the scale the
// detector is made for and binarised against its own paper first.
// Several parts of the page are looked at: where they decide differently, it
// abstains. The text's scale is judged from its letters where the stated
// resolution does not fit them.
OrientationDecision detect_orientation(const cv::Mat &gray, double ppi);

// detect_orientation, and where it abstains on a page with text whose parts
// agree, Tesseract's opinion from the plugin at osd_module, taken only at a
// high confidence and when our own checks do not find the page still turned
// once turned as it says.
OrientationDecision decide_orientation(const cv::Mat &gray, double ppi,
                                       const std::string &osd_module);

// Whether our own checks say that the page, turned clockwise by quarter_turns
// quarters, would still stand turned: its lines would run down, Leptonica
// would turn it or its letters would face left (in a script named Latin), or
// a part of the page would stand otherwise.
bool turn_contradicted(const cv::Mat &gray, double ppi, int quarter_turns,
                       const std::string &script);

// What Tesseract alone says, shown the whole page or the part of it dense with
// text, brought to 300 ppi by the text's scale and binarised.
enum class TesseractView { WholePage, DenseWindow };
TesseractOpinion tesseract_orientation(const cv::Mat &gray, double ppi, const std::string &module,
                                       TesseractView view);

// The scale factor that brings a page of this size and stated resolution (0:
// unknown) to about 300 ppi, at the resolution believed_ppi believes.
double orientation_scale(cv::Size size, double ppi);

// image turned clockwise by quarter_turns quarter turns (any integer), losslessly.
cv::Mat turned_quarters(const cv::Mat &image, int quarter_turns);
