/*
 * Silences OpenCV's log for the whole process and flattens an exception's text to one line:
 * "a\nb\n" comes out as "a b".
 */
#include "diag/opencv_messages.h"

#include <opencv2/core.hpp>
#include <opencv2/core/utils/logger.hpp>

void silence_opencv_log() {
  cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
}

std::string reason_of(const std::exception &error) {
  std::string reason = error.what();
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r'))
    reason.pop_back();
  for (char &c : reason)
    if (c == '\n' || c == '\r')
      c = ' ';
  return reason;
}
