/*
 * Works out pixels per inch from the fraction a file states, and stores a colour profile or reads
 * the colour space it names.
 */
#include "page/facts.h"

#include <utility>

namespace {

double per_inch(uint32_t num, uint32_t den, Resolution::Unit unit) {
  // A zero denominator gives 0 instead of a division by zero. 11811 / 1 per metre gives 11811 *
  // 0.0254, about 300 per inch.
  const double value = den ? static_cast<double>(num) / den : 0;
  return unit == Resolution::Unit::Inch         ? value
         : unit == Resolution::Unit::Centimetre ? value * 2.54
         : unit == Resolution::Unit::Metre      ? value * 0.0254
                                                : 0;
}

} // namespace

void take_profile(PageFacts &facts, const void *data, size_t size) {
  if (size > kMaxProfileBytes)
    facts.profile_dropped = true;
  else if (data && size > 0)
    facts.profile.assign(static_cast<const char *>(data), size);
}

double Resolution::x_per_inch() const {
  return per_inch(x_num, x_den, unit);
}
double Resolution::y_per_inch() const {
  return per_inch(y_num, y_den, unit);
}

Resolution from_dpi(int x, int y) {
  Resolution resolution;
  // One value of 0 or less leaves the whole resolution unknown.
  if (x > 0 && y > 0) {
    resolution.unit = Resolution::Unit::Inch;
    resolution.x_num = static_cast<uint32_t>(x);
    resolution.y_num = static_cast<uint32_t>(y);
  }
  return resolution;
}

Resolution swapped(const Resolution &resolution) {
  Resolution turned = resolution;
  std::swap(turned.x_num, turned.y_num);
  std::swap(turned.x_den, turned.y_den);
  return turned;
}

std::string icc_colour_space(const std::string &profile) {
  // An ICC header takes 128 bytes, its colour space at bytes 16 to 19.
  return profile.size() >= 128 ? profile.substr(16, 4) : std::string();
}
