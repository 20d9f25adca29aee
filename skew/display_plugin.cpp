/*
 * Wraps OpenCV's window calls as C functions that turn exceptions into -1; the window's name alone
 * links the three calls.
 */
#include "skew/display_plugin.h"

#include <opencv2/core.hpp>
#include <opencv2/highgui.hpp>

// Nothing may be thrown across the C boundary.

int orvandelle_display_open(const char *name) {
  try {
    cv::namedWindow(name, cv::WINDOW_AUTOSIZE);
    return 0;
  } catch (...) {
    return -1;
  }
}

int orvandelle_display_show(const char *name, const unsigned char *pixels, int rows, int cols,
                            size_t step, int delay_ms) {
  try {
    // The Mat borrows the caller's pixels without copying them; step is in bytes, so rows may
    // carry padding.
    const cv::Mat image(rows, cols, CV_8UC1, const_cast<unsigned char *>(pixels), step);
    cv::imshow(name, image);
    cv::waitKey(delay_ms);
    return 0;
  } catch (...) {
    return -1;
  }
}

int orvandelle_display_close(const char *name) {
  try {
    cv::destroyWindow(name);
    return 0;
  } catch (...) {
    return -1;
  }
}
