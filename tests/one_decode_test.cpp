// Pages decoded once, their gray made from the page: it must be exactly the
// gray OpenCV's reader makes of the file, or the angles measured change.
#include "page/describe.h"
#include "page/pixels.h"
#include "page/tiff_memory.h"
#include "page/tiff_rgba_strips.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <png.h>
#include <tiffio.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Neither side is a multiple of 8 or 16, so packed rows end within a byte and the last strips and
// tiles are partly filled. A row of 67 one-bit samples takes 9 bytes with 3 bits used in the last;
// 41 rows in strips of 8 leave one row for the sixth strip; tiles of 16 come to 5 across and 3
// down, the last holding 3 columns and 9 rows.
constexpr int kWidth = 67, kHeight = 41;

// How a layout is decoded: once, its gray OpenCV's to the byte; once, its
// gray within a level of OpenCV's (colour in tiles, weighed by cvtColor as
// ever, since OpenCV's reader shows some tiled pages mirrored); once, where
// OpenCV reads none of it; or by each reader apart, where the gray could not
// be made as OpenCV makes it.
enum class Decoded { Once, OnceNearOpenCV, OnceOpenCVReadsNone, Apart };

// Every sample value turns up, in colours apart and in grays.
cv::Mat samples_of(int channels, int top) {
  // Held in 16 bits whatever the depth of the file, so that one table serves all the writers'
  // packing loops; those narrow each value to the form's bits.
  cv::Mat values(kHeight, kWidth, CV_16UC(channels));
  // The upper bound of cv::randu is exclusive, hence top + 1. It draws from OpenCV's default
  // generator for the thread, so the page depends on what was drawn before it, and a form run
  // alone may get other samples than in the full run.
  cv::randu(values, 0, top + 1);
  // A band of equal samples: the grays, which the conversions keep as they are.
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < kWidth; ++x)
      for (int c = 0; c < std::min(channels, 3); ++c)
        values.ptr<uint16_t>(y)[x * channels + c] = static_cast<uint16_t>((x * 37 + y) % (top + 1));
  // An alpha sample stays random within the band too, since at most three channels are made equal.
  // With top 255, the pixel at x = 7, y = 0 gets 259 % 256 = 3 in each colour.
  return values;
}

// The test table fills these by position, so a new field belongs at the end, with a default that
// leaves the existing rows as they are.
struct PngForm {
  const char *name;
  int colour_type, bits;
  // Entry 1 of a palette, or the sample value 1 in each channel, is made transparent.
  bool trns = false;
  double gamma = 0; // a gAMA chunk; 0: none
  bool srgb = false;
  bool interlaced = false;
  int significant_bits = 0; // an sBIT chunk's, for each colour; 0: none
};

// The page written by libpng as the form says; a palette of random colours.
Bytes png_of(const PngForm &form) {
  // Filled by the write callback through a plain pointer, so it has to stay in place until the
  // writer is destroyed.
  Bytes file;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng reports an error by jumping back to this point. The empty result then fails the first
  // assertion of expect_decoded, so a page that could not be written is not mistaken for one that
  // was compared.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return {};
  }
  png_set_write_fn(
      png, &file,
      [](png_structp p, png_bytep data, size_t size) {
        // libpng hands over its output piece by piece, each piece following the last, so appending
        // is enough to build the file.
        auto *out = static_cast<Bytes *>(png_get_io_ptr(p));
        out->insert(out->end(), data, data + size);
      },
      nullptr);
  png_set_IHDR(png, info, kWidth, kHeight, form.bits, form.colour_type,
               form.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  const bool palette = form.colour_type == PNG_COLOR_TYPE_PALETTE;
  // The number of palette entries at this depth: 2, 4, 16 or 256 for the palettes in the table.
  const int entries = 1 << form.bits;
  if (palette) {
    cv::Mat colours(1, entries, CV_8UC3);
    cv::randu(colours, 0, 256);
    std::vector<png_color> map(static_cast<size_t>(entries));
    for (int i = 0; i < entries; ++i) {
      const cv::Vec3b c = colours.at<cv::Vec3b>(0, i);
      map[static_cast<size_t>(i)] = {c[0], c[1], c[2]};
    }
    // One entry is gray whatever was drawn, so a palette mixes at least one gray with its random
    // colours.
    map[0] = {200, 200, 200};
    png_set_PLTE(png, info, map.data(), entries);
  }
  // libpng takes a table of alphas for a palette and a single key colour for the other types, so
  // the unused one is passed as null or left unread. The transparent value is sure to occur: the
  // equal band of samples_of gives (0 * 37 + 1) % (top + 1) = 1 at x = 0, y = 1, for each depth.
  if (form.trns) {
    std::vector<png_byte> alpha(static_cast<size_t>(entries), 255);
    alpha[1] = 0;
    png_color_16 key{};
    key.red = key.green = key.blue = key.gray = 1;
    png_set_tRNS(png, info, palette ? alpha.data() : nullptr, palette ? entries : 0, &key);
  }
  if (form.gamma > 0)
    png_set_gAMA(png, info, form.gamma);
  if (form.srgb)
    png_set_sRGB(png, info, PNG_sRGB_INTENT_PERCEPTUAL);
  // The chunk merely declares a precision. The samples below are still drawn over the full depth,
  // so bits beyond the declared ones are set as well.
  if (form.significant_bits > 0) {
    png_color_8 bits{};
    bits.red = bits.green = bits.blue = bits.gray = bits.alpha =
        static_cast<png_byte>(form.significant_bits);
    png_set_sBIT(png, info, &bits);
  }
  // The chunks set above go out here, before any row; one set later than this would not stand
  // ahead of the image data.
  png_write_info(png, info);
  // Asked of libpng rather than worked out from the form: 1 for a palette or gray, 2 for gray and
  // alpha, 3 for RGB, 4 with alpha.
  const int channels = png_get_channels(png, info);
  const int top = palette ? entries - 1 : (1 << form.bits) - 1;
  const cv::Mat values = samples_of(channels, top);
  const size_t row_bytes = png_get_rowbytes(png, info);
  // Zeroed because samples below 8 bits are OR-ed into their byte, and the spare bits at the end
  // of a row stay 0.
  std::vector<std::vector<png_byte>> rows(kHeight, std::vector<png_byte>(row_bytes, 0));
  for (int y = 0; y < kHeight; ++y) {
    const uint16_t *in = values.ptr<uint16_t>(y);
    for (int i = 0; i < kWidth * channels; ++i) {
      const unsigned v = in[i];
      // PNG stores 16-bit samples high byte first: 0x1234 becomes 0x12, 0x34, whatever the byte
      // order of the machine.
      if (form.bits == 16) {
        rows[static_cast<size_t>(y)][2 * i] = static_cast<png_byte>(v >> 8);
        rows[static_cast<size_t>(y)][2 * i + 1] = static_cast<png_byte>(v);
      } else if (form.bits == 8) {
        rows[static_cast<size_t>(y)][i] = static_cast<png_byte>(v);
      } else {
        // The first sample takes the highest bits of its byte. At 2 bits, sample 5 goes to byte 5
        // / 4 = 1 with a shift of 8 - 2 * (1 + 1) = 4.
        const int per_byte = 8 / form.bits;
        const int shift = 8 - form.bits * (i % per_byte + 1);
        rows[static_cast<size_t>(y)][i / per_byte] |= static_cast<png_byte>(v << shift);
      }
    }
  }
  // png_write_image wants all the rows at once, since it goes over them once per pass when the
  // page is interlaced. The pointers lead into rows, which must not change size from here on.
  std::vector<png_bytep> pointers;
  for (auto &row : rows)
    pointers.push_back(row.data());
  png_write_image(png, pointers.data());
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return file;
}

