// Pages from phones, scanners and other tools, each read as a viewer shows it
// and written faithfully, through the program itself.
#include "formats/format.h"
#include "formats/writer.h"
#include "page/pix.h"
#include "page/pixels.h"
#include "tests/support.h"
#include "tools/pages.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

// jpeglib.h needs FILE declared first.
#include <cstdio>
#include <jpeglib.h>
#include <tiffio.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>

namespace {

// Each test works in files under path(); settings() adds the configuration a run of the program
// needs, so a test has just to write its input and call run_binary.
class FormatsTest : public TempDir {
protected:
  // Rewrites the same settings.yml on each call, so a path returned earlier then names the new
  // contents. The loops over output formats rely on this and call it again right before each run.
  std::string settings(const std::string &extra = "") {
    const std::string file = path("settings.yml");
    write_file(file, quiet_settings(extra));
    return file;
  }
};

// The angle the run printed, NAN when it printed none.
double printed_angle(const std::string &output) {
  const std::string prefix = "Angulo detectado: ";
  // rfind with position 0 matches the prefix at the start of a line and nowhere else, so the same
  // words later in a line are not taken for the result.
  for (const std::string &line : lines_of(output))
    if (line.rfind(prefix, 0) == 0)
      return std::stod(line.substr(prefix.size()));
  // NAN compares false with everything, so EXPECT_NEAR fails for a run that printed no angle
  // instead of passing on some default.
  return NAN;
}

// Mean absolute difference of two gray images of the same size.
double difference(const cv::Mat &a, const cv::Mat &b) {
  cv::Mat diff;
  // absdiff keeps the size of a negative difference, where subtracting 8-bit images would clamp it
  // to 0 and hide half of the error.
  cv::absdiff(a, b, diff);
  return cv::mean(diff)[0];
}

// The pixels to store so that a viewer honouring the EXIF orientation shows
// view.
cv::Mat stored_for(const cv::Mat &view, int orientation) {
  cv::Mat stored;
  // Each case applies the inverse of what the viewer does. The mirrorings, the half turn and the
  // two transpositions undo themselves, so they appear as they are; the quarter turns 6 and 8 do
  // not, and are stored turned the other way. Orientations 5 to 8 exchange width and height.
  switch (orientation) {
  case 2:
    cv::flip(view, stored, 1);
    break;
  case 3:
    cv::rotate(view, stored, cv::ROTATE_180);
    break;
  case 4:
    cv::flip(view, stored, 0);
    break;
  case 5:
    cv::transpose(view, stored);
    break;
  case 6: // shown turned clockwise
    cv::rotate(view, stored, cv::ROTATE_90_COUNTERCLOCKWISE);
    break;
  case 7:
    cv::transpose(view, stored);
    // A transposition followed by a half turn mirrors across the other diagonal, which is what
    // separates 7 from 5.
    cv::rotate(stored, stored, cv::ROTATE_180);
    break;
  case 8:
    cv::rotate(view, stored, cv::ROTATE_90_CLOCKWISE);
    break;
  default:
    // Orientation 1 needs no change; the copy keeps the result from sharing pixels with view, as
    // in the other cases.
    stored = view.clone();
  }
  return stored;
}

// A TIFF written by Leptonica, whose Orientation tag it writes as 1, with the
// tag set to orientation.
std::string with_tiff_orientation(const std::string &tiff, int orientation) {
  // The length is given because the entry holds zero bytes, at which a plain C string would end.
  // The bytes are in little-endian order, and the last two are the value 1 that gets replaced.
  const std::string entry("\x12\x01\x03\x00\x01\x00\x00\x00\x01\x00", 10);
  std::string patched = tiff;
  const size_t at = patched.find(entry);
  // Offset 8 is the low byte of the value, enough for 1 to 8. When the entry is not found the file
  // stays at orientation 1, and the test that asked for another one then fails on its result.
  if (at != std::string::npos)
    patched[at + 8] = static_cast<char>(orientation);
  return patched;
}

// An 8-bit gray TIFF in 64 by 64 tiles, at dpi, tagged with orientation.
bool write_tiled_tiff(const std::string &path, const cv::Mat &gray, int dpi, int orientation = 1) {
  TIFF *tiff = TIFFOpen(path.c_str(), "w");
  if (!tiff)
    return false;
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(gray.cols));
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(gray.rows));
  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
  TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
  TIFFSetField(tiff, TIFFTAG_TILEWIDTH, 64);
  TIFFSetField(tiff, TIFFTAG_TILELENGTH, 64);
  TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
  TIFFSetField(tiff, TIFFTAG_XRESOLUTION, static_cast<double>(dpi));
  TIFFSetField(tiff, TIFFTAG_YRESOLUTION, static_cast<double>(dpi));
  TIFFSetField(tiff, TIFFTAG_ORIENTATION, static_cast<uint16_t>(orientation));
  // One buffer serves all tiles and is refilled completely each time, padding included, so nothing
  // of the previous tile stays behind.
  std::vector<uint8_t> tile(64 * 64);
  bool written = true;
  // TIFF tiles are whole even at the right and bottom edges, so the part beyond the image is
  // filled with white. A side of 800 pixels takes 13 tiles: 12 cover 768 pixels, and the last
  // holds 32 of the image and 32 of padding.
  for (int top = 0; top < gray.rows; top += 64)
    for (int left = 0; left < gray.cols; left += 64) {
      for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
          tile[y * 64 + x] =
              top + y < gray.rows && left + x < gray.cols ? gray.at<uchar>(top + y, left + x) : 255;
      // After a failed tile the condition stops further writes, but the loops run out normally so
      // that the file is still closed below.
      written = written && TIFFWriteTile(tiff, tile.data(), static_cast<uint32_t>(left),
                                         static_cast<uint32_t>(top), 0, 0) >= 0;
    }
  TIFFClose(tiff);
  return written;
}

