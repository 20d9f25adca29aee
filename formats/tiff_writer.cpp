/*
 * Encodes pages as TIFF in three ways. encode_tiff hands a whole PIX to Leptonica and passes the
 * profile and resolution as custom tags. encode_tiff_lzw_rows takes only the layout from a PIX and
 * pulls the pixels row by row from a callback, driving libtiff itself and writing to a stream.
 * encode_deep_tiff writes a matrix of samples into memory through libtiff. All three take the
 * resolution from tiff_resolution; the two that drive libtiff set their tags before the first
 * scanline and end with a flush whose result decides success.
 */
#include "formats/tiff_writer.h"

#include "formats/resolution.h"
#include "page/tiff_memory.h"

#include <tiff.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// What of a strip's encoded bytes is held before they go to the file.
constexpr tmsize_t kEncodedBufferBytes = tmsize_t{1} << 20;

// numaDestroy wants the address of the pointer and nulls it; here that is the deleter's own
// parameter.
struct NumaDeleter {
  void operator()(NUMA *numa) const { numaDestroy(&numa); }
};
struct SarrayDeleter {
  void operator()(SARRAY *sarray) const { sarrayDestroy(&sarray); }
};

} // namespace

// Leptonica reads tags, values and types as parallel arrays, so each tag must add one entry to all
// three, in the same order. sizes covers only the leading tags whose values are byte arrays, here
// the profile. file is changed only on success.
bool encode_tiff(PIX *pix, int compression, const Resolution &resolution,
                 const std::string &profile, Bytes &file) {
  const std::unique_ptr<NUMA, NumaDeleter> tags(numaCreate(4)), sizes(numaCreate(1));
  const std::unique_ptr<SARRAY, SarrayDeleter> values(sarrayCreate(4)), types(sarrayCreate(4));
  if (!tags || !sizes || !values || !types)
    return false;
  // Tags of a size come first; the profile is bytes, not text.
  if (!profile.empty()) {
    numaAddNumber(tags.get(), TIFFTAG_ICCPROFILE);
    numaAddNumber(sizes.get(), static_cast<l_float32>(profile.size()));
    l_uint8 *copy = l_binaryCopy(reinterpret_cast<const l_uint8 *>(profile.data()), profile.size());
    if (!copy)
      return false;
    // L_INSERT hands the copy to the array, which frees it from then on; if the insertion fails it
    // is still ours to free.
    if (sarrayAddString(values.get(), reinterpret_cast<char *>(copy), L_INSERT)) {
      lept_free(copy);
      return false;
    }
    sarrayAddString(types.get(), "l_uint8*", L_COPY);
  }
  const TiffResolution stated = tiff_resolution(resolution);
  const auto add = [&](int tag, const char *type, const std::string &value) {
    numaAddNumber(tags.get(), static_cast<l_float32>(tag));
    sarrayAddString(values.get(), value.c_str(), L_COPY);
    sarrayAddString(types.get(), type, L_COPY);
  };
  // Leptonica takes tag values as text. 17 significant digits bring a double back unchanged, while
  // 300 still prints as plain 300.
  const auto exact = [](double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.17g", value);
    return std::string(text);
  };
  add(TIFFTAG_XRESOLUTION, "l_float64", exact(stated.x));
  add(TIFFTAG_YRESOLUTION, "l_float64", exact(stated.y));
  add(TIFFTAG_RESOLUTIONUNIT, "l_uint16", std::to_string(stated.unit));
  l_uint8 *data = nullptr;
  size_t size = 0;
  // Leptonica returns 0 for success. Without a profile there are no sized tags, so null is passed
  // for sizes.
  const bool encoded =
      pixWriteMemTiffCustom(&data, &size, pix, compression, tags.get(), values.get(), types.get(),
                            profile.empty() ? nullptr : sizes.get()) == 0;
  // Takes ownership before the result is checked, so the buffer is freed on the failing path too.
  const std::unique_ptr<l_uint8, void (*)(void *)> owned(data, lept_free);
  if (!encoded || !data)
    return false;
  file.assign(data, data + size);
  return true;
}

