/*
 * Encodes a page of deep samples straight from its matrix into a file in memory, as 16-bit PNG
 * through write_png or as LZW TIFF through libtiff. holds_deep_page tells which pages a format can
 * take; encode_deep_page does not repeat that test, so a caller has to ask first. There, a code
 * other than PNG's means TIFF.
 */
#include "formats/deep_writer.h"

#include "formats/format.h"
#include "formats/png_writer.h"
#include "formats/resolution.h"
#include "page/tiff_memory.h"

#include <png.h>

namespace {

bool encode_deep_png(const cv::Mat &samples, const Resolution &resolution,
                     const std::string &profile, Bytes &file, std::string &reason) {
  PngImage image;
  image.width = static_cast<uint32_t>(samples.cols);
  image.height = static_cast<uint32_t>(samples.rows);
  image.bit_depth = 16;
  image.colour_type = samples.channels() == 3 ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_RGBA;
  const size_t count = static_cast<size_t>(samples.cols) * samples.channels();
  image.row_bytes = count * 2;
  // PNG wants the high byte first, so shifts split each sample whatever the machine's byte order:
  // 0x1234 goes out as 12 34. The lambda refers to samples, which outlives the write_png call.
  image.row = [&samples, count](uint32_t y, unsigned char *out) {
    const auto *in = samples.ptr<uint16_t>(static_cast<int>(y));
    for (size_t i = 0; i < count; ++i) {
      *out++ = static_cast<unsigned char>(in[i] >> 8);
      *out++ = static_cast<unsigned char>(in[i]);
    }
  };
  return write_png(image, resolution, profile, file, reason);
}

} // namespace

bool holds_deep_page(int32_t format_code, const DeepPage &page) {
  if (page.empty())
    return false;
  if (format_code == kFormatTiff)
    return true;
  // PNG holds 16-bit colour; gray with alpha goes through Leptonica's image.
  return format_code == kFormatPng && page.samples.depth() == CV_16U &&
         page.samples.channels() >= 3;
}

bool encode_deep_page(const DeepPage &page, int32_t format_code, const Resolution &resolution,
                      const std::string &profile, Bytes &file, std::string &reason) {
  const cv::Mat &samples = page.samples;
  if (format_code == kFormatPng)
    return encode_deep_png(samples, resolution, profile, file, reason);
  file.clear();
  // Declared before tiff and so destroyed after it: the handle works on this object until it is
  // closed.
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
  // The predictor tag belongs to the LZW codec, so libtiff knows it only once the compression is
  // set.
  TIFFSetField(tiff.get(), TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
  // The default strip size is worked out from the bytes in a row, so width, sample size and
  // channels have to be set by now.
  TIFFSetField(tiff.get(), TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tiff.get(), 0));
  if (page.cmyk) {
    TIFFSetField(tiff.get(), TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_SEPARATED);
    TIFFSetField(tiff.get(), TIFFTAG_INKSET, INKSET_CMYK);
  } else {
    TIFFSetField(tiff.get(), TIFFTAG_PHOTOMETRIC,
                 channels == 2 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
  }
  // Two channels are gray and alpha, four are RGB and alpha; in CMYK the fourth is an ink, so no
  // extra sample is declared.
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
  // Writes the last strip and the directory here, where a failure can still be returned.
  return TIFFFlush(tiff.get()) == 1;
}
