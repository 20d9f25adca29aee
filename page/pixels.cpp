#include "page/pixels.h"

#include "diag/leptonica_messages.h"
#include "page/describe.h"
#include "page/jpeg_once.h"
#include "page/opencv_gray.h"
#include "page/png_pixels.h"
#include "page/tiff_pixels.h"
#include "page/tiff_rgba_strips.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <unordered_map>
#include <vector>

namespace {

// A page of few colours, as OpenCV decoded it in colour, as indices into a
// colour map of exactly its colours, in the order first met, at depth bits
// (4 or 8) or at 8 when it holds more than 16. Null when it holds more than
// 256 colours.
PixPtr palette_of(const cv::Mat &bgr, int bits) {
  std::unordered_map<uint32_t, int> index_of;
  std::vector<uint32_t> colours;
  const auto packed = [](const cv::Vec3b &c) {
    return static_cast<uint32_t>(c[2]) << 16 | static_cast<uint32_t>(c[1]) << 8 | c[0];
  };
  // Runs of one colour are the rule on such pages: the last colour met is
  // looked up once for its run.
  uint32_t last = 0;
  bool any = false;
  for (int y = 0; y < bgr.rows; ++y)
    for (int x = 0; x < bgr.cols; ++x) {
      const uint32_t colour = packed(bgr.at<cv::Vec3b>(y, x));
      if (any && colour == last)
        continue;
      any = true;
      last = colour;
      if (index_of.emplace(colour, static_cast<int>(colours.size())).second) {
        if (colours.size() == 256)
          return nullptr;
        colours.push_back(colour);
      }
    }
  const int depth = bits <= 4 && colours.size() <= 16 ? 4 : 8;
  PixPtr pix(pixCreate(bgr.cols, bgr.rows, depth));
  if (!pix)
    return nullptr;
  PIXCMAP *map = pixcmapCreate(depth);
  for (const uint32_t colour : colours)
    pixcmapAddColor(map, static_cast<l_int32>(colour >> 16),
                    static_cast<l_int32>(colour >> 8 & 0xff), static_cast<l_int32>(colour & 0xff));
  pixSetColormap(pix.get(), map);
  last = colours.front();
  l_uint32 index = 0;
  for (int y = 0; y < bgr.rows; ++y) {
    l_uint32 *line = pixGetData(pix.get()) + static_cast<size_t>(y) * pixGetWpl(pix.get());
    for (int x = 0; x < bgr.cols; ++x) {
      const uint32_t colour = packed(bgr.at<cv::Vec3b>(y, x));
      if (colour != last) {
        last = colour;
        index = static_cast<l_uint32>(index_of[colour]);
      }
      if (depth == 4)
        SET_DATA_QBIT(line, x, index);
      else
        SET_DATA_BYTE(line, x, static_cast<l_uint8>(index));
    }
  }
  return pix;
}

// Every pixel's three samples equal.
bool is_gray(const cv::Mat &bgr) {
  for (int y = 0; y < bgr.rows; ++y) {
    const cv::Vec3b *row = bgr.ptr<cv::Vec3b>(y);
    for (int x = 0; x < bgr.cols; ++x)
      if (row[x][0] != row[x][1] || row[x][1] != row[x][2])
        return false;
  }
  return true;
}

// OpenCV's decoder, which takes any layout it knows, without its orientation
// handling (Leptonica's reading is the one followed); a TIFF in strips it
// shows upright itself.
PixPtr decode_with_opencv(const Bytes &content, const PageFacts &facts) {
  const bool bmp = facts.format == PageFormat::Bmp;
  // OpenCV gives an OS/2 palette page in gray unless asked for colour.
  const bool os2_palette = bmp && facts.palette && facts.bmp_header == 12;
  cv::Mat image;
  try {
    image = cv::imdecode(content, os2_palette ? cv::IMREAD_COLOR : cv::IMREAD_UNCHANGED);
  } catch (const cv::Exception &) {
    return nullptr;
  }
  if (image.empty())
    return nullptr;
  // A gray palette stays a gray page, as OpenCV gives it.
  if (os2_palette && is_gray(image))
    cv::cvtColor(image, image, cv::COLOR_BGR2GRAY);
  // OpenCV gives a palette BMP as colour, or as gray when the palette is
  // gray; the palette is made again of exactly the colours its pixels hold
  // (at most 256 in such a file), and 4 bits stay 4 bits.
  if (bmp && facts.palette && image.type() == CV_8UC3) {
    PixPtr mapped = palette_of(image, facts.bits_per_sample <= 4 ? 4 : 8);
    if (mapped) {
      pixSetResolution(mapped.get(), 0, 0);
      return mapped;
    }
  }
  PixPtr pix = pix_from_mat(image);
  if (pix && bmp && facts.palette && pixGetDepth(pix.get()) == 32)
    pix.reset(pixConvertRGBToColormap(pix.get(), 0));
  else if (pix && bmp && facts.palette && facts.bits_per_sample <= 4 && pixGetDepth(pix.get()) == 8)
    pix.reset(pixConvertGrayToColormap8(pix.get(), 4));
  // The resolution is the facts' where the file states one.
  if (pix)
    pixSetResolution(pix.get(), 0, 0);
  return pix;
}

PixPtr decode_tiff_as_read(const Bytes &content, const PageFacts &facts) {
  if (facts.planar || (facts.cmyk && facts.bits_per_sample == 16))
    return decode_tiff_samples(content, facts);
  if (facts.tiled) {
    // Bilevel, 2- and 4-bit gray and palette pages keep their depth.
    if (facts.samples == 1 && (facts.palette || facts.bits_per_sample < 8)) {
      const PixPtr packed = read_tiff_packed(content, facts);
      if (packed)
        return upright(packed.get(), facts.orientation);
    }
    const cv::Mat stored = read_tiled_tiff(content, facts.directory);
    const PixPtr pix = stored.empty() ? nullptr : pix_from_mat(stored);
    if (!pix)
      return nullptr;
    return upright(pix.get(), facts.orientation);
  }
  if (facts.directory != 0) {
    PixPtr page(pixReadMemTiff(content.data(), content.size(), facts.directory));
    return page ? upright(page.get(), facts.orientation) : nullptr;
  }
  // Colour in strips: its strips decoded side by side, as Leptonica would
  // read them one after the other.
  const bool colour_strips = facts.photometric == PHOTOMETRIC_RGB && !facts.signed_samples;
  if (facts.orientation != 1) {
    const Bytes stored = with_orientation_1(content);
    PixPtr page(stored.empty() || !colour_strips ? nullptr : read_rgba_strips(stored));
    if (!page && !stored.empty())
      page.reset(pixReadMem(stored.data(), stored.size()));
    if (page)
      return upright(page.get(), facts.orientation);
  }
  if (colour_strips) {
    if (PixPtr page = read_rgba_strips(content))
      return page;
  }
  PixPtr page(pixReadMem(content.data(), content.size()));
  if (page)
    return page;
  return decode_with_opencv(content, facts);
}

PixPtr decode_tiff(const Bytes &content, const PageFacts &facts) {
  PixPtr page = decode_tiff_as_read(content, facts);
  take_narrow_colour_map(content, facts, page.get());
  return page;
}

// A bilevel page of two colours, as OpenCV decoded it in colour, at 1 bit:
// ink 1 when the colours are black and white, else the two colours as a
// colour map. Null when it holds more than two colours.
PixPtr bilevel_of(const cv::Mat &bgr) {
  std::vector<cv::Vec3b> colours;
  for (int y = 0; y < bgr.rows; ++y)
    for (int x = 0; x < bgr.cols; ++x) {
      const cv::Vec3b colour = bgr.at<cv::Vec3b>(y, x);
      if (std::find(colours.begin(), colours.end(), colour) == colours.end()) {
        if (colours.size() == 2)
          return nullptr;
        colours.push_back(colour);
      }
    }
  const cv::Vec3b black(0, 0, 0), white(255, 255, 255);
  const bool plain = colours.size() == 2 && ((colours[0] == black && colours[1] == white) ||
                                             (colours[0] == white && colours[1] == black));
  // Bit 1 is ink (plain) or the second colour.
  const cv::Vec3b one = plain ? black : colours.size() == 2 ? colours[1] : cv::Vec3b(1, 2, 3);
  PixPtr pix(pixCreate(bgr.cols, bgr.rows, 1));
  if (!pix)
    return nullptr;
  for (int y = 0; y < bgr.rows; ++y) {
    l_uint32 *line = pixGetData(pix.get()) + static_cast<size_t>(y) * pixGetWpl(pix.get());
    for (int x = 0; x < bgr.cols; ++x)
      if (bgr.at<cv::Vec3b>(y, x) == one)
        SET_DATA_BIT(line, x);
  }
  if (!plain) {
    PIXCMAP *map = pixcmapCreate(1);
    for (const cv::Vec3b &colour : colours)
      pixcmapAddColor(map, colour[2], colour[1], colour[0]);
    pixSetColormap(pix.get(), map);
  }
  return pix;
}

// The layouts of BMP and PNM that Leptonica reads wrongly or not at all:
// 32-bit BMP, 16-bit BMP (taken as 16-bit gray), OS/2 colour BMP and bilevel BMP of an
// OS/2 header or a coloured palette (which loses its depth), PNM of another
// maxval than 255 or 65535. Null for another layout or when OpenCV fails.
PixPtr decode_misread_by_leptonica(const Bytes &content, const PageFacts &facts) {
  const bool bmp = facts.format == PageFormat::Bmp;
  const bool pnm_scaled =
      facts.pnm_maxval > 1 && facts.pnm_maxval != 255 && facts.pnm_maxval != 65535 && !facts.pam;
  if (!(bmp && (facts.bmp_bits == 16 || facts.bmp_bits == 1 ||
                (facts.bmp_header == 12 && facts.bmp_bits > 8) ||
                bmp_colour_swapped_by_leptonica(facts))) &&
      !pnm_scaled)
    return nullptr;
  cv::Mat image;
  try {
    image = cv::imdecode(content, pnm_scaled ? cv::IMREAD_UNCHANGED : cv::IMREAD_COLOR);
  } catch (const cv::Exception &) {
    return nullptr;
  }
  if (image.empty())
    return nullptr;
  PixPtr pix;
  if (pnm_scaled) {
    // To the full range of the depth the samples need.
    const double top = facts.pnm_maxval > 255 ? 65535.0 : 255.0;
    image.convertTo(image, facts.pnm_maxval > 255 ? CV_16U : CV_8U, top / facts.pnm_maxval);
  }
  if (bmp && facts.bmp_bits == 1)
    pix = bilevel_of(image);
  if (!pix)
    pix = pix_from_mat(image);
  if (pix)
    pixSetResolution(pix.get(), 0, 0);
  return pix;
}

} // namespace

