// The imaging component on Leptonica. Gray and colour pages are turned with
// OpenCV's warpAffine straight on Leptonica's pixel buffers (several times
// faster than Leptonica's area-map rotation); bilevel and palette pages are
// turned by Leptonica itself so that they keep their depth and palette.
#include "diag/leptonica_messages.h"
#include "diag/opencv_messages.h"
#include "output/atomic_write.h"
#include "output/deep_page.h"
#include "output/imaging.h"
#include "output/metadata.h"
#include "output/pix.h"
#include "output/pixels.h"

#include <opencv2/imgproc.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace {

constexpr double kPi = 3.141592653589793;
// As many pixels as OpenCV's image reader accepts by default.
constexpr int64_t kMaxPixels = int64_t{1} << 30;

// The canvas that holds the whole page turned by radians, as Leptonica sizes
// it for its own rotations.
cv::Size turned_size(int width, int height, double radians) {
  const double c = std::cos(radians), s = std::sin(radians);
  const double w = width, h = height;
  const int w1 = static_cast<int>(std::fabs(w * c - h * s) + 0.5);
  const int w2 = static_cast<int>(std::fabs(-w * c - h * s) + 0.5);
  const int h1 = static_cast<int>(std::fabs(w * s + h * c) + 0.5);
  const int h2 = static_cast<int>(std::fabs(-w * s + h * c) + 0.5);
  return {std::max(width, std::max(w1, w2)), std::max(height, std::max(h1, h2))};
}

// A view of the pixels of an 8, 16 or 32 bit image. Leptonica keeps 8 and 16
// bit pixels in big-endian order within each 32-bit word, so those are swapped
// to memory order for the view and must be swapped back afterwards.
cv::Mat pixel_view(PIX *pix) {
  const int depth = pixGetDepth(pix);
  const int type = depth == 8 ? CV_8UC1 : depth == 16 ? CV_16UC1 : CV_8UC4;
  return cv::Mat(pixGetHeight(pix), pixGetWidth(pix), type, pixGetData(pix),
                 static_cast<size_t>(pixGetWpl(pix)) * 4);
}

void to_memory_order(PIX *pix) {
  if (pixGetDepth(pix) == 8)
    pixEndianByteSwap(pix);
  else if (pixGetDepth(pix) == 16)
    pixEndianTwoByteSwap(pix);
}

cv::Scalar fill_value(PIX *pix, const Colour &fill) {
  const int depth = pixGetDepth(pix);
  const double gray = (fill.red + fill.green + fill.blue) / 3.0;
  if (depth == 8)
    return cv::Scalar(gray);
  if (depth == 16)
    return cv::Scalar(gray * 257.0);
  // In memory a 32-bit pixel holds alpha, blue, green, red on this machine.
  return cv::Scalar(fill.alpha, fill.blue, fill.green, fill.red);
}

// Same depth, palette, samples and resolution as pix. Left uninitialised when
// every pixel is about to be written: clearing first would touch every page of
// a large image once more, on one thread.
PIX *image_like(PIX *pix, int width, int height, bool cleared) {
  PIX *blank = cleared ? pixCreate(width, height, pixGetDepth(pix))
                       : pixCreateNoInit(width, height, pixGetDepth(pix));
  if (!blank)
    return nullptr;
  pixCopyColormap(blank, pix);
  pixCopySpp(blank, pix);
  pixCopyResolution(blank, pix);
  return blank;
}

// The turn about the page's centre onto the canvas of size, as
// getRotationMatrix2D makes it (counter-clockwise on screen for positive angles).
cv::Mat turn_matrix(int width, int height, double degrees, const cv::Size &size) {
  const cv::Point2f centre(static_cast<float>(width - 1) / 2, static_cast<float>(height - 1) / 2);
  cv::Mat matrix = cv::getRotationMatrix2D(centre, -degrees, 1.0);
  matrix.at<double>(0, 2) += (size.width - width) / 2.0;
  matrix.at<double>(1, 2) += (size.height - height) / 2.0;
  return matrix;
}

