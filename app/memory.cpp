#include "app/memory.h"

#include "diag/heap_bound.h"
#include "page/jpeg_once.h"
#include "page/opencv_gray.h"
#include "page/pixels.h"
#include "page/png_pixels.h"
#include "page/tiff_pixels.h"
#include "page/tiff_rgba_strips.h"

#include <opencv2/core.hpp>

#include <malloc.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <ostream>

namespace {

constexpr int64_t kDefaultMaxMemoryMb = 2048;
// Below this the second decode is too short to be worth a thread.
constexpr int64_t kPrefetchMinPixels = 4 * 1000 * 1000;

// What a run holds whatever the page: the program and its libraries as they
// are resident, and the room kept beside the heap. The resident part moves
// by a megabyte with how the code lies in the binary, so some is to spare.
constexpr double kRunBytes = 18 << 20;
// The measurement takes segments within 30 degrees of the horizontal and the
// refinement sweeps 30 degrees, and looks 2 further around its estimate: no
// page is turned further, and its turned canvas is largest there.
constexpr double kLargestTurn = 32 * 3.14159265358979 / 180;

// Bytes a pixel, as bench/memory.sh measures them, of what lasts while the
// page is measured and straightened (page), of the turned canvas where the
// turn needs one (canvas), and of the buffers that each hold one of a TIFF's
// strips (strip), which count for the strip's share of the page. The turn
// into a page-sized image hands back its source's rows as it goes: the
// measuring, with the load beside it, is what costs most.
struct PixelCost {
  double page, canvas, strip = 0;
};

// A BMP is decoded once (but a 32-bit one of plain samples in a longer
// header), its gray made from the page, and written whole: it costs most
// while the turned page is encoded beside the page. Colour: page, turned page
// and the file written, 11.5 bytes a pixel; 15.5 with an alpha, flattened on
// white for the writing. A bilevel page comes from OpenCV's decode in colour
// (3 bytes a pixel); 4- and 8-bit palettes are Leptonica's, or, run-length
// and OS/2 ones, made of OpenCV's colours, which cost the most.
PixelCost bmp_cost(const PageFacts &facts) {
  if (facts.samples > 1)
    return {facts.bmp_bits == 32 && facts.bmp_masks ? 15.5 : 11.5, 0};
  if (facts.bmp_bits == 1)
    return {3.1, 0};
  if (facts.bmp_bits == 4)
    return {3.8, 0};
  return {5.2, 0};
}

// Samples with an alpha, or a transparent colour the page is read with as
// one. A BMP's own cost holds its showing on white.
bool with_alpha(const PageFacts &facts) {
  return facts.format != PageFormat::Bmp && (facts.samples == 2 || facts.samples == 4 ||
                                             facts.transparency || facts.gif_transparent >= 0);
}

PixelCost pixel_cost(const PageFacts &facts, bool prefetched, bool full_gray) {
  if (facts.format == PageFormat::Bmp)
    return bmp_cost(facts);
  const bool tiff = facts.format == PageFormat::Tiff;
  // OpenCV's TIFF reader goes through 4 bytes a pixel and more for the TIFF
  // pages that Leptonica does not read for the measuring (all but bilevel and
  // 8-bit gray). A colour page is held at 4 bytes a pixel.
  if (facts.samples > 1) {
    // Decoded once, in strips side by side, it costs most while it is
    // decoded, a strip's samples held for each thread, or measured, the page
    // and its gray held together, or turned, the turned page growing as the
    // page's rows are given back. Read whole by Leptonica (other codings and
    // orientations), its RGBA raster is held beside the page and its gray.
    if (tiff && gray_made_like_opencv(facts) && facts.bits_per_sample == 8) {
      if (!rgba_strips_layout(facts))
        return {10.9, 0};
      const int64_t strips = facts.rows_per_strip > 0
                                 ? (facts.height + facts.rows_per_strip - 1) / facts.rows_per_strip
                                 : 1;
      const int64_t threads = std::max(1, cv::getNumThreads());
      return {5.6, 0, static_cast<double>(facts.samples * std::min(strips, threads))};
    }
    // Decoded once, by libpng or libtiff (a plane at a time): the deep
    // samples, the page made of them, the gray and the turned samples.
    if ((deep_colour_png(facts) || planar_colour_tiff(facts)) && facts.bits_per_sample > 8)
      return {2.0 * 2.0 * facts.samples + 5.5, 0};
    // Leptonica's read holds its page, its RGBA raster and libtiff's decoded
    // strip; loaded beside, OpenCV's (the gray, its RGBA strip and libtiff's)
    // is held at the same time: the heap holds both at once, more than is
    // ever resident, and the bound counts the heap. Deep samples are copied
    // twice more, for the page and its turn.
    if (tiff) {
      const double strip = facts.samples * ((facts.bits_per_sample + 7) / 8);
      if (facts.bits_per_sample > 8)
        return {6 + 2 * strip, 0, prefetched ? 4 + strip : 0};
      return {prefetched ? 10.0 : 9.0, 0, prefetched ? 4 + 2 * strip : strip};
    }
    if (facts.format == PageFormat::Jpeg)
      return {5.8, 0};
    // Deep colour with a transparent colour is read whole by both readers,
    // row by row, and copied deep again for the page and its turn: more is
    // resident than either holds.
    if (facts.bits_per_sample > 8) {
      const double sample_bytes = 2.0 * facts.samples;
      return {(prefetched ? 4.2 : 3.0) * sample_bytes, 0};
    }
    return {prefetched ? 9.2 : 7.6, 0};
  }
  if (facts.palette) // turned by sampling onto a canvas, then cut
    return {2.1, 2.1};
  if (facts.bits_per_sample > 8) { // a deep copy beside Leptonica's
    if (tiff)
      return {prefetched ? 6.4 : 4.6, 0, prefetched ? 3.0 : 0.5};
    return {prefetched ? 6.0 : 4.3, 0};
  }
  // The gray copy outweighs the page and the turn; measured from its bits,
  // the page, its turn's shears and the output are what it holds.
  if (facts.bits_per_sample == 1)
    return {full_gray ? 1.4 : 0.45, 0.15};
  if (pixel_plan(facts) == PixelPlan::PageFromGray) // turned from the gray measured
    return {2.0, 0};
  return {tiff && facts.bits_per_sample != 8 ? 5.4 : 2.6, 0};
}

// The page's decoding as its form costs, with or without the straightening's
// load beside the measuring, and the file's bytes held.
int64_t held_bytes(const InputPage &page, bool loaded_while_measured, bool full_gray) {
  // The straightening holds the whole file in memory besides its pixels, so a
  // file padded far beyond its header's page counts too.
  const int64_t pixels =
      page.facts.size_known ? decoding_bytes(page.facts, loaded_while_measured, full_gray) : 0;
  return pixels + static_cast<int64_t>(page.bytes.size());
}

// What the program holds before any page: its code and libraries as they
// are resident, read from the system, and its threads' stacks.
int64_t program_bytes() {
  const int64_t stacks = int64_t{cv::getNumThreads()} * (64 << 10);
  return resident_bytes() + stacks + (4 << 20);
}

} // namespace