// Runs the program on the same view stored in the eight orientations and in four kinds of file. As
// each is shown alike, the angle must be 3 and the output must match the page drawn straight,
// whichever way the pixels were stored.
TEST_F(FormatsTest, OrientationIsMeasuredAndWrittenAsShown) {
  const cv::Mat view = draw_page(800, 1100, 3);
  const cv::Mat straight = draw_page(800, 1100, 0);
  const std::string config = settings();
  // Floating-point TIFFs only OpenCV's decoder reads, tiled ones only libtiff.
  for (const std::string kind : {"jpg", "tif", "float", "tiled"}) {
    // The extension picks the output format as well as the input name, so the three TIFF kinds are
    // read back from a .tif.
    const std::string extension = kind == "jpg" ? "jpg" : "tif";
    for (int orientation = 1; orientation <= 8; ++orientation) {
      SCOPED_TRACE(kind + " " + std::to_string(orientation));
      const std::string input =
          path(kind + "-photo" + std::to_string(orientation) + "." + extension);
      const cv::Mat stored = stored_for(view, orientation);
      if (kind == "tiled") {
        ASSERT_TRUE(write_tiled_tiff(input, stored, 200, orientation));
      } else if (kind == "float") {
        cv::Mat unit;
        // Floating-point samples run from 0 to 1 here, so 255 becomes 1.0.
        stored.convertTo(unit, CV_32F, 1.0 / 255);
        ASSERT_TRUE(write_tiff(input, unit, PHOTOMETRIC_MINISBLACK, [&](TIFF *tiff) {
          TIFFSetField(tiff, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_IEEEFP);
          TIFFSetField(tiff, TIFFTAG_ORIENTATION, static_cast<uint16_t>(orientation));
        }));
      } else if (kind == "jpg") {
        // Encoded in memory first, because the orientation has to be inserted into the finished
        // JPEG bytes before they reach the disk.
        std::vector<uchar> jpeg;
        ASSERT_TRUE(cv::imencode(".jpg", stored, jpeg, {cv::IMWRITE_JPEG_QUALITY, 95}));
        write_file(input,
                   with_exif_orientation(std::string(jpeg.begin(), jpeg.end()), orientation));
      } else {
        ASSERT_TRUE(write_page(input, stored, PageKind::Gray, 200));
        // Reads the file just written and replaces it with the patched bytes.
        write_file(input, with_tiff_orientation(read_file(input), orientation));
      }

      const Outcome outcome = run_binary({input, "x", config});
      ASSERT_EQ(outcome.status, 0) << outcome.output;
      // The sign matters too: a mirrored reading of the page would give about -3 and fail here.
      EXPECT_NEAR(printed_angle(outcome.output), 3, 0.2) << outcome.output;
      // Upright and untagged: a reader that ignores orientation shows it the same.
      const cv::Mat output = cv::imread(input + ".deskew." + extension,
                                        cv::IMREAD_GRAYSCALE | cv::IMREAD_IGNORE_ORIENTATION);
      // Stops the test before the comparison, since absdiff throws on images of different sizes.
      // It also catches orientations 5 to 8 written with width and height exchanged.
      ASSERT_EQ(output.size(), straight.size());
      // About 7 for the page turned back (interpolation, JPEG), 23 for it mirrored.
      EXPECT_LT(difference(output, straight), 12);
    }
  }
}

