// Inputs meant to break the tool, each through the program itself.
#include "tests/support.h"
#include "tools/pages.h"

#include <leptonica/allheaders.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <jpeglib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>

namespace {

bool write_cmyk_jpeg(const std::string &path, const cv::Mat &gray) {
  std::FILE *file = std::fopen(path.c_str(), "wb");
  if (!file)
    return false;
  jpeg_compress_struct info;
  jpeg_error_mgr errors;
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  jpeg_stdio_dest(&info, file);
  info.image_width = static_cast<JDIMENSION>(gray.cols);
  info.image_height = static_cast<JDIMENSION>(gray.rows);
  info.input_components = 4;
  info.in_color_space = JCS_CMYK;
  jpeg_set_defaults(&info);
  jpeg_start_compress(&info, TRUE);
  std::vector<JSAMPLE> row(static_cast<size_t>(gray.cols) * 4);
  for (int y = 0; y < gray.rows; ++y) {
    for (int x = 0; x < gray.cols; ++x) {
      // Inverted, as Adobe writes CMYK: 255 is no ink.
      row[4 * x] = row[4 * x + 1] = row[4 * x + 2] = 255;
      row[4 * x + 3] = gray.at<uchar>(y, x);
    }
    JSAMPROW pointer = row.data();
    jpeg_write_scanlines(&info, &pointer, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  std::fclose(file);
  return true;
}

struct PixDeleter {
  void operator()(PIX *pix) const { pixDestroy(&pix); }
};

bool write_with_leptonica(const std::string &path, const cv::Mat &gray, bool palette, int pages) {
  std::unique_ptr<PIX, PixDeleter> pix(pixCreate(gray.cols, gray.rows, 8));
  for (int y = 0; y < gray.rows; ++y)
    for (int x = 0; x < gray.cols; ++x)
      pixSetPixel(pix.get(), x, y, gray.at<uchar>(y, x));
  if (palette)
    pix.reset(pixConvertGrayToColormap8(pix.get(), 4));
  if (pages == 1)
    return pixWrite(path.c_str(), pix.get(), IFF_PNG) == 0;
  for (int page = 0; page < pages; ++page)
    if (pixWriteTiff(path.c_str(), pix.get(), IFF_TIFF_LZW, page == 0 ? "w" : "a"))
      return false;
  return true;
}

std::string truncated(const std::string &path) {
  const std::string content = read_file(path);
  return content.substr(0, content.size() / 2);
}

class HostileInput : public TempDir {
public:
  std::string page_png(const std::string &name, PageKind kind = PageKind::Gray) {
    const std::string file = path(name);
    write_page(file, draw_page(600, 800, 3, kind), kind, 200);
    return file;
  }
};

struct Row {
  std::string name;
  std::function<std::string(HostileInput &)> make; // returns the input path
  int status;
  std::string line;                        // a line the run must print, whole
  std::string settings = quiet_settings(); // the whole settings document
};

TEST_F(HostileInput, EachEndsWithItsStatusAndLineAndNoPartialOutput) {
  const cv::Mat page = draw_page(600, 800, 3);
  const std::string unreadable = "No se puede leer la imagen: ";
  std::vector<Row> rows = {
      {"empty",
       [](HostileInput &t) {
         write_file(t.path("empty.png"), "");
         return t.path("empty.png");
       },
       2, unreadable + "@"},
      {"truncated_png",
       [](HostileInput &t) {
         const std::string full = t.page_png("full.png");
         write_file(t.path("cut.png"), truncated(full));
         return t.path("cut.png");
       },
       2, unreadable + "@"},
      {"truncated_tiff",
       [](HostileInput &t) {
         const std::string full = t.path("full.tif");
         write_page(full, draw_page(600, 800, 3), PageKind::Gray, 200);
         write_file(t.path("cut.tif"), truncated(full));
         return t.path("cut.tif");
       },
       2, unreadable + "@"},
      // The decoder of the estimation makes do with half a JPEG; ours does not.
      {"truncated_jpeg",
       [](HostileInput &t) {
         const std::string full = t.path("full.jpg");
         write_page(full, draw_page(600, 800, 3, PageKind::Colour), PageKind::Colour, 200);
         write_file(t.path("cut.jpg"), truncated(full));
         return t.path("cut.jpg");
       },
       2, "Error ImgX: load_image"},
      {"text_as_tiff",
       [](HostileInput &t) {
         write_file(t.path("notes.tif"), "just some text\n");
         return t.path("notes.tif");
       },
       2, unreadable + "@"},
      {"folder",
       [](HostileInput &t) {
         mkdir(t.path("scans.tif").c_str(), 0755);
         return t.path("scans.tif");
       },
       2, unreadable + "@"},
      {"png_bomb",
       [](HostileInput &t) {
         write_file(t.path("bomb.png"), png_bomb(100000, 100000));
         return t.path("bomb.png");
       },
       2, unreadable + "@"},
      {"tiff_bomb",
       [](HostileInput &t) {
         write_file(t.path("bomb.tif"), tiff_bomb(100000, 100000, 8));
         return t.path("bomb.tif");
       },
       2, unreadable + "@"},
      {"one_pixel",
       [](HostileInput &t) {
         cv::imwrite(t.path("dot.png"), cv::Mat(1, 1, CV_8UC1, cv::Scalar(0)));
         return t.path("dot.png");
       },
       0, "No se puede detectar rotacion"},
      {"wide_strip",
       [](HostileInput &t) {
         cv::imwrite(t.path("strip.png"), cv::Mat(5, 10000, CV_8UC1, cv::Scalar(0)));
         return t.path("strip.png");
       },
       0, "No se puede detectar rotacion"},
      {"tall_strip",
       [](HostileInput &t) {
         cv::imwrite(t.path("column.png"), cv::Mat(10000, 5, CV_8UC1, cv::Scalar(0)));
         return t.path("column.png");
       },
       0, "No se puede detectar rotacion"},
      {"deep_gray_png",
       [page](HostileInput &t) {
         cv::Mat deep;
         page.convertTo(deep, CV_16U, 257);
         cv::imwrite(t.path("deep.png"), deep);
         return t.path("deep.png");
       },
       0, "Guardando resultado"},
      {"palette_png",
       [page](HostileInput &t) {
         write_with_leptonica(t.path("palette.png"), page, true, 1);
         return t.path("palette.png");
       },
       0, "Guardando resultado"},
      {"rgba_png",
       [page](HostileInput &t) {
         cv::Mat rgba;
         cv::cvtColor(page, rgba, cv::COLOR_GRAY2BGRA);
         cv::imwrite(t.path("rgba.png"), rgba);
         return t.path("rgba.png");
       },
       0, "Guardando resultado"},
      {"cmyk_jpeg",
       [page](HostileInput &t) {
         write_cmyk_jpeg(t.path("cmyk.jpg"), page);
         return t.path("cmyk.jpg");
       },
       0, "Guardando resultado"},
      {"multipage_tiff",
       [page](HostileInput &t) {
         write_with_leptonica(t.path("pages.tif"), page, false, 3);
         return t.path("pages.tif");
       },
       0, "Guardando resultado"},
      {"spaces_and_accents", [](HostileInput &t) { return t.page_png("página de prueba ñ.png"); },
       0, "Guardando resultado"},
      {"output_name_too_long",
       [](HostileInput &t) { return t.page_png(std::string(245, 'p') + ".png"); }, 2,
       "Error ImgX: save_image"},
      {"settings_binary_blob", [](HostileInput &t) { return t.page_png("page.png"); }, 2,
       "Error Reading config file: @", std::string("\x01\xff\xfe\x00\x9c", 5)},
      {"settings_deep_nesting", [](HostileInput &t) { return t.page_png("page.png"); }, 2,
       "Error Reading config file: @", "%YAML:1.0\na: " + std::string(100000, '[')},
      {"settings_huge_quality", [](HostileInput &t) { return t.page_png("page.png"); }, 0,
       "Guardando resultado",
       quiet_settings("outputformat: jpg\njpegcompressionfactor: 4294967296\n")},
      {"settings_nan_quality", [](HostileInput &t) { return t.page_png("page.png"); }, 0,
       "Guardando resultado", quiet_settings("outputformat: jpg\njpegcompressionfactor: .nan\n")},
  };

  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    const std::string input = row.make(*this);
    const std::string config = path(row.name + ".yml");
    write_file(config, row.settings);

    const Outcome outcome = run_binary({input, "x", config});
    EXPECT_EQ(outcome.status, row.status) << outcome.output << outcome.errors;
    // "@" stands for the path the line names; the reader's own message may
    // follow the settings error.
    std::string expected = row.line;
    const bool about_settings = expected.rfind("Error Reading", 0) == 0;
    const size_t at = expected.find('@');
    if (at != std::string::npos)
      expected.replace(at, 1, about_settings ? config + " " : input);
    bool found = false;
    for (const std::string &line : lines_of(outcome.output))
      found = found || line == expected || (about_settings && line.rfind(expected, 0) == 0);
    EXPECT_TRUE(found) << "expected line: " << expected << "\n" << outcome.output;

    // Whatever was written under an output name is a whole image.
    for (const char *format : {"png", "tif", "jpg", "bmp"}) {
      const std::string output = input + ".deskew." + format;
      if (file_exists(output)) {
        EXPECT_EQ(row.status, 0) << output;
        std::unique_ptr<PIX, PixDeleter> saved(pixRead(output.c_str()));
        ASSERT_TRUE(saved) << output;
        EXPECT_GT(pixGetWidth(saved.get()), 0);
      }
    }
  }
}

TEST_F(HostileInput, DecompressionBombsAreRefusedWithoutTheirPixels) {
  write_file(path("bomb.png"), png_bomb(100000, 100000));
  write_file(path("bomb.tif"), tiff_bomb(100000, 100000, 8));
  write_file(path("quiet.yml"), quiet_settings());
  for (const char *name : {"bomb.png", "bomb.tif"}) {
    const Outcome outcome = run_binary({path(name), "x", path("quiet.yml")});
    EXPECT_EQ(outcome.status, 2) << name;
  }
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  EXPECT_LT(usage.ru_maxrss, 200 * 1024) << "peak kB of the runs";
}

TEST_F(HostileInput, ReadOnlyFolderIsAFailedSaveWithoutLog) {
  // Root writes anywhere, so the run is made as an ordinary user then.
  const bool root = geteuid() == 0;
  if (root && std::system("command -v setpriv >/dev/null") != 0)
    GTEST_SKIP() << "running as root without setpriv";
  ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
  const std::string folder = path("readonly");
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  const std::string input = folder + "/page.png";
  write_page(input, draw_page(600, 800, 3), PageKind::Gray, 200);
  write_file(path("quiet.yml"), quiet_settings());
  ASSERT_EQ(chmod(path("quiet.yml").c_str(), 0644), 0);
  ASSERT_EQ(chmod(folder.c_str(), 0555), 0);

  std::vector<std::string> arguments = {input, "x", path("quiet.yml")};
  Outcome outcome;
  if (root) {
    const std::string command =
        "setpriv --reuid=nobody --regid=nogroup --clear-groups env -u DISPLAY '" +
        std::string(ORVANDELLE_BINARY) + "' '" + input + "' x '" + path("quiet.yml") + "' > '" +
        path("out.txt") + "' 2>&1";
    const int raw = std::system(command.c_str());
    outcome.status = WEXITSTATUS(raw);
    outcome.output = read_file(path("out.txt"));
  } else {
    outcome = run_binary(arguments);
  }
  EXPECT_EQ(outcome.status, 2) << outcome.output;
  EXPECT_NE(outcome.output.find("\nError ImgX: save_image\n"), std::string::npos) << outcome.output;
  EXPECT_FALSE(file_exists(input + ".log"));
  EXPECT_FALSE(file_exists(input + ".deskew.png"));
}

} // namespace
