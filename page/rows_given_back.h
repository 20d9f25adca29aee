#pragma once

// Rows of a page's pixels handed back to the system once no longer read.

#include "page/pix.h"

#include <opencv2/core.hpp>

#include <cstddef>
#include <cstdint>

// Memory of rows no longer read is handed back to the system as a page is
// gone through from the top, so that what is made of it grows as it shrinks
// rather than beside it. Those rows read as zeros afterwards.
class RowsGivenBack {
public:
  explicit RowsGivenBack(PIX *pix);
  explicit RowsGivenBack(const cv::Mat &pixels);
  RowsGivenBack(const void *data, size_t stride);

  // The rows above row. Whole memory pages only, within the pixels: what lies
  // around them may belong to the allocator. Advice: where refused, the rows
  // just stay.
  void above(int row);

  // By now the pixels have been freed whole, or are about to be, and counted
  // so.
  ~RowsGivenBack();
  RowsGivenBack(const RowsGivenBack &) = delete;
  RowsGivenBack &operator=(const RowsGivenBack &) = delete;

  bool any() const { return any_; }

private:
  uintptr_t data_, stride_, page_, given_to_;
  uintptr_t given_total_ = 0;
  bool any_ = false;
};
