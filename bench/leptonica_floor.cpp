// The least a Leptonica-only program does to straighten a page: read it, find
// the skew, turn it on white, cut it back to its size and save it in the
// format orvandelle would choose (G4 TIFF for bilevel, LZW TIFF for gray,
// JPEG at 96 for colour). Run without arguments it only prints its usage,
// which times the loading of Leptonica alone.
//   leptonica_floor INPUT OUTPUT
#include "page/pix.h"

#include <cstdio>

int main(int argc, char *argv[]) {
  if (argc != 3) {
    std::puts("use: leptonica_floor INPUT OUTPUT");
    return argc == 1 ? 0 : 1;
  }
  setMsgSeverity(L_SEVERITY_NONE);
  PixPtr page(pixRead(argv[1]));
  if (!page)
    return 2;
  const int width = pixGetWidth(page.get());
  const int height = pixGetHeight(page.get());
  const int depth = pixGetDepth(page.get());

  PixPtr bilevel(depth == 1 ? pixClone(page.get()) : pixConvertTo1(page.get(), 130));
  float angle = 0, confidence = 0;
  if (!bilevel || pixFindSkew(bilevel.get(), &angle, &confidence) != 0)
    return 2;
  std::printf("%g\n", static_cast<double>(angle));

  // Turned inside a frame large enough to lose nothing, then cut back to the
  // middle at the page's own size.
  const float radians = angle * 3.14159265f / 180.0f;
  PixPtr turned(pixRotate(page.get(), radians, L_ROTATE_AREA_MAP, L_BRING_IN_WHITE, width, height));
  if (!turned)
    return 2;
  BoxPtr middle(boxCreate((pixGetWidth(turned.get()) - width) / 2,
                          (pixGetHeight(turned.get()) - height) / 2, width, height));
  PixPtr cut(pixClipRectangle(turned.get(), middle.get(), nullptr));
  if (!cut)
    return 2;
  pixCopyResolution(cut.get(), page.get());

  const int format = pixGetDepth(cut.get()) == 1    ? IFF_TIFF_G4
                     : pixGetDepth(cut.get()) == 32 ? IFF_JFIF_JPEG
                                                    : IFF_TIFF_LZW;
  if (format == IFF_JFIF_JPEG)
    return pixWriteJpeg(argv[2], cut.get(), 96, 0) == 0 ? 0 : 2;
  return pixWrite(argv[2], cut.get(), format) == 0 ? 0 : 2;
}