// shape supplies the size, depth, samples per pixel, resolution and text, while the pixels come
// from rows. Each returned row is used up before the next is asked for, so the callback may reuse
// one buffer. A null row or a failed write ends in false, by which time part of the file may
// already be in the stream.
bool encode_tiff_lzw_rows(PIX *shape, const std::function<const unsigned char *(uint32_t y)> &rows,
                          const Resolution &resolution, const std::string &profile,
                          std::FILE *stream) {
  const int width = pixGetWidth(shape), height = pixGetHeight(shape);
  const int depth = pixGetDepth(shape), spp = pixGetSpp(shape);
  // Only 8-bit gray without a colormap and 32-bit colour are laid out below.
  if ((depth != 8 && depth != 32) || pixGetColormap(shape))
    return false;
  const TiffPtr tiff = open_stream(stream);
  if (!tiff)
    return false;
  TIFF *tif = tiff.get();
  // Leptonica's own calls, in its order, so that libtiff lays the file out
  // as it does for encode_tiff.
  constexpr int kLeptonicaResolution = 300; // where the page states none
  // These values are placeholders for the order of calls: the page's stated resolution replaces
  // them further down.
  const int x_dpi = pixGetXRes(shape) ? pixGetXRes(shape) : kLeptonicaResolution;
  const int y_dpi = pixGetYRes(shape) ? pixGetYRes(shape) : kLeptonicaResolution;
  TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, static_cast<uint32_t>(RESUNIT_INCH));
  TIFFSetField(tif, TIFFTAG_XRESOLUTION, static_cast<double>(x_dpi));
  TIFFSetField(tif, TIFFTAG_YRESOLUTION, static_cast<double>(y_dpi));
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(width));
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(height));
  TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
  if (const char *text = pixGetText(shape))
    TIFFSetField(tif, TIFFTAG_IMAGEDESCRIPTION, text);
  if (depth == 32 && spp == 4) {
    const uint16_t alpha[1] = {EXTRASAMPLE_ASSOCALPHA};
    TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, static_cast<uint16_t>(1), alpha);
  }
  if (depth == 32) {
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    // A 32-bit pixel has four bytes, but the fourth becomes a sample only when spp is 4.
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, static_cast<uint16_t>(spp == 4 ? 4 : 3));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, static_cast<uint16_t>(8));
  } else {
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, static_cast<uint16_t>(8));
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, static_cast<uint16_t>(1));
  }
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
  // Then what encode_tiff adds: the profile first, then the resolution.
  if (!profile.empty())
    TIFFSetField(tif, TIFFTAG_ICCPROFILE, static_cast<int>(profile.size()), profile.data());
  const TiffResolution stated = tiff_resolution(resolution);
  TIFFSetField(tif, TIFFTAG_XRESOLUTION, stated.x);
  TIFFSetField(tif, TIFFTAG_YRESOLUTION, stated.y);
  TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, static_cast<uint16_t>(stated.unit));
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, static_cast<uint32_t>(height)); // one strip
  // The encoded strip goes to the file as its buffer fills: by default libtiff
  // takes a buffer of the whole strip's raw size (1.1 times the page's
  // samples), which the heap's bound counts whole though little of it is ever
  // written. The bytes of the file are the same.
  if (!TIFFWriteBufferSetup(tif, nullptr, kEncodedBufferBytes))
    return false;
  // Follows from the tags set above: at 100 pixels wide, 100 bytes for gray, 300 for RGB and 400
  // with alpha.
  const tmsize_t line_bytes = TIFFScanlineSize(tif);
  std::vector<unsigned char> line(static_cast<size_t>(line_bytes));
  for (int y = 0; y < height; ++y) {
    const unsigned char *row = rows(static_cast<uint32_t>(y));
    if (!row)
      return false;
    // Gray rows arrive as samples in left-to-right order and are copied as they are. Colour rows
    // arrive as Leptonica words, from which GET_DATA_BYTE picks each channel by its place in the
    // word, whatever the machine's byte order.
    if (depth == 8) {
      std::memcpy(line.data(), row, line.size());
    } else {
      const auto *pixel = reinterpret_cast<const l_uint32 *>(row);
      unsigned char *sample = line.data();
      for (int x = 0; x < width; ++x, ++pixel) {
        *sample++ = static_cast<unsigned char>(GET_DATA_BYTE(pixel, COLOR_RED));
        *sample++ = static_cast<unsigned char>(GET_DATA_BYTE(pixel, COLOR_GREEN));
        *sample++ = static_cast<unsigned char>(GET_DATA_BYTE(pixel, COLOR_BLUE));
        if (spp == 4)
          *sample++ = static_cast<unsigned char>(GET_DATA_BYTE(pixel, L_ALPHA_CHANNEL));
      }
    }
    if (TIFFWriteScanline(tif, line.data(), static_cast<uint32_t>(y), 0) < 0)
      return false;
  }
  // Writes the remaining data and the directory now, while a failure can still be returned;
  // closing a TIFF reports nothing.
  return TIFFFlush(tif) == 1;
}

