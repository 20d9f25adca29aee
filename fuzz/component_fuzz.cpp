// The component's load, rotate, crop and save on arbitrary image bytes.
#include "fuzz/fuzz_support.h"
#include "straighten/imaging.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string input = as_file(data, size, ".img");
  const std::unique_ptr<ImagingComponent> imaging = create_imaging_component();
  int32_t w0 = 0, h0 = 0, w1 = 0, h1 = 0, depth = 0;
  Colour white;
  // Small angles either way, and one that turns the page well over.
  const float angle = size > 0 ? static_cast<float>(data[size / 2] % 61) - 30.0f : 2.5f;
  const InputPage page = read_input_page(input, size_t{1} << 30);
  if (!imaging->load_image(page) || !imaging->image_width(w0) || !imaging->image_height(h0) ||
      !imaging->make_colour(255, 255, 255, 255, white) || !imaging->rotate_image(angle, white) ||
      !imaging->image_width(w1) || !imaging->image_height(h1) ||
      !imaging->crop_image((w1 - w0) / 2, (h1 - h0) / 2, w0, h0) ||
      !imaging->image_bit_depth(depth))
    return 0;
  const int32_t codes[] = {kFormatBmp, kFormatJpeg, kFormatTiff, kFormatPng};
  const int32_t code = codes[size % 4];
  imaging->set_jpeg_factor(90);
  imaging->set_tiff_option(depth == 1 ? kTiffOptionG4 : kTiffOptionLzw);
  imaging->save_image(input + ".out", code, depth);
  return 0;
}
