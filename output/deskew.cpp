/*
 * Straightens one page by driving an ImagingComponent from the caller's factory: load, turn
 * against the given angle on white, cut back to the original size, set encoder options, save. The
 * steps share the one image the component holds, so their order matters. The first refused step
 * whose result is checked is logged, printed and ends the run with false. The settings' format
 * text decides both the output's name and its encoder.
 */
#include "output/deskew.h"

#include "app/settings.h"
#include "diag/diag.h"

#include <unistd.h>

#include <cerrno>
#include <iostream>

namespace {

// Returns false whatever happens, so a caller can report and leave in one statement.
bool failed(const char *operation) {
  format_message("Error ImgX: %s", operation);
  append_log("deskewImgX", message_buffer);
  std::cout << message_buffer << std::endl;
  return false;
}

} // namespace

// The input's own extension stays: "a.tif" with "jpg" gives "a.tif.deskew.jpg".
std::string output_path(const std::string &input_path, const std::string &outputformat) {
  return input_path + ".deskew." + outputformat;
}

int32_t format_code(const std::string &outputformat) {
  if (outputformat == "bmp")
    return kFormatBmp;
  if (outputformat == "jpg")
    return kFormatJpeg;
  return kFormatTiff;
}

bool deskewImgX(const std::string &input_path, double angle, const ComponentFactory &create) {
  append_log("deskewImgX", format_message("Rotando y encuandrando imagen"));

  // Owned here, so each early return below also destroys the component.
  const std::unique_ptr<ImagingComponent> imaging = create();
  if (!imaging) {
    format_message("ImgX No disponible, revise instalación.");
    append_log("deskewImgX", message_buffer);
    std::cout << message_buffer << std::endl;
    return false;
  }

  if (!imaging->load_image(input_path))
    return failed("load_image");
  std::cout << "Rotando(ImgX)..." << std::endl;

  // Taken before the turn, which may enlarge the canvas; the crop needs the original size.
  int32_t width_before = 0, height_before = 0;
  if (!imaging->image_width(width_before))
    return failed("image_width");
  if (!imaging->image_height(height_before))
    return failed("image_height");

  Colour white;
  if (!imaging->make_colour(255, 255, 255, 255, white))
    return failed("make_colour");
  // The angle goes to the component in single precision.
  const float rotation = -static_cast<float>(angle);
  // An angle of 2.5 arrives here as -2.5, undoing the skew instead of doubling it.
  if (!imaging->rotate_image(rotation, white))
    return failed("rotate_image");

  int32_t width_after = 0, height_after = 0;
  if (!imaging->image_width(width_after))
    return failed("image_width");
  if (!imaging->image_height(height_after))
    return failed("image_height");
  // Cuts the centre out of the grown canvas. From 1000 to 1035 pixels wide, left is 17 and the odd
  // pixel is lost on the right.
  if (width_after != width_before || height_after != height_before) {
    const int32_t left = (width_after - width_before) / 2;
    const int32_t top = (height_after - height_before) / 2;
    if (!imaging->crop_image(left, top, width_before, height_before))
      return failed("crop_image");
  }

  int32_t bit_depth = 0;
  if (!imaging->image_bit_depth(bit_depth))
    return failed("image_bit_depth");

  const std::string target = output_path(input_path, settings.outputformat);
  const int32_t code = format_code(settings.outputformat);
  if (code == kFormatJpeg) {
    // The component keeps its own settings when these are refused.
    imaging->set_jpeg_factor(settings.jpegcompressionfactor);
    imaging->set_jpeg_option(0);
  } else if (code == kFormatTiff) {
    // G4 encodes bilevel images only, so the depth of the turned image decides; deeper pages get
    // LZW.
    int32_t depth_now = 0;
    if (!imaging->image_bit_depth(depth_now))
      return failed("image_bit_depth");
    if (!imaging->set_tiff_option(depth_now == 1 ? kTiffOptionG4 : kTiffOptionLzw))
      return failed("set_tiff_option");
  }

  std::cout << "Guardando resultado" << std::endl;
  // A missing earlier output is the usual case, not an error for the log.
  const int errno_before = errno;
  if (unlink(target.c_str()) != 0)
    errno = errno_before;

  if (!imaging->save_image(target, code, bit_depth))
    return failed("save_image");
  // Reached only once the save succeeded; a refusal here still makes the whole run return false.
  if (!imaging->post_save_text_call())
    return failed("post_save_text_call");
  if (!imaging->post_save_call())
    return failed("post_save_call");

  append_log("deskew",
             format_message("Imagen guardada JPEG FACTOR [%d]", settings.jpegcompressionfactor));
  return true;
}