// The program, the measurement's gray copy and readers, and the
// straightening's page, its turned copy and the output. bench/memory.sh sets
// it beside the peak of real runs.
int64_t decoding_bytes(const PageFacts &facts, bool loaded_while_measured, bool full_gray) {
  const double width = static_cast<double>(facts.width);
  const double height = static_cast<double>(facts.height);
  const double c = std::cos(kLargestTurn), s = std::sin(kLargestTurn);
  const double pixels = width * height;
  const double canvas = (width * c + height * s) * (width * s + height * c);
  const PixelCost cost = pixel_cost(facts, loaded_while_measured, full_gray);
  // Rows per strip unknown: one strip, the most it can be.
  const double strip_share = facts.rows_per_strip > 0 && height > 0
                                 ? std::min(1.0, static_cast<double>(facts.rows_per_strip) / height)
                                 : 1.0;
  return static_cast<int64_t>(kRunBytes + cost.page * pixels + cost.canvas * canvas +
                              cost.strip * strip_share * pixels);
}

// A whole number of megabytes; anything else means the default.
int64_t max_memory_bytes() {
  const char *text = std::getenv("ORVANDELLE_MAX_MEMORY_MB");
  if (text && *text) {
    char *end = nullptr;
    const long long megabytes = std::strtoll(text, &end, 10);
    if (*end == '\0' && megabytes > 0 && megabytes < (int64_t{1} << 40))
      return static_cast<int64_t>(megabytes) << 20;
  }
  return kDefaultMaxMemoryMb << 20;
}

