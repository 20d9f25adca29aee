#include "page/pixels.h"

#include "diag/leptonica_messages.h"
#include "page/describe.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

PIX *reoriented(PIX *pix, int orientation) {
  switch (orientation) {
  case 2:
    return pixFlipLR(nullptr, pix);
  case 3:
    return pixRotate180(nullptr, pix);
  case 4:
    return pixFlipTB(nullptr, pix);
  case 5: { // transposed: the first row is the left column
    PixPtr turned(pixRotate90(pix, 1));
    return turned ? pixFlipLR(nullptr, turned.get()) : nullptr;
  }
  case 6:
    return pixRotate90(pix, 1);
  case 7: { // transposed across the other diagonal
    PixPtr turned(pixRotate90(pix, 1));
    return turned ? pixFlipTB(nullptr, turned.get()) : nullptr;
  }
  case 8:
    return pixRotate90(pix, -1);
  default:
    return pixClone(pix);
  }
}

// OpenCV's decoder, which takes any layout it knows, without its orientation
// handling (Leptonica's reading is the one followed).
PIX *decode_with_opencv(const std::vector<unsigned char> &content) {
  cv::Mat image;
  try {
    image = cv::imdecode(content, cv::IMREAD_UNCHANGED);
  } catch (const cv::Exception &) {
    return nullptr;
  }
  if (image.empty())
    return nullptr;
  PixPtr pix(pix_from_mat(image));
  const int bmp_bits = content.size() > 30 && content[0] == 'B' && content[1] == 'M'
                           ? content[28] | content[29] << 8
                           : 0;
  // OpenCV gives a palette BMP as colour, or as gray when the palette is
  // gray; the palette is made again, exact for the 256 colours at most that
  // such a file holds, and 4 bits stay 4 bits.
  if (pix && bmp_bits > 0 && bmp_bits <= 8 && pixGetDepth(pix.get()) == 32)
    pix.reset(pixConvertRGBToColormap(pix.get(), 0));
  else if (pix && bmp_bits > 0 && bmp_bits <= 4 && pixGetDepth(pix.get()) == 8)
    pix.reset(pixConvertGrayToColormap8(pix.get(), 4));
  if (pix)
    pixSetResolution(pix.get(), 0, 0);
  if (pix && bmp_bits > 0 && content.size() > 46) {
    // Pixels per metre, as Leptonica reads them from the BMPs it can read.
    const auto per_metre = [&](size_t at) {
      const uint32_t value = content[at] | content[at + 1] << 8 | content[at + 2] << 16 |
                             static_cast<uint32_t>(content[at + 3]) << 24;
      return static_cast<l_int32>(value * 0.0254 + 0.5);
    };
    pixSetResolution(pix.get(), per_metre(38), per_metre(42));
  } else if (pix && content.size() > 2 && (content[0] == 'I' || content[0] == 'M')) {
    // A TIFF's resolution, which Leptonica reads whatever the pixel layout.
    std::FILE *file = fmemopen(const_cast<unsigned char *>(content.data()), content.size(), "rb");
    l_int32 x = 0, y = 0;
    if (file && getTiffResolution(file, &x, &y) == 0)
      pixSetResolution(pix.get(), x, y);
    if (file)
      std::fclose(file);
  }
  return pix ? pix.release() : nullptr;
}

} // namespace

PIX *upright(PIX *pix, int orientation) {
  PIX *shown = reoriented(pix, orientation);
  // A quarter turn swaps what the resolution across and down means.
  if (shown && orientation >= 5)
    pixSetResolution(shown, pixGetYRes(pix), pixGetXRes(pix));
  return shown;
}

namespace {

// An 8-bit gray PNG without transparency or a one-channel JPEG: the layouts
// in which the estimation's decoder gives exactly the pixels Leptonica's does.
bool plain_gray(const std::vector<unsigned char> &content, l_int32 format) {
  if (format == IFF_PNG) {
    static const char kTransparency[] = "tRNS";
    return content.size() > 26 && content[24] == 8 && content[25] == 0 &&
           std::search(content.begin(), content.end(), kTransparency, kTransparency + 4) ==
               content.end();
  }
  l_int32 width = 0, height = 0, bits = 0, samples = 0, colormapped = 0, found = 0;
  return format == IFF_JFIF_JPEG &&
         pixReadHeaderMem(content.data(), content.size(), &found, &width, &height, &bits, &samples,
                          &colormapped) == 0 &&
         bits == 8 && samples == 1;
}

// The resolution Leptonica's own reader would give the page.
void set_resolution_as_read(PIX *pix, const std::vector<unsigned char> &content, l_int32 format) {
  l_int32 x = 0, y = 0;
  if (format == IFF_JFIF_JPEG) {
    readResolutionMemJpeg(content.data(), content.size(), &x, &y);
  } else if (std::FILE *file =
                 fmemopen(const_cast<unsigned char *>(content.data()), content.size(), "rb")) {
    fgetPngResolution(file, &x, &y);
    std::fclose(file);
  }
  pixSetResolution(pix, x, y);
}

} // namespace