// Filled by position in the tables, as PngForm is. The defaults describe an 8-bit RGB page in
// strips, with no extra samples declared and no predictor, whose gray is OpenCV's exactly.
struct TiffForm {
  const char *name;
  uint16_t samples, compression, orientation;
  int alpha_kind = -1; // ExtraSamples; -1: none written
  uint16_t predictor = 1;
  uint16_t bits = 8, photometric = PHOTOMETRIC_RGB;
  bool narrow_map = false; // a colour map of values below 256, as some writers make
  // What expect_decoded is to find; the tests that do their own comparing leave it unread.
  Decoded decoded = Decoded::Once;
  // Ignored when tile is set.
  uint32_t rows_per_strip = 8;
  // When given, the page also gets a resolution, so that both kinds of metadata can be compared.
  const char *description = nullptr;
  uint32_t tile = 0; // in square tiles of this side; 0: in strips
};

// Writes the page into memory through libtiff, in strips or tiles, and returns an empty file when
// opening, a write or the flush fails. The file's bytes are declared before the handle that writes
// to them, so they outlive it.
Bytes tiff_of(const TiffForm &form) {
  Bytes file;
  MemoryFile memory{&file};
  const TiffPtr tiff = open_memory(memory, "w");
  if (!tiff)
    return {};
  TIFF *t = tiff.get();
  // TIFFSetField is variadic, so nothing converts an argument to the type of its tag. The casts
  // here and below pass what libtiff reads for each one.
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(kWidth));
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(kHeight));
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, form.bits);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, form.samples);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, form.photometric);
  // Worked out for each depth, but as a count of colours it matters to a palette page alone.
  const int entries = 1 << form.bits;
  // The bits per sample have to be set by now: libtiff takes the length of the three arrays from
  // them, 1 << bits values each. The rows of map are the red, green and blue arrays.
  if (form.photometric == PHOTOMETRIC_PALETTE) {
    cv::Mat map(3, entries, CV_16UC1);
    cv::randu(map, 0, form.narrow_map ? 256 : 65536);
    TIFFSetField(t, TIFFTAG_COLORMAP, map.ptr<uint16_t>(0), map.ptr<uint16_t>(1),
                 map.ptr<uint16_t>(2));
  }
  TIFFSetField(t, TIFFTAG_COMPRESSION, form.compression);
  // The predictor tag belongs to the LZW and Deflate codecs, so libtiff knows it only once the
  // compression is set.
  if (form.predictor != 1)
    TIFFSetField(t, TIFFTAG_PREDICTOR, form.predictor);
  TIFFSetField(t, TIFFTAG_ORIENTATION, form.orientation);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, static_cast<uint16_t>(PLANARCONFIG_CONTIG));
  if (form.tile > 0) {
    TIFFSetField(t, TIFFTAG_TILEWIDTH, form.tile);
    TIFFSetField(t, TIFFTAG_TILELENGTH, form.tile);
  } else {
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, form.rows_per_strip);
  }
  if (form.description) {
    TIFFSetField(t, TIFFTAG_IMAGEDESCRIPTION, form.description);
    // 118.11 dots per centimetre is 300 per inch and 59 is about 150. The two differ, so an
    // exchange of across and down would show.
    TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, static_cast<uint16_t>(RESUNIT_CENTIMETER));
    TIFFSetField(t, TIFFTAG_XRESOLUTION, 118.11f);
    TIFFSetField(t, TIFFTAG_YRESOLUTION, 59.0f);
  }
  // Zero is a kind in its own right, EXTRASAMPLE_UNSPECIFIED, so absence is told by a negative
  // value. A page of four samples with -1 leaves the fourth undeclared.
  if (form.alpha_kind >= 0) {
    const uint16_t kind = static_cast<uint16_t>(form.alpha_kind);
    TIFFSetField(t, TIFFTAG_EXTRASAMPLES, static_cast<uint16_t>(1), &kind);
  }
  const cv::Mat values = samples_of(form.samples, form.bits == 16 ? 65535 : entries - 1);
  if (form.tile > 0) {
    // Samples of 8 bits or fewer, packed, each tile padded with zeros.
    const size_t pixel = form.samples;
    // Rounded up to whole bytes: 16 one-bit samples take 2 bytes, 16 RGB pixels of 8 bits take 48.
    const size_t tile_row = (size_t{form.tile} * pixel * form.bits + 7) / 8;
    std::vector<unsigned char> tile(tile_row * form.tile);
    for (uint32_t top = 0; top < kHeight; top += form.tile)
      for (uint32_t left = 0; left < kWidth; left += form.tile) {
        // One buffer serves all the tiles. Without clearing it, samples would be OR-ed onto those
        // of the tile before, and the part beyond the page's edge would keep old pixels.
        std::fill(tile.begin(), tile.end(), 0);
        for (uint32_t y = top; y < std::min<uint32_t>(top + form.tile, kHeight); ++y)
          for (uint32_t x = left; x < std::min<uint32_t>(left + form.tile, kWidth); ++x)
            for (size_t c = 0; c < pixel; ++c) {
              const unsigned v = values.ptr<uint16_t>(static_cast<int>(y))[x * pixel + c];
              // The sample's place within the row of its tile, not of the page. At 4 bits and one
              // sample, x = 19 in the tile at left = 16 gives 3: byte 1, shift 8 - 4 * (1 + 1) =
              // 0, the low half.
              const size_t at = (x - left) * pixel + c;
              const int per_byte = 8 / form.bits;
              const int shift = 8 - form.bits * (static_cast<int>(at % per_byte) + 1);
              tile[(y - top) * tile_row + at / per_byte] |= static_cast<unsigned char>(v << shift);
            }
        // A tile is written at its full size even at the page's edge, as TIFF has it.
        // TIFFComputeTile turns the pixel position into the tile's number.
        if (TIFFWriteEncodedTile(t, TIFFComputeTile(t, left, top, 0, 0), tile.data(),
                                 static_cast<tmsize_t>(tile.size())) < 0)
          return {};
      }
    // The flush writes out what libtiff still holds, the directory included, so the bytes are
    // complete when they are copied for the caller, before the handle closes.
    return TIFFFlush(t) == 1 ? file : Bytes();
  }
  // Rounded up to whole bytes: 67 samples of 4 bits take 268 bits, so 34 bytes with half a byte
  // spare.
  std::vector<unsigned char> row((static_cast<size_t>(kWidth) * form.samples * form.bits + 7) / 8);
  for (int y = 0; y < kHeight; ++y) {
    // The row is used again for each line and packed samples are OR-ed in, so the last line's bits
    // must go first.
    std::fill(row.begin(), row.end(), 0);
    for (int i = 0; i < kWidth * form.samples; ++i) {
      const unsigned v = values.ptr<uint16_t>(y)[i];
      if (form.bits == 16) {
        // libtiff takes 16-bit samples in the machine's own byte order, so they are copied as they
        // lie in memory, unlike the PNG writer's split into high and low byte.
        std::memcpy(&row[2 * static_cast<size_t>(i)], &values.ptr<uint16_t>(y)[i], 2);
      } else {
        const int per_byte = 8 / form.bits;
        const int shift = 8 - form.bits * (i % per_byte + 1);
        row[static_cast<size_t>(i / per_byte)] |= static_cast<unsigned char>(v << shift);
      }
    }
    // Rows are given from the top in order, and libtiff gathers them into strips of the height set
    // above.
    if (TIFFWriteScanline(t, row.data(), static_cast<uint32_t>(y), 0) < 0)
      return {};
  }
  return TIFFFlush(t) == 1 ? file : Bytes();
}