// Big-endian and little-endian unsigned integers within a file's bytes.
uint32_t big_at(const std::string &bytes, size_t at, int size) {
  // Each byte goes through unsigned char, as a plain char may be signed and 0xF0 would then spread
  // ones over the higher bits. The bytes 00 00 2E 0F give 0x2E0F, or 11791. Size can be at most 4,
  // and the caller makes sure the bytes exist.
  uint32_t value = 0;
  for (int i = 0; i < size; ++i)
    value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

uint32_t little_at(const std::string &bytes, size_t at, int size) {
  // Starts from the last byte, the most significant here: F8 2A 00 00 gives 0x2AF8, or 11000.
  uint32_t value = 0;
  for (int i = size - 1; i >= 0; --i)
    value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

// The reverse of big_at, highest byte first: 300 in 2 bytes becomes 01 2C. Bits above the given
// size are dropped.
std::string big_endian(uint32_t value, int size) {
  std::string bytes;
  for (int i = size - 1; i >= 0; --i)
    bytes += static_cast<char>(value >> (8 * i));
  return bytes;
}

// A resolution as a file states it: its unit (0 none, 1 inch, 2 centimetre,
// 3 metre) and the pixels per unit across and down.
struct Stated {
  // The defaults mean that nothing is stated, so an empty Stated in a table expects a file without
  // resolution. A unit of -1 marks a TIFF that could not be opened and equals none of the expected
  // values.
  int unit = 0;
  double x = 0, y = 0;
  // Exact comparison is meant: the fractions used in the tests, such as 299.5 and 59.25, have
  // exact binary forms and pass through TIFF's float unchanged.
  bool operator==(const Stated &other) const {
    return unit == other.unit && x == other.x && y == other.y;
  }
};

// Lets GoogleTest print both resolutions when a comparison fails, instead of the raw bytes of the
// struct.
std::ostream &operator<<(std::ostream &out, const Stated &stated) {
  return out << "unit " << stated.unit << " " << stated.x << " x " << stated.y;
}

// Read from the bytes: TIFF by libtiff (as floats), PNG pHYs, JPEG JFIF, BMP.
// Unit 0 with an aspect ratio where the file states just that.
Stated stated_resolution(const std::string &file) {
  const std::string bytes = read_file(file);
  Stated stated;
  // The first two bytes of a TIFF give its byte order, and both orders are accepted. libtiff does
  // the swapping, so this branch reads no numbers itself.
  if (bytes.compare(0, 2, "II") == 0 || bytes.compare(0, 2, "MM") == 0) {
    TIFF *tiff = TIFFOpen(file.c_str(), "r");
    if (!tiff)
      return {-1};
    uint16_t unit = 0;
    float x = 0, y = 0;
    // The defaulted getter supplies the inch, TIFF's default, when the file has no unit tag. The
    // resolutions below are read without defaults, so that their absence leaves stated empty.
    TIFFGetFieldDefaulted(tiff, TIFFTAG_RESOLUTIONUNIT, &unit);
    if (TIFFGetField(tiff, TIFFTAG_XRESOLUTION, &x) && TIFFGetField(tiff, TIFFTAG_YRESOLUTION, &y))
      stated = {unit == RESUNIT_NONE ? 0 : unit == RESUNIT_INCH ? 1 : 2, x, y};
    TIFFClose(tiff);
  } else if (bytes.compare(1, 3, "PNG") == 0) {
    // at points to the chunk type, so the data start 4 bytes on: x at 4, y at 8 and the unit byte
    // at 12. The chunk must come before the pixels, and a match after IDAT would be compressed
    // data that happens to spell the name.
    const size_t at = bytes.find("pHYs");
    const size_t pixels = bytes.find("IDAT");
    if (at != std::string::npos && at < pixels)
      stated = {bytes[at + 12] == 1 ? 3 : 0, static_cast<double>(big_at(bytes, at + 4, 4)),
                static_cast<double>(big_at(bytes, at + 8, 4))};
  } else if (bytes.compare(6, 5, std::string("JFIF\0", 5)) == 0) {
    // Byte 13 is the density unit and the next four bytes hold the two densities. JFIF's units 0,
    // 1 and 2 agree with those of Stated and need no conversion; any other value leaves the result
    // empty.
    if (bytes[13] >= 0 && bytes[13] <= 2)
      stated = {bytes[13], static_cast<double>(big_at(bytes, 14, 2)),
                static_cast<double>(big_at(bytes, 16, 2))};
  } else if (bytes.compare(0, 2, "BM") == 0 && little_at(bytes, 38, 4) != 0) {
    // The BMP header keeps pixels per metre at offsets 38 and 42, lowest byte first. Zero across
    // counts as no resolution.
    stated = {3, static_cast<double>(little_at(bytes, 38, 4)),
              static_cast<double>(little_at(bytes, 42, 4))};
  }
  return stated;
}

// Returns a callback that sets the three tags on an open TIFF. It copies its arguments, because it
// runs after this function has returned.
std::function<void(TIFF *)> tiff_resolution(uint16_t unit, float x, float y) {
  return [=](TIFF *tiff) {
    TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, unit);
    TIFFSetField(tiff, TIFFTAG_XRESOLUTION, x);
    TIFFSetField(tiff, TIFFTAG_YRESOLUTION, y);
  };
}

// The resolution a file claims, in whole dots per inch, or 0 for none (for
// TIFF: no unit).
int claimed_dpi(const std::string &file) {
  const Stated stated = stated_resolution(file);
  // Converts to dots per inch: 118 per centimetre is 299.72 and 7874 per metre is 199.9996, which
  // round to 300 and 200. The rounding lets one expected number serve formats with different
  // units.
  const double factor = stated.unit == 1 ? 1 : stated.unit == 2 ? 2.54 : 0.0254;
  // Just the value across is looked at. The -1 of an unreadable TIFF passes through, so it is not
  // mistaken for the 0 of a file that claims nothing.
  return stated.unit <= 0 ? stated.unit : static_cast<int>(std::lround(stated.x * factor));
}

// A palette TIFF of the given bits (2 or 4) by Leptonica, at dpi.
bool write_palette_tiff(const std::string &path, const cv::Mat &gray, int bits, int dpi) {
  PixPtr pix = pix_from_mat(gray);
  // The new image is made before reset frees the old one, so reading from pix inside the call is
  // sound. The levels, 4 or 16, fill the 2 or 4 bits, and the final 1 asks for a palette. A failed
  // conversion leaves pix null.
  pix.reset(bits == 2 ? pixThresholdTo2bpp(pix.get(), 4, 1) : pixThresholdTo4bpp(pix.get(), 16, 1));
  if (!pix)
    return false;
  pixSetResolution(pix.get(), dpi, dpi);
  // Leptonica returns 0 for success, hence the comparison.
  return pixWrite(path.c_str(), pix.get(), IFF_TIFF_LZW) == 0;
}

// Takes each kind of input through one run and checks the angle, the header of the output and its
// resolution. The output is then measured again, so a page turned the wrong way, to about 6
// degrees, would not pass.
TEST_F(FormatsTest, EachPromisedFormatIsMeasuredTurnedAndSaved) {
  const cv::Mat page = draw_page(800, 1100, 3);
  // How to write one input, and what pixReadHeader must then say of the output. The expectations
  // describe the output, which may differ from the input in format and depth.
  struct Row {
    std::string file;
    std::function<bool(const std::string &)> write;
    int format, bits, samples, colormapped;
    int dpi; // 0: the file has none
  };
  // Turns a function that makes a file's bytes into one that writes them to a path, the form the
  // table wants. The makers refer to images local to the test, so they must not outlive it.
  const auto bytes = [](std::function<std::string()> make) {
    return [make](const std::string &path) {
      write_file(path, make());
      return true;
    };
  };
  cv::Mat unit, rgba16;
  page.convertTo(unit, CV_32F, 1.0 / 255);
  cv::cvtColor(page, rgba16, cv::COLOR_GRAY2BGRA);
  // 257 maps the 8-bit range onto the full 16-bit one: 255 times 257 is 65535, so white stays
  // white.
  rgba16.convertTo(rgba16, CV_16U, 257);
  cv::Mat colour, bilevel;
  cv::cvtColor(page, colour, cv::COLOR_GRAY2BGR);
  // Leaves just 0 and 255, so that the bilevel file holds the same page without a threshold chosen
  // by its encoder.
  cv::threshold(page, bilevel, 128, 255, cv::THRESH_BINARY);
  cv::Mat rgb16, gray_alpha, gray_alpha16, cmyk;
  cv::cvtColor(rgba16, rgb16, cv::COLOR_BGRA2BGR);
  // Full alpha, so that the page looks the same with the channel or without it.
  const cv::Mat opaque(page.size(), CV_8UC1, cv::Scalar(255));
  cv::merge(std::vector<cv::Mat>{page, opaque}, gray_alpha);
  gray_alpha.convertTo(gray_alpha16, CV_16U, 257);
  const cv::Mat none(page.size(), CV_8UC1, cv::Scalar(0));
  // Inks run opposite to brightness: white paper, 255, becomes 0 black ink, and black text, 0,
  // becomes 255.
  cv::merge(std::vector<cv::Mat>{none, none, none, 255 - page}, cmyk); // black ink only
  // The writer it returns keeps its own cv::Mat header, which shares the pixels and keeps them
  // alive, so the samples are not copied for each row.
  const auto deep_tiff = [](const cv::Mat &samples, uint16_t photometric) {
    return [=](const std::string &p) {
      return write_tiff(p, samples, photometric, tiff_resolution(RESUNIT_INCH, 200, 200));
    };
  };
  // After the writer come format, bits, samples, palette flag and dots per inch. Palettes are
  // expected back with their bit depth, so the turn may not widen them to gray. The floating-point
  // page comes back as 16-bit gray, and inputs written by cv::imwrite expect 0 for the resolution.
  const Row rows[] = {
      {"palette2.tif", [&](const std::string &p) { return write_palette_tiff(p, page, 2, 200); },
       IFF_TIFF_LZW, 2, 1, 1, 200},
      {"palette4.tif", [&](const std::string &p) { return write_palette_tiff(p, page, 4, 200); },
       IFF_TIFF_LZW, 4, 1, 1, 200},
      {"float.tif", [&](const std::string &p) { return cv::imwrite(p, unit); }, IFF_TIFF_LZW, 16, 1,
       0, 0},
      {"tiled.tif", [&](const std::string &p) { return write_tiled_tiff(p, page, 200); },
       IFF_TIFF_LZW, 8, 1, 0, 200},
      {"rle8.bmp", bytes([&] { return rle_bmp(page, 8, 200); }), IFF_BMP, 8, 1, 1, 200},
      {"rle4.bmp", bytes([&] { return rle_bmp(page, 4, 200); }), IFF_BMP, 4, 1, 1, 200},
      // Leptonica's BMP writer holds no alpha; a gray page gets a gray palette.
      {"alpha.bmp", bytes([&] { return alpha_bmp(page, 200); }), IFF_BMP, 8, 3, 0, 200},
      {"rgba16.png", [&](const std::string &p) { return cv::imwrite(p, rgba16); }, IFF_PNG, 16, 4,
       0, 0},
      {"rgb16.png", [&](const std::string &p) { return cv::imwrite(p, rgb16); }, IFF_PNG, 16, 3, 0,
       0},
      // Written as TIFF: anything but bmp, jpg and png is.
      {"gray.pgm", [&](const std::string &p) { return cv::imwrite(p, page); }, IFF_TIFF_LZW, 8, 1,
       0, 0},
      {"colour.ppm", [&](const std::string &p) { return cv::imwrite(p, colour); }, IFF_TIFF_LZW, 8,
       3, 0, 0},
      {"bilevel.pbm", [&](const std::string &p) { return cv::imwrite(p, bilevel); }, IFF_TIFF_G4, 1,
       1, 0, 0},
      {"colour.webp",
       [&](const std::string &p) {
         // OpenCV takes a WebP quality above 100 as lossless.
         return cv::imwrite(p, colour, {cv::IMWRITE_WEBP_QUALITY, 101});
       },
       IFF_TIFF_LZW, 8, 3, 0, 0},
      // Layouts that only TIFF holds, kept sample for sample.
      {"rgb16.tif", deep_tiff(rgb16, PHOTOMETRIC_RGB), IFF_TIFF_LZW, 16, 3, 0, 200},
      {"rgba16.tif", deep_tiff(rgba16, PHOTOMETRIC_RGB), IFF_TIFF_LZW, 16, 4, 0, 200},
      {"graya8.tif", deep_tiff(gray_alpha, PHOTOMETRIC_MINISBLACK), IFF_TIFF_LZW, 8, 2, 0, 200},
      {"graya16.tif", deep_tiff(gray_alpha16, PHOTOMETRIC_MINISBLACK), IFF_TIFF_LZW, 16, 2, 0, 200},
      {"cmyk.tif", deep_tiff(cmyk, PHOTOMETRIC_SEPARATED), IFF_TIFF_LZW, 8, 4, 0, 200},
  };
  const std::string config = settings();
  for (const Row &row : rows) {
    SCOPED_TRACE(row.file);
    const std::string input = path(row.file);
    // Checked before the run, so that an encoder failing to make the input is not reported as an
    // error of the program.
    ASSERT_TRUE(row.write(input));
    const Outcome outcome = run_binary({input, "x", config});
    ASSERT_EQ(outcome.status, 0) << outcome.output;
    EXPECT_NEAR(printed_angle(outcome.output), 3, 0.2) << outcome.output;

    // The formats not written are written as TIFF, and named so.
    const std::string extension = row.file.substr(row.file.rfind('.') + 1);
    // The output name is the whole input name plus a suffix, as in gray.pgm.deskew.tif. The four
    // extensions listed are kept; the others turn into tif.
    const bool written =
        extension == "png" || extension == "jpg" || extension == "bmp" || extension == "tif";
    const std::string output = input + ".deskew." + (written ? extension : "tif");
    l_int32 format = 0, width = 0, height = 0, bits = 0, samples = 0, colormapped = 0;
    // Reads the header without decoding the pixels, and so sees the layout as stored rather than
    // as a reader would convert it.
    ASSERT_EQ(
        pixReadHeader(output.c_str(), &format, &width, &height, &bits, &samples, &colormapped), 0);
    EXPECT_EQ(format, row.format);
    // The page keeps its size: the turn may not enlarge the canvas to fit the turned corners.
    EXPECT_EQ(width, page.cols);
    EXPECT_EQ(height, page.rows);
    EXPECT_EQ(bits, row.bits);
    EXPECT_EQ(samples, row.samples);
    EXPECT_EQ(colormapped, row.colormapped);
    EXPECT_EQ(claimed_dpi(output), row.dpi);
    // Straight now, as the estimation sees it again.
    const std::optional<double> residual = measure_file(output).angle;
    // Stops here when no angle was found, as the next line reads the value.
    ASSERT_TRUE(residual);
    EXPECT_LE(std::fabs(*residual), 0.1);
  }
}

// A PNG with one more chunk right after its header.
std::string with_png_chunk(const std::string &png, const std::string &type,
                           const std::string &data) {
  const std::string body = type + data;
  // A PNG chunk's checksum covers its type and data but not its length, so it is taken over body
  // alone.
  const uint32_t crc = static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef *>(body.data()), static_cast<uInt>(body.size())));
  // The first 33 bytes are the 8 of the signature and the 25 of the IHDR chunk: length 4, type 4,
  // data 13 and checksum 4. Chunks such as pHYs and iCCP have to precede the pixels, and iCCP the
  // palette too, which this place satisfies.
  return png.substr(0, 33) + big_endian(static_cast<uint32_t>(data.size()), 4) + body +
         big_endian(crc, 4) + png.substr(33);
}

