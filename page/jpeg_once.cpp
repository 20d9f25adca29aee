/*
 * Decodes a YCbCr JPEG a single time and takes both a gray image and a colour page from it.
 * decode_colour checks the facts and the header, then lets libjpeg write its samples into the
 * memory of the page that will later hold the colour, copying out the luminance on the way when
 * gray is wanted. colour_page then turns those samples into RGB words in the same memory, and so
 * uses up the DecodedColour it is given. Outputs are emptied first and filled only after the last
 * check, so a declined file leaves nothing half made.
 */
#include "page/jpeg_once.h"

#include "page/jpeg_errors.h"
#include "page/upright.h"

#include <cstdio>
#include <jpeglib.h>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <array>
#include <climits>
#include <csetjmp>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

// libjpeg leaves these frames by longjmp: nothing in them has a destructor.
bool read_header(JpegReader &decoder, const Bytes &content) {
  if (setjmp(decoder.errors.jump))
    return false;
  start_reading(decoder, content);
  // Must come before jpeg_read_header, which otherwise skips comments; 0xffff keeps one of any
  // length whole.
  jpeg_save_markers(&decoder.info, JPEG_COM, 0xffff);
  jpeg_read_header(&decoder.info, TRUE);
  return true;
}

// libjpeg's YCbCr to RGB, the same integer steps (jdcolor.c), so that the
// colour is the one its RGB output gives.
struct YccToRgb {
  std::array<int, 256> cr_red, cb_blue;
  std::array<int64_t, 256> cr_green, cb_green;
  YccToRgb() {
    constexpr int bits = 16;
    constexpr int64_t half = int64_t{1} << (bits - 1);
    const auto fix = [](double x) { return static_cast<int64_t>(x * (1 << bits) + 0.5); };
    for (int i = 0; i < 256; ++i) {
      const int64_t x = i - 128;
      // Adding half and shifting rounds to the nearest integer, for negatives too: a Cr of 255
      // adds 178 to red, a Cr of 0 takes 179 away.
      cr_red[i] = static_cast<int>((fix(1.40200) * x + half) >> bits);
      cb_blue[i] = static_cast<int>((fix(1.77200) * x + half) >> bits);
      // Both green tables keep their 16 fraction bits, and only cb_green carries half, so that
      // their sum is rounded once.
      cr_green[i] = -fix(0.71414) * x;
      cb_green[i] = -fix(0.34414) * x + half;
    }
  }
};

// Applied before a value is shifted into its word: one below 0 or above 255 would spill into the
// neighbouring colours.
l_uint32 limited(int value) {
  return static_cast<l_uint32>(value < 0 ? 0 : value > 255 ? 255 : value);
}

// One row of YCbCr samples: its luminance into gray, its colour into words,
// red, green and blue from the high byte down.
using RowConverter = void (*)(const JSAMPLE *samples, int width, uint8_t *gray, l_uint32 *words);

void convert_row(const JSAMPLE *samples, int width, uint8_t *gray, l_uint32 *words) {
  static const YccToRgb table;
  for (int x = 0; x < width; ++x, samples += 3) {
    const int l = samples[0];
    const int cb = samples[1];
    const int cr = samples[2];
    gray[x] = static_cast<uint8_t>(l);
    // Samples 100, 128, 255 give green 100 - 91 = 9, red 100 + 178 limited to 255, and blue 100.
    const int green = l + static_cast<int>((table.cb_green[cb] + table.cr_green[cr]) >> 16);
    words[x] = limited(l + table.cr_red[cr]) << L_RED_SHIFT | limited(green) << L_GREEN_SHIFT |
               limited(l + table.cb_blue[cb]) << L_BLUE_SHIFT;
  }
}

#if defined(__SSE2__)
__attribute__((target("avx2"))) inline __m256i limit(__m256i value) {
  return _mm256_min_epi32(_mm256_max_epi32(value, _mm256_setzero_si256()), _mm256_set1_epi32(255));
}