PixPtr decode_page(const Bytes &content, const PageFacts &facts, const cv::Mat *decoded_gray) {
  // The estimation has decoded this page already, upright; a page of a plain
  // gray layout is taken from there instead of being decoded a second time.
  if (decoded_gray && !decoded_gray->empty() && decoded_gray->type() == CV_8UC1 &&
      pixel_plan(facts) == PixelPlan::PageFromGray) {
    // Its resolution is the facts', as for every PNG and JPEG.
    PixPtr taken = pix_from_mat(*decoded_gray);
    if (taken)
      return taken;
  }
  if (facts.format == PageFormat::Tiff)
    return decode_tiff(content, facts);
  if (facts.format == PageFormat::Png && facts.transparency && !facts.palette && facts.samples == 1)
    return read_gray_png_with_transparency(content);
  // Deep gray kept at 16 bits, whoever decodes the page first.
  if (facts.format == PageFormat::Png)
    l_pngSetReadStrip16To8(0);
  if (PixPtr other = decode_misread_by_leptonica(content, facts))
    return other;
  // libjpeg's rows made into Leptonica's words as its reader makes them, in
  // vectors.
  if (jpeg_decoded_once(facts))
    if (PixPtr colour = decode_jpeg_colour(content, facts))
      return colour;
  PixPtr page(pixReadMem(content.data(), content.size()));
  // A GIF's transparent colour, dropped by Leptonica's reader, made
  // transparent: the page becomes RGBA, as a palette PNG with transparency.
  if (page && facts.gif_transparent >= 0 && pixGetColormap(page.get()) &&
      facts.gif_transparent < pixcmapGetCount(pixGetColormap(page.get()))) {
    pixcmapSetAlpha(pixGetColormap(page.get()), facts.gif_transparent, 0);
    page.reset(pixRemoveColormap(page.get(), REMOVE_CMAP_WITH_ALPHA));
  }
  if (facts.format == PageFormat::Jpeg) {
    // Leptonica reads every whole JPEG; OpenCV would make do with half of one.
    if (!page)
      return nullptr;
    return upright(page.get(), facts.orientation);
  }
  if (page)
    return page;
  return decode_with_opencv(content, facts);
}

