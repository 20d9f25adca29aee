/*
 * Lets std::unique_ptr release Leptonica's objects through the library's own destroy calls.
 */
#pragma once

#include <leptonica/allheaders.h>

#include <memory>

// Owners of Leptonica's images and boxes.
struct PixDeleter {
  // Drops one reference: an image also held through pixClone lives on until its last owner lets
  // go.
  void operator()(PIX *pix) const { pixDestroy(&pix); }
};
using PixPtr = std::unique_ptr<PIX, PixDeleter>;

struct BoxDeleter {
  void operator()(BOX *box) const { boxDestroy(&box); }
};
using BoxPtr = std::unique_ptr<BOX, BoxDeleter>;

struct PixaDeleter {
  void operator()(PIXA *pixa) const { pixaDestroy(&pixa); }
};
using PixaPtr = std::unique_ptr<PIXA, PixaDeleter>;

struct BoxaDeleter {
  void operator()(BOXA *boxa) const { boxaDestroy(&boxa); }
};
using BoxaPtr = std::unique_ptr<BOXA, BoxaDeleter>;
