/*
 * Encodes rows into a JPEG, either in memory or on a stdio stream. Both write_jpeg overloads go
 * through write_to, which owns everything that needs destroying, and then compress_calls, which
 * makes the libjpeg calls and pulls one row at a time from the image's callback. For memory, three
 * callbacks collect the output in a fixed buffer and append it to the caller's bytes. A libjpeg
 * error jumps back into compress_calls, and write_to then hands over its message.
 */
#include "formats/jpeg_writer.h"

#include "formats/resolution.h"
#include "page/jpeg_errors.h"

#include <csetjmp>
#include <cstdio>
// jpeglib.h needs FILE declared first.
#include <jerror.h>
#include <jpeglib.h>

#include <memory>
#include <new>
#include <vector>

namespace {

// The file grows in memory a buffer at a time.
struct ByteDestination {
  // Must stay the first member: libjpeg keeps only a pointer to the manager, and the callbacks
  // cast it back to the whole struct.
  jpeg_destination_mgr manager{};
  Bytes *file = nullptr;
  JOCTET buffer[64 * 1024] = {};
};

// Runs at the start of the file, and again from empty_buffer each time the full buffer has been
// stored.
void start_buffer(j_compress_ptr info) {
  auto *destination = reinterpret_cast<ByteDestination *>(info->dest);
  destination->manager.next_output_byte = destination->buffer;
  destination->manager.free_in_buffer = sizeof destination->buffer;
}

// Appends the first size bytes of the buffer. An exception must not pass through libjpeg's C
// frames, so running out of memory becomes false, and the callers raise libjpeg's own error once
// the handler has been left.
bool keep(j_compress_ptr info, size_t size) {
  auto *destination = reinterpret_cast<ByteDestination *>(info->dest);
  try {
    destination->file->insert(destination->file->end(), destination->buffer,
                              destination->buffer + size);
  } catch (const std::bad_alloc &) {
    return false;
  }
  return true;
}

// libjpeg calls this when the buffer is full, and its contract is to store the whole buffer
// whatever free_in_buffer says. TRUE tells it to go on at once.
boolean empty_buffer(j_compress_ptr info) {
  auto *destination = reinterpret_cast<ByteDestination *>(info->dest);
  if (!keep(info, sizeof destination->buffer))
    ERREXIT1(info, JERR_OUT_OF_MEMORY, 0);
  start_buffer(info);
  return TRUE;
}

// Stores only the used part: with 65000 of the 65536 bytes still free, 536 are kept.
void end_buffer(j_compress_ptr info) {
  auto *destination = reinterpret_cast<ByteDestination *>(info->dest);
  if (!keep(info, sizeof destination->buffer - destination->manager.free_in_buffer))
    ERREXIT1(info, JERR_OUT_OF_MEMORY, 0);
}

// The struct starts zeroed, so destroying it is harmless even when libjpeg never got as far as
// creating the compressor.
struct Compressor {
  jpeg_compress_struct info{};
  Compressor() = default;
  Compressor(const Compressor &) = delete;
  Compressor &operator=(const Compressor &) = delete;
  ~Compressor() { jpeg_destroy_compress(&info); }
};

// Every libjpeg call of one file. libjpeg's errors jump back here, past none
// but libjpeg's own frames, so nothing that needs destroying is skipped.
bool compress_calls(jpeg_compress_struct &info, JpegErrors &errors, ByteDestination *destination,
                    std::FILE *stream, const JpegImage &image, int quality,
                    const Resolution &resolution, const std::string &profile,
                    unsigned char *samples) {
  // setjmp returns 0 when first called and non-zero when an error jumps back here.
  if (setjmp(errors.jump))
    return false;
  jpeg_create_compress(&info);
  if (stream) {
    jpeg_stdio_dest(&info, stream);
  } else {
    destination->manager.init_destination = start_buffer;
    destination->manager.empty_output_buffer = empty_buffer;
    destination->manager.term_destination = end_buffer;
    info.dest = &destination->manager;
  }
  info.image_width = image.width;
  info.image_height = image.height;
  info.input_components = image.components;
  // A word's bytes in memory: red highest.
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  constexpr J_COLOR_SPACE kWords = JCS_EXT_XBGR;
#else
  // In memory, a word with red in its highest byte reads unused, blue, green, red on a
  // little-endian machine and the reverse on a big-endian one.
  constexpr J_COLOR_SPACE kWords = JCS_EXT_RGBX;
#endif
  info.in_color_space = image.components == 1   ? JCS_GRAYSCALE
                        : image.components == 4 ? kWords
                                                : JCS_RGB;
  // Chooses the file's colour space from in_color_space and resets the density and coding fields,
  // so it comes after the former and before the latter are set.
  jpeg_set_defaults(&info);
  info.optimize_coding = FALSE; // as Leptonica's writer: some 20% faster, 2 to 4% larger
  const JfifDensity density = jfif_density(resolution);
  info.density_unit = density.unit;
  info.X_density = density.x;
  info.Y_density = density.y;
  jpeg_set_quality(&info, quality, TRUE);
  jpeg_start_compress(&info, TRUE);
  // Markers are accepted only between jpeg_start_compress and the first scanline.
  if (!profile.empty())
    jpeg_write_icc_profile(&info, reinterpret_cast<const JOCTET *>(profile.data()),
                           static_cast<unsigned>(profile.size()));
  if (!image.comment.empty())
    jpeg_write_marker(&info, JPEG_COM, reinterpret_cast<const JOCTET *>(image.comment.data()),
                      static_cast<unsigned>(image.comment.size()));
  JSAMPROW row = samples;
  // jpeg_write_scanlines advances next_scanline, which is what ends the loop.
  while (info.next_scanline < info.image_height) {
    if (!image.row(info.next_scanline, samples))
      return false;
    jpeg_write_scanlines(&info, &row, 1);
  }
  // Writes what is still buffered; for a file in memory this calls end_buffer.
  jpeg_finish_compress(&info);
  return true;
}

// One of file and stream is null, and that selects the destination. The error handler is installed
// before compress_calls because creating the compressor can already fail.
bool write_to(const JpegImage &image, int quality, const Resolution &resolution,
              const std::string &profile, Bytes *file, std::FILE *stream, std::string &reason) {
  JpegErrors errors;
  Compressor compressor;
  compressor.info.err = catch_jpeg_errors(errors);
  std::unique_ptr<ByteDestination> destination;
  if (file) {
    destination = std::make_unique<ByteDestination>();
    file->clear();
    destination->file = file;
  }
  std::vector<unsigned char> samples(static_cast<size_t>(image.width) * image.components);
  if (compress_calls(compressor.info, errors, destination.get(), stream, image, quality, resolution,
                     profile, samples.data()))
    return true;
  reason = errors.message;
  return false;
}

} // namespace

bool write_jpeg(const JpegImage &image, int quality, const Resolution &resolution,
                const std::string &profile, Bytes &file, std::string &reason) {
  return write_to(image, quality, resolution, profile, &file, nullptr, reason);
}

bool write_jpeg(const JpegImage &image, int quality, const Resolution &resolution,
                const std::string &profile, std::FILE *stream, std::string &reason) {
  return write_to(image, quality, resolution, profile, nullptr, stream, reason);
}
