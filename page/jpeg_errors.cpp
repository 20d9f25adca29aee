#include "page/jpeg_errors.h"

namespace {

[[noreturn]] void jpeg_failed(j_common_ptr info) {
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
