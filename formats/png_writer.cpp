/*
 * Encodes rows into a PNG, either in memory or on a stdio stream. The write_png overloads meet in
 * write_to, which creates the libpng structs, converts the palette and allocates the row buffer,
 * and then calls write_calls for the part that libpng errors can interrupt. The image's callback
 * fills that one buffer for each row in turn. encode_deep_png wraps a 16-bit matrix in such a
 * callback and takes the same path.
 */
#include "formats/png_writer.h"

#include "formats/resolution.h"

#include <png.h>

#include <cstdio>
#include <new>
#include <vector>

namespace {

// Destroying accepts null pointers, so this also covers a struct that was never created or has no
// info yet.
struct PngWriteStruct {
  png_structp png = nullptr;
  png_infop info = nullptr;
  PngWriteStruct() = default;
  PngWriteStruct(const PngWriteStruct &) = delete;
  PngWriteStruct &operator=(const PngWriteStruct &) = delete;
  ~PngWriteStruct() { png_destroy_write_struct(&png, &info); }
};

// Where libpng's error message goes before its jump back to write_calls.
struct PngError {
  char message[200] = {};
};

// libpng requires that its error handler does not return. The message is copied first, cut to 199
// characters if longer.
void on_error(png_structp png, png_const_charp message) {
  auto *error = static_cast<PngError *>(png_get_error_ptr(png));
  std::snprintf(error->message, sizeof error->message, "%s", message);
  png_longjmp(png, 1);
}

// Installed so that warnings are dropped; libpng's default would print them to stderr.
void on_warning(png_structp, png_const_charp) {}

void append(png_structp png, png_bytep data, size_t size) {
  auto *file = static_cast<Bytes *>(png_get_io_ptr(png));
  bool grown = true;
  try {
    file->insert(file->end(), data, data + size);
  } catch (const std::bad_alloc &) {
    grown = false;
  }
  // png_error jumps away, so it is called after the catch block has ended and not from inside it.
  if (!grown)
    png_error(png, "out of memory");
}

// Memory needs no flushing, but the function has to exist: given null, libpng would use its
// default, which treats the I/O pointer as a FILE.
void flush(png_structp) {}

// Every libpng call of one file. libpng's errors jump back here, past none
// but libpng's own frames, so nothing that needs destroying is skipped.
bool write_calls(png_structp png, png_infop info, const PngImage &image,
                 const std::vector<png_color> &palette, const Resolution &resolution,
                 const std::string &profile, Bytes *file, std::FILE *stream,
                 unsigned char *samples) {
  // setjmp returns 0 when first called and non-zero when on_error jumps back here.
  if (setjmp(png_jmpbuf(png)))
    return false;
  if (stream)
    png_init_io(png, stream);
  else
    png_set_write_fn(png, file, append, flush);
  // A profile libpng judges unfit is left out with a warning, not an error.
  png_set_benign_errors(png, 1);
  // The header goes first, since the chunks set below are checked against its colour type and bit
  // depth.
  png_set_IHDR(png, info, image.width, image.height, image.bit_depth, image.colour_type,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
  if (!palette.empty())
    png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
  if (!image.palette_alpha.empty())
    png_set_tRNS(png, info, image.palette_alpha.data(),
                 static_cast<int>(image.palette_alpha.size()), nullptr);
  const uint32_t x = pixels_per_metre(resolution.x_num, resolution.x_den, resolution.unit);
  const uint32_t y = pixels_per_metre(resolution.y_num, resolution.y_den, resolution.unit);
  // Both axes must be known; if either is 0 the chunk is left out.
  if (x && y)
    png_set_pHYs(png, info, x, y, PNG_RESOLUTION_METER);
  if (!profile.empty())
    png_set_iCCP(png, info, "ICC Profile", PNG_COMPRESSION_TYPE_BASE,
                 reinterpret_cast<png_const_bytep>(profile.data()),
                 static_cast<png_uint_32>(profile.size()));
  if (!image.comment.empty()) {
    png_text text{};
    text.compression = PNG_TEXT_COMPRESSION_NONE;
    // The struct's fields are not const, but png_set_text copies the strings, so the casts lead to
    // no write.
    text.key = const_cast<char *>("Comment");
    text.text = const_cast<char *>(image.comment.c_str());
    text.text_length = image.comment.size();
    png_set_text(png, info, &text, 1);
  }
  // Writes the chunks that precede the pixels, so everything above has to be set by now.
  png_write_info(png, info);
  // Without interlacing a single pass over the rows is enough.
  for (uint32_t row = 0; row < image.height; ++row) {
    if (!image.row(row, samples))
      return false;
    png_write_row(png, samples);
  }
  png_write_end(png, info);
  return true;
}

// One of file and stream is null, and that selects the destination. The palette and row buffer are
// made here, outside write_calls, so that a jump cannot skip their destructors.
bool write_to(const PngImage &image, const Resolution &resolution, const std::string &profile,
              Bytes *file, std::FILE *stream, std::string &reason) {
  PngError error;
  PngWriteStruct write;
  write.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &error, on_error, on_warning);
  if (write.png)
    write.info = png_create_info_struct(write.png);
  if (!write.info)
    return false;
  // Three bytes make one colour: 6 bytes give 2 entries.
  std::vector<png_color> palette(image.palette.size() / 3);
  for (size_t i = 0; i < palette.size(); ++i)
    palette[i] = {image.palette[3 * i], image.palette[3 * i + 1], image.palette[3 * i + 2]};
  std::vector<unsigned char> samples(image.row_bytes);
  if (file)
    file->clear();
  if (write_calls(write.png, write.info, image, palette, resolution, profile, file, stream,
                  samples.data()))
    return true;
  reason = error.message;
  return false;
}

} // namespace

bool write_png(const PngImage &image, const Resolution &resolution, const std::string &profile,
               Bytes &file, std::string &reason) {
  return write_to(image, resolution, profile, &file, nullptr, reason);
}

bool write_png(const PngImage &image, const Resolution &resolution, const std::string &profile,
               std::FILE *stream, std::string &reason) {
  return write_to(image, resolution, profile, nullptr, stream, reason);
}

// Expects 16-bit samples in three or four channels; whatever is not three is declared RGBA.
bool encode_deep_png(const cv::Mat &samples, const Resolution &resolution,
                     const std::string &profile, Bytes &file, std::string &reason) {
  PngImage image;
  image.width = static_cast<uint32_t>(samples.cols);
  image.height = static_cast<uint32_t>(samples.rows);
  image.bit_depth = 16;
  image.colour_type = samples.channels() == 3 ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_RGBA;
  const size_t count = static_cast<size_t>(samples.cols) * samples.channels();
  // Two bytes a sample: an RGB row 100 pixels wide has 300 samples and takes 600 bytes.
  image.row_bytes = count * 2;
  // Captures samples by reference, which holds because write_png makes its last call to the
  // callback before it returns.
  image.row = [&samples, count](uint32_t y, unsigned char *out) {
    const auto *in = samples.ptr<uint16_t>(static_cast<int>(y));
    // High byte first, whatever the machine's order: 0x1234 is written as 0x12, 0x34.
    for (size_t i = 0; i < count; ++i) {
      *out++ = static_cast<unsigned char>(in[i] >> 8);
      *out++ = static_cast<unsigned char>(in[i]);
    }
    return true;
  };
  return write_png(image, resolution, profile, file, reason);
}
