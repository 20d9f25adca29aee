#include "page/upright.h"

#include <opencv2/core.hpp>

namespace {

// An orientation as the quarter turns clockwise, and then the mirroring left
// to right, that show the stored page upright.
struct Turn {
  int quarters;
  bool mirrored;
};
constexpr Turn kTurns[] = {{0, false}, {0, false}, {0, true}, {2, false}, {2, true},
                           {1, true},  {1, false}, {3, true}, {3, false}};

Turn turn_for(int orientation) {
  return orientation >= 1 && orientation <= 8 ? kTurns[orientation] : kTurns[1];
}

} // namespace

PixPtr upright(PIX *pix, int orientation) {
  const Turn turn = turn_for(orientation);
  PixPtr shown(turn.quarters ? pixRotateOrth(pix, turn.quarters) : pixClone(pix));
  if (shown && turn.mirrored)
    shown.reset(pixFlipLR(nullptr, shown.get()));
  // A quarter turn swaps what the resolution across and down means.
  if (shown && turn.quarters % 2)
    pixSetResolution(shown.get(), pixGetYRes(pix), pixGetXRes(pix));
  return shown;
}

int quarter_turns_orientation(int quarter_turns) {
  constexpr int kOrientations[] = {1, 6, 3, 8};
  return kOrientations[((quarter_turns % 4) + 4) % 4];
}

cv::Mat upright(const cv::Mat &stored, int orientation) {
  const Turn turn = turn_for(orientation);
  // A new image for the turn: a half turn into a header of stored would turn
  // the caller's pixels in place.
  cv::Mat turned;
  if (!turn.quarters)
    turned = stored;
  else
    cv::rotate(stored, turned,
               turn.quarters == 1   ? cv::ROTATE_90_CLOCKWISE
               : turn.quarters == 2 ? cv::ROTATE_180
                                    : cv::ROTATE_90_COUNTERCLOCKWISE);
  if (!turn.mirrored)
    return turned;
  cv::Mat shown;
  cv::flip(turned, shown, 1);
  return shown;
}
