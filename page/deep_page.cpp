/*
 * Tells a page's colour space from its flag and channel count.
 */
#include "page/deep_page.h"

const char *DeepPage::colour_space() const {
  // The flag decides first, since RGBA has four channels too; the space pads "RGB " to ICC's four
  // characters.
  return cmyk ? "CMYK" : samples.channels() == 2 ? "GRAY" : "RGB ";
}