// A TIFF in strips of 8 rows of a layout tiff_of does not write: samples in
// separate planes, YCbCr (subsampled as said) or JPEG-coded. Stored samples
// are random bytes as the strips hold them; a JPEG-coded page is random
// colours handed to libjpeg, in YCbCr (jpeg_ycbcr) or as RGB.
struct StoredForm {
  // Filled by position like the other forms; photometric, samples, bits and compression have no
  // default and are to be given in each row.
  const char *name;
  uint16_t photometric, samples, bits, compression;
  bool planes = false;
  uint16_t subsampling = 1; // YCbCr: across and down alike
  int alpha_kind = -1;
  uint16_t orientation = 1;
  Decoded decoded = Decoded::Once;
};

// Differs from tiff_of in writing whole strips of raw bytes, so what a byte means (a plane's
// sample, a subsampled block) is left to the readers being compared. JPEG pages go by scanlines
// instead, because the codec has to make the coded data.
Bytes tiff_stored(const StoredForm &form) {
  Bytes file;
  MemoryFile memory{&file};
  const TiffPtr tiff = open_memory(memory, "w");
  if (!tiff)
    return {};
  TIFF *t = tiff.get();
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(kWidth));
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(kHeight));
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, form.bits);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, form.samples);
  TIFFSetField(t, TIFFTAG_COMPRESSION, form.compression);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, form.photometric);
  TIFFSetField(t, TIFFTAG_ORIENTATION, form.orientation);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG,
               static_cast<uint16_t>(form.planes ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG));
  const bool jpeg = form.compression == COMPRESSION_JPEG;
  // A JPEG strip has to hold whole blocks of 8 rows times the vertical subsampling, which is 16 at
  // 2x2. The page then has three strips, the last of 9 rows.
  const uint32_t rows_per_strip = jpeg ? 16 : 8;
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, rows_per_strip);
  // Set before any strip size is asked for, since libtiff works out the size of a YCbCr strip from
  // it.
  if (form.photometric == PHOTOMETRIC_YCBCR)
    TIFFSetField(t, TIFFTAG_YCBCRSUBSAMPLING, form.subsampling, form.subsampling);
  if (form.alpha_kind >= 0) {
    const uint16_t kind = static_cast<uint16_t>(form.alpha_kind);
    TIFFSetField(t, TIFFTAG_EXTRASAMPLES, static_cast<uint16_t>(1), &kind);
  }
  if (jpeg) {
    // libjpeg takes RGB rows and makes them YCbCr itself.
    if (form.photometric == PHOTOMETRIC_YCBCR)
      TIFFSetField(t, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    // JPEG loses detail, so the page read back is not the one drawn here. That does no harm, as
    // the readers are compared with each other and not with these colours.
    TIFFSetField(t, TIFFTAG_JPEGQUALITY, 75);
    cv::Mat colours(kHeight, kWidth, CV_8UC(form.samples));
    cv::randu(colours, 0, 256);
    for (int y = 0; y < kHeight; ++y)
      if (TIFFWriteScanline(t, colours.ptr(y), static_cast<uint32_t>(y), 0) < 0)
        return {};
    return TIFFFlush(t) == 1 ? file : Bytes();
  }
  // Counts the strips of all the planes: 41 rows make 6 strips, so three separate planes have 18,
  // numbered plane after plane.
  const uint32_t strips = TIFFNumberOfStrips(t);
  const uint32_t per_plane = (kHeight + rows_per_strip - 1) / rows_per_strip;
  for (uint32_t strip = 0; strip < strips; ++strip) {
    // The remainder gives the strip's place within its own plane. Strip 11 is the last of the
    // second plane: 11 % 6 = 5, so 41 - 40 = 1 row is left, while strip 6 begins that plane with
    // 8.
    const uint32_t rows =
        std::min<uint32_t>(rows_per_strip, kHeight - strip % per_plane * rows_per_strip);
    // libtiff counts the bytes, because subsampled YCbCr is stored in blocks. At 2x2, 8 rows of 67
    // pixels are 34 by 4 blocks of 6 bytes, 816 in all; a last strip of one row still takes a full
    // line of blocks, 204.
    cv::Mat bytes(1, static_cast<int>(TIFFVStripSize(t, rows)), CV_8UC1);
    cv::randu(bytes, 0, 256);
    if (TIFFWriteEncodedStrip(t, strip, bytes.data, static_cast<tmsize_t>(bytes.total())) < 0)
      return {};
  }
  return TIFFFlush(t) == 1 ? file : Bytes();
}

// Checks the plan first, then the gray against OpenCV's reader, then the page handed on against
// decode_page. A failed ASSERT leaves this function but not the caller, so a loop over forms goes
// on to the next one.
void expect_decoded(const Bytes &file, Decoded expected = Decoded::Once) {
  ASSERT_FALSE(file.empty());
  const PageFacts facts = describe(file);
  // The plan is made from the facts alone, before any pixel is decoded, and must agree with what
  // the decoding below turns out to do.
  ASSERT_EQ(pixel_plan(facts) == PixelPlan::GrayFromPage, expected != Decoded::Apart);
  PixPtr page;
  const cv::Mat once = decode_gray(file, facts, &page);
  const cv::Mat opencv = cv::imdecode(file, cv::IMREAD_GRAYSCALE);
  // Checked in both directions: if OpenCV came to read a layout marked as unread, this would fail
  // rather than let the comparison below be skipped unnoticed.
  ASSERT_EQ(opencv.empty(), expected == Decoded::OnceOpenCVReadsNone);
  ASSERT_FALSE(once.empty());
  if (!opencv.empty()) {
    ASSERT_EQ(once.size(), opencv.size());
    // The largest difference at any pixel may be one gray level; the other layouts must match with
    // no pixel differing.
    if (expected == Decoded::OnceNearOpenCV)
      EXPECT_LE(cv::norm(once, opencv, cv::NORM_INF), 1);
    else
      EXPECT_EQ(cv::countNonZero(once != opencv), 0);
  }
  // The page decoded is handed on for the straightening, as its own reader
  // would have made it, its deep samples too.
  ASSERT_EQ(page != nullptr, expected != Decoded::Apart);
  if (page) {
    // The gray and the page have to share one orientation, so for a page turned by a quarter both
    // are 41 wide and 67 high.
    EXPECT_EQ(pixGetWidth(page.get()), once.cols);
    EXPECT_EQ(pixGetHeight(page.get()), once.rows);
    const PixPtr read = decode_page(file, facts);
    ASSERT_TRUE(read);
    // Starts as different, so a comparison that could not be made counts as a failure.
    l_int32 same = 0;
    pixEqual(page.get(), read.get(), &same);
    EXPECT_TRUE(same);
    // Compared apart because pixEqual leaves the alpha sample out: a page that lost its alpha
    // could still pass above.
    EXPECT_EQ(pixGetSpp(page.get()), pixGetSpp(read.get()));
    DeepPage deep;
    // A second decode, with no page asked for, to get the deep samples from the same pass that
    // makes the gray.
    decode_gray(file, facts, nullptr, nullptr, &deep);
    // Empty means that this layout gave no deep samples, and there is nothing to compare.
    // Otherwise they must equal those read_deep_page takes from the file by itself.
    if (!deep.empty()) {
      const DeepPage kept = read_deep_page(file, facts, once.size());
      ASSERT_FALSE(kept.empty());
      // Size and type are asserted first because cv::norm throws on matrices that differ in
      // either.
      ASSERT_EQ(deep.samples.size(), kept.samples.size());
      ASSERT_EQ(deep.samples.type(), kept.samples.type());
      EXPECT_EQ(cv::norm(deep.samples, kept.samples, cv::NORM_INF), 0);
      EXPECT_EQ(deep.alpha_kind, kept.alpha_kind);
    }
  }
}

