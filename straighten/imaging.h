#pragma once

#include "diag/run_log.h"
#include "formats/format.h"
#include "page/deep_page.h"
#include "page/page_file.h"
#include "page/pix.h"

#include <opencv2/core.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

struct Colour {
  uint8_t red = 0;
  uint8_t green = 0;
  uint8_t blue = 0;
  uint8_t alpha = 0;
};

// The imaging operations the straightening relies on. Each returns false on
// failure. The component holds one current image: load sets it, rotate and
// crop replace it, save writes it.
class ImagingComponent {
public:
  virtual ~ImagingComponent() = default;

  // The page as read for the measurement: the page turned is the page
  // measured.
  virtual bool load_image(const InputPage &page) = 0;
  virtual bool image_width(int32_t &width) = 0;
  virtual bool image_height(int32_t &height) = 0;
  // 1 for bilevel, 2, 4 or 8 for gray or palette, 16 for deep gray, 24 for
  // RGB and 32 for RGBA; the bits of a whole pixel for the layouts kept for
  // TIFF: 48 for 16-bit RGB, 64 for 16-bit RGBA, 16 or 32 for gray with alpha
  // and 32 for CMYK.
  virtual bool image_bit_depth(int32_t &depth) = 0;
  virtual bool make_colour(uint8_t red, uint8_t green, uint8_t blue, uint8_t alpha,
                           Colour &colour) = 0;
  // Degrees, positive turns clockwise on screen; the canvas grows to hold the
  // whole turned image and the uncovered corners get the fill colour.
  virtual bool rotate_image(float angle, const Colour &fill) = 0;
  // Parts of the rectangle outside the image come out white.
  virtual bool crop_image(int32_t left, int32_t top, int32_t width, int32_t height) = 0;
  // Clockwise by quarter_turns quarter turns (1 to 3), pixel for pixel; a
  // quarter turn exchanges the resolution across and down.
  virtual bool turn_quarters(int32_t quarter_turns) = 0;
  virtual bool set_jpeg_factor(int32_t factor) = 0;
  virtual bool set_jpeg_option(int32_t option) = 0;
  virtual bool set_tiff_option(int32_t option) = 0;
  // The file appears under path complete or not at all. TIFF holds every
  // layout the component loads; PNG, JPEG and BMP get a converted copy where
  // they cannot hold it.
  virtual bool save_image(const std::string &path, int32_t format_code, int32_t bit_depth) = 0;
  virtual bool post_save_text_call() = 0;
  virtual bool post_save_call() = 0;

  // How many pages the loaded file holds; only the first is loaded.
  virtual int32_t page_count() const { return 1; }

  // The page as the estimation decoded it, 8-bit gray and upright, for
  // load_image to take instead of decoding the file again where the file
  // holds just that.
  virtual void offer_decoded(const cv::Mat & /*gray*/) {}

  // The page as the estimation's reader decoded it for the straightening,
  // upright, for load_image to take instead of decoding the file again.
  virtual void offer_page(PixPtr /*page*/) {}

  // That page's samples, where they are more than Leptonica holds, decoded
  // with it, for load_image to keep instead of reading them again.
  virtual void offer_deep_page(DeepPage /*samples*/) {}

  // Why the last operation that failed did so, as far as it is known.
  virtual Failure failure() const { return {}; }
};

// Yields no component when it is not available.
using ComponentFactory = std::function<std::unique_ptr<ImagingComponent>()>;

// Our component, on Leptonica.
std::unique_ptr<ImagingComponent> create_imaging_component();
