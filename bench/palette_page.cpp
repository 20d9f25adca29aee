// Writes a colour page again as a palette PNG, for bench/memory.sh: Leptonica
// makes the palette in a second where ImageMagick takes minutes on a large page.
//   palette_page INPUT OUTPUT.png
#include "page/pix.h"

#include <cstdio>

int main(int argc, char *argv[]) {
  if (argc != 3) {
    std::fputs("use: palette_page INPUT OUTPUT.png\n", stderr);
    return 1;
  }
  PixPtr page(pixRead(argv[1]));
  PixPtr palette(page ? pixConvertRGBToColormap(page.get(), 1) : nullptr);
  if (!palette || !pixGetColormap(palette.get()))
    return 2;
  return pixWrite(argv[2], palette.get(), IFF_PNG) == 0 ? 0 : 2;
}
