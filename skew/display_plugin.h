#pragma once

// The debug display's plugin, a module of ours built against OpenCV's display
// library and loaded only when windows are to be shown. Only C types cross
// this boundary, so the plugin may come from another build of OpenCV than the
// program. Each returns 0 on success.

#include <cstddef>

extern "C" {
int orvandelle_display_open(const char *name);
// Shows 8-bit gray pixels and waits delay_ms for a key (0: without a limit).
int orvandelle_display_show(const char *name, const unsigned char *pixels, int rows, int cols,
                            size_t step, int delay_ms);
int orvandelle_display_close(const char *name);
}

#define ORVANDELLE_DISPLAY_OPEN "orvandelle_display_open"
#define ORVANDELLE_DISPLAY_SHOW "orvandelle_display_show"
#define ORVANDELLE_DISPLAY_CLOSE "orvandelle_display_close"
