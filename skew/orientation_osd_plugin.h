#pragma once

// The second opinion on a page's orientation: a module of ours built against
// Tesseract and loaded only when our own detector cannot decide, so that no
// other run pays for loading Tesseract. Only C types cross this boundary.

#include <cstddef>

extern "C" {
// Asks Tesseract's orientation and script detection about 8-bit gray pixels
// at about ppi pixels per inch. On success orient_deg is the text's
// orientation as Tesseract names it (0, 90, 180 or 270: how far the page's
// page stands turned clockwise), orient_conf its confidence and script
// the script it saw, cut to script_size bytes with its terminator.
int orvandelle_osd_detect(const unsigned char *pixels, int rows, int cols, size_t step, int ppi,
                          int *orient_deg, float *orient_conf, char *script, size_t script_size);
}

// orvandelle_osd_detect's results.
#define ORVANDELLE_OSD_DECIDED 0
#define ORVANDELLE_OSD_NO_DATA 1 // osd.traineddata cannot be loaded
#define ORVANDELLE_OSD_NO_TEXT 2 // too little text to say
#define ORVANDELLE_OSD_FAILED 3

#define ORVANDELLE_OSD_DETECT "orvandelle_osd_detect"
