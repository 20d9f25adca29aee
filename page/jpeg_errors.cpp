/*
 * Turns libjpeg's fatal errors into a longjmp, silences its messages, and starts a decompressor
 * over bytes in memory.
 */
#include "page/jpeg_errors.h"

#include "diag/heap_bound.h"

namespace {

[[noreturn]] void jpeg_failed(j_common_ptr info) {
  // The cast holds because manager is the first member of JpegErrors.
  auto *errors = reinterpret_cast<JpegErrors *>(info->err);
  (*info->err->format_message)(info, errors->message);
  std::longjmp(errors->jump, 1);
}

void jpeg_quiet(j_common_ptr) {}

} // namespace

jpeg_error_mgr *catch_jpeg_errors(JpegErrors &errors) {
  jpeg_error_mgr *manager = jpeg_std_error(&errors.manager);
  errors.manager.error_exit = jpeg_failed;
  errors.manager.output_message = jpeg_quiet;
  return manager;
}

void start_reading(JpegReader &reader, const Bytes &content) {
  jpeg_create_decompress(&reader.info);
  // Set only once creation has returned: if it fails, the destructor must not destroy.
  reader.created = true;
  // Buffers beyond the run's bound fail in libjpeg, before they are allocated.
  if (heap_bound() > 0)
    reader.info.mem->max_memory_to_use = static_cast<long>(heap_bound());
  jpeg_mem_src(&reader.info, content.data(), static_cast<unsigned long>(content.size()));
}