PIX *decode_page(const Bytes &content, const PageFacts &facts, const cv::Mat *decoded_gray) {
  l_int32 format = IFF_UNKNOWN;
  findFileFormatBuffer(content.data(), &format);
  // The estimation has decoded this page already, upright; a page of a plain
  // gray layout is taken from there instead of being decoded a second time.
  if (decoded_gray && !decoded_gray->empty() && decoded_gray->type() == CV_8UC1 &&
      plain_gray(content, format)) {
    PixPtr taken(pix_from_mat(*decoded_gray));
    if (taken) {
      set_resolution_as_read(taken.get(), content, format);
      if (format == IFF_JFIF_JPEG && facts.orientation >= 5) // a quarter turn
        pixSetResolution(taken.get(), pixGetYRes(taken.get()), pixGetXRes(taken.get()));
      return taken.release();
    }
  }
  PixPtr page(pixReadMem(content.data(), content.size()));
  if (format == IFF_JFIF_JPEG) {
    // Leptonica reads every whole JPEG; OpenCV would make do with half of one.
    if (!page)
      return nullptr;
    return upright(page.get(), facts.orientation);
  }
  return page ? page.release() : decode_with_opencv(content);
}

PIX *pix_from_mat(const cv::Mat &image) {
  cv::Mat source = image;
  const int channels = image.channels();
  if (channels == 2 || channels > 4)
    return nullptr;
  if (image.depth() == CV_32F || image.depth() == CV_64F) {
    if (channels != 1)
      return nullptr;
    image.convertTo(source, CV_16U, 65535.0); // saturates outside 0 to 1
  } else if (image.depth() == CV_16U && channels > 1) {
    image.convertTo(source, CV_8U, 1.0 / 257.0);
  } else if (image.depth() != CV_8U && image.depth() != CV_16U) {
    return nullptr;
  }

  const int depth = channels == 1 ? static_cast<int>(source.elemSize1()) * 8 : 32;
  PixPtr pix(pixCreateNoInit(source.cols, source.rows, depth));
  if (!pix)
    return nullptr;
  if (depth == 32)
    pixSetSpp(pix.get(), channels == 4 ? 4 : 3);
  l_uint32 *data = pixGetData(pix.get());
  const int wpl = pixGetWpl(pix.get());
  for (int y = 0; y < source.rows; ++y) {
    l_uint32 *line = data + static_cast<size_t>(y) * wpl;
    if (depth == 8) {
      const uchar *row = source.ptr<uchar>(y);
      for (int x = 0; x < source.cols; ++x)
        SET_DATA_BYTE(line, x, row[x]);
    } else if (depth == 16) {
      const uint16_t *row = source.ptr<uint16_t>(y);
      for (int x = 0; x < source.cols; ++x)
        SET_DATA_TWO_BYTES(line, x, row[x]);
    } else {
      const uchar *row = source.ptr<uchar>(y);
      for (int x = 0; x < source.cols; ++x) {
        const uchar *bgr = row + static_cast<size_t>(x) * channels;
        l_uint32 pixel = 0;
        composeRGBAPixel(bgr[2], bgr[1], bgr[0], channels == 4 ? bgr[3] : 255, &pixel);
        line[x] = pixel;
      }
    }
  }
  pixSetPadBits(pix.get(), 0);
  return pix.release();
}

cv::Mat gray_from_pix(PIX *pix) {
  const PixPtr gray(pixConvertTo8(pix, 0));
  if (!gray)
    return {};
  cv::Mat image(pixGetHeight(gray.get()), pixGetWidth(gray.get()), CV_8UC1);
  for (int y = 0; y < image.rows; ++y) {
    const l_uint32 *line = pixGetData(gray.get()) + static_cast<size_t>(y) * pixGetWpl(gray.get());
    uchar *row = image.ptr<uchar>(y);
    for (int x = 0; x < image.cols; ++x)
      row[x] = static_cast<uchar>(GET_DATA_BYTE(line, x));
  }
  return image;
}

cv::Mat decode_gray(const Bytes &content, const PageFacts &facts) {
  cv::Mat gray;
  try {
    // As a viewer shows it: turned and mirrored as its orientation says.
    gray = cv::imdecode(content, cv::IMREAD_GRAYSCALE);
  } catch (const cv::Exception &) {
    // The reader refuses, by throwing, a header that claims more pixels than
    // it will hold; such a file is as unreadable as any other.
    gray.release();
  }
  if (!gray.empty())
    return gray;
  // What OpenCV cannot read (2- and 4-bit palette and floating-point TIFF).
  const LeptonicaMessages quiet;
  const PixPtr page(decode_page(content, facts));
  return page ? gray_from_pix(page.get()) : cv::Mat();
}