PIX *turn_with_warp(PIX *source, double degrees, const Colour &fill) {
  const double radians = degrees * kPi / 180.0;
  const cv::Size size = turned_size(pixGetWidth(source), pixGetHeight(source), radians);
  PixPtr turned(image_like(source, size.width, size.height, false));
  if (!turned)
    return nullptr;
  const cv::Mat matrix = turn_matrix(pixGetWidth(source), pixGetHeight(source), degrees, size);

  // The source is left in memory order once turned: the caller drops it. Only
  // a failed turn, which keeps it as the current image, puts it back.
  to_memory_order(source);
  cv::Mat target = pixel_view(turned.get());
  try {
    cv::warpAffine(pixel_view(source), target, matrix, size, cv::INTER_LINEAR, cv::BORDER_CONSTANT,
                   fill_value(source, fill));
  } catch (...) {
    to_memory_order(source);
    throw;
  }
  to_memory_order(turned.get());
  pixSetPadBits(turned.get(), 0);
  return turned.release();
}

// A rectangle inside a byte-addressed image is cut out by moving its rows to
// the front of the pixel buffer, with no second image.
bool crop_in_place(PIX *pix, int left, int top, int width, int height) {
  const int depth = pixGetDepth(pix);
  if ((depth != 8 && depth != 16 && depth != 32) || left < 0 || top < 0 ||
      left + width > pixGetWidth(pix) || top + height > pixGetHeight(pix))
    return false;
  const size_t bytes_per_pixel = static_cast<size_t>(depth / 8);
  const size_t old_stride = static_cast<size_t>(pixGetWpl(pix)) * 4;
  const int new_wpl = (width * depth + 31) / 32;
  const size_t new_stride = static_cast<size_t>(new_wpl) * 4;
  to_memory_order(pix);
  auto *data = reinterpret_cast<unsigned char *>(pixGetData(pix));
  // Each row moves to an address no later than its own, so front to back
  // never overwrites a row still to be moved.
  for (int y = 0; y < height; ++y)
    std::memmove(data + static_cast<size_t>(y) * new_stride,
                 data + static_cast<size_t>(y + top) * old_stride + left * bytes_per_pixel,
                 width * bytes_per_pixel);
  pixSetWidth(pix, width);
  pixSetHeight(pix, height);
  pixSetWpl(pix, new_wpl);
  to_memory_order(pix);
  pixSetPadBits(pix, 0);
  return true;
}

bool is_light(const Colour &colour) {
  return colour.red + colour.green + colour.blue >= 384;
}

// A copy of pix that the encoder of format_code can write: JPEG holds only
// 8-bit gray and RGB, BMP no deep gray.
PIX *writable_for(PIX *pix, int32_t format_code) {
  const int depth = pixGetDepth(pix);
  if (format_code == kFormatJpeg) {
    if (pixGetColormap(pix))
      return pixRemoveColormap(pix, REMOVE_CMAP_BASED_ON_SRC);
    if (depth == 16)
      return pixConvert16To8(pix, L_MS_BYTE);
    if (depth < 8)
      return pixConvertTo8(pix, 0);
    if (depth == 32 && pixGetSpp(pix) == 4)
      return pixRemoveAlpha(pix);
  } else if (format_code == kFormatBmp && depth == 16) {
    return pixConvert16To8(pix, L_MS_BYTE);
  }
  return pixClone(pix);
}

// The pages of a TIFF file in memory; 0 when they cannot be counted.
int tiff_page_count(std::vector<unsigned char> &content) {
  std::FILE *file = fmemopen(content.data(), content.size(), "rb");
  if (!file)
    return 0;
  l_int32 count = 0;
  if (tiffGetCount(file, &count) != 0)
    count = 0;
  std::fclose(file);
  return count;
}

