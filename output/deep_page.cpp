/*
 * Carries pages whose samples a PIX cannot hold through reading, turning, cutting and encoding, as
 * an OpenCV matrix with a note of its ink and alpha meaning. read_deep_page picks the TIFF or PNG
 * reader by the first byte and gives an empty page for a layout it does not take, which
 * holds_deep_page later refuses. Colour samples stay in RGB order throughout, so the PNG paths
 * swap channels to and from OpenCV's BGR. TIFF goes through libtiff, which reads and writes a byte
 * vector by way of the client procedures below.
 */
#include "output/deep_page.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <tiffio.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

namespace {

// 1073741824 pixels, such as 32768 by 32768; a page of exactly that many still passes.
constexpr int64_t kMaxPixels = int64_t{1} << 30;

// A file in memory as libtiff's client procedures see it.
struct MemoryFile {
  Bytes *bytes;
  // May lie past the end after a seek: reads then give nothing, and a write grows the file to
  // reach it.
  uint64_t at = 0;
};

tmsize_t read_memory(thandle_t handle, void *buffer, tmsize_t size) {
  auto *file = static_cast<MemoryFile *>(handle);
  // Being at or past the end has to be caught first, since the unsigned subtraction below would
  // wrap. With 100 bytes and at = 90, a request for 20 copies 10.
  if (size < 0 || file->at >= file->bytes->size())
    return 0;
  const size_t count =
      std::min<uint64_t>(static_cast<uint64_t>(size), file->bytes->size() - file->at);
  std::memcpy(buffer, file->bytes->data() + file->at, count);
  file->at += count;
  return static_cast<tmsize_t>(count);
}

tmsize_t write_memory(thandle_t handle, void *buffer, tmsize_t size) {
  auto *file = static_cast<MemoryFile *>(handle);
  if (size < 0)
    return -1;
  try {
    // Writing inside the file overwrites; beyond its end the vector grows, with zeros in a gap.
    // With 12 bytes held, 10 written at 8 make it 18.
    const uint64_t end = file->at + static_cast<uint64_t>(size);
    if (end > file->bytes->size())
      file->bytes->resize(end);
  } catch (const std::bad_alloc &) {
    return -1; // nothing may be thrown through libtiff
  }
  std::memcpy(file->bytes->data() + file->at, buffer, static_cast<size_t>(size));
  file->at += static_cast<uint64_t>(size);
  return size;
}

toff_t seek_memory(thandle_t handle, toff_t offset, int whence) {
  auto *file = static_cast<MemoryFile *>(handle);
  const uint64_t base = whence == SEEK_CUR   ? file->at
                        : whence == SEEK_END ? file->bytes->size()
                                             : 0;
  // offset is unsigned, so a step backwards arrives as a huge number and the sum wraps round to
  // the right place: SEEK_END with -4 lands on size - 4.
  file->at = base + offset;
  return file->at;
}

// Nothing to release: the bytes belong to whoever made the MemoryFile.
int close_memory(thandle_t) {
  return 0;
}
toff_t size_memory(thandle_t handle) {
  return static_cast<MemoryFile *>(handle)->bytes->size();
}
// 0 tells libtiff that the file cannot be mapped, so it uses read_memory.
int map_memory(thandle_t, void **, toff_t *) {
  return 0;
}
void unmap_memory(thandle_t, void *, toff_t) {}

// libtiff's messages go nowhere while one of these lives: the run prints
// none, and a failure is known from the calls' results.
struct QuietTiff {
  // Setting a handler returns the one before it, kept here for the destructor. The handlers are
  // shared by the whole process, so lifetimes of this type must nest.
  TIFFErrorHandler errors = TIFFSetErrorHandler(nullptr);
  TIFFErrorHandler warnings = TIFFSetWarningHandler(nullptr);
  ~QuietTiff() {
    TIFFSetErrorHandler(errors);
    TIFFSetWarningHandler(warnings);
  }
};

struct TiffCloser {
  void operator()(TIFF *tiff) const { TIFFClose(tiff); }
};
using TiffPtr = std::unique_ptr<TIFF, TiffCloser>;

// libtiff keeps the address of file, which must therefore outlive the returned handle.
TiffPtr open_memory(MemoryFile &file, const char *mode) {
  return TiffPtr(TIFFClientOpen("page", mode, &file, read_memory, write_memory, seek_memory,
                                close_memory, size_memory, map_memory, unmap_memory));
}

cv::Mat oriented(const cv::Mat &stored, int orientation) {
  cv::Mat shown;
  // Cases are the TIFF orientation tag's values; 5 to 8 exchange width and height. An unknown
  // value is treated as upright and shares the stored samples.
  switch (orientation) {
  case 2:
    cv::flip(stored, shown, 1);
    break;
  case 3:
    cv::rotate(stored, shown, cv::ROTATE_180);
    break;
  case 4:
    cv::flip(stored, shown, 0);
    break;
  case 5: // the first row is the left column
    cv::transpose(stored, shown);
    break;
  case 6:
    cv::rotate(stored, shown, cv::ROTATE_90_CLOCKWISE);
    break;
  case 7:
    // Mirrors across the other diagonal: rows ab, cd become ac, bd and then, after the half turn,
    // db, ca.
    cv::transpose(stored, shown);
    cv::rotate(shown, shown, cv::ROTATE_180);
    break;
  case 8:
    cv::rotate(stored, shown, cv::ROTATE_90_COUNTERCLOCKWISE);
    break;
  default:
    shown = stored;
  }
  return shown;
}

DeepPage read_deep_tiff(const Bytes &content, const cv::Size &shown) {
  // Declared before tiff, so it is destroyed after it and messages from closing are silenced too.
  const QuietTiff quiet;
  MemoryFile file{const_cast<Bytes *>(&content)};
  const TiffPtr tiff = open_memory(file, "rm");
  if (!tiff)
    return {};
  uint16_t bits = 0, samples = 0, photometric = 0, planar = 0, format = 0, inks = 0;
  uint16_t extra_count = 0, *extra = nullptr;
  uint32_t width = 0, height = 0;
  TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_SAMPLEFORMAT, &format);
  TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_INKSET, &inks);
  TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_EXTRASAMPLES, &extra_count, &extra);
  if (!TIFFGetField(tiff.get(), TIFFTAG_PHOTOMETRIC, &photometric) ||
      !TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &width) ||
      !TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &height) || TIFFIsTiled(tiff.get()) ||
      planar != PLANARCONFIG_CONTIG || format != SAMPLEFORMAT_UINT || width == 0 || height == 0 ||
      int64_t{width} * height > kMaxPixels)
    return {};
  // Nothing is allocated for a page the other reader did not find.
  const cv::Size stored_size(static_cast<int>(width), static_cast<int>(height));
  // The exchanged size is let through because the orientation is not applied yet; read_deep_page
  // compares again once it is.
  if (stored_size != shown && stored_size != cv::Size(shown.height, shown.width))
    return {};
  DeepPage page;
  // Stays -1 for a layout not listed below, such as 8-bit RGB or 16-bit CMYK, and the page is then
  // given up.
  int type = -1;
  const bool one_alpha = extra_count == 1 && extra;
  if (photometric == PHOTOMETRIC_RGB && bits == 16 && samples == 3 && extra_count == 0) {
    type = CV_16UC3;
  } else if (photometric == PHOTOMETRIC_RGB && bits == 16 && samples == 4 && one_alpha) {
    type = CV_16UC4;
  } else if (photometric == PHOTOMETRIC_MINISBLACK && (bits == 8 || bits == 16) && samples == 2 &&
             one_alpha) {
    type = bits == 8 ? CV_8UC2 : CV_16UC2;
  } else if (photometric == PHOTOMETRIC_SEPARATED && inks == INKSET_CMYK && bits == 8 &&
             samples == 4 && extra_count == 0) {
    type = CV_8UC4;
    page.cmyk = true;
  }
  if (type < 0)
    return {};
  // Kept so that the encoder can state again whether colours are premultiplied by alpha.
  if (one_alpha)
    page.alpha_kind = extra[0];
  cv::Mat stored(static_cast<int>(height), static_cast<int>(width), type);
  // TIFFReadScanline writes a full scanline into the row it is given, so the two lengths must
  // agree: 100 pixels of 16-bit RGB are 600 bytes in both.
  if (static_cast<size_t>(TIFFScanlineSize(tiff.get())) != stored.cols * stored.elemSize())
    return {};
  for (int y = 0; y < stored.rows; ++y)
    if (TIFFReadScanline(tiff.get(), stored.ptr(y), static_cast<uint32_t>(y), 0) < 0)
      return {};
  uint16_t orientation = ORIENTATION_TOPLEFT;
  TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_ORIENTATION, &orientation);
  page.samples = oriented(stored, orientation);
  return page;
}

