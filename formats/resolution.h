#pragma once

// A page's resolution in the terms of each output format.

#include "page/facts.h"

#include <cstdint>

// Pixels per metre, rounded, as PNG and BMP state them; 0 when unknown.
uint32_t pixels_per_metre(uint32_t num, uint32_t den, Resolution::Unit unit);

// TIFF's unit (RESUNIT_NONE, _INCH or _CENTIMETER) and the pixels per unit.
// Without a unit, the aspect ratio the page states, or 1 by 1. libtiff keeps
// these as floats and writes a float's own fraction: 300/1 and 599/2 stay,
// 11811/100 becomes 7740457/65536.
struct TiffResolution {
  uint16_t unit = 1;
  double x = 1, y = 1;
};
TiffResolution tiff_resolution(const Resolution &resolution);

// JFIF's density: whole numbers, per centimetre for a page stated so and per
// inch otherwise; unit 0 holds only an aspect ratio.
struct JfifDensity {
  uint8_t unit = 0;
  uint16_t x = 1, y = 1;
};
JfifDensity jfif_density(const Resolution &resolution);