TEST(OneDecodeTest, APngsGrayIsLibpngsAsOpenCVAsksForIt) {
  // After the bits come the transparency, the gamma, the sRGB chunk, the interlacing and the
  // significant bits. Depths run from 1 to 16, since the route from sample to gray level can
  // differ with each.
  const PngForm forms[] = {
      {"rgb", PNG_COLOR_TYPE_RGB, 8},
      {"rgba", PNG_COLOR_TYPE_RGB_ALPHA, 8},
      {"gray and alpha", PNG_COLOR_TYPE_GRAY_ALPHA, 8},
      {"rgb with a transparent colour", PNG_COLOR_TYPE_RGB, 8, true},
      {"palette 8", PNG_COLOR_TYPE_PALETTE, 8},
      {"palette 4", PNG_COLOR_TYPE_PALETTE, 4},
      {"palette 2", PNG_COLOR_TYPE_PALETTE, 2},
      {"palette 1", PNG_COLOR_TYPE_PALETTE, 1},
      {"palette with transparency", PNG_COLOR_TYPE_PALETTE, 8, true},
      {"gray 16", PNG_COLOR_TYPE_GRAY, 16},
      {"gray 4", PNG_COLOR_TYPE_GRAY, 4},
      {"gray 2", PNG_COLOR_TYPE_GRAY, 2},
      {"gray 1", PNG_COLOR_TYPE_GRAY, 1},
      {"gray 8 with a transparent level", PNG_COLOR_TYPE_GRAY, 8, true},
      {"gray 16 with a transparent level", PNG_COLOR_TYPE_GRAY, 16, true},
      {"gray 2 with a transparent level", PNG_COLOR_TYPE_GRAY, 2, true},
      {"rgb, gamma 1/2.2", PNG_COLOR_TYPE_RGB, 8, false, 0.45455},
      {"rgba, gamma 1/1.8", PNG_COLOR_TYPE_RGB_ALPHA, 8, false, 1 / 1.8},
      {"rgb, gamma 1", PNG_COLOR_TYPE_RGB, 8, false, 1.0},
      {"rgb, sRGB", PNG_COLOR_TYPE_RGB, 8, false, 0, true},
      {"palette, gamma 1/2.2", PNG_COLOR_TYPE_PALETTE, 8, false, 0.45455},
      {"gray 16, gamma 1/2.2", PNG_COLOR_TYPE_GRAY, 16, false, 0.45455},
      {"rgb interlaced", PNG_COLOR_TYPE_RGB, 8, false, 0, false, true},
      {"rgb 16", PNG_COLOR_TYPE_RGB, 16},
      {"rgba 16", PNG_COLOR_TYPE_RGB_ALPHA, 16},
      {"rgb 16 interlaced", PNG_COLOR_TYPE_RGB, 16, false, 0, false, true},
      {"rgb 16, gamma 1/2.2", PNG_COLOR_TYPE_RGB, 16, false, 0.45455},
      {"rgba 16, gamma 1/1.8", PNG_COLOR_TYPE_RGB_ALPHA, 16, false, 1 / 1.8},
      {"rgb 16, gamma 0.97", PNG_COLOR_TYPE_RGB, 16, false, 0.97},
      {"rgb 16, sRGB", PNG_COLOR_TYPE_RGB, 16, false, 0, true},
      {"rgb 16, 12 bits significant, gamma 1/2.2", PNG_COLOR_TYPE_RGB, 16, false, 0.45455, false,
       false, 12},
      {"rgb 16, 9 bits significant, gamma 1/2.2", PNG_COLOR_TYPE_RGB, 16, false, 0.45455, false,
       false, 9},
      {"rgba 16, 5 bits significant, gamma 2.5", PNG_COLOR_TYPE_RGB_ALPHA, 16, false, 2.5, false,
       false, 5},
  };
  for (const PngForm &form : forms) {
    // Names the form in each failure message, which would otherwise point at the same line of
    // expect_decoded for all of them.
    SCOPED_TRACE(form.name);
    expect_decoded(png_of(form));
  }
}

TEST(OneDecodeTest, ATiffsGrayIsLibtiffsRgbaWeighedAsOpenCVWeighsIt) {
  // After the name come samples, compression and orientation, then the optional fields in the
  // order of TiffForm. Orientations 5 to 8 exchange width and height, 2 and 3 keep them.
  TiffForm forms[] = {
      {"rgb lzw", 3, COMPRESSION_LZW, 1},
      {"rgb none", 3, COMPRESSION_NONE, 1},
      {"rgb deflate with predictor", 3, COMPRESSION_ADOBE_DEFLATE, 1, -1, 2},
      {"rgb packbits turned", 3, COMPRESSION_PACKBITS, 6},
      {"rgb upside down", 3, COMPRESSION_LZW, 3},
      {"rgb mirrored", 3, COMPRESSION_LZW, 2},
      {"rgba unassociated", 4, COMPRESSION_LZW, 1, EXTRASAMPLE_UNASSALPHA},
      {"rgba associated", 4, COMPRESSION_LZW, 1, EXTRASAMPLE_ASSOCALPHA},
      {"rgba of no kind", 4, COMPRESSION_LZW, 1, EXTRASAMPLE_UNSPECIFIED},
      {"rgba unassociated turned", 4, COMPRESSION_LZW, 8, EXTRASAMPLE_UNASSALPHA},
      {"palette 8", 1, COMPRESSION_LZW, 1, -1, 1, 8, PHOTOMETRIC_PALETTE},
      {"palette 4", 1, COMPRESSION_PACKBITS, 1, -1, 1, 4, PHOTOMETRIC_PALETTE, false,
       Decoded::OnceOpenCVReadsNone},
      // libtiff takes the map as it stands, Leptonica as 16-bit values.
      {"palette 8, narrow map", 1, COMPRESSION_LZW, 1, -1, 1, 8, PHOTOMETRIC_PALETTE, true,
       Decoded::Apart},
      {"palette 8 turned", 1, COMPRESSION_LZW, 6, -1, 1, 8, PHOTOMETRIC_PALETTE},
      {"gray 16", 1, COMPRESSION_LZW, 1, -1, 1, 16, PHOTOMETRIC_MINISBLACK},
      {"gray 16 turned", 1, COMPRESSION_NONE, 5, -1, 1, 16, PHOTOMETRIC_MINISBLACK},
      {"gray 4", 1, COMPRESSION_LZW, 1, -1, 1, 4, PHOTOMETRIC_MINISBLACK, false,
       Decoded::OnceOpenCVReadsNone},
      {"gray 2 min-is-white", 1, COMPRESSION_NONE, 1, -1, 1, 2, PHOTOMETRIC_MINISWHITE, false,
       Decoded::OnceOpenCVReadsNone},
      {"rgb 16", 3, COMPRESSION_LZW, 1, -1, 1, 16},
      {"rgba 16 unassociated", 4, COMPRESSION_LZW, 1, EXTRASAMPLE_UNASSALPHA, 1, 16},
      {"rgb in tiles", 3, COMPRESSION_LZW, 1, -1, 1, 8, PHOTOMETRIC_RGB, false,
       Decoded::OnceNearOpenCV},
      {"rgba associated in tiles", 4, COMPRESSION_ADOBE_DEFLATE, 1, EXTRASAMPLE_ASSOCALPHA, 1, 8,
       PHOTOMETRIC_RGB, false, Decoded::OnceNearOpenCV},
      {"gray in tiles", 1, COMPRESSION_LZW, 1, -1, 1, 8, PHOTOMETRIC_MINISBLACK},
  };
  // The name decides the layout: a row whose name contains "tiles" is written in tiles of 16, the
  // rest in strips. Renaming a row can therefore change what it tests.
  for (TiffForm &form : forms)
    if (std::string(form.name).find("tiles") != std::string::npos)
      form.tile = 16;
  for (const TiffForm &form : forms) {
    SCOPED_TRACE(form.name);
    expect_decoded(tiff_of(form), form.decoded);
  }
}

