#include "straighten/deskew.h"

#include "diag/heap_bound.h"

#include <algorithm>
#include <cctype>
#include <ostream>

namespace {

const char kTag[] = "deskewImgX";

bool failed(const std::string &path, const char *operation, const ImagingComponent &imaging,
            std::ostream &console, RunLog &log) {
  Failure failure = imaging.failure();
  // The heap's bound refused what the step needed.
  if (heap_bound_refused()) {
    failure.text = kBeyondMemory;
    failure.subject = path;
  } else {
    failure.text = format_message("Error ImgX: %s", operation);
  }
  report_failure(console, log, kTag, failure);
  return false;
}

} // namespace

bool deskewImgX(const InputPage &page, double angle, const OutputOptions &options,
                const ComponentFactory &create, std::ostream &console, RunLog &log) {
  append_log(log, kTag, "Rotando y encuandrando imagen");

  const std::unique_ptr<ImagingComponent> imaging = create();
  if (!imaging) {
    report_failure(console, log, kTag, {"ImgX No disponible, revise instalación."});
    return false;
  }
  const auto fail = [&](const char *operation) {
    return failed(page.path, operation, *imaging, console, log);
  };

  if (!imaging->load_image(page))
    return fail("load_image");
  // A file its readers take for pages of different sizes (a malformed
  // header) is not straightened by an angle measured on another page.
  int32_t width_loaded = 0, height_loaded = 0;
  if (options.measured_width > 0 && imaging->image_width(width_loaded) &&
      imaging->image_height(height_loaded) &&
      (width_loaded != options.measured_width || height_loaded != options.measured_height)) {
    report_failure(
        console, log, kTag,
        {"Error ImgX: load_image", 0,
         format_message("la pagina cargada mide %dx%d, la medida %dx%d", width_loaded,
                        height_loaded, options.measured_width, options.measured_height)});
    return false;
  }
  // The output replaces no file, but whoever keeps it instead of the input
  // must know what it lacks.
  if (imaging->page_count() > 1) {
    report_failure(console, log, kTag,
                   {format_message("Aviso: solo se endereza la primera de %d paginas",
                                   imaging->page_count())});
  }
  if (page.facts.profile_dropped) {
    report_failure(console, log, kTag,
                   {format_message("Aviso: perfil de color de mas de %d MB descartado",
                                   static_cast<int>(kMaxProfileBytes >> 20))});
  }
  console << "Rotando(ImgX)..." << std::endl;
  if (options.quarter_turns != 0 && !imaging->turn_quarters(options.quarter_turns))
    return fail("turn_quarters");

  int32_t width_before = 0, height_before = 0;
  if (!imaging->image_width(width_before))
    return fail("image_width");
  if (!imaging->image_height(height_before))
    return fail("image_height");

  // A page only turned upright (its skew within the minimum) is not resampled.
  if (angle != 0) {
    Colour white;
    if (!imaging->make_colour(255, 255, 255, 255, white))
      return fail("make_colour");
    // The angle goes to the component in single precision.
    const float rotation = -static_cast<float>(angle);
    if (!imaging->rotate_image(rotation, white))
      return fail("rotate_image");

    int32_t width_after = 0, height_after = 0;
    if (!imaging->image_width(width_after))
      return fail("image_width");
    if (!imaging->image_height(height_after))
      return fail("image_height");
    if (width_after != width_before || height_after != height_before) {
      const int32_t left = (width_after - width_before) / 2;
      const int32_t top = (height_after - height_before) / 2;
      if (!imaging->crop_image(left, top, width_before, height_before))
        return fail("crop_image");
    }
  }

  int32_t bit_depth = 0;
  if (!imaging->image_bit_depth(bit_depth))
    return fail("image_bit_depth");

  const std::string target = output_path(page.path, options.format);
  const FormatCode code = format_code(options.format);
  if (code == kFormatJpeg) {
    // The component keeps its own settings when these are refused.
    imaging->set_jpeg_factor(options.jpeg_quality);
    imaging->set_jpeg_option(0);
  } else if (code == kFormatTiff) {
    int32_t depth_now = 0;
    if (!imaging->image_bit_depth(depth_now))
      return fail("image_bit_depth");
    if (!imaging->set_tiff_option(depth_now == 1 ? kTiffOptionG4 : kTiffOptionLzw))
      return fail("set_tiff_option");
  }

  console << "Guardando resultado" << std::endl;
  // The earlier output stays until the new file is complete and replaces it
  // (the save writes a temporary file and renames it), so a failed save
  // leaves it as it was.
  if (!imaging->save_image(target, code, bit_depth))
    return fail("save_image");
  if (!imaging->post_save_text_call())
    return fail("post_save_text_call");
  if (!imaging->post_save_call())
    return fail("post_save_call");

  append_log(log, "deskew",
             format_message("Imagen guardada JPEG FACTOR [%d]", options.jpeg_quality));
  return true;
}
