#include "skew/orientation_osd_plugin.h"

#include <tesseract/capi.h>

#include <cstring>
#include <memory>

namespace {

struct ApiDelete {
  void operator()(TessBaseAPI *api) const { TessBaseAPIDelete(api); }
};
using ApiPtr = std::unique_ptr<TessBaseAPI, ApiDelete>;

} // namespace

// Nothing may be thrown across the C boundary. Tesseract's own messages (a
// missing data file, too few characters) go nowhere: the result says it.
int orvandelle_osd_detect(const unsigned char *pixels, int rows, int cols, size_t step, int ppi,
                          int *orient_deg, float *orient_conf, char *script, size_t script_size) {
  try {
    const ApiPtr api(TessBaseAPICreate());
    if (!api)
      return ORVANDELLE_OSD_FAILED;
    TessBaseAPISetVariable(api.get(), "debug_file", "/dev/null");
    // The data from Tesseract's own folder, or TESSDATA_PREFIX's.
    if (TessBaseAPIInit3(api.get(), nullptr, "osd") != 0)
      return ORVANDELLE_OSD_NO_DATA;
    TessBaseAPISetImage(api.get(), pixels, cols, rows, 1, static_cast<int>(step));
    TessBaseAPISetSourceResolution(api.get(), ppi);
    int degrees = 0;
    float confidence = 0;
    const char *name = nullptr;
    float script_confidence = 0;
    if (!TessBaseAPIDetectOrientationScript(api.get(), &degrees, &confidence, &name,
                                            &script_confidence))
      return ORVANDELLE_OSD_NO_TEXT;
    *orient_deg = degrees;
    *orient_conf = confidence;
    if (script_size > 0) {
      std::strncpy(script, name ? name : "", script_size - 1);
      script[script_size - 1] = '\0';
    }
    return ORVANDELLE_OSD_DECIDED;
  } catch (...) {
    return ORVANDELLE_OSD_FAILED;
  }
}