// Eight pixels at a time, in the tables' integers: each entry is the product
// of its factor and the centred sample, rounded by the same half and shift.
__attribute__((target("avx2"))) void convert_row_avx2(const JSAMPLE *samples, int width,
                                                      uint8_t *gray, l_uint32 *words) {
  // Eight pixels are 24 bytes, loaded as 16 and 8. Each pair of masks gathers one component:
  // luminance lies at 0, 3 and so on to 15 in low, then at 18 and 21, which are 2 and 5 in high.
  // An index of -1 yields zero, so an OR joins the two parts.
  const __m128i luma_low =
      _mm_setr_epi8(0, 3, 6, 9, 12, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m128i luma_high =
      _mm_setr_epi8(-1, -1, -1, -1, -1, -1, 2, 5, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m128i blue_low =
      _mm_setr_epi8(1, 4, 7, 10, 13, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m128i blue_high =
      _mm_setr_epi8(-1, -1, -1, -1, -1, 0, 3, 6, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m128i red_low =
      _mm_setr_epi8(2, 5, 8, 11, 14, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m128i red_high =
      _mm_setr_epi8(-1, -1, -1, -1, -1, 1, 4, 7, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m256i centre = _mm256_set1_epi32(128);
  const __m256i half = _mm256_set1_epi32(1 << 15);
  const __m256i cr_red = _mm256_set1_epi32(91881);    // FIX(1.40200)
  const __m256i cb_blue = _mm256_set1_epi32(116130);  // FIX(1.77200)
  const __m256i cb_green = _mm256_set1_epi32(-22554); // -FIX(0.34414)
  const __m256i cr_green = _mm256_set1_epi32(-46802); // -FIX(0.71414)
  int x = 0;
  for (; x + 8 <= width; x += 8) {
    const JSAMPLE *at = samples + 3 * x;
    const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i *>(at));
    // Eight bytes, not sixteen: with low they make up the group's 24 exactly, and nothing past the
    // row is read.
    const __m128i high = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(at + 16));
    const __m128i luma8 =
        _mm_or_si128(_mm_shuffle_epi8(low, luma_low), _mm_shuffle_epi8(high, luma_high));
    const __m128i cb8 =
        _mm_or_si128(_mm_shuffle_epi8(low, blue_low), _mm_shuffle_epi8(high, blue_high));
    const __m128i cr8 =
        _mm_or_si128(_mm_shuffle_epi8(low, red_low), _mm_shuffle_epi8(high, red_high));
    _mm_storel_epi64(reinterpret_cast<__m128i *>(gray + x), luma8);
    const __m256i l = _mm256_cvtepu8_epi32(luma8);
    const __m256i cb = _mm256_sub_epi32(_mm256_cvtepu8_epi32(cb8), centre);
    const __m256i cr = _mm256_sub_epi32(_mm256_cvtepu8_epi32(cr8), centre);
    // 32-bit lanes are enough, as the largest product, 116130 * 128, is below 15 million. The
    // shift is arithmetic, so negatives round as in the tables.
    const __m256i red = limit(_mm256_add_epi32(
        l, _mm256_srai_epi32(_mm256_add_epi32(_mm256_mullo_epi32(cr, cr_red), half), 16)));
    const __m256i blue = limit(_mm256_add_epi32(
        l, _mm256_srai_epi32(_mm256_add_epi32(_mm256_mullo_epi32(cb, cb_blue), half), 16)));
    const __m256i green = limit(_mm256_add_epi32(
        l,
        _mm256_srai_epi32(_mm256_add_epi32(_mm256_add_epi32(_mm256_mullo_epi32(cb, cb_green), half),
                                           _mm256_mullo_epi32(cr, cr_green)),
                          16)));
    const __m256i word = _mm256_or_si256(_mm256_or_si256(_mm256_slli_epi32(red, L_RED_SHIFT),
                                                         _mm256_slli_epi32(green, L_GREEN_SHIFT)),
                                         _mm256_slli_epi32(blue, L_BLUE_SHIFT));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(words + x), word);
  }
  // The 0 to 7 pixels left over: of a row of 20, the loop does 16 and this the last 4.
  convert_row(samples + 3 * x, width - x, gray + x, words + x);
}
#endif

RowConverter choose_converter() {
#if defined(__SSE2__)
  // The AVX2 code is built even when the build's own target lacks it, so the processor must be
  // asked before it is used.
  if (__builtin_cpu_supports("avx2"))
    return convert_row_avx2;
#endif
  return convert_row;
}

// Where a page of 32-bit words keeps its YCbCr samples until its colour is
// made: its last three quarters, three bytes a pixel, so that turning each
// row into words overwrites only samples already read (but for the last
// rows').
JSAMPLE *samples_of(PIX *page) {
  // At 100 by 10 the page takes 4000 bytes and the samples start at byte 1000, filling it to its
  // end.
  return reinterpret_cast<JSAMPLE *>(pixGetData(page)) +
         static_cast<size_t>(pixGetWidth(page)) * pixGetHeight(page);
}

// The rows as YCbCr into samples, and their luminance into gray when given.
bool read_rows(JpegReader &decoder, JSAMPLE *samples, uint8_t *gray, size_t gray_step) {
  // The jump point set in read_header ended with that call, so errors from here on need their own.
  if (setjmp(decoder.errors.jump))
    return false;
  jpeg_decompress_struct &info = decoder.info;
  jpeg_start_decompress(&info);
  const size_t width = info.output_width;
  for (JDIMENSION y = 0; y < info.output_height; ++y) {
    JSAMPROW row = samples + 3 * width * y;
    // libjpeg warns and carries on when the data is damaged, so the count is checked after each
    // row and one warning declines the file.
    if (jpeg_read_scanlines(&info, &row, 1) != 1 || info.err->num_warnings > 0)
      return false;
    if (!gray)
      continue;
    uint8_t *luma = gray + y * gray_step;
    for (size_t x = 0; x < width; ++x)
      luma[x] = row[3 * x];
  }
  jpeg_finish_decompress(&info);
  return true;
}

// Leptonica's page text: the last comment before the image data, up to its
// first NUL.
std::string last_comment(const jpeg_decompress_struct &info) {
  std::string comment;
  for (jpeg_saved_marker_ptr marker = info.marker_list; marker; marker = marker->next)
    if (marker->marker == JPEG_COM && marker->data_length > 0)
      comment.assign(reinterpret_cast<const char *>(marker->data),
                     strnlen(reinterpret_cast<const char *>(marker->data), marker->data_length));
  return comment;
}

} // namespace

namespace {
// Declared ahead for its two callers below; a null gray asks for the colour alone.
bool decode_colour(const Bytes &content, const PageFacts &facts, cv::Mat *gray,
                   DecodedColour &colour);
} // namespace

// Judged by the facts alone: a JPEG of three RGB samples passes here, and decode_colour declines
// it once its header is read.
bool jpeg_decoded_once(const PageFacts &facts) {
  return facts.format == PageFormat::Jpeg && facts.size_known && facts.samples == 3 &&
         facts.bits_per_sample == 8;
}

bool decode_jpeg_once(const Bytes &content, const PageFacts &facts, cv::Mat &gray,
                      DecodedColour &colour) {
  return decode_colour(content, facts, &gray, colour);
}

PixPtr decode_jpeg_colour(const Bytes &content, const PageFacts &facts) {
  DecodedColour colour;
  return decode_colour(content, facts, nullptr, colour) ? colour_page(colour) : nullptr;
}

namespace {

bool decode_colour(const Bytes &content, const PageFacts &facts, cv::Mat *gray,
                   DecodedColour &colour) {
  if (gray)
    gray->release();
  colour = DecodedColour{};
  // start_reading casts the size to unsigned long, so a larger one must stop here.
  if (!jpeg_decoded_once(facts) || content.size() > ULONG_MAX)
    return false;
  JpegReader decoder;
  if (!read_header(decoder, content))
    return false;
  jpeg_decompress_struct &info = decoder.info;
  if (info.jpeg_color_space != JCS_YCbCr || info.num_components != 3 || info.err->num_warnings > 0)
    return false;
  // Set after the header is read, which picks RGB by default, and before the dimensions are worked
  // out, since output_components depends on it.
  info.out_color_space = JCS_YCbCr;
  jpeg_calc_output_dimensions(&info);
  const int width = static_cast<int>(info.output_width);
  const int height = static_cast<int>(info.output_height);
  if (width <= 0 || height <= 0 || info.output_components != 3)
    return false;
  DecodedColour decoded;
  // Read before the decode ends, which frees the markers saved.
  decoded.comment = last_comment(info);
  cv::Mat stored_gray;
  if (gray)
    stored_gray.create(height, width, CV_8UC1);
  // Left uninitialised: its memory is taken as the rows are written.
  decoded.page.reset(pixCreateNoInit(width, height, 32));
  // The page is tested first, as samples_of needs one. Without gray, stored_gray stays empty and
  // its step goes unused.
  if (!decoded.page || !read_rows(decoder, samples_of(decoded.page.get()),
                                  gray ? stored_gray.data : nullptr, stored_gray.step))
    return false;
  decoded.orientation = facts.orientation;
  decoded.density_unit = info.density_unit;
  decoded.x_density = info.X_density;
  decoded.y_density = info.Y_density;
  if (gray)
    *gray = upright(stored_gray, facts.orientation);
  colour = std::move(decoded);
  return true;
}

} // namespace

PixPtr colour_page(DecodedColour &colour) {
  static const RowConverter convert = choose_converter();
  // Taken out at once, so that colour is empty on every return.
  DecodedColour decoded = std::move(colour);
  colour = DecodedColour{};
  if (decoded.empty())
    return nullptr;
  PixPtr stored = std::move(decoded.page);
  const int width = pixGetWidth(stored.get()), height = pixGetHeight(stored.get());
  const size_t row_samples = size_t{3} * static_cast<size_t>(width);
  const JSAMPLE *samples = samples_of(stored.get());
  l_uint32 *words = pixGetData(stored.get());
  // Row y's words reach the samples of rows after it only in the last four
  // rows: those are read from a copy.
  const int copied = std::min(height, 4);
  const std::vector<JSAMPLE> last(samples + (height - copied) * row_samples,
                                  samples + height * row_samples);
  std::vector<uint8_t> luma(static_cast<size_t>(width)); // made again, not needed
  for (int y = 0; y < height; ++y) {
    // At 100 by 10, row 6 writes bytes 2400 to 2799 and reads from 2800 on, so it can be read in
    // place. Row 7 writes 2800 to 3199 while its own samples start at 3100: without the copy it
    // would overwrite them as it reads.
    const JSAMPLE *row = y < height - copied ? samples + y * row_samples
                                             : last.data() + (y - (height - copied)) * row_samples;
    convert(row, width, luma.data(), words + static_cast<size_t>(y) * width);
  }
  // As Leptonica sets them.
  pixSetInputFormat(stored.get(), IFF_JFIF_JPEG);
  if (decoded.density_unit == 1) {
    pixSetXRes(stored.get(), decoded.x_density);
    pixSetYRes(stored.get(), decoded.y_density);
  } else if (decoded.density_unit == 2) {
    // Per centimetre to per inch, rounded: 118 gives 299.72 + 0.5, cut to 300. A unit of 0 sets no
    // resolution.
    pixSetXRes(stored.get(),
               static_cast<l_int32>(static_cast<l_float32>(decoded.x_density) * 2.54 + 0.5));
    pixSetYRes(stored.get(),
               static_cast<l_int32>(static_cast<l_float32>(decoded.y_density) * 2.54 + 0.5));
  }
  if (!decoded.comment.empty())
    pixSetText(stored.get(), decoded.comment.c_str());
  // Orientation 1 returns the very page that held the samples, with no second one made.
  if (decoded.orientation == 1)
    return stored;
  return upright(stored.get(), decoded.orientation);
}

bool decode_jpeg_once(const Bytes &content, const PageFacts &facts, cv::Mat &gray, PixPtr &page) {
  page.reset();
  DecodedColour colour;
  // The DecodedColour argument picks the other overload, which leaves gray empty when it returns
  // false.
  if (!decode_jpeg_once(content, facts, gray, colour))
    return false;
  page = colour_page(colour);
  return true;
}