// The gray of a TIFF in tiles as libtiff's RGBA interface gives the stored
// page, made gray by OpenCV (the 8-bit map or 16-bit map as libtiff decides),
// then upright.
cv::Mat rgba_interface_gray(const Bytes &file, uint16_t orientation) {
  // A MemoryFile takes a pointer to bytes it may change, so the caller's const file is copied. The
  // copy has to outlive the handle opened on it.
  Bytes copy = file;
  MemoryFile memory{&copy};
  const TiffPtr tiff = open_memory(memory, "rm");
  uint32_t width = 0, height = 0;
  if (!tiff || !TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &width) ||
      !TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &height))
    return {};
  // Overrides the tag for this handle alone. With the page said to be top-left and asked for as
  // top-left, libtiff flips nothing and gives the rows as stored; upright then applies the true
  // orientation once.
  TIFFSetField(tiff.get(), TIFFTAG_ORIENTATION, static_cast<uint16_t>(ORIENTATION_TOPLEFT));
  std::vector<uint32_t> raster(size_t{width} * height);
  // An empty result tells the caller that this interface does not read the layout, which is not a
  // failure in itself.
  if (!TIFFReadRGBAImageOriented(tiff.get(), width, height, raster.data(), ORIENTATION_TOPLEFT, 0))
    return {};
  cv::Mat rgb(static_cast<int>(height), static_cast<int>(width), CV_8UC3);
  for (int y = 0; y < rgb.rows; ++y)
    for (int x = 0; x < rgb.cols; ++x) {
      const uint32_t v = raster[static_cast<size_t>(y) * width + x];
      // The raster packs a pixel into one integer, taken apart by libtiff's own macros. Red goes
      // first to suit COLOR_RGB2GRAY below; in OpenCV's usual blue-first order the weights of red
      // and blue would be exchanged.
      rgb.at<cv::Vec3b>(y, x) =
          cv::Vec3b(static_cast<uchar>(TIFFGetR(v)), static_cast<uchar>(TIFFGetG(v)),
                    static_cast<uchar>(TIFFGetB(v)));
    }
  cv::Mat gray;
  cv::cvtColor(rgb, gray, cv::COLOR_RGB2GRAY);
  return upright(gray, orientation);
}

TEST(OneDecodeTest, PackedTilesAreReadAtTheirDepthAndGrayedAsLibtiffsRgba) {
  struct Row {
    TiffForm form;
    int depth; // of the page decoded; 0: decoded by each reader apart
  };
  const uint16_t black = PHOTOMETRIC_MINISBLACK, white = PHOTOMETRIC_MINISWHITE,
                 palette = PHOTOMETRIC_PALETTE;
  // The inner braces are a TiffForm by position, the number after them the depth expected. It
  // equals the bits stored, so a palette page must come back as indices and not be widened to
  // colour.
  Row rows[] = {
      {{"bilevel G4", 1, COMPRESSION_CCITTFAX4, 1, -1, 1, 1, white}, 1},
      {{"bilevel min-is-black turned", 1, COMPRESSION_LZW, 6, -1, 1, 1, black}, 1},
      {{"bilevel uncompressed", 1, COMPRESSION_NONE, 1, -1, 1, 1, white}, 1},
      {{"gray 2 uncompressed", 1, COMPRESSION_NONE, 1, -1, 1, 2, black}, 2},
      {{"gray 2 min-is-white mirrored", 1, COMPRESSION_PACKBITS, 2, -1, 1, 2, white}, 2},
      {{"gray 4 turned", 1, COMPRESSION_LZW, 8, -1, 1, 4, black}, 4},
      {{"gray 4 min-is-white", 1, COMPRESSION_ADOBE_DEFLATE, 1, -1, 1, 4, white}, 4},
      {{"palette 1", 1, COMPRESSION_PACKBITS, 1, -1, 1, 1, palette}, 1},
      {{"palette 2 upside down", 1, COMPRESSION_LZW, 3, -1, 1, 2, palette}, 2},
      {{"palette 4", 1, COMPRESSION_PACKBITS, 1, -1, 1, 4, palette}, 4},
      {{"palette 8 turned", 1, COMPRESSION_LZW, 5, -1, 1, 8, palette}, 8},
      {{"palette 8, narrow map", 1, COMPRESSION_LZW, 1, -1, 1, 8, palette, true}, 8},
      {{"palette 4, narrow map turned", 1, COMPRESSION_ADOBE_DEFLATE, 7, -1, 1, 4, palette, true},
       4},
      // libtiff's RGBA interface refuses uncompressed tiles of fewer than
      // 1024 bytes; the gray was Leptonica's, whose weights differ.
      {{"palette 1 uncompressed", 1, COMPRESSION_NONE, 1, -1, 1, 1, palette}, 0},
  };
  // Each row to its end, or to its first fatal failure.
  const auto check = [](Row &row) {
    // Set here for all the rows, which is why the table leaves it out and the row is taken by a
    // reference that can change it.
    row.form.tile = 16; // the page, 67 x 41, ends within tiles
    const Bytes file = tiff_of(row.form);
    ASSERT_FALSE(file.empty());
    const PageFacts facts = describe(file);
    EXPECT_EQ(pixel_plan(facts),
              row.depth > 0 ? PixelPlan::GrayFromPage : PixelPlan::EachByItsReader);
    // With no page made from a single decode there is nothing further to compare, so such a row
    // checks the plan alone.
    if (row.depth == 0)
      return;
    PixPtr page;
    const cv::Mat once = decode_gray(file, facts, &page);
    const cv::Mat before = rgba_interface_gray(file, row.form.orientation);
    // Where that interface reads no tiles, the gray was Leptonica's of the
    // page, the same levels.
    const cv::Mat reference =
        before.empty() ? gray_from_pix(decode_page(file, facts).get()) : before;
    // A fatal check, since the comparison on the next line needs matrices of equal size.
    ASSERT_EQ(once.size(), reference.size());
    EXPECT_EQ(cv::countNonZero(once != reference), 0);
    // The page is what the straightening's reader makes of the file, at its
    // depth.
    ASSERT_TRUE(page);
    EXPECT_EQ(pixGetDepth(page.get()), row.depth);
    const PixPtr read = decode_page(file, facts);
    ASSERT_TRUE(read);
    l_int32 same = 0;
    pixEqual(page.get(), read.get(), &same);
    EXPECT_TRUE(same);
    // Bilevel tiles are measured from their bits, as strips are.
    const bool ink = row.depth == 1 && row.form.photometric != PHOTOMETRIC_PALETTE;
    // Has to hold both ways: a one-bit palette page is not to be taken for bilevel ink, because
    // its two indices may stand for any colours.
    ASSERT_EQ(bilevel_tiff(facts), ink);
    if (ink) {
      // A third route to the same page, which must agree with the two already compared.
      const PixPtr bits = decode_bilevel_page(file, facts);
      ASSERT_TRUE(bits);
      pixEqual(page.get(), bits.get(), &same);
      EXPECT_TRUE(same);
    }
  };
  for (Row &row : rows) {
    SCOPED_TRACE(row.form.name);
    check(row);
  }
}