// The 33 bytes asked for are the 8-byte signature and the 25-byte IHDR chunk, in which byte 24 of
// the file is the bit depth and byte 25 the colour type.
DeepPage read_deep_png(const Bytes &content) {
  // IHDR: 16 bits of RGB (colour type 2) or RGBA (6).
  if (content.size() < 33 || content[1] != 'P' || content[24] != 16 ||
      (content[25] != 2 && content[25] != 6))
    return {};
  cv::Mat image;
  try {
    image = cv::imdecode(content, cv::IMREAD_UNCHANGED);
  } catch (const cv::Exception &) {
    return {};
  }
  // A file that cannot be decoded gives an empty matrix, whose depth reads as 8 bits, so it is
  // turned away here as well.
  if (image.depth() != CV_16U || (image.channels() != 3 && image.channels() != 4))
    return {};
  DeepPage page;
  cv::cvtColor(image, page.samples,
               image.channels() == 3 ? cv::COLOR_BGR2RGB : cv::COLOR_BGRA2RGBA);
  // PNG defines its alpha as not premultiplied.
  page.alpha_kind = image.channels() == 4 ? EXTRASAMPLE_UNASSALPHA : 0;
  return page;
}

cv::Scalar fill_of(const DeepPage &page, const Colour &colour) {
  // 257 stretches 8 bits to 16 exactly: 255 * 257 = 65535. CMYK needs no scale, being read at 8
  // bits alone.
  const double scale = page.samples.depth() == CV_16U ? 257.0 : 1.0;
  // Tested before the channel count, as four channels of ink would otherwise be filled as RGB with
  // alpha.
  if (page.cmyk) // no ink is white
    return cv::Scalar(255 - colour.red, 255 - colour.green, 255 - colour.blue, 0);
  // Gray is the plain mean: pure red gives 85, or 21845 at 16 bits.
  if (page.samples.channels() == 2)
    return cv::Scalar((colour.red + colour.green + colour.blue) / 3.0 * scale,
                      colour.alpha * scale);
  return cv::Scalar(colour.red * scale, colour.green * scale, colour.blue * scale,
                    colour.alpha * scale);
}

} // namespace

