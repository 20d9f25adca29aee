#pragma once

#include <opencv2/core.hpp>

#include <functional>

// What cv::warpAffine(source, canvas, matrix, canvas size, INTER_LINEAR,
// BORDER_CONSTANT, fill) puts in the canvas's rectangle at origin of the
// target's size, sample for sample, without the canvas: target is written
// in place (allocated with the source's type if it is empty or of another
// size or type). The canvas may be any size; the source and the target must
// each be under 32767 pixels across and down. rows_done, when given, is told
// as the turn goes down the target each first source row still to be read
// (the rows above it are not read again) and the target's rows written so
// far.
void turn_region(const cv::Mat &source, const cv::Mat &matrix, cv::Point origin, cv::Mat &target,
                 cv::Size target_size, const cv::Scalar &fill,
                 const std::function<void(int, int)> &rows_done = {});

// The first row of source that the rows of turn_region's target from first
// down read, for a target of target_size at origin: the rows above it are
// not read again.
int first_source_row(const cv::Mat &matrix, cv::Point origin, cv::Size target_size, int first,
                     int source_rows);
