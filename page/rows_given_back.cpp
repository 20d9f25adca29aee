/*
 * Releases the memory of pixel rows already read to the system with madvise, one stretch at a time
 * from the top, and keeps heap_given_back in step: above reports what was released, and the
 * destructor takes the same total off again.
 */
#include "page/rows_given_back.h"

#include "diag/heap_bound.h"

#include <sys/mman.h>
#include <unistd.h>

RowsGivenBack::RowsGivenBack(PIX *pix)
    : RowsGivenBack(pixGetData(pix), static_cast<size_t>(pixGetWpl(pix)) * 4) {}

RowsGivenBack::RowsGivenBack(const cv::Mat &pixels) : RowsGivenBack(pixels.data, pixels.step) {}

RowsGivenBack::RowsGivenBack(const void *data, size_t stride)
    : data_(reinterpret_cast<uintptr_t>(data)), stride_(stride),
      page_(static_cast<uintptr_t>(sysconf(_SC_PAGESIZE))),
      given_to_((data_ + page_ - 1) / page_ * page_) {}

void RowsGivenBack::above(int row) {
  // Rounded down, as the start was rounded up, so that a memory page shared with a neighbour
  // stays. With pages of 4096 bytes, data at 5000 and rows ending at 13000, the bytes from 8192 to
  // 12288 go.
  const uintptr_t end = (data_ + static_cast<uintptr_t>(row) * stride_) / page_ * page_;
  if (end <= given_to_)
    return;
  if (madvise(reinterpret_cast<void *>(given_to_), end - given_to_, MADV_DONTNEED) == 0) {
    // No longer held, though not yet freed.
    heap_given_back(static_cast<int64_t>(end - given_to_));
    given_total_ += end - given_to_;
  }
  // Moves on even when madvise refuses, so that a refused stretch is not asked for again.
  given_to_ = end;
  any_ = true;
}

RowsGivenBack::~RowsGivenBack() {
  heap_given_back(-static_cast<int64_t>(given_total_));
}