// The PNG OpenCV writes, with a pHYs chunk of these pixels per metre.
std::string png_per_metre(const cv::Mat &image, uint32_t x, uint32_t y) {
  std::vector<uchar> encoded;
  cv::imencode(".png", image, encoded);
  // The last byte of the chunk is its unit, and 1 means the metre.
  return with_png_chunk(std::string(encoded.begin(), encoded.end()), "pHYs",
                        big_endian(x, 4) + big_endian(y, 4) + std::string(1, '\1'));
}

// The JPEG OpenCV writes, its JFIF header claiming this density.
std::string jpeg_density(const cv::Mat &image, char unit, uint16_t x, uint16_t y) {
  std::vector<uchar> encoded;
  cv::imencode(".jpg", image, encoded, {cv::IMWRITE_JPEG_QUALITY, 95});
  std::string jpeg(encoded.begin(), encoded.end());
  // Overwrites fields of the JFIF header OpenCV puts at the start of the file: the unit at 13,
  // then two bytes across and two down. The length stays the same, so no other offset moves.
  jpeg[13] = unit;
  jpeg.replace(14, 4, big_endian(x, 2) + big_endian(y, 2));
  return jpeg;
}

// The BMP OpenCV writes, claiming these pixels per metre.
std::string bmp_per_metre(const cv::Mat &image, uint32_t x, uint32_t y) {
  std::vector<uchar> encoded;
  cv::imencode(".bmp", image, encoded);
  std::string bmp(encoded.begin(), encoded.end());
  // Both numbers are stored lowest byte first, whatever the byte order of the machine. 11000, or
  // 0x2AF8, becomes F8 2A 00 00.
  for (int i = 0; i < 4; ++i) {
    bmp[38 + i] = static_cast<char>(x >> (8 * i));
    bmp[42 + i] = static_cast<char>(y >> (8 * i));
  }
  return bmp;
}

