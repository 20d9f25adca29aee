#include "page/deep_page.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "page/pixels.h"
#include "page/tiff_memory.h"
#include "page/tiff_pixels.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

namespace {

DeepPage read_deep_tiff(const Bytes &content, const PageFacts &facts, const cv::Size &shown) {
  TiffMessages messages;
  MemoryFile file{const_cast<Bytes *>(&content)};
  const TiffPtr tiff = open_memory(file, "rm", messages);
  if (!tiff || !TIFFSetDirectory(tiff.get(), static_cast<tdir_t>(facts.directory)))
    return {};
  uint16_t bits = 0, samples = 0, photometric = 0, format = 0, inks = 0;
  uint16_t extra_count = 0, *extra = nullptr;
  uint32_t width = 0, height = 0;
  TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_SAMPLEFORMAT, &format);
  TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_INKSET, &inks);
  TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_EXTRASAMPLES, &extra_count, &extra);
  if (!TIFFGetField(tiff.get(), TIFFTAG_PHOTOMETRIC, &photometric) ||
      !TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &width) ||
      !TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &height) || format != SAMPLEFORMAT_UINT ||
      width == 0 || height == 0 || int64_t{width} * height > kMaxPixels)
    return {};
  // Nothing is allocated for a page the other reader did not find.
  const cv::Size stored_size(static_cast<int>(width), static_cast<int>(height));
  if (stored_size != shown && stored_size != cv::Size(shown.height, shown.width))
    return {};
  DeepPage page;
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
  if (one_alpha)
    page.alpha_kind = extra[0];
  const cv::Mat stored = read_tiff_samples(tiff.get());
  if (stored.type() != type)
    return {};
  page.samples = upright(stored, facts.orientation);
  return page;
}

DeepPage read_deep_png(const Bytes &content, const PageFacts &facts) {
  if (facts.bits_per_sample != 16 || facts.palette || (facts.samples != 3 && facts.samples != 4))
    return {};
  cv::Mat image;
  try {
    image = cv::imdecode(content, cv::IMREAD_UNCHANGED);
  } catch (const cv::Exception &) {
    return {};
  }
  if (image.depth() != CV_16U || (image.channels() != 3 && image.channels() != 4))
    return {};
  DeepPage page;
  cv::cvtColor(image, page.samples,
               image.channels() == 3 ? cv::COLOR_BGR2RGB : cv::COLOR_BGRA2RGBA);
  page.alpha_kind = image.channels() == 4 ? EXTRASAMPLE_UNASSALPHA : 0;
  return page;
}

} // namespace

const char *DeepPage::colour_space() const {
  return cmyk ? "CMYK" : samples.channels() == 2 ? "GRAY" : "RGB ";
}

DeepPage read_deep_page(const Bytes &content, const PageFacts &facts, const cv::Size &shown) {
  DeepPage page;
  if (facts.format == PageFormat::Tiff)
    page = read_deep_tiff(content, facts, shown);
  else if (facts.format == PageFormat::Png)
    page = read_deep_png(content, facts);
  if (page.samples.size() != shown)
    return {};
  return page;
}
