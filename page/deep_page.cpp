#include "page/deep_page.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "page/tiff_memory.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

namespace {

cv::Mat oriented(const cv::Mat &stored, int orientation) {
  cv::Mat shown;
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
  cv::Mat stored(static_cast<int>(height), static_cast<int>(width), type);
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

DeepPage read_deep_page(const Bytes &content, const cv::Size &shown) {
  DeepPage page;
  if (content.size() > 4 && (content[0] == 'I' || content[0] == 'M'))
    page = read_deep_tiff(content, shown);
  else if (content.size() > 4 && content[0] == 0x89)
    page = read_deep_png(content);
  if (page.samples.size() != shown)
    return {};
  return page;
}
