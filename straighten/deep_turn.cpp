/*
 * Turns or cuts a DeepPage's samples into a new matrix, carrying its other fields over unchanged
 * and filling uncovered pixels in the samples' own layout and range.
 */
#include "straighten/deep_turn.h"

#include "straighten/turn_region.h"

namespace {

cv::Scalar fill_of(const DeepPage &page, const Colour &colour) {
  // 16-bit samples scale by 257, so that 255 becomes 65535, the full range.
  const double scale = page.samples.depth() == CV_16U ? 257.0 : 1.0;
  if (page.cmyk) // no ink is white
    return cv::Scalar(255 - colour.red, 255 - colour.green, 255 - colour.blue, 0);
  if (page.samples.channels() == 2)
    return cv::Scalar((colour.red + colour.green + colour.blue) / 3.0 * scale,
                      colour.alpha * scale);
  return cv::Scalar(colour.red * scale, colour.green * scale, colour.blue * scale,
                    colour.alpha * scale);
}

} // namespace

DeepPage turn_deep_page(const DeepPage &page, const cv::Mat &matrix, const cv::Rect &cut,
                        const Colour &fill) {
  DeepPage turned = page;
  turned.samples = cv::Mat(); // not written over its source
  turn_region(page.samples, matrix, cut.tl(), turned.samples, cut.size(), fill_of(page, fill));
  return turned;
}

DeepPage cut_deep_page(const DeepPage &page, const cv::Rect &rectangle) {
  DeepPage cut = page;
  cut.samples =
      cv::Mat(rectangle.size(), page.samples.type(), fill_of(page, Colour{255, 255, 255, 255}));
  // A rectangle 100 wide at x = -10 over a page 80 wide overlaps columns 0 to 79, which land at 10
  // to 89; the rest keeps the white fill.
  const cv::Rect inside = rectangle & cv::Rect(0, 0, page.samples.cols, page.samples.rows);
  if (!inside.empty())
    page.samples(inside).copyTo(cut.samples(inside - rectangle.tl()));
  return cut;
}
