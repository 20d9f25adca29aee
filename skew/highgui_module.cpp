// The lean OpenCV's highgui is static and hides its functions, so until the
// display is a plugin, this module opens them to skew/display.cpp.
#include <opencv2/highgui.hpp>

#include <string>

#define EXPORTED extern "C" __attribute__((visibility("default")))

EXPORTED void orvandelle_imshow(const std::string &name, const cv::_InputArray &image) {
  cv::imshow(name, image);
}

EXPORTED int orvandelle_wait_key(int delay_ms) {
  return cv::waitKey(delay_ms);
}

EXPORTED void orvandelle_destroy_window(const std::string &name) {
  cv::destroyWindow(name);
}
