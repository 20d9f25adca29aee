// Draws a page of text turned by a known angle and writes it.
//   make_page OUT ANGLE [gray|colour|bilevel] [WIDTH HEIGHT] [DPI] [full|sparse|columns]
#include "tools/pages.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char *argv[]) {
  if (argc < 3) {
    std::fprintf(stderr, "use: make_page OUT ANGLE [gray|colour|bilevel] [WIDTH HEIGHT] [DPI] "
                         "[full|sparse|columns]\n");
    return 1;
  }
  // The arguments are positional, and a word that matches none of the comparisons leaves the
  // default in place without a message.
  PageKind kind = PageKind::Gray;
  if (argc > 3 && std::strcmp(argv[3], "colour") == 0)
    kind = PageKind::Colour;
  else if (argc > 3 && std::strcmp(argv[3], "bilevel") == 0)
    kind = PageKind::Bilevel;
  // Width and height count only as a pair: with a width alone argc is 5 and both defaults stay.
  const int width = argc > 5 ? std::atoi(argv[4]) : 1240;
  const int height = argc > 5 ? std::atoi(argv[5]) : 1754;
  // The resolution is only recorded in the file; the drawing scales with the width alone.
  const int dpi = argc > 6 ? std::atoi(argv[6]) : 150;
  PageLayout layout = PageLayout::Full;
  if (argc > 7 && std::strcmp(argv[7], "sparse") == 0)
    layout = PageLayout::Sparse;
  else if (argc > 7 && std::strcmp(argv[7], "columns") == 0)
    layout = PageLayout::TwoColumns;
  const cv::Mat page = draw_page(width, height, std::atof(argv[2]), kind, layout);
  if (!write_page(argv[1], page, kind, dpi)) {
    std::fprintf(stderr, "make_page: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
