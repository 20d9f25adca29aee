#pragma once

#include <opencv2/core.hpp>

#include <vector>

// The segments that OpenCV 4.6's probabilistic Hough transform (HoughLinesP
// built without IPP or OpenCL) finds in binary, an 8-bit image whose non-zero
// pixels are the edge points: the same segments in the same order, for the
// same arguments. Its cell arithmetic runs several angles at a time, in the
// widest vectors the CPU has unless told to keep to SSE2.
enum class CellVectors { widest, sse2 };
std::vector<cv::Vec4i> find_segments(const cv::Mat &binary, double rho, double theta, int threshold,
                                     double min_length, double max_gap,
                                     CellVectors vectors = CellVectors::widest);