const char *DeepPage::colour_space() const {
  return cmyk ? "CMYK" : samples.channels() == 2 ? "GRAY" : "RGB ";
}

DeepPage read_deep_page(const Bytes &content, const cv::Size &shown) {
  DeepPage page;
  if (content.size() > 4 && (content[0] == 'I' || content[0] == 'M'))
    page = read_deep_tiff(content, shown);
  else if (content.size() > 4 && content[0] == 0x89)
    page = read_deep_png(content);
  // Also catches an orientation that disagrees with shown: 3000 by 2000 stored for 2000 by 3000
  // shown passes only if the tag turns it on its side.
  if (page.samples.size() != shown)
    return {};
  return page;
}

DeepPage turn_deep_page(const DeepPage &page, const cv::Mat &matrix, const cv::Size &size,
                        const Colour &fill) {
  // Copies the ink and alpha notes; the matrix itself is shared until replaced.
  DeepPage turned = page;
  turned.samples = cv::Mat(); // not written over its source
  cv::warpAffine(page.samples, turned.samples, matrix, size, cv::INTER_LINEAR, cv::BORDER_CONSTANT,
                 fill_of(page, fill));
  return turned;
}

DeepPage cut_deep_page(const DeepPage &page, const cv::Rect &rectangle) {
  DeepPage cut = page;
  // The rectangle may reach outside the page, so the result starts out white and the overlap is
  // laid over it.
  cut.samples =
      cv::Mat(rectangle.size(), page.samples.type(), fill_of(page, Colour{255, 255, 255, 255}));
  // For a 100 by 100 page and a 50 by 20 rectangle at (-10, 0), the overlap is 40 by 20 at (0, 0)
  // and lands at (10, 0) of the cut.
  const cv::Rect inside = rectangle & cv::Rect(0, 0, page.samples.cols, page.samples.rows);
  if (!inside.empty())
    page.samples(inside).copyTo(cut.samples(inside - rectangle.tl()));
  return cut;
}

