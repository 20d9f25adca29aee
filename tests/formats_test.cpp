// Pages from phones, scanners and other tools, each read as a viewer shows it
// and written faithfully, through the program itself.
#include "output/pix.h"
#include "tests/support.h"
#include "tools/pages.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <functional>

namespace {

class FormatsTest : public TempDir {
protected:
  std::string settings(const std::string &extra = "") {
    const std::string file = path("settings.yml");
    write_file(file, quiet_settings(extra));
    return file;
  }
};

// The angle the run printed, NAN when it printed none.
double printed_angle(const std::string &output) {
  const std::string prefix = "Angulo detectado: ";
  for (const std::string &line : lines_of(output))
    if (line.rfind(prefix, 0) == 0)
      return std::stod(line.substr(prefix.size()));
  return NAN;
}

// Mean absolute difference of two gray images of the same size.
double difference(const cv::Mat &a, const cv::Mat &b) {
  cv::Mat diff;
  cv::absdiff(a, b, diff);
  return cv::mean(diff)[0];
}

// The pixels to store so that a viewer honouring the EXIF orientation shows
// view.
cv::Mat stored_for(const cv::Mat &view, int orientation) {
  cv::Mat stored;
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
    cv::rotate(stored, stored, cv::ROTATE_180);
    break;
  case 8:
    cv::rotate(view, stored, cv::ROTATE_90_CLOCKWISE);
    break;
  default:
    stored = view.clone();
  }
  return stored;
}

// A TIFF written by Leptonica, whose Orientation tag it writes as 1, with the
// tag set to orientation.
std::string with_tiff_orientation(const std::string &tiff, int orientation) {
  const std::string entry("\x12\x01\x03\x00\x01\x00\x00\x00\x01\x00", 10);
  std::string patched = tiff;
  const size_t at = patched.find(entry);
  if (at != std::string::npos)
    patched[at + 8] = static_cast<char>(orientation);
  return patched;
}

TEST_F(FormatsTest, OrientationIsMeasuredAndWrittenAsShown) {
  const cv::Mat view = draw_page(800, 1100, 3);
  const cv::Mat straight = draw_page(800, 1100, 0);
  const std::string config = settings();
  for (const std::string extension : {"jpg", "tif"}) {
    for (int orientation = 1; orientation <= 8; ++orientation) {
      SCOPED_TRACE(extension + " " + std::to_string(orientation));
      const std::string input = path("photo" + std::to_string(orientation) + "." + extension);
      const cv::Mat stored = stored_for(view, orientation);
      if (extension == "jpg") {
        std::vector<uchar> jpeg;
        ASSERT_TRUE(cv::imencode(".jpg", stored, jpeg, {cv::IMWRITE_JPEG_QUALITY, 95}));
        write_file(input,
                   with_exif_orientation(std::string(jpeg.begin(), jpeg.end()), orientation));
      } else {
        ASSERT_TRUE(write_page(input, stored, PageKind::Gray, 200));
        write_file(input, with_tiff_orientation(read_file(input), orientation));
      }

      const Outcome outcome = run_binary({input, "x", config});
      ASSERT_EQ(outcome.status, 0) << outcome.output;
      EXPECT_NEAR(printed_angle(outcome.output), 3, 0.2) << outcome.output;
      // Upright and untagged: a reader that ignores orientation shows it the same.
      const cv::Mat output = cv::imread(input + ".deskew." + extension,
                                        cv::IMREAD_GRAYSCALE | cv::IMREAD_IGNORE_ORIENTATION);
      ASSERT_EQ(output.size(), straight.size());
      // About 7 for the page turned back (interpolation, JPEG), 23 for it mirrored.
      EXPECT_LT(difference(output, straight), 12);
    }
  }
}

// The resolution a file claims, in whole dots per inch as Leptonica reads it,
// or 0 for none (for TIFF: no unit).
int claimed_dpi(const std::string &file) {
  TIFF *tiff = TIFFOpen(file.c_str(), "r");
  if (tiff) {
    uint16_t unit = 0;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_RESOLUTIONUNIT, &unit);
    TIFFClose(tiff);
    if (unit == RESUNIT_NONE)
      return 0;
  }
  const PixPtr pix(pixRead(file.c_str()));
  return pix ? pixGetXRes(pix.get()) : -1;
}

// An 8-bit gray TIFF in 64 by 64 tiles, at dpi.
bool write_tiled_tiff(const std::string &path, const cv::Mat &gray, int dpi) {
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
  std::vector<uint8_t> tile(64 * 64);
  bool written = true;
  for (int top = 0; top < gray.rows; top += 64)
    for (int left = 0; left < gray.cols; left += 64) {
      for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
          tile[y * 64 + x] =
              top + y < gray.rows && left + x < gray.cols ? gray.at<uchar>(top + y, left + x) : 255;
      written = written && TIFFWriteTile(tiff, tile.data(), static_cast<uint32_t>(left),
                                         static_cast<uint32_t>(top), 0, 0) >= 0;
    }
  TIFFClose(tiff);
  return written;
}