// Writes one input in several output formats and compares what each file states with the nearest
// value its format can hold. Going through whole dots per inch on the way would lose the fractions
// that the table expects to survive.
TEST_F(FormatsTest, ResolutionIsWrittenAsExactlyAsEachFormatHoldsIt) {
  const cv::Mat page = draw_page(800, 1100, 3);
  const auto bytes = [](std::function<std::string()> make) {
    return [make](const std::string &path) {
      write_file(path, make());
      return true;
    };
  };
  // Each output pairs the format asked for in the settings with the resolution its file must
  // state.
  struct Row {
    std::string file;
    std::function<bool(const std::string &)> write;
    std::vector<std::pair<std::string, Stated>> outputs;
  };
  // PNG and BMP hold whole pixels per metre: 299.5 per inch divided by 0.0254 is 11791.3, stored
  // as 11791. JPEG holds whole numbers per inch or centimetre, so 299.5 becomes 300 and 118.5
  // becomes 119. TIFF holds fractions and keeps its own unit. 11800 per metre is stated in TIFF as
  // 118 per centimetre.
  const Row rows[] = {
      {"half.tif",
       [&](const std::string &p) {
         return write_tiff(p, page, PHOTOMETRIC_MINISBLACK,
                           tiff_resolution(RESUNIT_INCH, 299.5f, 299.5f));
       },
       {{"tif", {1, 299.5, 299.5}},
        {"png", {3, 11791, 11791}},
        {"bmp", {3, 11791, 11791}},
        {"jpg", {1, 300, 300}}}},
      {"metric.tif",
       [&](const std::string &p) {
         return write_tiff(p, page, PHOTOMETRIC_MINISBLACK,
                           tiff_resolution(RESUNIT_CENTIMETER, 118.5f, 59.25f));
       },
       {{"tif", {2, 118.5, 59.25}}, {"png", {3, 11850, 5925}}, {"jpg", {2, 119, 59}}}},
      {"scan.png",
       bytes([&] { return png_per_metre(page, 11800, 11800); }),
       {{"png", {3, 11800, 11800}}, {"tif", {2, 118, 118}}, {"jpg", {1, 300, 300}}}},
      {"scan.bmp",
       bytes([&] { return bmp_per_metre(page, 11000, 5500); }),
       {{"bmp", {3, 11000, 5500}}, {"tif", {2, 110, 55}}}},
      // No unit, an aspect ratio: kept where the format holds one.
      {"ratio.tif",
       [&](const std::string &p) {
         return write_tiff(p, page, PHOTOMETRIC_MINISBLACK, tiff_resolution(RESUNIT_NONE, 72, 72));
       },
       {{"tif", {0, 72, 72}}, {"jpg", {0, 72, 72}}, {"png", {}}, {"bmp", {}}}},
      // Shown turned a quarter: across and down exchange.
      {"photo.jpg",
       bytes(
           [&] { return with_exif_orientation(jpeg_density(stored_for(page, 6), 2, 100, 50), 6); }),
       {{"jpg", {2, 50, 100}}, {"tif", {2, 50, 100}}}},
  };
  for (const Row &row : rows) {
    const std::string input = path(row.file);
    ASSERT_TRUE(row.write(input)) << row.file;
    // The input is written once and read again for each format; the outputs differ in their
    // extension and do not overwrite each other.
    for (const auto &[format, expected] : row.outputs) {
      SCOPED_TRACE(row.file + " as " + format);
      // Called inside the loop because the output format is part of the settings file.
      const Outcome outcome = run_binary({input, "x", settings("outputformat: " + format + "\n")});
      ASSERT_EQ(outcome.status, 0) << outcome.output;
      EXPECT_NEAR(printed_angle(outcome.output), 3, 0.2) << outcome.output;
      EXPECT_EQ(stated_resolution(input + ".deskew." + format), expected);
    }
  }
}

// An ICC profile of the colour space ("GRAY", "RGB ", "CMYK") and size, as
// far as readers check one (header, no tags), padded with varied bytes.
std::string icc_of(const std::string &space, size_t size) {
  std::string profile(size, '\0');
  // Starts after the 128-byte header and the 4-byte tag count, which stays zero. The varied bytes,
  // repeating after 251, make a lost or misplaced piece of a split profile show in the comparison.
  for (size_t i = 132; i < size; ++i)
    profile[i] = static_cast<char>(i * 7 % 251);
  // The profile states its own length first, and it has to agree with the real one for readers
  // that check it.
  profile.replace(0, 4, big_endian(static_cast<uint32_t>(size), 4));
  profile.replace(8, 4, big_endian(0x02100000, 4));
  // The device class: a printer for inks, a monitor for the rest.
  profile.replace(12, 4, space == "CMYK" ? "prtr" : "mntr");
  profile.replace(16, 4, space);
  profile.replace(20, 4, "XYZ ");
  // The signature that marks the data as an ICC profile. A test below overwrites it to get a
  // profile that libpng refuses.
  profile.replace(36, 4, "acsp");
  // The D50 illuminant.
  profile.replace(68, 12, big_endian(0xf6d6, 4) + big_endian(0x10000, 4) + big_endian(0xd32d, 4));
  return profile;
}

// A JPEG by libjpeg of 8-bit gray, BGR or CMYK samples, with profile (when
// not empty) in APP2 segments.
std::string jpeg_with_profile(const cv::Mat &samples, const std::string &profile) {
  jpeg_compress_struct info{};
  jpeg_error_mgr errors{};
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  // With a null pointer libjpeg allocates the output itself and enlarges it as needed, so the
  // final address and size are known once compression has finished.
  unsigned char *data = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&info, &data, &size);
  cv::Mat rgb = samples;
  if (samples.channels() == 3)
    cv::cvtColor(samples, rgb, cv::COLOR_BGR2RGB);
  info.image_width = static_cast<JDIMENSION>(samples.cols);
  info.image_height = static_cast<JDIMENSION>(samples.rows);
  info.input_components = samples.channels();
  info.in_color_space = samples.channels() == 1   ? JCS_GRAYSCALE
                        : samples.channels() == 3 ? JCS_RGB
                                                  : JCS_CMYK;
  // The defaults depend on the input colour space, which therefore has to be set before this call.
  // The quality comes after it, or the defaults would replace it.
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, 95, TRUE);
  jpeg_start_compress(&info, TRUE);
  // libjpeg takes extra markers between the start of compression and the first row. The call
  // splits a large profile over as many APP2 segments as it needs.
  if (!profile.empty())
    jpeg_write_icc_profile(&info, reinterpret_cast<const JOCTET *>(profile.data()),
                           static_cast<unsigned>(profile.size()));
  // jpeg_write_scanlines advances next_scanline, which is what ends the loop.
  while (info.next_scanline < info.image_height) {
    JSAMPROW row = rgb.ptr(static_cast<int>(info.next_scanline));
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  // Destroying the compressor does not free the memory buffer, which belongs to the caller; it is
  // copied and then released with free.
  std::string jpeg(reinterpret_cast<char *>(data), size);
  std::free(data);
  return jpeg;
}

