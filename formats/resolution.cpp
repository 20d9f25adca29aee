/*
 * Converts the fractions a page states into the units and number types of PNG, BMP, TIFF and JFIF.
 * A resolution that cannot be expressed ends as 0 or as the default aspect ratio of 1 by 1.
 */
#include "formats/resolution.h"

#include <algorithm>
#include <cmath>

namespace {

// A zero denominator gives 0, which the callers treat as unknown.
double ratio(uint32_t num, uint32_t den) {
  return den ? static_cast<double>(num) / den : 0;
}

// Rounds halves up and stays within 1 to 65535: 299.5 gives 300 and 0.2 gives 1, since a JFIF
// density may not be 0.
uint16_t whole_density(double value) {
  return static_cast<uint16_t>(std::min(65535.0, std::max(1.0, std::floor(value + 0.5))));
}

} // namespace

uint32_t pixels_per_metre(uint32_t num, uint32_t den, Resolution::Unit unit) {
  const double value = ratio(num, den);
  const double metre = unit == Resolution::Unit::Inch         ? value / 0.0254
                       : unit == Resolution::Unit::Centimetre ? value * 100
                       : unit == Resolution::Unit::Metre      ? value
                                                              : 0;
  // 300 per inch is 11811.02 per metre and gives 11811. The limit is the largest integer PNG
  // allows.
  return static_cast<uint32_t>(std::min(2147483647.0, std::floor(metre + 0.5)));
}

TiffResolution tiff_resolution(const Resolution &resolution) {
  const double x = ratio(resolution.x_num, resolution.x_den);
  const double y = ratio(resolution.y_num, resolution.y_den);
  switch (resolution.unit) {
  case Resolution::Unit::Inch:
    return {2, x, y};
  case Resolution::Unit::Centimetre:
    return {3, x, y};
  case Resolution::Unit::Metre: // TIFF has no metre: per 100 cm
    // 11811 per metre becomes 118.11 per centimetre.
    return {3, x / 100, y / 100};
  case Resolution::Unit::None:
    break;
  }
  return x > 0 && y > 0 ? TiffResolution{1, x, y} : TiffResolution{};
}

JfifDensity jfif_density(const Resolution &resolution) {
  const double x = ratio(resolution.x_num, resolution.x_den);
  const double y = ratio(resolution.y_num, resolution.y_den);
  if (resolution.unit == Resolution::Unit::Centimetre)
    return {2, whole_density(x), whole_density(y)};
  if (resolution.known())
    return {1, whole_density(resolution.x_per_inch()), whole_density(resolution.y_per_inch())};
  return x > 0 && y > 0 ? JfifDensity{0, whole_density(x), whole_density(y)} : JfifDensity{};
}