class LeptonicaComponent : public ImagingComponent {
public:
  bool load_image(const std::string &path, const FileIdentity &expected) override {
    begin_step();
    const Descriptor file(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (file.get() < 0)
      return fail_with(errno);
    const FileIdentity found = identity_of(file.get());
    std::vector<unsigned char> content;
    int error = 0;
    const bool whole =
        found.known && read_up_to(file.get(), static_cast<size_t>(found.size), content, error);
    if (!found.known)
      return fail_with(0, "no es un archivo regular");
    if (expected.known && found != expected)
      return fail_with(0, "la imagen ha cambiado desde que se midio");
    if (!whole)
      return fail_with(error);
    // OpenCV, the only reader of TIFFs in tiles here, shows these mirrored:
    // refused rather than written mirrored.
    if (tiled_tiff(content)) {
      const int orientation = file_orientation(content);
      if (orientation == 2 || orientation == 3 || orientation == 6 || orientation == 7)
        return fail_with(
            0, format_message("TIFF en mosaicos con orientacion %d: no se lee bien", orientation));
    }

    l_int32 format = 0, width = 0, height = 0, bits = 0, samples = 0, colormapped = 0;
    // The header first, so that a file claiming more pixels than the
    // estimation's reader accepts is refused before any pixel memory is asked
    // for. A header Leptonica cannot read is left to OpenCV's decoder, which
    // holds the same limit.
    if (pixReadHeaderMem(content.data(), content.size(), &format, &width, &height, &bits, &samples,
                         &colormapped) == 0 &&
        (width <= 0 || height <= 0 ||
         static_cast<int64_t>(width) * static_cast<int64_t>(height) > kMaxPixels))
      return fail_with(0, "la imagen tiene demasiados pixeles");
    PixPtr loaded(decode_page(content, &offered_));
    offered_.release();
    if (!loaded)
      return fail_with(0);
    current_ = std::move(loaded);
    // The file's own statement, exact; Leptonica's whole dots per inch for
    // the formats not read here.
    const std::optional<Resolution> stated = file_resolution(content);
    resolution_ =
        stated ? *stated : from_dpi(pixGetXRes(current_.get()), pixGetYRes(current_.get()));
    if (stated && file_orientation(content) >= 5) // shown with a quarter turn
      resolution_ = swapped(resolution_);
    profile_ = icc_profile(content);
    // Kept beside the page where its samples are more than Leptonica holds.
    try {
      deep_ = read_deep_page(content,
                             cv::Size(pixGetWidth(current_.get()), pixGetHeight(current_.get())));
    } catch (const std::exception &) {
      deep_ = DeepPage{}; // written converted, as before
    }
    page_count_ = 1;
    if (L_FORMAT_IS_TIFF(format))
      page_count_ = std::max(1, tiff_page_count(content));
    return true;
  }

  bool image_width(int32_t &width) override {
    if (!current_)
      return false;
    width = pixGetWidth(current_.get());
    return true;
  }

  bool image_height(int32_t &height) override {
    if (!current_)
      return false;
    height = pixGetHeight(current_.get());
    return true;
  }

  bool image_bit_depth(int32_t &depth) override {
    if (!current_)
      return false;
    depth = pixGetDepth(current_.get());
    if (depth == 32 && pixGetSpp(current_.get()) == 3)
      depth = 24;
    if (!deep_.empty())
      depth = deep_.bits();
    return true;
  }

  bool make_colour(uint8_t red, uint8_t green, uint8_t blue, uint8_t alpha,
                   Colour &colour) override {
    colour = Colour{red, green, blue, alpha};
    return true;
  }

  bool rotate_image(float angle, const Colour &fill) override {
    begin_step();
    if (!current_)
      return false;
    PIX *source = current_.get();
    const int depth = pixGetDepth(source);
    PixPtr turned;
    try {
      if (!pixGetColormap(source) && (depth == 8 || depth == 16 || depth == 32)) {
        turned.reset(turn_with_warp(source, angle, fill));
      } else {
        // Shear for small turns of bilevel pages, sampling otherwise; both
        // keep the depth and the palette.
        const int type = depth == 1 ? L_ROTATE_SHEAR : L_ROTATE_SAMPLING;
        const int incolour = is_light(fill) ? L_BRING_IN_WHITE : L_BRING_IN_BLACK;
        turned.reset(pixRotate(source, static_cast<float>(angle * kPi / 180.0), type, incolour,
                               pixGetWidth(source), pixGetHeight(source)));
      }
    } catch (const std::exception &error) {
      return fail_with(0, reason_of(error));
    }
    if (!turned)
      return fail_with(0);
    if (!deep_.empty()) {
      const cv::Size size(pixGetWidth(turned.get()), pixGetHeight(turned.get()));
      try {
        deep_ = turn_deep_page(
            deep_, turn_matrix(deep_.samples.cols, deep_.samples.rows, angle, size), size, fill);
      } catch (const std::exception &error) {
        return fail_with(0, reason_of(error));
      }
    }
    current_ = std::move(turned);
    return true;
  }

  bool crop_image(int32_t left, int32_t top, int32_t width, int32_t height) override {
    begin_step();
    if (!current_ || width <= 0 || height <= 0)
      return false;
    if (!deep_.empty()) {
      try {
        deep_ = cut_deep_page(deep_, cv::Rect(left, top, width, height));
      } catch (const std::exception &error) {
        return fail_with(0, reason_of(error));
      }
    }
    if (crop_in_place(current_.get(), left, top, width, height))
      return true;
    PixPtr cropped(image_like(current_.get(), width, height, true));
    if (!cropped)
      return false;
    pixSetBlackOrWhite(cropped.get(), L_SET_WHITE);
    // Rasterop clips to both images, so what lies outside stays white.
    if (pixRasterop(cropped.get(), 0, 0, width, height, PIX_SRC, current_.get(), left, top))
      return false;
    current_ = std::move(cropped);
    return true;
  }

  bool turn_quarters(int32_t quarter_turns) override {
    begin_step();
    if (!current_ || quarter_turns < 1 || quarter_turns > 3)
      return false;
    PixPtr turned(pixRotateOrth(current_.get(), quarter_turns));
    if (!turned)
      return fail_with(0);
    if (!deep_.empty()) {
      try {
        cv::Mat samples;
        cv::rotate(deep_.samples, samples,
                   quarter_turns == 1   ? cv::ROTATE_90_CLOCKWISE
                   : quarter_turns == 2 ? cv::ROTATE_180
                                        : cv::ROTATE_90_COUNTERCLOCKWISE);
        deep_.samples = samples;
      } catch (const std::exception &error) {
        return fail_with(0, reason_of(error));
      }
    }
    current_ = std::move(turned);
    if (quarter_turns != 2)
      resolution_ = swapped(resolution_);
    return true;
  }

  bool set_jpeg_factor(int32_t factor) override {
    jpeg_quality_ = std::min(100, std::max(1, factor));
    return true;
  }

  bool set_jpeg_option(int32_t) override { return true; }

  bool set_tiff_option(int32_t option) override {
    tiff_g4_ = option == kTiffOptionG4;
    return true;
  }

  bool save_image(const std::string &path, int32_t format_code, int32_t) override {
    begin_step();
    if (!current_)
      return false;
    int error = 0;
    if (holds_deep_page(format_code, deep_)) {
      Bytes bytes;
      try {
        if (!encode_deep_page(deep_, format_code, bytes))
          return fail_with(0);
      } catch (const std::exception &failure) {
        return fail_with(0, reason_of(failure));
      }
      const std::string profile =
          icc_colour_space(profile_) == deep_.colour_space() ? profile_ : std::string();
      const bool stamped = format_code == kFormatPng ? stamp_png(bytes, resolution_, profile)
                                                     : stamp_tiff(bytes, resolution_, profile);
      if (!stamped)
        return fail_with(0);
      if (write_atomically(
              path,
              [&](std::FILE *file) {
                return std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
              },
              error))
        return true;
      return fail_with(error);
    }
    PixPtr writable(writable_for(current_.get(), format_code));
    if (!writable)
      return fail_with(0);
    // Nothing may be thrown past the atomic write, which removes its
    // temporary file only when the writer returns.
    std::string reason;
    const auto write = [&](std::FILE *file) {
      try {
        return write_stream(file, writable.get(), format_code);
      } catch (const std::exception &failure) {
        reason = reason_of(failure);
        return false;
      }
    };
    if (write_atomically(path, write, error))
      return true;
    return fail_with(error, reason);
  }

  int32_t page_count() const override { return page_count_; }

  void offer_decoded(const cv::Mat &gray) override { offered_ = gray; }

  bool post_save_text_call() override { return true; }
  bool post_save_call() override { return true; }

  Failure failure() const override {
    Failure failure = failure_;
    if (failure.detail.empty())
      failure.detail = messages_.text();
    return failure;
  }

private:
  void begin_step() {
    messages_.clear();
    failure_ = Failure{};
  }

  bool fail_with(int system_error, const std::string &detail = "") {
    failure_.system_error = system_error;
    failure_.detail = detail;
    return false;
  }

  // The input's profile where it describes the colours written: gray onto
  // gray, RGB onto RGB and palettes (of RGB colours); none onto bilevel pages.
  std::string profile_for(PIX *pix) const {
    const std::string space = icc_colour_space(profile_);
    const int depth = pixGetDepth(pix);
    const bool palette = pixGetColormap(pix) != nullptr;
    if ((space == "GRAY" && !palette && (depth == 8 || depth == 16)) ||
        (space == "RGB " && (palette || depth == 32)))
      return profile_;
    return {};
  }

  // Encoded in memory, stamped with what Leptonica's encoders cannot be told
  // (the exact resolution, the profile), then written.
  bool write_stream(std::FILE *file, PIX *pix, int32_t format_code) const {
    l_uint8 *data = nullptr;
    size_t size = 0;
    const int compression = tiff_g4_ && pixGetDepth(pix) == 1 ? IFF_TIFF_G4 : IFF_TIFF_LZW;
    const bool encoded =
        format_code == kFormatBmp    ? pixWriteMemBmp(&data, &size, pix) == 0
        : format_code == kFormatJpeg ? pixWriteMemJpeg(&data, &size, pix, jpeg_quality_, 0) == 0
        : format_code == kFormatPng  ? pixWriteMemPng(&data, &size, pix, 0.0f) == 0
                                     : pixWriteMemTiff(&data, &size, pix, compression) == 0;
    const std::unique_ptr<l_uint8, void (*)(void *)> owned(data, lept_free);
    if (!encoded || !data)
      return false;
    Bytes bytes(data, data + size);
    const std::string profile = profile_for(pix);
    const bool stamped = format_code == kFormatBmp    ? stamp_bmp(bytes, resolution_)
                         : format_code == kFormatJpeg ? stamp_jpeg(bytes, resolution_, profile)
                         : format_code == kFormatPng  ? stamp_png(bytes, resolution_, profile)
                                                      : stamp_tiff(bytes, resolution_, profile);
    return stamped && std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  }

  LeptonicaMessages messages_;
  Failure failure_;
  PixPtr current_;
  DeepPage deep_;         // the current image's samples, where Leptonica's cannot hold them
  Resolution resolution_; // of the current image, as shown
  std::string profile_;
  int32_t page_count_ = 1;
  cv::Mat offered_;
  int jpeg_quality_ = 75;
  bool tiff_g4_ = false;
};

} // namespace

std::unique_ptr<ImagingComponent> create_imaging_component() {
  // Deep gray is kept at 16 bits instead of being cut to 8 on reading.
  l_pngSetReadStrip16To8(0);
  return std::make_unique<LeptonicaComponent>();
}