// Turns the matrix's layout into tags: the channel count gives the samples per pixel and, with the
// cmyk flag, the colour model. file is emptied at the start, so after a failure its earlier
// content is gone.
bool encode_deep_tiff(const DeepPage &page, const Resolution &resolution,
                      const std::string &profile, Bytes &file) {
  const cv::Mat &samples = page.samples;
  file.clear();
  // Declared before the handle so that it is destroyed after it, since closing the handle may
  // still use it.
  MemoryFile memory{&file};
  const TiffPtr tiff = open_memory(memory, "w");
  if (!tiff)
    return false;
  const uint16_t channels = static_cast<uint16_t>(samples.channels());
  TIFFSetField(tiff.get(), TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(samples.cols));
  TIFFSetField(tiff.get(), TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(samples.rows));
  // elemSize1 is the bytes of one channel, so 2 gives 16 bits.
  TIFFSetField(tiff.get(), TIFFTAG_BITSPERSAMPLE, static_cast<uint16_t>(samples.elemSize1() * 8));
  TIFFSetField(tiff.get(), TIFFTAG_SAMPLESPERPIXEL, channels);
  TIFFSetField(tiff.get(), TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tiff.get(), TIFFTAG_COMPRESSION, COMPRESSION_LZW);
  // The predictor tag belongs to the LZW codec and is known to libtiff only once the compression
  // is set. It stores differences between neighbouring samples, which tend to compress better.
  TIFFSetField(tiff.get(), TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
  // The default strip height is worked out from the bytes in a row, so the width, sample count and
  // depth have to be set already.
  TIFFSetField(tiff.get(), TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tiff.get(), 0));
  if (page.cmyk) {
    TIFFSetField(tiff.get(), TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_SEPARATED);
    TIFFSetField(tiff.get(), TIFFTAG_INKSET, INKSET_CMYK);
  } else {
    TIFFSetField(tiff.get(), TIFFTAG_PHOTOMETRIC,
                 channels == 2 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
  }
  // With two channels the second is alpha, with four the fourth. A CMYK page also has four, but
  // there the last is black ink and must not be declared as an extra sample.
  if (!page.cmyk && (channels == 2 || channels == 4)) {
    const uint16_t alpha = page.alpha_kind;
    TIFFSetField(tiff.get(), TIFFTAG_EXTRASAMPLES, 1, &alpha);
  }
  const TiffResolution stated = tiff_resolution(resolution);
  TIFFSetField(tiff.get(), TIFFTAG_RESOLUTIONUNIT, stated.unit);
  TIFFSetField(tiff.get(), TIFFTAG_XRESOLUTION, stated.x);
  TIFFSetField(tiff.get(), TIFFTAG_YRESOLUTION, stated.y);
  if (!profile.empty())
    TIFFSetField(tiff.get(), TIFFTAG_ICCPROFILE, static_cast<uint32_t>(profile.size()),
                 profile.data());
  for (int y = 0; y < samples.rows; ++y)
    if (TIFFWriteScanline(tiff.get(), const_cast<uchar *>(samples.ptr(y)), static_cast<uint32_t>(y),
                          0) < 0)
      return false;
  return TIFFFlush(tiff.get()) == 1;
}