bool holds_deep_page(int32_t format_code, const DeepPage &page) {
  if (page.empty())
    return false;
  if (format_code == kFormatTiff)
    return true;
  // PNG holds 16-bit colour; OpenCV's encoder writes no gray with alpha.
  return format_code == kFormatPng && page.samples.depth() == CV_16U &&
         page.samples.channels() >= 3;
}

bool encode_deep_page(const DeepPage &page, int32_t format_code, Bytes &file) {
  const cv::Mat &samples = page.samples;
  if (format_code == kFormatPng) {
    cv::Mat bgr;
    cv::cvtColor(samples, bgr, samples.channels() == 3 ? cv::COLOR_RGB2BGR : cv::COLOR_RGBA2BGRA);
    std::vector<unsigned char> png;
    return cv::imencode(".png", bgr, png) && (file.assign(png.begin(), png.end()), true);
  }
  const QuietTiff quiet;
  file.clear();
  // Must outlive tiff, whose closing may still call these procedures.
  MemoryFile memory{&file};
  const TiffPtr tiff = open_memory(memory, "w");
  if (!tiff)
    return false;
  const uint16_t channels = static_cast<uint16_t>(samples.channels());
  TIFFSetField(tiff.get(), TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(samples.cols));
  TIFFSetField(tiff.get(), TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(samples.rows));
  TIFFSetField(tiff.get(), TIFFTAG_BITSPERSAMPLE, static_cast<uint16_t>(samples.elemSize1() * 8));
  TIFFSetField(tiff.get(), TIFFTAG_SAMPLESPERPIXEL, channels);
  TIFFSetField(tiff.get(), TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tiff.get(), TIFFTAG_COMPRESSION, COMPRESSION_LZW);
  // The predictor tag belongs to the LZW codec and is known to libtiff only once the compression
  // is set.
  TIFFSetField(tiff.get(), TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
  // The default is worked out from the length of a row, so width, bits and channels have to be set
  // before.
  TIFFSetField(tiff.get(), TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tiff.get(), 0));
  if (page.cmyk) {
    TIFFSetField(tiff.get(), TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_SEPARATED);
    TIFFSetField(tiff.get(), TIFFTAG_INKSET, INKSET_CMYK);
  } else {
    TIFFSetField(tiff.get(), TIFFTAG_PHOTOMETRIC,
                 channels == 2 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
  }
  // The fourth channel of CMYK is black ink, not an extra sample.
  if (!page.cmyk && (channels == 2 || channels == 4)) {
    const uint16_t alpha = page.alpha_kind;
    TIFFSetField(tiff.get(), TIFFTAG_EXTRASAMPLES, 1, &alpha);
  }
  for (int y = 0; y < samples.rows; ++y)
    if (TIFFWriteScanline(tiff.get(), const_cast<uchar *>(samples.ptr(y)), static_cast<uint32_t>(y),
                          0) < 0)
      return false;
  // Writes the last strip and the directory while failure can still be reported, as TIFFClose
  // returns nothing. After a failure file may hold part of a TIFF.
  return TIFFFlush(tiff.get()) == 1;
}