// A palette TIFF of the given bits (2 or 4) by Leptonica, at dpi.
bool write_palette_tiff(const std::string &path, const cv::Mat &gray, int bits, int dpi) {
  PixPtr pix(pixCreate(gray.cols, gray.rows, 8));
  for (int y = 0; y < gray.rows; ++y)
    for (int x = 0; x < gray.cols; ++x)
      pixSetPixel(pix.get(), x, y, gray.at<uchar>(y, x));
  pix.reset(bits == 2 ? pixThresholdTo2bpp(pix.get(), 4, 1) : pixThresholdTo4bpp(pix.get(), 16, 1));
  if (!pix)
    return false;
  pixSetResolution(pix.get(), dpi, dpi);
  return pixWrite(path.c_str(), pix.get(), IFF_TIFF_LZW) == 0;
}

TEST_F(FormatsTest, EachPromisedFormatIsMeasuredTurnedAndSaved) {
  const cv::Mat page = draw_page(800, 1100, 3);
  struct Row {
    std::string file;
    std::function<bool(const std::string &)> write;
    int format, bits, samples, colormapped;
    int dpi; // 0: the file has none
  };
  const auto bytes = [](std::function<std::string()> make) {
    return [make](const std::string &path) {
      write_file(path, make());
      return true;
    };
  };
  cv::Mat unit, rgba16;
  page.convertTo(unit, CV_32F, 1.0 / 255);
  cv::cvtColor(page, rgba16, cv::COLOR_GRAY2BGRA);
  rgba16.convertTo(rgba16, CV_16U, 257);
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
      {"rgba16.png", [&](const std::string &p) { return cv::imwrite(p, rgba16); }, IFF_PNG, 8, 4, 0,
       0},
  };
  const std::string config = settings();
  for (const Row &row : rows) {
    SCOPED_TRACE(row.file);
    const std::string input = path(row.file);
    ASSERT_TRUE(row.write(input));
    const Outcome outcome = run_binary({input, "x", config});
    ASSERT_EQ(outcome.status, 0) << outcome.output;
    EXPECT_NEAR(printed_angle(outcome.output), 3, 0.2) << outcome.output;

    const std::string output = input + ".deskew." + row.file.substr(row.file.rfind('.') + 1);
    l_int32 format = 0, width = 0, height = 0, bits = 0, samples = 0, colormapped = 0;
    ASSERT_EQ(
        pixReadHeader(output.c_str(), &format, &width, &height, &bits, &samples, &colormapped), 0);
    EXPECT_EQ(format, row.format);
    EXPECT_EQ(width, page.cols);
    EXPECT_EQ(height, page.rows);
    EXPECT_EQ(bits, row.bits);
    EXPECT_EQ(samples, row.samples);
    EXPECT_EQ(colormapped, row.colormapped);
    EXPECT_EQ(claimed_dpi(output), row.dpi);
    // Straight now, as the estimation sees it again.
    const std::optional<double> residual = measure_file(output).angle;
    ASSERT_TRUE(residual);
    EXPECT_LE(std::fabs(*residual), 0.1);
  }
}

TEST_F(FormatsTest, APageWithoutResolutionClaimsNoneInEveryFormat) {
  const std::string input = path("screen.png"); // OpenCV writes no pHYs chunk
  ASSERT_TRUE(cv::imwrite(input, draw_page(800, 1100, 3)));
  for (const std::string format : {"tif", "png", "jpg", "bmp"}) {
    SCOPED_TRACE(format);
    const Outcome outcome = run_binary({input, "x", settings("outputformat: " + format + "\n")});
    ASSERT_EQ(outcome.status, 0) << outcome.output;
    EXPECT_EQ(claimed_dpi(input + ".deskew." + format), 0);
  }
}

TEST_F(FormatsTest, MultiPageTiffSaysOnlyItsFirstPageIsStraightened) {
  const cv::Mat first = draw_page(800, 1100, 3);
  const std::string input = path("pages.tif");
  for (int page = 0; page < 3; ++page) {
    PixPtr pix(pixCreate(first.cols, first.rows, 8));
    for (int y = 0; y < first.rows; ++y)
      for (int x = 0; x < first.cols; ++x)
        pixSetPixel(pix.get(), x, y, page == 0 ? first.at<uchar>(y, x) : 255);
    ASSERT_EQ(pixWriteTiff(input.c_str(), pix.get(), IFF_TIFF_LZW, page == 0 ? "w" : "a"), 0);
  }
  const std::string warning = "Aviso: solo se endereza la primera de 3 paginas";
  const Outcome outcome = run_binary({input, "x", settings()});
  ASSERT_EQ(outcome.status, 0) << outcome.output;
  const std::vector<std::string> lines = lines_of(outcome.output);
  const auto at = std::find(lines.begin(), lines.end(), warning);
  ASSERT_NE(at, lines.end()) << outcome.output;
  EXPECT_EQ(*(at + 1), "Rotando(ImgX)...");
  const std::vector<std::string> entries = log_entries(input + ".log");
  EXPECT_NE(std::find(entries.begin(), entries.end(), "[deskewImgX]" + warning), entries.end());
  EXPECT_EQ(cv::imcount(input + ".deskew.tif"), 1u);

  // A page within the minimum is not written, and so not warned about.
  const Outcome left = run_binary({input, "x", settings("minimunrotation: 5\n")});
  EXPECT_EQ(left.output.find("Aviso"), std::string::npos) << left.output;
}

} // namespace
