// The least any program that writes a page again does: read it with
// Leptonica and save it, unturned, in the format leptonica_floor and
// orvandelle would choose (G4 TIFF for bilevel, LZW TIFF for gray, JPEG at 96
// for colour). What a run takes beyond this is the measuring and the turn.
//   reencode_floor INPUT OUTPUT
#include "page/pix.h"

#include <cstdio>

int main(int argc, char *argv[]) {
  if (argc != 3) {
    std::puts("use: reencode_floor INPUT OUTPUT");
    return argc == 1 ? 0 : 1;
  }
  setMsgSeverity(L_SEVERITY_NONE);
  PixPtr page(pixRead(argv[1]));
  if (!page)
    return 2;
  const int depth = pixGetDepth(page.get());
  if (depth == 32)
    return pixWriteJpeg(argv[2], page.get(), 96, 0) == 0 ? 0 : 2;
  return pixWrite(argv[2], page.get(), depth == 1 ? IFF_TIFF_G4 : IFF_TIFF_LZW) == 0 ? 0 : 2;
}
