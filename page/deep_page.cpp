#include "page/deep_page.h"

#include "page/png_pixels.h"
#include "page/tiff_pixels.h"

const char *DeepPage::colour_space() const {
  return cmyk ? "CMYK" : samples.channels() == 2 ? "GRAY" : "RGB ";
}

DeepPage read_deep_page(const Bytes &content, const PageFacts &facts, const cv::Size &shown) {
  DeepPage page;
  if (facts.format == PageFormat::Tiff)
    page = read_deep_tiff(content, facts, shown);
  else if (facts.format == PageFormat::Png)
    page = read_deep_png(content, facts);
  if (page.samples.size() != shown)
    return {};
  return page;
}
