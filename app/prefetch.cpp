/*
 * Decodes a page on a second thread while the caller measures it, behind the ordinary component
 * interface. start_loading wraps a new component, whose constructor launches the load; load_image
 * then waits for that result instead of decoding again, and the other overrides forward to the
 * wrapped component. Nothing locks that component, so work on it belongs after load_image has
 * collected the result.
 */
#include "app/prefetch.h"

#include "diag/leptonica_messages.h"

#include <future>
#include <optional>
#include <system_error>

namespace {

struct Loaded {
  bool done = false;
  Failure failure;
};

class PrefetchedComponent : public ImagingComponent {
public:
  PrefetchedComponent(std::unique_ptr<ImagingComponent> inner, const InputPage &page)
      : inner_(std::move(inner)), page_(page) {
    try {
      // Without launch::async the library could defer the load until get(), and nothing would
      // overlap. The lambda holds this, so the object must stay at its address while it runs.
      loading_ = std::async(std::launch::async, [this] {
        // This thread's own collector: the library's reasons stay with the load.
        const LeptonicaMessages messages;
        Loaded loaded;
        loaded.done = inner_->load_image(page_);
        if (!loaded.done) {
          loaded.failure = inner_->failure();
          // The collected messages only fill a gap: a detail the component gave itself is kept.
          if (loaded.failure.detail.empty())
            loaded.failure.detail = messages.text();
        }
        return loaded;
      });
    } catch (const std::system_error &) {
      // No thread to be had: the load is made when it is asked for.
    }
  }
  // The worker still uses inner_ and page_. wait() leaves an exception from the load unthrown,
  // where get() would raise it inside a destructor.
  ~PrefetchedComponent() override {
    if (loading_.valid())
      loading_.wait();
  }

  bool load_image(const InputPage &page) override {
    // Pages are matched by address, not content. The early load serves one call: get() leaves
    // loading_ invalid, so a repeated call decodes through inner_.
    if (!loading_.valid() || &page != &page_) {
      load_failure_.reset();
      return inner_->load_image(page);
    }
    // An exception thrown in the worker is rethrown here, on the caller's thread, as from a direct
    // load.
    const Loaded loaded = loading_.get();
    load_failure_ = loaded.failure;
    return loaded.done;
  }
  int32_t page_count() const override { return inner_->page_count(); }
  bool image_width(int32_t &width) override { return inner_->image_width(width); }
  void offer_page(PixPtr page) override { inner_->offer_page(std::move(page)); }
  void offer_deep_page(DeepPage samples) override { inner_->offer_deep_page(std::move(samples)); }
  bool image_height(int32_t &height) override { return inner_->image_height(height); }
  bool image_bit_depth(int32_t &depth) override { return inner_->image_bit_depth(depth); }
  bool make_colour(uint8_t red, uint8_t green, uint8_t blue, uint8_t alpha,
                   Colour &colour) override {
    return inner_->make_colour(red, green, blue, alpha, colour);
  }
  bool rotate_image(float angle, const Colour &fill) override {
    load_failure_.reset();
    return inner_->rotate_image(angle, fill);
  }
  bool crop_image(int32_t left, int32_t top, int32_t width, int32_t height) override {
    load_failure_.reset();
    return inner_->crop_image(left, top, width, height);
  }
  bool turn_quarters(int32_t quarter_turns) override {
    load_failure_.reset();
    return inner_->turn_quarters(quarter_turns);
  }
  bool set_jpeg_factor(int32_t factor) override { return inner_->set_jpeg_factor(factor); }
  bool set_jpeg_option(int32_t option) override { return inner_->set_jpeg_option(option); }
  bool set_tiff_option(int32_t option) override { return inner_->set_tiff_option(option); }
  bool save_image(const std::string &path, int32_t format_code, int32_t bit_depth) override {
    load_failure_.reset();
    return inner_->save_image(path, format_code, bit_depth);
  }
  bool post_save_text_call() override { return inner_->post_save_text_call(); }
  bool post_save_call() override { return inner_->post_save_call(); }
  Failure failure() const override { return load_failure_ ? *load_failure_ : inner_->failure(); }

private:
  std::unique_ptr<ImagingComponent> inner_;
  const InputPage &page_; // outlives the run's component
  std::future<Loaded> loading_;
  // Set once the early load is collected, even a successful one; while set, it hides inner_'s
  // failure, so turning, cropping and saving clear it first.
  std::optional<Failure> load_failure_;
};

} // namespace

ComponentFactory start_loading(const ComponentFactory &create, const InputPage &page) {
  try {
    std::unique_ptr<ImagingComponent> inner = create();
    // The shared holder keeps the lambda copyable, which a captured unique_ptr would not. Its
    // copies share one component: the first call takes it, later ones get null.
    auto prefetched = std::make_shared<std::unique_ptr<ImagingComponent>>();
    if (inner)
      *prefetched = std::make_unique<PrefetchedComponent>(std::move(inner), page);
    return [prefetched]() { return std::move(*prefetched); };
  } catch (const std::exception &) {
    // Short of memory this early: the component is made when it is needed.
    return create;
  }
}