// The lowest byte comes first, as BMP stores its numbers: little(1078, 4) gives 36 04 00 00 in
// hex. Meant for 1 to 4 bytes; higher bytes of the value that do not fit are dropped.
std::string little(uint32_t value, int bytes) {
  std::string out;
  for (int i = 0; i < bytes; ++i)
    out += static_cast<char>((value >> (8 * i)) & 0xff);
  return out;
}

struct BmpForm {
  const char *name;
  // The size of the info header, which tells its version: 12 for OS/2, 40 for the common one, 124
  // for version 5. With 12, the compression, masks and top_down are not written.
  int header, bits;
  int compression = 0; // 1: run-length 8 bits, 2: 4 bits, 3: masks
  int colours = 0;     // palette entries
  bool gray_palette = false;
  std::array<uint32_t, 4> masks{}; // red, green, blue, alpha: after a 40-byte header, or in it
  // Written as a negative height.
  bool top_down = false;
  Decoded decoded = Decoded::Once;
};

// Run-length rows of random runs, copies and a skip (left to the first
// colour), some ended early.
std::string run_length_rows(int bits, int colours, cv::RNG &random) {
  // Each row draws pieces until x reaches the width, and no piece is longer than what is left, so
  // a row never runs over. Zero and one end the row or skip, two to four copy, the rest make runs;
  // a zero or one whose condition fails falls through to the later cases.
  std::string out;
  for (int y = 0; y < kHeight; ++y) {
    int x = 0;
    while (x < kWidth) {
      const int left = kWidth - x;
      const int kind = random.uniform(0, 10);
      if (kind == 0 && left > 8 && y % 3 == 0) { // to the end of the row
        break;
      } else if (kind == 1 && left > 8) { // a skip within the row
        const int skip = random.uniform(1, 5);
        // Zero then 2 is the escape for a move, followed by the distance across and down, here 0
        // down. The length is passed to the string because its first byte, a zero, would otherwise
        // end it. With more than 8 pixels left, a skip of 1 to 4 stays within the row.
        out += std::string("\0\2", 2) + static_cast<char>(skip) + '\0';
        x += skip;
      } else if (kind < 5 && left >= 3) { // pixels as they are
        // At least 3, because after a zero byte the values 0, 1 and 2 mean end of row, end of page
        // and a move, not a count.
        const int count = random.uniform(3, std::min(left, 20) + 1);
        std::string bytes;
        for (int i = 0; i < count; ++i) {
          const int index = random.uniform(0, colours);
          if (bits == 8)
            bytes += static_cast<char>(index);
          else if (i % 2 == 0)
            bytes += static_cast<char>(index << 4);
          else
            bytes.back() = static_cast<char>(bytes.back() | index);
        }
        // Copied pixels are padded to an even number of bytes: 5 pixels at 4 bits take 3 bytes and
        // one more of padding. The count still says 5.
        if (bytes.size() % 2)
          bytes += '\0';
        out += std::string(1, '\0') + static_cast<char>(count) + bytes;
        x += count;
      } else { // a run of one index, or of two alternating at 4 bits
        // At least 1, since a zero here would begin an escape.
        const int count = random.uniform(1, std::min(left, 30) + 1);
        // At 4 bits the byte holds two indices that take turns, the high one first: a count of 5
        // with 0xA3 gives A, 3, A, 3, A.
        const int index = bits == 8 ? random.uniform(0, colours)
                                    : random.uniform(0, colours) << 4 | random.uniform(0, colours);
        out += std::string(1, static_cast<char>(count)) + static_cast<char>(index);
        x += count;
      }
    }
    // Zero, zero ends the row, written also after a row that was filled completely. The zero and 1
    // after the loop end the page.
    out += std::string(2, '\0');
  }
  return out + std::string("\0\1", 2);
}

