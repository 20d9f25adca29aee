// The imaging component on Leptonica. Gray and colour pages are turned with
// OpenCV's warpAffine straight on Leptonica's pixel buffers (several times
// faster than Leptonica's area-map rotation); bilevel and palette pages are
// turned by Leptonica itself so that they keep their depth and palette.
#include "diag/heap_bound.h"
#include "diag/leptonica_messages.h"
#include "diag/opencv_messages.h"
#include "formats/atomic_write.h"
#include "formats/writer.h"
#include "page/deep_page.h"
#include "page/facts.h"
#include "page/pix.h"
#include "page/pixels.h"
#include "page/rows_given_back.h"
#include "straighten/deep_turn.h"
#include "straighten/imaging.h"
#include "straighten/turn_region.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

namespace {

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
PixPtr image_like(PIX *pix, int width, int height, bool cleared) {
  PixPtr blank(cleared ? pixCreate(width, height, pixGetDepth(pix))
                       : pixCreateNoInit(width, height, pixGetDepth(pix)));
  if (!blank)
    return nullptr;
  pixCopyColormap(blank.get(), pix);
  pixCopySpp(blank.get(), pix);
  pixCopyResolution(blank.get(), pix);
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

// The turned page is held as its rows are written, as the source's rows are
// given back: counted so from before it is allocated.
struct Unwritten {
  int64_t bytes;
  explicit Unwritten(int64_t all) : bytes(all) { heap_given_back(all); }
  void written(int64_t now_unwritten) {
    heap_given_back(now_unwritten - bytes);
    bytes = now_unwritten;
  }
  ~Unwritten() { heap_given_back(-bytes); }
  Unwritten(const Unwritten &) = delete;
  Unwritten &operator=(const Unwritten &) = delete;
};

int64_t stride_of(PIX *source, int width) {
  return (int64_t{width} * pixGetDepth(source) + 31) / 32 * 4;
}

// The turn of source onto the canvas of size, as far as the rectangle cut
// from it: only those pixels are made. The source is spent: left in memory
// order, with its rows given back, unless the turn fails before any were.
PixPtr turn_with_warp(PIX *source, double degrees, const Colour &fill, const cv::Size &size,
                      const cv::Rect &cut, RowsGivenBack &given_back) {
  const int64_t stride = stride_of(source, cut.width);
  Unwritten unwritten(stride * cut.height);
  PixPtr turned = image_like(source, cut.width, cut.height, false);
  if (!turned)
    return nullptr;
  const cv::Mat matrix = turn_matrix(pixGetWidth(source), pixGetHeight(source), degrees, size);
  to_memory_order(source);
  cv::Mat target = pixel_view(turned.get());
  try {
    turn_region(pixel_view(source), matrix, cut.tl(), target, cut.size(), fill_value(source, fill),
                [&](int first_read, int rows_written) {
                  given_back.above(first_read);
                  unwritten.written(stride * (cut.height - rows_written));
                });
  } catch (...) {
    to_memory_order(source);
    throw;
  }
  to_memory_order(turned.get());
  pixSetPadBits(turned.get(), 0);
  return turned;
}

// The turn onto the canvas of size, as far as the rectangle cut from it, made
// a band of rows at a time for an encoder that takes the rows in order, so
// that the turn hides behind the encoding. Each band is made over OpenCV's
// threads; with threads to spare the bands are made on a thread of their own
// ahead of the encoder, on one thread as the encoder asks for them. The
// source's rows are given back as the bands go down, and the source is left
// in memory order, as is the turned page: 8-bit rows in the order of the
// pixels.
class BandedTurn {
public:
  // source: the page's pixels in memory order; turned: the page it is turned
  // into, of the cut's size.
  BandedTurn(const cv::Mat &source, PIX *turned, double degrees, const Colour &fill,
             const cv::Size &size, const cv::Rect &cut, RowsGivenBack &given_back,
             Unwritten &unwritten)
      : cut_(cut), stride_(stride_of(turned, cut.width)),
        matrix_(turn_matrix(source.cols, source.rows, degrees, size)),
        fill_(fill_value(turned, fill)), given_back_(given_back), unwritten_(unwritten),
        source_view_(source) {
    target_ = pixel_view(turned);
    const int threads = cv::getNumThreads();
    // A band is at most 8 block rows of the turn's, so as many threads: the
    // turn still keeps well ahead of the encoder, and what of the turned
    // page is held beside the source before its rows are given back stays a
    // few hundred rows.
    band_rows_ = threads > 1 ? 256 : 64;
    if (threads > 1) {
      try {
        worker_ = std::thread([this] { make_all(); });
      } catch (const std::system_error &) {
        // No thread to be had: the encoder makes the bands as it asks.
      }
    }
  }

  ~BandedTurn() { finish(); }
  BandedTurn(const BandedTurn &) = delete;
  BandedTurn &operator=(const BandedTurn &) = delete;

  // Row y of the turned page, made by now; null when the turn failed.
  const unsigned char *row(uint32_t y) {
    const int needed = static_cast<int>(y) + 1;
    if (!worker_.joinable()) {
      while (made_ < needed && !failure_)
        make_band();
      return made_ < needed ? nullptr : target_.ptr(static_cast<int>(y));
    }
    std::unique_lock<std::mutex> hold(lock_);
    band_made_.wait(hold, [&] { return made_ >= needed || failure_; });
    return made_ < needed ? nullptr : target_.ptr(static_cast<int>(y));
  }

  // Waits for the bands still being made; throws what the turn failed on.
  void finish() {
    if (worker_.joinable()) {
      {
        const std::lock_guard<std::mutex> hold(lock_);
        stop_ = true;
      }
      worker_.join();
    }
  }

  std::exception_ptr failure() const { return failure_; }

private:
  void make_all() {
    for (;;) {
      {
        const std::lock_guard<std::mutex> hold(lock_);
        if (stop_ || failure_ || made_ >= cut_.height)
          return;
      }
      make_band();
    }
  }

  // The next band, its rows then counted as held and the source's rows above
  // what is still to be read given back.
  void make_band() {
    const int top = made_;
    const int rows = std::min(band_rows_, cut_.height - top);
    try {
      cv::Mat band = target_.rowRange(top, top + rows);
      // Within the band too, so that what is held beside the source stays
      // a few rows.
      turn_region(source_view_, matrix_, cut_.tl() + cv::Point(0, top), band,
                  cv::Size(cut_.width, rows), fill_, [&](int first_read, int rows_written) {
                    given_back_.above(first_read);
                    unwritten_.written(stride_ * (cut_.height - top - rows_written));
                  });
      if (top + rows < cut_.height)
        given_back_.above(
            first_source_row(matrix_, cut_.tl(), cut_.size(), top + rows, source_view_.rows));
      unwritten_.written(stride_ * (cut_.height - top - rows));
    } catch (...) {
      const std::lock_guard<std::mutex> hold(lock_);
      failure_ = std::current_exception();
      band_made_.notify_all();
      return;
    }
    const std::lock_guard<std::mutex> hold(lock_);
    made_ = top + rows;
    band_made_.notify_all();
  }

  cv::Rect cut_;
  int64_t stride_;
  cv::Mat matrix_;
  cv::Scalar fill_;
  RowsGivenBack &given_back_;
  Unwritten &unwritten_;
  cv::Mat source_view_, target_;
  int band_rows_ = 64;
  std::mutex lock_;
  std::condition_variable band_made_;
  int made_ = 0; // rows of the turned page made, from the top
  bool stop_ = false;
  std::exception_ptr failure_;
  std::thread worker_;
};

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

class LeptonicaComponent : public ImagingComponent {
public:
  bool load_image(const InputPage &page) override {
    begin_step();
    const PageFacts &facts = page.facts;
    const int orientation = facts.orientation;
    // A file claiming more pixels than the estimation's reader accepts is
    // refused before any pixel memory is asked for.
    if (facts.size_known && (facts.width * facts.height > kMaxPixels))
      return fail_with(0, "la imagen tiene demasiados pixeles");
    // The measured gray is not held beside a page decoded without it.
    if (pixel_plan(facts) != PixelPlan::PageFromGray)
      offered_.release();
    gray_.release();
    PixPtr loaded;
    // Held by nothing else, the measured gray is turned as it is; the page's
    // pixels are made of it only for the steps that need them.
    if (!offered_page_ && !offered_.empty() && offered_.type() == CV_8UC1 && offered_.u &&
        offered_.u->refcount == 1) {
      loaded.reset(pixCreateHeader(offered_.cols, offered_.rows, 8));
      if (loaded)
        gray_ = offered_;
    }
    if (!loaded)
      loaded = offered_page_ ? std::move(offered_page_) : decode_page(page.bytes, facts, &offered_);
    offered_.release();
    if (!loaded)
      return fail_with(0);
    current_ = std::move(loaded);
    // The file's own statement, exact; Leptonica's whole dots per inch for
    // the formats not read here.
    resolution_ = facts.resolution
                      ? *facts.resolution
                      : from_dpi(pixGetXRes(current_.get()), pixGetYRes(current_.get()));
    if (facts.resolution && orientation >= 5) // shown with a quarter turn
      resolution_ = swapped(resolution_);
    profile_ = facts.profile;
    // What the reader freed goes back before the deep samples are read.
    release_freed_memory();
    // Kept beside the page where its samples are more than Leptonica holds.
    const cv::Size shown(pixGetWidth(current_.get()), pixGetHeight(current_.get()));
    try {
      deep_ = !offered_deep_.empty() && offered_deep_.samples.size() == shown
                  ? std::move(offered_deep_)
                  : read_deep_page(page.bytes, facts, shown);
      offered_deep_ = DeepPage{};
    } catch (const std::exception &) {
      deep_ = DeepPage{}; // written converted, as Leptonica holds it
    }
    page_count_ = std::max(1, facts.pages);
    return true;
  }

  bool image_width(int32_t &width) override {
    if (!current_)
      return false;
    width = pending_ ? pending_->size().width : pixGetWidth(current_.get());
    return true;
  }

  bool image_height(int32_t &height) override {
    if (!current_)
      return false;
    height = pending_ ? pending_->size().height : pixGetHeight(current_.get());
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
    // A gray page still held as the measured gray is turned from there.
    if (!current_ || ((pending_ || memory_order_) && !settle()))
      return false;
    PIX *source = current_.get();
    const int depth = pixGetDepth(source);
    if (!pixGetColormap(source) && (depth == 8 || depth == 16 || depth == 32)) {
      // Made when the cut that follows is known, so that only the page's
      // pixels are turned; the canvas is only a size until then.
      const double radians = angle * CV_PI / 180.0;
      pending_ = Turn{angle, fill, turned_size(pixGetWidth(source), pixGetHeight(source), radians),
                      std::nullopt};
      return true;
    }
    PixPtr turned;
    try {
      // Shear for small turns of bilevel pages, sampling otherwise; both
      // keep the depth and the palette.
      const int type = depth == 1 && !pixGetColormap(source) ? L_ROTATE_SHEAR : L_ROTATE_SAMPLING;
      const int incolour = is_light(fill) ? L_BRING_IN_WHITE : L_BRING_IN_BLACK;
      turned.reset(pixRotate(source, static_cast<float>(angle * CV_PI / 180.0), type, incolour,
                             pixGetWidth(source), pixGetHeight(source)));
    } catch (const std::exception &error) {
      return fail_with(0, reason_of(error));
    }
    if (!turned)
      return fail_with(0);
    current_ = std::move(turned);
    return true;
  }

  bool crop_image(int32_t left, int32_t top, int32_t width, int32_t height) override {
    begin_step();
    if (!current_ || width <= 0 || height <= 0)
      return false;
    const cv::Rect cut(left, top, width, height);
    // Made when the page is saved, so that the turn goes as the encoder takes
    // its rows.
    if (pending_ && !pending_->cut && (cut & cv::Rect(cv::Point(), pending_->canvas)) == cut) {
      pending_->cut = cut;
      return true;
    }
    if (!settle())
      return false;
    if (!deep_.empty()) {
      try {
        deep_ = cut_deep_page(deep_, cut);
      } catch (const std::exception &error) {
        return fail_with(0, reason_of(error));
      }
    }
    if (crop_in_place(current_.get(), left, top, width, height))
      return true;
    PixPtr cropped = image_like(current_.get(), width, height, true);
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
    if (!current_ || quarter_turns < 1 || quarter_turns > 3 || !settle())
      return false;
    const int orientation = quarter_turns_orientation(quarter_turns);
    PixPtr turned = upright(current_.get(), orientation);
    if (!turned)
      return fail_with(0);
    if (!deep_.empty()) {
      try {
        deep_.samples = upright(deep_.samples, orientation);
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
    write_options_.jpeg_quality = std::min(100, std::max(1, factor));
    return true;
  }

  bool set_jpeg_option(int32_t) override { return true; }

  bool set_tiff_option(int32_t option) override {
    write_options_.tiff_g4 = option == kTiffOptionG4;
    return true;
  }

  bool save_image(const std::string &path, int32_t format_code, int32_t) override {
    begin_step();
    if (current_ && pending_ && pending_->cut && encodes_rows(current_.get(), deep_, format_code))
      return save_turning(path, format_code);
    if (!current_ || !settle())
      return false;
    // Nothing may be thrown past the atomic write, which removes its
    // temporary file only when the writer returns.
    std::string reason;
    const auto write = [&](std::FILE *file) {
      try {
        Bytes bytes;
        return encode_page(current_.get(), deep_, format_code, write_options_, resolution_,
                           profile_, bytes, reason) &&
               std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
      } catch (const std::exception &failure) {
        reason = reason_of(failure);
        return false;
      }
    };
    int error = 0;
    if (write_atomically(path, write, error))
      return true;
    return fail_with(error, reason);
  }

  int32_t page_count() const override { return page_count_; }

  void offer_decoded(const cv::Mat &gray) override { offered_ = gray; }
  void offer_page(PixPtr page) override { offered_page_ = std::move(page); }
  void offer_deep_page(DeepPage samples) override { offered_deep_ = std::move(samples); }

  bool post_save_text_call() override { return true; }
  bool post_save_call() override { return true; }

  Failure failure() const override {
    Failure failure = failure_;
    if (failure.detail.empty())
      failure.detail = messages_.text();
    return failure;
  }

private:
  struct Turn {
    float degrees;
    Colour fill;
    cv::Size canvas;
    std::optional<cv::Rect> cut; // of the canvas, once asked for
    cv::Size size() const { return cut ? cut->size() : canvas; }
  };

  // The pending turn, cut, made as the encoder of format_code takes its rows
  // and written to path.
  bool save_turning(const std::string &path, int32_t format_code) {
    const Turn turn = *pending_;
    pending_.reset();
    const cv::Rect cut = *turn.cut;
    // The measured gray itself, or the page in memory order.
    const bool from_gray = !gray_.empty();
    if (!from_gray)
      to_memory_order(current_.get());
    const cv::Mat source = from_gray ? gray_ : pixel_view(current_.get());
    RowsGivenBack given_back(source);
    PixPtr turned;
    std::string reason;
    int error = 0;
    bool written = false;
    std::exception_ptr failure;
    try {
      // The turned page is counted as its rows are made, from before it is
      // allocated beside the source.
      Unwritten unwritten(stride_of(current_.get(), cut.width) * cut.height);
      turned = image_like(current_.get(), cut.width, cut.height, false);
      if (!turned) {
        current_.reset();
        return fail_with(0);
      }
      BandedTurn turning(source, turned.get(), turn.degrees, turn.fill, turn.canvas, cut,
                         given_back, unwritten);
      const RowSource rows = [&turning](uint32_t y) { return turning.row(y); };
      // Nothing may be thrown past the atomic write, which removes its
      // temporary file only when the writer returns.
      // Written as encoded: a buffer of the stream's default size would make
      // a system call every few kilobytes. It outlives the stream, which the
      // atomic write closes.
      std::vector<char> buffer(size_t{1} << 20);
      const auto write = [&](std::FILE *file) {
        std::setvbuf(file, buffer.data(), _IOFBF, buffer.size());
        try {
          return encode_page_rows(turned.get(), rows, format_code, write_options_, resolution_,
                                  profile_, file, reason);
        } catch (const std::exception &caught) {
          reason = reason_of(caught);
          return false;
        }
      };
      written = write_atomically(path, write, error);
      turning.finish();
      failure = turning.failure();
    } catch (const std::exception &caught) {
      reason = reason_of(caught);
    }
    // The source is spent, its rows given back or in another order: a
    // failed save leaves no page.
    gray_.release();
    if (!written || failure)
      current_.reset();
    if (failure) {
      try {
        std::rethrow_exception(failure);
      } catch (const std::exception &caught) {
        return fail_with(0, reason_of(caught));
      }
    }
    if (!written)
      return fail_with(error, reason);
    current_ = std::move(turned);
    memory_order_ = true;
    return true;
  }

  // The pending turn made, as far as the rectangle cut from its canvas.
  bool make_turn(const cv::Rect &cut) {
    const Turn turn = *pending_;
    pending_.reset();
    PixPtr turned;
    DeepPage deep_turned;
    RowsGivenBack given_back(current_.get());
    try {
      turned =
          turn_with_warp(current_.get(), turn.degrees, turn.fill, turn.canvas, cut, given_back);
      if (turned && !deep_.empty())
        deep_turned = turn_deep_page(
            deep_, turn_matrix(deep_.samples.cols, deep_.samples.rows, turn.degrees, turn.canvas),
            cut, turn.fill);
    } catch (const std::exception &error) {
      if (given_back.any()) // no longer whole
        current_.reset();
      return fail_with(0, reason_of(error));
    }
    if (!turned)
      return fail_with(0);
    current_ = std::move(turned);
    if (!deep_.empty())
      deep_ = std::move(deep_turned);
    return true;
  }

  // Any pending turn made, onto its cut or its whole canvas, and the page in
  // Leptonica's order again.
  bool settle() {
    if (!gray_.empty()) {
      PixPtr page = pix_from_mat(gray_);
      gray_.release();
      if (!page)
        return fail_with(0);
      current_ = std::move(page);
    }
    if (memory_order_ && current_)
      to_memory_order(current_.get());
    memory_order_ = false;
    return !pending_ || make_turn(pending_->cut.value_or(cv::Rect(cv::Point(), pending_->canvas)));
  }

  void begin_step() {
    messages_.clear();
    failure_ = Failure{};
  }

  bool fail_with(int system_error, const std::string &detail = "") {
    failure_.system_error = system_error;
    failure_.detail = detail;
    return false;
  }

  LeptonicaMessages messages_;
  Failure failure_;
  PixPtr current_;
  std::optional<Turn> pending_; // a turn of current_ not yet made
  bool memory_order_ = false;   // current_'s 8- and 16-bit samples in the order of the pixels
  DeepPage deep_;               // the current image's samples, where Leptonica's cannot hold them
  Resolution resolution_;       // of the current image, as shown
  std::string profile_;
  int32_t page_count_ = 1;
  cv::Mat offered_;
  PixPtr offered_page_;
  DeepPage offered_deep_;
  cv::Mat gray_; // current_'s pixels while it is only a header
  WriteOptions write_options_;
};

} // namespace

std::unique_ptr<ImagingComponent> create_imaging_component() {
  // Deep gray is kept at 16 bits instead of being cut to 8 on reading.
  l_pngSetReadStrip16To8(0);
  return std::make_unique<LeptonicaComponent>();
}