// The profile a written file holds, read back by libjpeg, libtiff or from the
// PNG's iCCP chunk; empty for none.
std::string held_profile(const std::string &file) {
  const std::string bytes = read_file(file);
  std::string profile;
  if (bytes.compare(0, 2, "II") == 0 || bytes.compare(0, 2, "MM") == 0) {
    TIFF *tiff = TIFFOpen(file.c_str(), "r");
    uint32_t count = 0;
    void *data = nullptr;
    // The data belong to libtiff and go away with the file, so they are copied before TIFFClose.
    if (tiff && TIFFGetField(tiff, TIFFTAG_ICCPROFILE, &count, &data))
      profile.assign(static_cast<char *>(data), count);
    if (tiff)
      TIFFClose(tiff);
  } else if (bytes.compare(1, 3, "PNG") == 0) {
    const size_t at = bytes.find("iCCP");
    // As with pHYs, a name found past the start of the pixels is chance, and counts as no profile.
    if (at == std::string::npos || at > bytes.find("IDAT"))
      return {};
    // A chunk's length stands in the 4 bytes before its type.
    const size_t length = big_at(bytes, at - 4, 4);
    // The data start with a name ended by a zero byte and one byte for the compression method, so
    // the compressed stream begins 2 after name_end. For the name "scanner" that skips 9 bytes and
    // leaves length - 9 to unpack.
    const size_t name_end = bytes.find('\0', at + 4);
    // One mebibyte is ample for the largest profile used here, 150000 bytes. A profile that did
    // not fit would make uncompress fail and be reported as none.
    std::string out(size_t{1} << 20, '\0');
    uLongf size = static_cast<uLongf>(out.size());
    if (uncompress(reinterpret_cast<Bytef *>(&out[0]), &size,
                   reinterpret_cast<const Bytef *>(bytes.data() + name_end + 2),
                   static_cast<uLong>(at + 4 + length - name_end - 2)) == Z_OK)
      profile = out.substr(0, size);
  } else if (bytes.compare(0, 2, "\xff\xd8") == 0) {
    jpeg_decompress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size());
    // Must come before the header is read, since libjpeg discards APP2 segments it was not asked
    // to keep.
    jpeg_save_markers(&info, JPEG_APP0 + 2, 0xffff);
    jpeg_read_header(&info, TRUE);
    JOCTET *data = nullptr;
    unsigned size = 0;
    // Joins the segments in their order. It returns false when there is no complete profile; data
    // is then null, which free accepts.
    if (jpeg_read_icc_profile(&info, &data, &size))
      profile.assign(reinterpret_cast<char *>(data), size);
    std::free(data);
    jpeg_destroy_decompress(&info);
  }
  return profile;
}

// A gray page's PNG, as Leptonica writes it: plain, or with a palette.
std::string png_of(const cv::Mat &gray, bool palette = false) {
  PixPtr pix = pix_from_mat(gray);
  // The palette version is made from the old image before reset releases it.
  if (palette)
    pix.reset(pixConvertGrayToColormap8(pix.get(), 8));
  l_uint8 *data = nullptr;
  size_t size = 0;
  // A gamma of 0 leaves the gamma chunk out.
  pixWriteMemPng(&data, &size, pix.get(), 0.0f);
  const std::string png(reinterpret_cast<char *>(data), size);
  lept_free(data);
  return png;
}

std::string with_png_profile(const std::string &png, const std::string &profile) {
  // compressBound gives the largest size the packed data can take, even when they do not shrink.
  // The real size comes back in size, and just that part goes into the chunk.
  std::string packed(compressBound(static_cast<uLong>(profile.size())), '\0');
  uLongf size = static_cast<uLongf>(packed.size());
  compress(reinterpret_cast<Bytef *>(&packed[0]), &size,
           reinterpret_cast<const Bytef *>(profile.data()), static_cast<uLong>(profile.size()));
  // The 9 bytes are the 7 of the name, the zero that ends it and a zero for the compression
  // method. The length is given so that the zeros are kept.
  return with_png_chunk(png, "iCCP", std::string("scanner\0\0", 9) + packed.substr(0, size));
}

// A profile has to come out unchanged where the samples keep the colour space it describes, and
// has to be dropped where the page is converted to another. The page itself must be written in
// both cases.
TEST_F(FormatsTest, ColourProfileIsCarriedWhereItDescribesTheOutput) {
  const cv::Mat page = draw_page(800, 1100, 3);
  const cv::Mat colour = draw_page(800, 1100, 3, PageKind::Colour);
  // Larger than one JPEG segment holds.
  const std::string rgb = icc_of("RGB ", 150000), gray = icc_of("GRAY", 3000);
  const std::string cmyk = icc_of("CMYK", 5000);
  // Works on a copy, leaving gray valid for the other rows. Without the signature libpng rejects
  // the profile, while TIFF and JPEG carry the bytes as they are.
  const std::string unsigned_gray = std::string(gray).replace(36, 4, "none");
  const auto bytes = [](std::function<std::string()> make) {
    return [make](const std::string &path) {
      write_file(path, make());
      return true;
    };
  };
  cv::Mat ink; // no ink where the page is white
  cv::cvtColor(255 - page, ink, cv::COLOR_GRAY2BGRA);
  cv::Mat black_ink, rgb16;
  const cv::Mat none(page.size(), CV_8UC1, cv::Scalar(0));
  cv::merge(std::vector<cv::Mat>{none, none, none, 255 - page}, black_ink);
  colour.convertTo(rgb16, CV_16U, 257);
  // The writer it returns copies the image header and the profile, so it does not depend on the
  // arguments of this call.
  const auto tiff_with_profile = [](const cv::Mat &samples, uint16_t photometric,
                                    const std::string &profile) {
    return [=](const std::string &p) {
      return write_tiff(p, samples, photometric, [&](TIFF *tiff) {
        TIFFSetField(tiff, TIFFTAG_ICCPROFILE, static_cast<uint32_t>(profile.size()),
                     profile.data());
      });
    };
  };
  struct Row {
    std::string file;
    std::function<bool(const std::string &)> write;
    std::vector<std::pair<std::string, std::string>> outputs; // format, profile held
  };
  // An empty string expects an output without a profile. CMYK kept as TIFF still has its four inks
  // and keeps the profile, while the same page as PNG becomes RGB and loses it.
  const Row rows[] = {
      {"rgb.jpg",
       bytes([&] { return jpeg_with_profile(colour, rgb); }),
       {{"jpg", rgb}, {"tif", rgb}, {"png", rgb}}},
      {"gray.tif",
       tiff_with_profile(page, PHOTOMETRIC_MINISBLACK, gray),
       {{"tif", gray}, {"jpg", gray}, {"png", gray}}},
      {"gray.png",
       bytes([&] { return with_png_profile(png_of(page), gray); }),
       {{"png", gray}, {"tif", gray}}},
      // A palette's colours are RGB.
      {"palette.png",
       bytes([&] { return with_png_profile(png_of(page, true), rgb); }),
       {{"png", rgb}, {"tif", rgb}}},
      // Made RGB: a profile of inks no longer describes it.
      {"cmyk.jpg", bytes([&] { return jpeg_with_profile(ink, cmyk); }), {{"jpg", ""}}},
      {"cmyk.tif",
       tiff_with_profile(black_ink, PHOTOMETRIC_SEPARATED, cmyk),
       {{"tif", cmyk}, {"png", ""}}},
      {"rgb16.tif", tiff_with_profile(rgb16, PHOTOMETRIC_RGB, rgb), {{"tif", rgb}, {"png", rgb}}},
      // libpng writes no profile it finds malformed; the page is written all the same.
      {"unsigned.tif",
       tiff_with_profile(page, PHOTOMETRIC_MINISBLACK, unsigned_gray),
       {{"tif", unsigned_gray}, {"jpg", unsigned_gray}, {"png", ""}}},
  };
  for (const Row &row : rows) {
    const std::string input = path(row.file);
    ASSERT_TRUE(row.write(input)) << row.file;
    for (const auto &[format, expected] : row.outputs) {
      SCOPED_TRACE(row.file + " as " + format);
      const Outcome outcome = run_binary({input, "x", settings("outputformat: " + format + "\n")});
      ASSERT_EQ(outcome.status, 0) << outcome.output;
      // A profile left out on purpose is no error, so the run must stay quiet even where libpng
      // refuses one.
      EXPECT_EQ(outcome.errors, "");
      EXPECT_NEAR(printed_angle(outcome.output), 3, 0.2) << outcome.output;
      const std::string held = held_profile(input + ".deskew." + format);
      // The sizes are compared apart for a readable message; the contents go through EXPECT_TRUE,
      // so that a failure does not print 150000 bytes of binary data.
      EXPECT_EQ(held.size(), expected.size());
      EXPECT_TRUE(held == expected);
    }
  }
}