// The page written byte by byte as the form says: random colours, indices
// and samples.
Bytes bmp_of(const BmpForm &form) {
  // Seeded from the form, so a page is the same in each run and does not depend on the tests
  // before it. Forms that agree in these three numbers share a seed, so "8 bits" and "8 bits, top
  // down" hold the same bytes and differ in the sign of the height.
  cv::RNG random(static_cast<uint64_t>(form.bits * 131 + form.header * 7 + form.compression));
  std::string palette;
  for (int i = 0; i < form.colours; ++i) {
    // Spreads the levels evenly from 0 to 255: 16 entries step by 17, two are black and white. The
    // max keeps a palette of one entry from dividing by zero.
    const int level = form.gray_palette ? i * 255 / std::max(1, form.colours - 1) : 0;
    for (int c = 0; c < 3; ++c)
      palette += static_cast<char>(form.gray_palette ? level : random.uniform(0, 256));
    // The 12-byte header goes with entries of three bytes; the later ones have a fourth, left at
    // 0.
    if (form.header != 12)
      palette += '\0';
  }
  std::string pixels;
  if (form.compression == 1 || form.compression == 2) {
    pixels = run_length_rows(form.bits, form.colours, random);
  } else {
    // Rows are padded to a multiple of 4 bytes: 67 pixels of 24 bits are 201 bytes, stored as 204,
    // and of 1 bit 9 bytes, stored as 12.
    const int stride = ((kWidth * form.bits + 31) / 32) * 4;
    for (int y = 0; y < kHeight; ++y) {
      std::string row(static_cast<size_t>(stride), '\0');
      for (int x = 0; x < kWidth; ++x) {
        if (form.bits <= 8) {
          // Kept below the number of colours, so a palette of 9 entries at 4 bits is not indexed
          // past its end.
          const int index = random.uniform(0, form.colours);
          const int per_byte = 8 / form.bits;
          const int shift = 8 - form.bits * (x % per_byte + 1);
          row[static_cast<size_t>(x / per_byte)] |= static_cast<char>(index << shift);
        } else {
          // All the bytes of a pixel are random, the fourth of a 32-bit one too, even where no
          // mask gives it a meaning; the readers have to agree on what they make of it.
          for (int b = 0; b < form.bits / 8; ++b)
            row[static_cast<size_t>(x * form.bits / 8 + b)] =
                static_cast<char>(random.uniform(0, 256));
        }
      }
      pixels += row;
    }
  }
  std::string info = little(static_cast<uint32_t>(form.header), 4);
  // The short header has 16-bit fields and ends after the bit count: 4 + 4 * 2 = 12 bytes.
  if (form.header == 12) {
    info += little(kWidth, 2) + little(kHeight, 2) + little(1, 2) + little(form.bits, 2);
  } else {
    const int32_t height = form.top_down ? -kHeight : kHeight;
    // The fields add up to 40 bytes with the size before them. The resolution, 3937 dots per
    // metre, is 100 per inch, and the number of colours is the true one, so a short palette is
    // declared as short.
    info += little(kWidth, 4) + little(static_cast<uint32_t>(height), 4) + little(1, 2) +
            little(form.bits, 2) + little(form.compression, 4) +
            little(static_cast<uint32_t>(pixels.size()), 4) + little(3937, 4) + little(3937, 4) +
            little(form.colours, 4) + little(0, 4);
    std::string masks;
    for (const uint32_t mask : form.masks)
      masks += little(mask, 4);
    // After a 40-byte header the masks are a block of their own, three of them without alpha, 12
    // bytes. Putting them in front of the palette also counts them in the offset below; a longer
    // header holds all four itself.
    if (form.compression == 3 && form.header == 40)
      palette = masks.substr(0, 12) + palette;
    else if (form.header > 40)
      info += masks;
    // Fills the rest of a longer header with zeros: for 124, the 40 bytes and 16 of masks are
    // followed by 68 zeros. A 40-byte header is already complete.
    info.resize(static_cast<size_t>(form.header), '\0');
  }
  // Where the pixels begin, after the 14 bytes of the file header: 14 + 40 + 1024 = 1078 for 256
  // colours, 14 + 40 + 12 = 66 for masks without a palette.
  const uint32_t offset = static_cast<uint32_t>(14 + info.size() + palette.size());
  const std::string file = "BM" + little(offset + static_cast<uint32_t>(pixels.size()), 4) +
                           little(0, 4) + little(offset, 4) + info + palette + pixels;
  return Bytes(file.begin(), file.end());
}

// A page of the depth drawn at random, with a colour map of random colours
// where colours is not 0, written by Leptonica.
Bytes leptonica_bmp_of(int depth, int colours) {
  cv::RNG random(static_cast<uint64_t>(depth * 17 + colours));
  PixPtr pix(pixCreate(kWidth, kHeight, depth));
  if (colours > 0) {
    PIXCMAP *map = pixcmapCreate(depth);
    for (int i = 0; i < colours; ++i)
      pixcmapAddColor(map, random.uniform(0, 256), random.uniform(0, 256), random.uniform(0, 256));
    // The page takes the map over and frees it with itself, so the map is not destroyed here.
    pixSetColormap(pix.get(), map);
  }
  // An exclusive bound for the index or level drawn. Depth 32 is set apart because a shift by 32
  // would be undefined; its pixels are drawn below without this bound, with the lowest byte, the
  // alpha, kept 0.
  const int top = colours > 0 ? colours : depth == 32 ? 0 : 1 << depth;
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x)
      pixSetPixel(pix.get(), x, y,
                  depth == 32 ? static_cast<l_uint32>(random.next()) & 0xffffff00u
                              : static_cast<l_uint32>(random.uniform(0, top)));
  l_uint8 *data = nullptr;
  size_t size = 0;
  if (pixWriteMemBmp(&data, &size, pix.get()) != 0)
    return {};
  Bytes file(data, data + size);
  // Leptonica allocated the buffer, so its own lept_free releases it, after the bytes are copied.
  lept_free(data);
  return file;
}

// Every layout of BMP that OpenCV reads is decoded once: the gray made from
// the page is OpenCV's to the byte, and the page is the one the straightening
// would decode by itself.
TEST(OneDecodeTest, ABmpsGrayIsOpenCVsWeightsOnThePagesColours) {
  // After the name come header, bits, compression, number of colours, gray palette, masks and
  // top-down. A palette form needs its number of colours, since the indices are drawn below it.
  const BmpForm forms[] = {
      {"1 bit, black and white", 40, 1, 0, 2, true},
      {"1 bit, two colours", 40, 1, 0, 2},
      {"1 bit, os/2", 12, 1, 0, 2, true},
      {"1 bit, os/2, two colours", 12, 1, 0, 2},
      {"4 bits", 40, 4, 0, 16},
      {"4 bits of 9 colours", 40, 4, 0, 9},
      {"4 bits, grays", 40, 4, 0, 16, true},
      {"8 bits", 40, 8, 0, 256},
      {"8 bits of 100 colours", 40, 8, 0, 100},
      {"8 bits, grays", 40, 8, 0, 256, true},
      {"8 bits, top down", 40, 8, 0, 256, false, {}, true},
      {"24 bits", 40, 24},
      {"24 bits, top down", 40, 24, 0, 0, false, {}, true},
      {"32 bits", 40, 32},
      {"32 bits, masks after the header", 40, 32, 3, 0, false, {0xff0000, 0xff00, 0xff}},
      {"32 bits, version 5, alpha", 124, 32, 3, 0, false, {0xff0000, 0xff00, 0xff, 0xff000000}},
      {"32 bits, version 5, no masks", 124, 32, 0, 0, false},
      {"run-length 8 bits", 40, 8, 1, 256},
      {"run-length 8 bits, grays", 40, 8, 1, 256, true},
      {"run-length 4 bits", 40, 4, 2, 16},
      {"run-length 4 bits, grays", 40, 4, 2, 16, true},
      {"os/2, 4 bits", 12, 4, 0, 16},
      {"os/2, 8 bits", 12, 8, 0, 256},
      {"os/2, 8 bits, grays", 12, 8, 0, 256, true},
      {"os/2, 24 bits", 12, 24},
      {"os/2, 32 bits", 12, 32},
      {"16 bits, 5-5-5", 40, 16},
      {"16 bits, 5-5-5 masks", 40, 16, 3, 0, false, {0x7c00, 0x3e0, 0x1f}},
      {"16 bits, 5-6-5 masks", 40, 16, 3, 0, false, {0xf800, 0x7e0, 0x1f}},
  };
  // Brings pages from three writers (bmp_of, Leptonica and OpenCV) into one list, so that all go
  // through the same checks.
  struct Written {
    const char *name;
    Bytes file;
    Decoded decoded = Decoded::Once;
  };
  std::vector<Written> files;
  for (const BmpForm &form : forms)
    files.push_back({form.name, bmp_of(form), form.decoded});
  files.push_back({"Leptonica's, 1 bit", leptonica_bmp_of(1, 0)});
  files.push_back({"Leptonica's, 1 bit, two colours", leptonica_bmp_of(1, 2)});
  files.push_back({"Leptonica's, 4 bits", leptonica_bmp_of(4, 13)});
  files.push_back({"Leptonica's, 8 bits", leptonica_bmp_of(8, 256)});
  files.push_back({"Leptonica's, 8 bits gray", leptonica_bmp_of(8, 0)});
  files.push_back({"Leptonica's, colour", leptonica_bmp_of(32, 0)});
  for (const bool colour : {false, true}) {
    std::vector<uchar> encoded;
    cv::Mat drawn(kHeight, kWidth, colour ? CV_8UC3 : CV_8UC1);
    cv::randu(drawn, 0, 256);
    cv::imencode(".bmp", drawn, encoded);
    files.push_back(
        {colour ? "OpenCV's, colour" : "OpenCV's, gray", Bytes(encoded.begin(), encoded.end())});
  }
  for (const Written &written : files) {
    SCOPED_TRACE(written.name);
    expect_decoded(written.file, written.decoded);
    if (written.decoded == Decoded::Apart)
      continue;
    // Decoded again because expect_decoded keeps its page to itself. The checks from here on look
    // at how the page is stored and not just at the colours it shows.
    const PageFacts facts = describe(written.file);
    PixPtr page;
    decode_gray(written.file, facts, &page);
    const PixPtr alone(decode_page(written.file, facts));
    ASSERT_TRUE(page);
    ASSERT_TRUE(alone);
    EXPECT_EQ(pixGetDepth(page.get()), pixGetDepth(alone.get()));
    EXPECT_EQ(pixGetSpp(page.get()), pixGetSpp(alone.get()));
    // Compared entry by entry, as pixEqual can accept two pages whose maps differ but whose pixels
    // come to the same colours. Both pointers lead into the pages, which still own the maps.
    PIXCMAP *map = pixGetColormap(page.get());
    PIXCMAP *map_alone = pixGetColormap(alone.get());
    ASSERT_EQ(map != nullptr, map_alone != nullptr);
    if (map) {
      ASSERT_EQ(pixcmapGetCount(map), pixcmapGetCount(map_alone));
      for (int i = 0; i < pixcmapGetCount(map); ++i) {
        l_uint32 ours = 0, theirs = 0;
        pixcmapGetColor32(map, i, &ours);
        pixcmapGetColor32(map_alone, i, &theirs);
        EXPECT_EQ(ours, theirs);
      }
    }
    l_int32 same = 0;
    pixEqual(page.get(), alone.get(), &same);
    EXPECT_TRUE(same);
  }
}

