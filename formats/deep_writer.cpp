#include "formats/deep_writer.h"

#include "formats/format.h"
#include "page/tiff_memory.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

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
  TIFFSetField(tiff.get(), TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
  TIFFSetField(tiff.get(), TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tiff.get(), 0));
  if (page.cmyk) {
    TIFFSetField(tiff.get(), TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_SEPARATED);
    TIFFSetField(tiff.get(), TIFFTAG_INKSET, INKSET_CMYK);
  } else {
    TIFFSetField(tiff.get(), TIFFTAG_PHOTOMETRIC,
                 channels == 2 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
  }
  if (!page.cmyk && (channels == 2 || channels == 4)) {
    const uint16_t alpha = page.alpha_kind;
    TIFFSetField(tiff.get(), TIFFTAG_EXTRASAMPLES, 1, &alpha);
  }
  for (int y = 0; y < samples.rows; ++y)
    if (TIFFWriteScanline(tiff.get(), const_cast<uchar *>(samples.ptr(y)), static_cast<uint32_t>(y),
                          0) < 0)
      return false;
  return TIFFFlush(tiff.get()) == 1;
}
