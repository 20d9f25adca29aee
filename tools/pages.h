#pragma once

// Pages of drawn text for the tests, the benchmarks and the sample.

#include "page/pix.h"

#include <opencv2/core.hpp>

#include <string>

enum class PageKind { Gray, Colour, Bilevel };

// Full: lines over the whole page. Sparse: a handful of lines. TwoColumns: two
// columns whose baselines do not line up. Table: ruled cells of a word or two.
// None: no text at all.
enum class PageLayout { Full, Sparse, TwoColumns, Table, None };

// Hershey's plain sans face, or its serif one.
enum class PageFont { Sans, Serif };

// A white page of text lines, turned clockwise on screen by angle degrees, so
// that its text lines fall toward the right for a positive angle. Gray pages
// are CV_8UC1, colour pages CV_8UC3 (BGR); bilevel pages are gray here and
// written as 1 bit.
cv::Mat draw_page(int width, int height, double angle, PageKind kind = PageKind::Gray,
                  PageLayout layout = PageLayout::Full, PageFont font = PageFont::Sans);

// Pages that hold no running text, 8-bit gray: a table of numbers in ruled
// cells, as a statement or a timetable prints it, and a photo (smooth shaded
// shapes over the whole sheet, with grain).
cv::Mat draw_digits_table(int width, int height);
cv::Mat draw_photo(int width, int height);

// A gray page printed on paper of another tone: white becomes paper, black
// becomes ink, the levels between in proportion.
cv::Mat on_paper(const cv::Mat &gray, int paper, int ink);

// What a scan adds to a page. Photo: a halftone picture over a third of the
// page. Picture: a halftone picture over most of it. Frame: the scanner's dark
// frame along the image's edges, which does not turn with the page. Dark: grey
// or yellowed paper, unevenly lit. Noisy: grain, specks and dust.
enum class ScanTrait { Clean, Photo, Picture, Frame, Dark, Noisy };

// A page as a scanner gives it: drawn (or given, straight), with the trait,
// turned clockwise on screen by angle degrees as draw_page turns it.
cv::Mat draw_scan(int width, int height, double angle, PageKind kind, PageLayout layout,
                  ScanTrait trait);
cv::Mat scan_of(const cv::Mat &straight, double angle, ScanTrait trait);

// Prints a halftone picture, screened at 15 degrees as presses screen black,
// into where on a straight page.
void print_halftone(cv::Mat &page, cv::Rect where);

// Turns an image clockwise on screen by angle degrees on white, same size.
cv::Mat turn_clockwise(const cv::Mat &image, double angle);

// A page of 8-bit gray (CV_8UC1) or BGR (CV_8UC3) as a Leptonica image of 8
// or 32 bits; null when it cannot be made.
PixPtr pix_of_page(const cv::Mat &page);

// Writes through Leptonica with the given resolution. The format follows the
// extension, whatever its case: .tif or .tiff (G4 for bilevel, LZW otherwise),
// .jpg or .jpeg, .bmp, and PNG for any other.
// Returns false when it could not be written.
bool write_page(const std::string &path, const cv::Mat &page, PageKind kind, int dpi);

// Article 1 of the Universal Declaration of Human Rights, for pages set in
// scripts other than Latin.
extern const char kArticleOneHebrew[];
extern const char kArticleOneArabic[];
