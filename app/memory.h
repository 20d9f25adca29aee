#pragma once

// The memory a run may take: the limit, what a page is reckoned to cost
// under it, the decision to load the page beside its measuring, and the bound
// the heap is held to as the last line.

#include "diag/run_log.h"
#include "formats/format.h"
#include "page/page_file.h"

#include <cstdint>
#include <iosfwd>
#include <string>

// The memory a run may take: ORVANDELLE_MAX_MEMORY_MB, or 2048 MB.
int64_t max_memory_bytes();

// About the most memory a run takes for a page of this size and form, at the
// largest turn, without the file's bytes; with the straightening's decode
// made beside the measuring when loaded_while_measured, and the page's gray at
// full resolution held while it is measured when full_gray (a bilevel page
// may be measured from its bits).
int64_t decoding_bytes(const PageFacts &facts, bool loaded_while_measured, bool full_gray = true);

// When a run decodes the page for the straightening: the one decision that
// the measuring, the load beside it and the memory reckoned follow.
enum class PageDecoding {
  // With the measured gray, in one decode: the layouts pixel_plan() decodes
  // once, and a colour JPEG that would otherwise be decoded twice one after
  // the other, where max_memory holds the page and the gray together.
  WithTheGray,
  // By its own reader, on a thread of its own, while the gray is measured:
  // on a machine with cores to spare, for a page large enough to be worth a
  // thread, whose two decodes fit max_memory together.
  BesideTheMeasuring,
  // By its own reader, once the measuring is done.
  AfterTheMeasuring,
};
PageDecoding page_decoding(const InputPage &page, int64_t max_memory);

// About the most memory a run of the page takes under the limit of
// max_memory bytes: its decoding as its form costs, with the straightening's
// load beside the measuring where the run makes one, and the file's bytes
// held.
// An output that holds no transparency (JPEG, BMP) costs a page with an
// alpha more.
int64_t run_memory_bytes(const InputPage &page, int64_t max_memory, bool full_gray = true,
                         FormatCode output = kFormatTiff);

// Whether the page is reckoned to fit max_memory; a page that does not has
// been reported.
// beside: what the run needs besides the page, such as the orientation's
// second opinion.
bool within_memory(const InputPage &page, int64_t max_memory, bool full_gray, FormatCode output,
                   int64_t beside, std::ostream &console, RunLog &log);

// Keeps room for bytes at the heap's top when memory is freed there, rather
// than handing it back: pages made one after another, each freed as the next
// is made, then reuse memory already faulted in.
void keep_heap_room(int64_t bytes);

// Holds the heap to max_memory less what the program holds before any page:
// an allocation beyond it fails, as when the system has no more.
void bound_the_heap(int64_t max_memory);

// The run ends on an allocation the bound refused: said as for a page
// reckoned too large.
void report_beyond_memory(const std::string &path, const char *tag, int64_t max_memory,
                          std::ostream &console, RunLog &log);