// Colour TIFF strips decoded side by side give Leptonica's page exactly; a
// strip libtiff fails on leaves the file to Leptonica's own reader.
TEST(OneDecodeTest, ColourStripsSideBySideAreLeptonicasPage) {
  TiffForm forms[] = {
      {"rgb lzw", 3, COMPRESSION_LZW, 1},
      {"rgb in one strip", 3, COMPRESSION_NONE, 1},
      {"rgba unassociated", 4, COMPRESSION_LZW, 1, EXTRASAMPLE_UNASSALPHA},
      {"rgba associated", 4, COMPRESSION_ADOBE_DEFLATE, 1, EXTRASAMPLE_ASSOCALPHA},
      {"rgb 16", 3, COMPRESSION_LZW, 1, -1, 1, 16},
      {"rgb described, in strips of 7", 3, COMPRESSION_PACKBITS, 1},
      {"rgba 16 unassociated", 4, COMPRESSION_LZW, 1, EXTRASAMPLE_UNASSALPHA, 1, 16},
      {"rgba of no kind, with predictor", 4, COMPRESSION_LZW, 1, EXTRASAMPLE_UNSPECIFIED, 2},
      {"rgba without extra samples said", 4, COMPRESSION_ADOBE_DEFLATE, 1},
      {"rgb jpeg-coded", 3, COMPRESSION_JPEG, 1},
  };
  // These reach into the table by position: 1 is the page in one strip, 5 the one in strips of 7.
  // A row put in before them would move the settings to other forms.
  forms[1].rows_per_strip = kHeight;
  forms[5].rows_per_strip = 7;
  forms[5].description = "scanned page";
  for (const TiffForm &form : forms) {
    SCOPED_TRACE(form.name);
    const Bytes file = tiff_of(form);
    // The reference is Leptonica's own reading of the same bytes, with nothing of the page code
    // between.
    const PixPtr theirs(pixReadMem(file.data(), file.size()));
    const PixPtr ours = read_rgba_strips(file);
    ASSERT_TRUE(theirs);
    ASSERT_TRUE(ours);
    l_int32 same = 0;
    pixEqual(ours.get(), theirs.get(), &same);
    EXPECT_TRUE(same);
    EXPECT_EQ(pixGetSpp(ours.get()), pixGetSpp(theirs.get()));
    // Just the described form carries a resolution, about 300 across and 150 down; for the others
    // both readers must agree on what they report without one.
    EXPECT_EQ(pixGetXRes(ours.get()), pixGetXRes(theirs.get()));
    EXPECT_EQ(pixGetYRes(ours.get()), pixGetYRes(theirs.get()));
    // A page without a description has a null text, from which a std::string cannot be made, so it
    // is compared as an empty one.
    EXPECT_EQ(std::string(pixGetText(ours.get()) ? pixGetText(ours.get()) : ""),
              std::string(pixGetText(theirs.get()) ? pixGetText(theirs.get()) : ""));
    // Cut inside its last strip.
    const Bytes cut(file.begin(), file.begin() + static_cast<long>(file.size() * 9 / 10));
    EXPECT_FALSE(read_rgba_strips(cut));
  }
}

TEST(OneDecodeTest, APlanarYCbCrOrJpegCodedTiffsGrayIsOpenCVs) {
  // After the compression come the planes, the subsampling, the kind of alpha and the orientation.
  // None of the rows sets the expected outcome, so each must give OpenCV's gray to the byte.
  const StoredForm forms[] = {
      {"rgb in planes", PHOTOMETRIC_RGB, 3, 8, COMPRESSION_LZW, true},
      {"rgb 16 in planes", PHOTOMETRIC_RGB, 3, 16, COMPRESSION_NONE, true},
      {"rgba unassociated in planes", PHOTOMETRIC_RGB, 4, 8, COMPRESSION_LZW, true, 1,
       EXTRASAMPLE_UNASSALPHA},
      {"rgba 16 unassociated in planes", PHOTOMETRIC_RGB, 4, 16, COMPRESSION_ADOBE_DEFLATE, true, 1,
       EXTRASAMPLE_UNASSALPHA},
      {"rgba 16 associated in planes, turned", PHOTOMETRIC_RGB, 4, 16, COMPRESSION_LZW, true, 1,
       EXTRASAMPLE_ASSOCALPHA, 6},
      {"ycbcr", PHOTOMETRIC_YCBCR, 3, 8, COMPRESSION_NONE, false, 1},
      {"ycbcr 2x2", PHOTOMETRIC_YCBCR, 3, 8, COMPRESSION_LZW, false, 2},
      {"ycbcr 4x4 turned", PHOTOMETRIC_YCBCR, 3, 8, COMPRESSION_NONE, false, 4, -1, 8},
      {"jpeg-coded ycbcr", PHOTOMETRIC_YCBCR, 3, 8, COMPRESSION_JPEG, false, 2},
      {"jpeg-coded ycbcr 1x1 turned", PHOTOMETRIC_YCBCR, 3, 8, COMPRESSION_JPEG, false, 1, -1, 3},
      {"jpeg-coded rgb", PHOTOMETRIC_RGB, 3, 8, COMPRESSION_JPEG},
  };
  for (const StoredForm &form : forms) {
    SCOPED_TRACE(form.name);
    expect_decoded(tiff_stored(form), form.decoded);
  }
}

} // namespace