// A resolution that was not in the input must not be made up, neither as a library's default nor
// from the size of the page.
TEST_F(FormatsTest, APageWithoutResolutionClaimsNoneInEveryFormat) {
  const std::string input = path("screen.png"); // OpenCV writes no pHYs chunk
  ASSERT_TRUE(cv::imwrite(input, draw_page(800, 1100, 3)));
  for (const std::string format : {"tif", "png", "jpg", "bmp"}) {
    SCOPED_TRACE(format);
    const Outcome outcome = run_binary({input, "x", settings("outputformat: " + format + "\n")});
    ASSERT_EQ(outcome.status, 0) << outcome.output;
    // 0 is demanded rather than anything not positive, so a TIFF that cannot be opened, which
    // gives -1, fails as well.
    EXPECT_EQ(claimed_dpi(input + ".deskew." + format), 0);
  }
}

TEST_F(FormatsTest, MultiPageTiffSaysOnlyItsFirstPageIsStraightened) {
  const cv::Mat first = draw_page(800, 1100, 3);
  const std::string input = path("pages.tif");
  // Mode "w" starts the file and "a" appends to it. The two later pages are blank, so the angle
  // can come from the first alone.
  for (int page = 0; page < 3; ++page) {
    const PixPtr pix = pix_from_mat(page == 0 ? first : cv::Mat(first.size(), CV_8UC1, 255));
    ASSERT_EQ(pixWriteTiff(input.c_str(), pix.get(), IFF_TIFF_LZW, page == 0 ? "w" : "a"), 0);
  }
  const std::string warning = "Aviso: solo se endereza la primera de 3 paginas";
  const Outcome outcome = run_binary({input, "x", settings()});
  ASSERT_EQ(outcome.status, 0) << outcome.output;
  const std::vector<std::string> lines = lines_of(outcome.output);
  const auto at = std::find(lines.begin(), lines.end(), warning);
  // Ends the test when the warning is absent, because the next line looks at what follows it.
  ASSERT_NE(at, lines.end()) << outcome.output;
  // The warning comes directly before the rotation is announced, once it is settled that the page
  // will be turned.
  EXPECT_EQ(*(at + 1), "Rotando(ImgX)...");
  const std::vector<std::string> entries = log_entries(input + ".log");
  EXPECT_NE(std::find(entries.begin(), entries.end(), "[deskewImgX]" + warning), entries.end());
  // The output holds the straightened page alone; the other two are not copied.
  EXPECT_EQ(cv::imcount(input + ".deskew.tif"), 1u);

  // A page within the minimum is not written, and so not warned about.
  const Outcome left = run_binary({input, "x", settings("minimunrotation: 5\n")});
  EXPECT_EQ(left.output.find("Aviso"), std::string::npos) << left.output;
}

// What Leptonica's own encoders write, each format and layout at a resolution
// in whole dots per inch with no profile: the writers give the same bytes.
TEST(WritersTest, WriteWhatLeptonicasEncodersWroteByteForByte) {
  const PixPtr gray(pix_from_mat(draw_page(300, 200, 3)));
  const PixPtr colour(pix_from_mat(draw_page(300, 200, 3, PageKind::Colour)));
  ASSERT_TRUE(gray && colour);
  // The vector owns the images. gray8 and rgb are clones, which share one counted image with gray
  // and colour, so a resolution set on them is set on both.
  std::vector<std::pair<std::string, PixPtr>> layouts;
  layouts.emplace_back("bilevel", pixConvertTo1(gray.get(), 128));
  layouts.emplace_back("palette2", pixThresholdTo2bpp(gray.get(), 4, 1));
  layouts.emplace_back("palette4", pixThresholdTo4bpp(gray.get(), 16, 1));
  layouts.emplace_back("palette8", pixConvertGrayToColormap8(gray.get(), 8));
  // Half transparency on one palette entry makes the PNG carry transparency for its palette, which
  // the writer has to reproduce too.
  pixcmapSetAlpha(pixGetColormap(layouts.back().second.get()), 0, 128); // not opaque
  layouts.emplace_back("gray8", pixClone(gray.get()));
  layouts.emplace_back("gray16", pixConvert8To16(gray.get(), 8));
  layouts.emplace_back("rgb", pixClone(colour.get()));
  layouts.emplace_back("rgba", pixSetAlphaOverWhite(colour.get()));
  struct Format {
    int32_t code;
    l_int32 leptonica;
  };
  // TIFF appears twice because its two compressions are chosen by an option and not by the format
  // code.
  const Format formats[] = {{kFormatPng, IFF_PNG},
                            {kFormatTiff, IFF_TIFF_LZW},
                            {kFormatTiff, IFF_TIFF_G4},
                            {kFormatJpeg, IFF_JFIF_JPEG},
                            {kFormatBmp, IFF_BMP}};
  for (const auto &[name, pix] : layouts) {
    ASSERT_TRUE(pix) << name;
    pixSetResolution(pix.get(), 300, 300);
    // The text travels with the image into formats that hold one, so it has to match in the bytes
    // as well.
    pixSetText(pix.get(), "Pagina de prueba");
    const int depth = pixGetDepth(pix.get());
    // After the skips below, G4 is tried with the bilevel page alone and JPEG with gray8 and rgb,
    // while BMP takes all but the 16-bit page and PNG and LZW take every layout.
    for (const Format &format : formats) {
      // The layouts each format holds without a conversion.
      if ((format.leptonica == IFF_TIFF_G4 && depth != 1) ||
          (format.code == kFormatJpeg &&
           (pixGetColormap(pix.get()) || depth < 8 || depth == 16 || pixGetSpp(pix.get()) == 4)) ||
          (format.code == kFormatBmp && depth == 16))
        continue;
      SCOPED_TRACE(name + " as " + std::to_string(format.leptonica));
      l_uint8 *data = nullptr;
      size_t size = 0;
      // BMP holds no alpha: the page is shown on white first.
      const PixPtr shown(format.code == kFormatBmp && pixGetSpp(pix.get()) == 4
                             ? pixRemoveAlpha(pix.get())
                             : pixClone(pix.get()));
      ASSERT_EQ(pixWriteMem(&data, &size, shown.get(), format.leptonica), 0);
      // Copied so that Leptonica's buffer can be returned at once with lept_free, before an
      // assertion could leave the loop.
      const Bytes expected(data, data + size);
      lept_free(data);
      WriteOptions options;
      options.tiff_g4 = format.leptonica == IFF_TIFF_G4;
      Bytes written;
      std::string reason;
      // Gets pix itself and not shown: for a BMP with alpha, encode_page has to put the page on
      // white by itself and still reach the same bytes.
      ASSERT_TRUE(encode_page(pix.get(), DeepPage{}, format.code, options, from_dpi(300, 300), "",
                              written, reason))
          << reason;
      EXPECT_EQ(written.size(), expected.size());
      EXPECT_TRUE(written == expected);
    }
  }
}

