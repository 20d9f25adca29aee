// Pages from phones, scanners and other tools, each read as a viewer shows it
// and written faithfully, through the program itself.
#include "output/pix.h"
#include "tests/support.h"
#include "tools/pages.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>

namespace {

class FormatsTest : public TempDir {
protected:
  std::string settings(const std::string &extra = "") {
    const std::string file = path("settings.yml");
    write_file(file, quiet_settings(extra));
    return file;
  }
};

// The angle the run printed, NAN when it printed none.
double printed_angle(const std::string &output) {
  const std::string prefix = "Angulo detectado: ";
  for (const std::string &line : lines_of(output))
    if (line.rfind(prefix, 0) == 0)
      return std::stod(line.substr(prefix.size()));
  return NAN;
}

// Mean absolute difference of two gray images of the same size.
double difference(const cv::Mat &a, const cv::Mat &b) {
  cv::Mat diff;
  cv::absdiff(a, b, diff);
  return cv::mean(diff)[0];
}

// The pixels to store so that a viewer honouring the EXIF orientation shows
// view.
cv::Mat stored_for(const cv::Mat &view, int orientation) {
  cv::Mat stored;
  switch (orientation) {
  case 2:
    cv::flip(view, stored, 1);
    break;
  case 3:
    cv::rotate(view, stored, cv::ROTATE_180);
    break;
  case 4:
    cv::flip(view, stored, 0);
    break;
  case 5:
    cv::transpose(view, stored);
    break;
  case 6: // shown turned clockwise
    cv::rotate(view, stored, cv::ROTATE_90_COUNTERCLOCKWISE);
    break;
  case 7:
    cv::transpose(view, stored);
    cv::rotate(stored, stored, cv::ROTATE_180);
    break;
  case 8:
    cv::rotate(view, stored, cv::ROTATE_90_CLOCKWISE);
    break;
  default:
    stored = view.clone();
  }
  return stored;
}

// A TIFF written by Leptonica, whose Orientation tag it writes as 1, with the
// tag set to orientation.
std::string with_tiff_orientation(const std::string &tiff, int orientation) {
  const std::string entry("\x12\x01\x03\x00\x01\x00\x00\x00\x01\x00", 10);
  std::string patched = tiff;
  const size_t at = patched.find(entry);
  if (at != std::string::npos)
    patched[at + 8] = static_cast<char>(orientation);
  return patched;
}

TEST_F(FormatsTest, OrientationIsMeasuredAndWrittenAsShown) {
  const cv::Mat view = draw_page(800, 1100, 3);
  const cv::Mat straight = draw_page(800, 1100, 0);
  const std::string config = settings();
  for (const std::string extension : {"jpg", "tif"}) {
    for (int orientation = 1; orientation <= 8; ++orientation) {
      SCOPED_TRACE(extension + " " + std::to_string(orientation));
      const std::string input = path("photo" + std::to_string(orientation) + "." + extension);
      const cv::Mat stored = stored_for(view, orientation);
      if (extension == "jpg") {
        std::vector<uchar> jpeg;
        ASSERT_TRUE(cv::imencode(".jpg", stored, jpeg, {cv::IMWRITE_JPEG_QUALITY, 95}));
        write_file(input,
                   with_exif_orientation(std::string(jpeg.begin(), jpeg.end()), orientation));
      } else {
        ASSERT_TRUE(write_page(input, stored, PageKind::Gray, 200));
        write_file(input, with_tiff_orientation(read_file(input), orientation));
      }

      const Outcome outcome = run_binary({input, "x", config});
      ASSERT_EQ(outcome.status, 0) << outcome.output;
      EXPECT_NEAR(printed_angle(outcome.output), 3, 0.2) << outcome.output;
      // Upright and untagged: a reader that ignores orientation shows it the same.
      const cv::Mat output = cv::imread(input + ".deskew." + extension,
                                        cv::IMREAD_GRAYSCALE | cv::IMREAD_IGNORE_ORIENTATION);
      ASSERT_EQ(output.size(), straight.size());
      // About 7 for the page turned back (interpolation, JPEG), 23 for it mirrored.
      EXPECT_LT(difference(output, straight), 12);
    }
  }
}

} // namespace
