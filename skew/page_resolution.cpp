#include "skew/page_resolution.h"

#include <algorithm>

namespace {

constexpr double kShortestSide = 2.0;
constexpr double kLongestSide = 18.0;
constexpr double kGuessedLongSide = 11.0;
constexpr double kGuessedShortSide = 8.5;

} // namespace

double believed_ppi(cv::Size size, double stated) {
  const double short_side = std::min(size.width, size.height);
  const double long_side = std::max(size.width, size.height);
  if (stated > 0 && short_side / stated >= kShortestSide && long_side / stated <= kLongestSide)
    return stated;
  // A page far longer than a sheet (a roll, pages scanned as one strip) is
  // a sheet wide: taken for a sheet's length, it would be narrower than any.
  double guessed = long_side / kGuessedLongSide;
  if (short_side / guessed < kShortestSide)
    guessed = short_side / kGuessedShortSide;
  return std::max(1.0, guessed);
}