namespace {

// Layouts OpenCV's reader takes wrongly (PAM, a PNM of another maxval than
// 255 or 65535, a TIFF's first directory when it is a thumbnail) or not at
// all (16-bit CMYK, 2- and 4-bit TIFF in strips): the estimation takes the
// gray of the page decoded.
bool measured_on_the_page(const PageFacts &facts) {
  const bool pnm_scaled =
      facts.pnm_maxval > 1 && facts.pnm_maxval != 255 && facts.pnm_maxval != 65535;
  const bool two_or_four =
      facts.samples == 1 && (facts.bits_per_sample == 2 || facts.bits_per_sample == 4);
  return facts.pam || pnm_scaled ||
         (facts.format == PageFormat::Tiff &&
          ((facts.directory != 0 && !facts.tiled) || (facts.cmyk && facts.bits_per_sample == 16) ||
           (two_or_four && !facts.tiled)));
}

} // namespace

// Leptonica reads a 32-bit BMP of plain samples with its red and blue
// exchanged, whatever its header; the fourth byte of each pixel means
// nothing in such a file.
bool bmp_colour_swapped_by_leptonica(const PageFacts &facts) {
  return facts.format == PageFormat::Bmp && facts.bmp_bits == 32 && facts.bmp_header >= 40 &&
         !facts.bmp_masks;
}

