/*
 * Stands in for the imaging component, so that straightening can be tested without a real one. A
 * test fills a FakeScript with sizes, a depth and possibly a failure, and passes it to
 * fake_factory; the component made from it answers from the script and writes its calls back
 * there. Script, factory and component share that one object by reference, so the script must
 * outlive both of the others.
 */
#pragma once

#include "straighten/imaging.h"

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

// Records every call with its arguments, fails at a chosen one, and tells
// whether it was released.
struct FakeScript {
  int32_t width = 1000, height = 1400;         // after loading
  int32_t turned_width = 0, turned_height = 0; // after the rotation; 0 keeps the size
  int32_t depth = 8;
  std::string fail_at; // an operation's name, "" for none
  // Counts only calls of the operation named in fail_at, starting from 1.
  int fail_occurrence = 1;
  bool write_file = true; // save_image writes a small file at the path

  std::vector<std::string> calls;
  bool released = false;
};

class FakeComponent : public ImagingComponent {
public:
  explicit FakeComponent(FakeScript &script) : script_(script) {}
  ~FakeComponent() override { script_.released = true; }

  bool load_image(const InputPage &page) override {
    // A page file loads at the size its run measured, upright.
    if (page.facts.size_known) {
      // Orientations 5 to 8 store the page on its side, so width and height change places: a file
      // measured as 1400x1000 loads as 1000x1400. This overwrites the sizes set in the script.
      const bool sideways = page.facts.orientation >= 5;
      script_.width = static_cast<int32_t>(sideways ? page.facts.height : page.facts.width);
      script_.height = static_cast<int32_t>(sideways ? page.facts.width : page.facts.height);
    }
    return record("load_image", page.path);
  }
  bool image_width(int32_t &width) override {
    // The turned size wins over a quarter turn. The value is filled in even when the call is
    // scripted to fail.
    width = turned_ ? script_.turned_width : sideways_ ? script_.height : script_.width;
    return record("image_width");
  }
  bool image_height(int32_t &height) override {
    height = turned_ ? script_.turned_height : sideways_ ? script_.width : script_.height;
    return record("image_height");
  }
  bool image_bit_depth(int32_t &depth) override {
    depth = script_.depth;
    return record("image_bit_depth");
  }
  bool make_colour(uint8_t r, uint8_t g, uint8_t b, uint8_t a, Colour &colour) override {
    colour = Colour{r, g, b, a};
    return record("make_colour", join(r, g, b, a));
  }
  bool rotate_image(float angle, const Colour &fill) override {
    // The width alone switches to the turned size, so a test that sets it must set the height as
    // well.
    if (script_.turned_width != 0)
      turned_ = true;
    std::ostringstream text;
    text.precision(9);
    text << angle << "," << join(fill.red, fill.green, fill.blue, fill.alpha);
    return record("rotate_image", text.str());
  }
  bool crop_image(int32_t left, int32_t top, int32_t width, int32_t height) override {
    // Later readings give the loaded size again, whatever rectangle was asked for.
    turned_ = false;
    return record("crop_image", join(left, top, width, height));
  }
  bool turn_quarters(int32_t quarter_turns) override {
    // One or three quarter turns swap the sides; two leave them as they are.
    if (quarter_turns % 2 == 1)
      sideways_ = !sideways_;
    return record("turn_quarters", std::to_string(quarter_turns));
  }
  bool set_jpeg_factor(int32_t factor) override {
    return record("set_jpeg_factor", std::to_string(factor));
  }
  bool set_jpeg_option(int32_t option) override {
    return record("set_jpeg_option", std::to_string(option));
  }
  bool set_tiff_option(int32_t option) override {
    return record("set_tiff_option", std::to_string(option));
  }
  bool save_image(const std::string &path, int32_t code, int32_t depth) override {
    // A save scripted to fail leaves no file behind.
    const bool ok = record("save_image", path + "," + join(code, depth));
    if (ok && script_.write_file)
      std::ofstream(path) << "image";
    return ok;
  }
  bool post_save_text_call() override { return record("post_save_text_call"); }
  bool post_save_call() override { return record("post_save_call"); }

private:
  // Joins values with commas, left to right: 18, 26, 1000 and 1400 become "18,26,1000,1400".
  template <typename... Values> static std::string join(Values... values) {
    std::string text;
    ((text += (text.empty() ? "" : ",") + std::to_string(static_cast<int>(values))), ...);
    return text;
  }

  bool record(const std::string &operation, const std::string &arguments = "") {
    script_.calls.push_back(operation + "(" + arguments + ")");
    // The name is compared first, so other operations do not use up the count. With an occurrence
    // of 2, the first match brings it to 1 and the second to 0, which fails. The failing call has
    // already been recorded.
    if (operation == script_.fail_at && --occurrences_left_ == 0)
      return false;
    return true;
  }

  FakeScript &script_;
  bool turned_ = false;
  bool sideways_ = false;
  // Declared after script_, because members are initialised in that order and this one reads
  // through the reference.
  int occurrences_left_ = script_.fail_occurrence;
};

inline ComponentFactory fake_factory(FakeScript &script) {
  return [&script]() -> std::unique_ptr<ImagingComponent> {
    // Fails whatever fail_occurrence says, and leaves no entry in calls.
    if (script.fail_at == "create_imaging_component")
      return nullptr;
    return std::make_unique<FakeComponent>(script);
  };
}
