#include "output/pixels.h"

namespace {

PIX *reoriented(PIX *pix, int orientation) {
  switch (orientation) {
  case 2:
    return pixFlipLR(nullptr, pix);
  case 3:
    return pixRotate180(nullptr, pix);
  case 4:
    return pixFlipTB(nullptr, pix);
  case 5: { // transposed: the first row is the left column
    PixPtr turned(pixRotate90(pix, 1));
    return turned ? pixFlipLR(nullptr, turned.get()) : nullptr;
  }
  case 6:
    return pixRotate90(pix, 1);
  case 7: { // transposed across the other diagonal
    PixPtr turned(pixRotate90(pix, 1));
    return turned ? pixFlipTB(nullptr, turned.get()) : nullptr;
  }
  case 8:
    return pixRotate90(pix, -1);
  default:
    return pixClone(pix);
  }
}

} // namespace

PIX *upright(PIX *pix, int orientation) {
  PIX *shown = reoriented(pix, orientation);
  // A quarter turn swaps what the resolution across and down means.
  if (shown && orientation >= 5)
    pixSetResolution(shown, pixGetYRes(pix), pixGetXRes(pix));
  return shown;
}