PixelPlan pixel_plan(const PageFacts &facts) {
  const bool gray = facts.samples == 1 && !facts.palette;
  // Tiles of any layout but the packed ones are read once, by libtiff, for
  // the gray and the page alike.
  const bool tiles_read_once =
      facts.format == PageFormat::Tiff && facts.tiled &&
      !(facts.samples == 1 && (facts.palette || facts.bits_per_sample < 8));
  if (measured_on_the_page(facts) || gray_made_like_opencv(facts) || tiles_read_once ||
      deep_colour_png(facts) || planar_colour_tiff(facts) ||
      (facts.format == PageFormat::Tiff && !facts.tiled && gray &&
       (facts.bits_per_sample == 1 || facts.bits_per_sample == 8)))
    return PixelPlan::GrayFromPage;
  if (gray && facts.bits_per_sample == 8 &&
      ((facts.format == PageFormat::Png && !facts.transparency) ||
       facts.format == PageFormat::Jpeg))
    return PixelPlan::PageFromGray;
  return PixelPlan::EachByItsReader;
}

cv::Mat decode_gray(const Bytes &content, const PageFacts &facts, PixPtr *page,
                    DecodedColour *colour, DeepPage *deep) {
  // Decoded once by libpng or libtiff, the gray made from the samples as
  // OpenCV's reader makes it, the page and its deep samples beside it.
  if (deep_colour_png(facts) || planar_colour_tiff(facts)) {
    cv::Mat gray;
    PixPtr read;
    DeepPage samples;
    const bool once = deep_colour_png(facts)
                          ? decode_deep_png_once(content, facts, gray, read, samples)
                          : decode_planar_tiff_once(content, facts, gray, read, samples);
    if (once) {
      if (page)
        *page = std::move(read);
      if (deep)
        *deep = std::move(samples);
      return gray;
    }
  }
  if (page && jpeg_decoded_once(facts)) {
    cv::Mat gray;
    if (colour ? decode_jpeg_once(content, facts, gray, *colour)
               : decode_jpeg_once(content, facts, gray, *page))
      return gray;
  }
  cv::Mat gray;
  // Packed tiles read once at their depth, the gray made of that page; where
  // libtiff fails on them so, their samples are read as any other tiles'.
  if (facts.format == PageFormat::Tiff && facts.tiled && gray_made_like_opencv(facts)) {
    PixPtr packed = read_tiff_packed(content, facts);
    if (packed) {
      take_narrow_colour_map(content, facts, packed.get());
      packed = upright(packed.get(), facts.orientation);
    }
    if (packed)
      gray = opencv_gray_of(packed.get(), facts);
    if (!gray.empty()) {
      if (page)
        *page = std::move(packed);
      return gray;
    }
  }
  if (facts.format == PageFormat::Tiff && facts.tiled) {
    const cv::Mat stored = read_tiled_tiff(content, facts.directory);
    gray = stored;
    if (gray.channels() > 1)
      cv::cvtColor(stored, gray, gray.channels() == 3 ? cv::COLOR_BGR2GRAY : cv::COLOR_BGRA2GRAY);
    if (gray.depth() == CV_16U)
      gray.convertTo(gray, CV_8U, 1.0 / 257.0);
    if (!gray.empty()) {
      // The page is made of the same samples, as decode_page makes it.
      if (page && pixel_plan(facts) == PixelPlan::GrayFromPage) {
        const PixPtr pix = pix_from_mat(stored);
        if (pix)
          *page = upright(pix.get(), facts.orientation);
      }
      return upright(gray, facts.orientation);
    }
  }
  // Pages whose gray the estimation takes from the straightening's decode:
  // the layouts OpenCV misreads, those whose gray is made here as OpenCV
  // makes it, and bilevel and 8-bit gray TIFFs, on which the straightening's
  // reader gives exactly OpenCV's pixels.
  if (pixel_plan(facts) == PixelPlan::GrayFromPage) {
    const LeptonicaMessages quiet;
    PixPtr read = decode_page(content, facts);
    if (read && measured_on_the_page(facts))
      gray = gray_from_pix(read.get());
    else if (read && gray_made_like_opencv(facts))
      gray = opencv_gray_of(read.get(), facts);
    else if (read && !pixGetColormap(read.get()) &&
             (pixGetDepth(read.get()) == 1 || pixGetDepth(read.get()) == 8))
      gray = gray_from_pix(read.get());
    if (!gray.empty()) {
      if (page)
        *page = std::move(read);
      return gray;
    }
  }
  // OpenCV turns a TIFF in strips as its orientation says, whatever it is
  // asked; any other file is turned here as the page's facts say, so that
  // the estimation and the straightening agree by construction.
  const bool turned_here = facts.format != PageFormat::Tiff;
  try {
    gray = cv::imdecode(content, turned_here ? cv::IMREAD_GRAYSCALE | cv::IMREAD_IGNORE_ORIENTATION
                                             : cv::IMREAD_GRAYSCALE);
  } catch (const cv::Exception &) {
    // The reader refuses, by throwing, a header that claims more pixels than
    // it will hold; such a file is as unreadable as any other.
    gray.release();
  }
  if (!gray.empty())
    return turned_here ? upright(gray, facts.orientation) : gray;
  // What OpenCV cannot read (2- and 4-bit palette and floating-point TIFF).
  const LeptonicaMessages quiet;
  const PixPtr other = decode_page(content, facts);
  return other ? gray_from_pix(other.get()) : cv::Mat();
}

bool bilevel_tiff(const PageFacts &facts) {
  return pixel_plan(facts) == PixelPlan::GrayFromPage && !measured_on_the_page(facts) &&
         facts.samples == 1 && !facts.palette && facts.bits_per_sample == 1;
}

PixPtr decode_bilevel_page(const Bytes &content, const PageFacts &facts) {
  if (!bilevel_tiff(facts))
    return nullptr;
  const LeptonicaMessages quiet;
  PixPtr read = decode_page(content, facts);
  if (!read || pixGetDepth(read.get()) != 1 || pixGetColormap(read.get()))
    return nullptr;
  return read;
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