// A page whose rows are made as it is encoded is written as the whole page
// is, byte for byte; a row that cannot be made fails the file.
TEST_F(FormatsTest, RowsTakenAsTheyComeWriteTheFileOfTheWholePage) {
  // Neither side is a multiple of 4, so rows of gray bytes end in padding: 301 pixels fill 76
  // words of 32 bits, or 304 bytes. A writer that took the padding for pixels would show here.
  const PixPtr gray(pix_from_mat(draw_page(301, 203, 3)));
  const PixPtr colour(pix_from_mat(draw_page(301, 203, 3, PageKind::Colour)));
  ASSERT_TRUE(gray && colour);
  std::vector<std::pair<std::string, PixPtr>> layouts;
  layouts.emplace_back("gray8", pixClone(gray.get()));
  layouts.emplace_back("rgb", pixClone(colour.get()));
  layouts.emplace_back("rgba", pixSetAlphaOverWhite(colour.get()));
  // Different values across and down, so that exchanging them changes the file.
  const Resolution resolution = from_dpi(254, 127);
  for (const auto &[name, pix] : layouts) {
    ASSERT_TRUE(pix) << name;
    pixSetText(pix.get(), "Pagina de prueba");
    const bool rgba = pixGetSpp(pix.get()) == 4;
    // 8-bit rows in the order of the pixels, as the turn leaves them.
    const PixPtr in_order(pixGetDepth(pix.get()) == 8 ? pixEndianByteSwapNew(pix.get())
                                                      : pixClone(pix.get()));
    // pixGetData points to 32-bit words and pixGetWpl counts words, so the sum moves by whole rows
    // before the cast to bytes.
    const auto row = [&](uint32_t y) {
      return reinterpret_cast<const unsigned char *>(pixGetData(in_order.get()) +
                                                     y * pixGetWpl(in_order.get()));
    };
    const std::string profile = icc_of(pixGetDepth(pix.get()) == 8 ? "GRAY" : "RGB ", 600);
    for (const int32_t code : {kFormatTiff, kFormatPng, kFormatJpeg}) {
      SCOPED_TRACE(name + " as " + std::to_string(code));
      // The one refusal expected here is a page with alpha as JPEG, a format without an alpha
      // channel.
      ASSERT_EQ(encodes_rows(pix.get(), DeepPage{}, code), !(code == kFormatJpeg && rgba));
      if (code == kFormatJpeg && rgba)
        continue;
      WriteOptions options;
      options.jpeg_quality = 90;
      Bytes whole;
      std::string reason;
      ASSERT_TRUE(
          encode_page(pix.get(), DeepPage{}, code, options, resolution, profile, whole, reason))
          << reason;
      const std::string file = path("rows");
      std::FILE *stream = std::fopen(file.c_str(), "wb");
      ASSERT_TRUE(stream);
      const bool written =
          encode_page_rows(pix.get(), row, code, options, resolution, profile, stream, reason);
      // Closed before the result is checked, so the file is flushed for the comparison and is not
      // left open when the assertion ends the test.
      std::fclose(stream);
      ASSERT_TRUE(written) << reason;
      EXPECT_TRUE(read_file(file) == std::string(whole.begin(), whole.end()));
      // Delivers rows 0 to 99 and then null, so the failure comes in the middle of an image
      // already partly written.
      const RowSource failing = [&](uint32_t y) { return y < 100 ? row(y) : nullptr; };
      stream = std::fopen(file.c_str(), "wb");
      ASSERT_TRUE(stream);
      // Also exercises the way out of a started encoder, which must report failure instead of
      // finishing a shortened file.
      EXPECT_FALSE(
          encode_page_rows(pix.get(), failing, code, options, resolution, profile, stream, reason));
      std::fclose(stream);
    }
  }
  // Neither bilevel nor palette pages, nor BMP.
  const PixPtr bilevel(pixConvertTo1(gray.get(), 128));
  EXPECT_FALSE(encodes_rows(bilevel.get(), DeepPage{}, kFormatTiff));
  const PixPtr palette(pixConvertGrayToColormap8(gray.get(), 8));
  EXPECT_FALSE(encodes_rows(palette.get(), DeepPage{}, kFormatPng));
  EXPECT_FALSE(encodes_rows(gray.get(), DeepPage{}, kFormatBmp));
}

// Sizes a library refuses must come back as false with the library's own words in reason.
// libjpeg's standard handler would end the process instead, and with it the whole test run.
TEST(WritersTest, ALibrarysErrorComesBackWithItsReason) {
  struct Case {
    int32_t format;
    int width;
    const char *reason;
  };
  // libjpeg accepts up to 65500 pixels a side and names that limit in its message; libpng's
  // default limit is a million, and it complains about the IHDR chunk.
  const Case cases[] = {{kFormatJpeg, 70000, "65500"}, {kFormatPng, 1000001, "IHDR"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.format);
    // One row is enough to pass the limit in width and keeps the image small, 70000 bytes for the
    // first case.
    const PixPtr pix(pixCreate(c.width, 1, 8));
    Bytes written;
    std::string reason;
    EXPECT_FALSE(encode_page(pix.get(), DeepPage{}, c.format, WriteOptions{}, Resolution{}, "",
                             written, reason));
    EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
  }
}

} // namespace
