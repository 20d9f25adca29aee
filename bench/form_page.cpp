// Writes a drawn page again in a form make_page does not draw, for
// bench/memory.sh: a palette (from a colour page) or 16-bit gray (from a gray
// one), in the format of OUTPUT's extension. Leptonica takes a second where
// ImageMagick takes minutes, or refuses, on a large page.
//   form_page palette|deep INPUT OUTPUT
#include "page/pix.h"

#include <cstdio>
#include <cstring>

int main(int argc, char *argv[]) {
  if (argc != 4 || (std::strcmp(argv[1], "palette") != 0 && std::strcmp(argv[1], "deep") != 0)) {
    std::fputs("use: form_page palette|deep INPUT OUTPUT\n", stderr);
    return 1;
  }
  PixPtr page(pixRead(argv[2]));
  if (!page)
    return 2;
  const bool palette = std::strcmp(argv[1], "palette") == 0;
  // A shift of 8 puts each gray level in both bytes: 257 v, the whole range.
  PixPtr made(palette ? pixConvertRGBToColormap(page.get(), 1) : pixConvert8To16(page.get(), 8));
  if (!made || (palette && !pixGetColormap(made.get())))
    return 2;
  const char *dot = std::strrchr(argv[3], '.');
  const int format = dot && std::strcmp(dot, ".tif") == 0 ? IFF_TIFF_LZW : IFF_PNG;
  return pixWrite(argv[3], made.get(), format) == 0 ? 0 : 2;
}