namespace {

// Loading the page for the straightening while it is measured pays on a
// machine with cores to spare: not in a batch that runs one process per core
// with one thread each, and not for small pages. A page that fits the memory
// allowed only one decode at a time is loaded after.
bool worth_a_thread(const InputPage &page, int64_t max_memory) {
  const PageFacts &size = page.facts;
  return cv::getNumThreads() > 1 && size.size_known &&
         !(size.samples == 1 && size.bits_per_sample == 8) &&
         size.width * size.height >= kPrefetchMinPixels &&
         held_bytes(page, true, true) <= max_memory;
}

} // namespace

PageDecoding page_decoding(const InputPage &page, int64_t max_memory) {
  const PageFacts &facts = page.facts;
  if (pixel_plan(facts) != PixelPlan::EachByItsReader)
    return PageDecoding::WithTheGray;
  if (worth_a_thread(page, max_memory))
    return PageDecoding::BesideTheMeasuring;
  // Two decodes that overlap end sooner; one after the other, a colour JPEG
  // is decoded once for both where the memory allows.
  if (jpeg_decoded_once(facts) && held_bytes(page, true, true) <= max_memory)
    return PageDecoding::WithTheGray;
  return PageDecoding::AfterTheMeasuring;
}

int64_t run_memory_bytes(const InputPage &page, int64_t max_memory, bool full_gray,
                         FormatCode output) {
  const PageDecoding decoding = page_decoding(page, max_memory);
  const int64_t held =
      held_bytes(page,
                 decoding == PageDecoding::BesideTheMeasuring ||
                     (decoding == PageDecoding::WithTheGray && jpeg_decoded_once(page.facts)),
                 full_gray);
  if ((output != kFormatJpeg && output != kFormatBmp) || !with_alpha(page.facts) ||
      !page.facts.size_known)
    return held;
  // Shown on white for a JPEG or BMP: the turned page, its alpha, the page
  // blended and, for BMP, the file made whole in memory.
  const double pixels =
      static_cast<double>(page.facts.width) * static_cast<double>(page.facts.height);
  const double cost = output == kFormatBmp ? 15.5 : 13.5;
  return std::max(held, static_cast<int64_t>(kRunBytes + cost * pixels) +
                            static_cast<int64_t>(page.bytes.size()));
}

bool within_memory(const InputPage &page, int64_t max_memory, bool full_gray, FormatCode output,
                   int64_t beside, std::ostream &console, RunLog &log) {
  const int64_t needed = page.too_large
                             ? static_cast<int64_t>(page.file_size)
                             : run_memory_bytes(page, max_memory, full_gray, output) + beside;
  if (needed <= max_memory)
    return true;
  report_failure(console, log, "compute_skew",
                 {kBeyondMemory, 0,
                  format_message("necesita unos %lld MB; ORVANDELLE_MAX_MEMORY_MB=%lld",
                                 static_cast<long long>(needed >> 20),
                                 static_cast<long long>(max_memory >> 20)),
                  page.path});
  return false;
}

void keep_heap_room(int64_t bytes) {
  mallopt(M_TOP_PAD, static_cast<int>(std::min<int64_t>(std::max<int64_t>(bytes, 0), INT_MAX)));
}

void bound_the_heap(int64_t max_memory) {
  // Large blocks each mapped and unmapped on their own, so that memory freed
  // goes back to the system and what is resident stays what is counted: by
  // default glibc raises this threshold as blocks are freed and keeps later
  // ones on its heap.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
  mallopt(M_TRIM_THRESHOLD, 1 << 20);
  set_heap_bound(std::max<int64_t>(max_memory - program_bytes(), 1 << 20));
}

void report_beyond_memory(const std::string &path, const char *tag, int64_t max_memory,
                          std::ostream &console, RunLog &log) {
  report_failure(console, log, tag,
                 {kBeyondMemory, 0,
                  format_message("una reserva de memoria rechazada; ORVANDELLE_MAX_MEMORY_MB=%lld",
                                 static_cast<long long>(max_memory >> 20)),
                  path});
}
