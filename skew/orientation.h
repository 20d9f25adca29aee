#pragma once

#include <opencv2/core.hpp>

// Why a page was left undecided.
enum class Abstention {
  None,          // decided
  NotGray,       // not an 8-bit gray page
  NoText,        // no ink against the paper, or too much for text (a photo)
  FewShapes,     // too few ascenders and descenders one way or the other
  Unclear,       // the counts point no clear way
  LinesDisagree, // the text lines do not run the way the counts would turn them from
  FacingWrong,   // turned as the counts say, the letters would not face right
};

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
};

// gray is the page as the estimation sees it: 8-bit gray, at full resolution;
// ppi its resolution, 0 when unknown. The page is brought to the scale the
// detector is made for and binarised against its own paper first.
OrientationDecision detect_orientation(const cv::Mat &gray, double ppi);

// The scale factor that brings a page of this size and stated resolution (0:
// unknown) to about 300 ppi, at the resolution believed_ppi believes.
double orientation_scale(cv::Size size, double ppi);

// image turned clockwise by quarter_turns quarter turns (any integer), losslessly.
cv::Mat turned_quarters(const cv::Mat &image, int quarter_turns);
