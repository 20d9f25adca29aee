// Inputs meant to break the tool, each through the program itself.
#include "page/pix.h"
#include "tests/support.h"
#include "tools/pages.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <jpeglib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>

namespace {

// Feeds the program damaged, oversized or unusual images and broken settings, and judges it by its
// exit status, the lines it prints and the files it leaves. The functions before the first test
// build inputs, among them CMYK, palette, multipage and cut files. The table test then takes one
// Row at a time: it writes the input and its settings into the temporary folder, runs the program
// and compares the outcome. The other two tests measure the peak memory of the runs on huge
// declared sizes, and try a save into a folder without write permission.
bool write_cmyk_jpeg(const std::string &path, const cv::Mat &gray) {
  std::FILE *file = std::fopen(path.c_str(), "wb");
  if (!file)
    return false;
  jpeg_compress_struct info;
  jpeg_error_mgr errors;
  // The error handler must be in place before jpeg_create_compress, which already reports its own
  // failures through it.
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  jpeg_stdio_dest(&info, file);
  info.image_width = static_cast<JDIMENSION>(gray.cols);
  info.image_height = static_cast<JDIMENSION>(gray.rows);
  info.input_components = 4;
  info.in_color_space = JCS_CMYK;
  // The defaults depend on in_color_space, so that is set first. For CMYK input they keep four
  // components in the file, with no conversion to YCbCr.
  jpeg_set_defaults(&info);
  jpeg_start_compress(&info, TRUE);
  std::vector<JSAMPLE> row(static_cast<size_t>(gray.cols) * 4);
  for (int y = 0; y < gray.rows; ++y) {
    for (int x = 0; x < gray.cols; ++x) {
      // Inverted, as Adobe writes CMYK: 255 is no ink.
      row[4 * x] = row[4 * x + 1] = row[4 * x + 2] = 255;
      // The gray goes into the black channel alone. As 255 is no ink, a gray of 255 stays paper
      // white and 0 becomes full black.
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

bool write_with_leptonica(const std::string &path, const cv::Mat &gray, bool palette, int pages) {
  PixPtr pix(pix_of_page(gray));
  // The palette copy is made from the old pix before reset frees that one. The 4 is the smallest
  // depth in bits the result may have.
  if (palette)
    pix.reset(pixConvertGrayToColormap8(pix.get(), 4));
  if (pages == 1)
    return pixWrite(path.c_str(), pix.get(), IFF_PNG) == 0;
  // The first page creates the file with "w" and later ones are appended with "a", so three pages
  // use "w", "a", "a". Each holds the same picture. pixWriteTiff returns nonzero on failure.
  for (int page = 0; page < pages; ++page)
    if (pixWriteTiff(path.c_str(), pix.get(), IFF_TIFF_LZW, page == 0 ? "w" : "a"))
      return false;
  return true;
}

// The first half of a whole page of the given kind.
std::string cut_page(const std::string &path, PageKind kind) {
  // The whole file stays on disk at path, so callers pass a name of their own, such as
  // cut.png.whole.png, and write the returned half under the input's name.
  write_page(path, draw_page(600, 800, 3, kind), kind, 200);
  const std::string content = read_file(path);
  return content.substr(0, content.size() / 2);
}

void write_gray_page(const std::string &path) {
  write_page(path, draw_page(600, 800, 3), PageKind::Gray, 200);
}

// Rows are filled by position in braces, so the order of the fields matters. The settings come
// last because their default lets a row leave them out.
struct Row {
  std::string name;
  std::string file;                               // the input's name
  std::function<void(const std::string &)> write; // writes the input
  int status;
  std::string line;                        // a line the run must print, whole
  std::string settings = quiet_settings(); // the whole settings document
};

class HostileInput : public TempDir {};

TEST_F(HostileInput, EachEndsWithItsStatusAndLineAndNoPartialOutput) {
  const cv::Mat page = draw_page(600, 800, 3);
  const std::string unreadable = "No se puede leer la imagen: @";
  const auto image = [](const cv::Mat &pixels) {
    // The lambda keeps its own cv::Mat header, which shares the counted pixels, so images made as
    // temporaries in the table live until the row is written. The extension of the path picks the
    // format.
    return [pixels](const std::string &path) { cv::imwrite(path, pixels); };
  };
  cv::Mat deep, rgba;
  // A factor of 257 spreads 8 bits over the full 16: 255 becomes 65535 and 128 becomes 32896.
  page.convertTo(deep, CV_16U, 257);
  cv::cvtColor(page, rgba, cv::COLOR_GRAY2BGRA);

  // All rows share one folder, and the four settings rows share page.png. Those that must fail
  // stand before those that succeed, since an output left by an earlier success would be held
  // against a later row with status 2.
  const std::vector<Row> rows = {
      {"empty", "empty.png", [](const std::string &path) { write_file(path, ""); }, 2, unreadable},
      {"truncated_png", "cut.png",
       [](const std::string &path) {
         write_file(path, cut_page(path + ".whole.png", PageKind::Gray));
       },
       2, unreadable},
      {"truncated_tiff", "cut.tif",
       [](const std::string &path) {
         write_file(path, cut_page(path + ".whole.tif", PageKind::Gray));
       },
       2, unreadable},
      // The estimation's decoder makes do with half a JPEG; the component's does not.
      {"truncated_jpeg", "cut.jpg",
       [](const std::string &path) {
         write_file(path, cut_page(path + ".whole.jpg", PageKind::Colour));
       },
       2, "Error ImgX: load_image"},
      {"text_as_tiff", "notes.tif",
       [](const std::string &path) { write_file(path, "some text\n"); }, 2, unreadable},
      {"folder", "scans.tif", [](const std::string &path) { mkdir(path.c_str(), 0755); }, 2,
       "La entrada es una carpeta: @"},
      {"png_bomb", "bomb.png",
       [](const std::string &path) { write_file(path, png_bomb(100000, 100000)); }, 2, unreadable},
      {"tiff_bomb", "bomb.tif",
       [](const std::string &path) { write_file(path, tiff_bomb(100000, 100000, 8)); }, 2,
       unreadable},
      {"one_pixel", "dot.png", image(cv::Mat(1, 1, CV_8UC1, cv::Scalar(0))), 0,
       "No se puede detectar rotacion"},
      {"wide_strip", "strip.png", image(cv::Mat(5, 10000, CV_8UC1, cv::Scalar(0))), 0,
       "No se puede detectar rotacion"},
      {"tall_strip", "column.png", image(cv::Mat(10000, 5, CV_8UC1, cv::Scalar(0))), 0,
       "No se puede detectar rotacion"},
      {"deep_gray_png", "deep.png", image(deep), 0, "Guardando resultado"},
      {"rgba_png", "rgba.png", image(rgba), 0, "Guardando resultado"},
      {"palette_png", "palette.png",
       [page](const std::string &path) { write_with_leptonica(path, page, true, 1); }, 0,
       "Guardando resultado"},
      {"multipage_tiff", "pages.tif",
       [page](const std::string &path) { write_with_leptonica(path, page, false, 3); }, 0,
       "Guardando resultado"},
      {"cmyk_jpeg", "cmyk.jpg", [page](const std::string &path) { write_cmyk_jpeg(path, page); }, 0,
       "Guardando resultado"},
      {"spaces_and_accents", "página de prueba ñ.png", write_gray_page, 0, "Guardando resultado"},
      {"output_name_too_long", std::string(245, 'p') + ".png", write_gray_page, 2,
       "Error ImgX: save_image"},
      {"settings_binary_blob", "page.png", write_gray_page, 2, "Error Reading config file: @",
       std::string("\x01\xff\xfe\x00\x9c", 5)},
      {"settings_deep_nesting", "page.png", write_gray_page, 2, "Error Reading config file: @",
       "%YAML:1.0\na: " + std::string(100000, '[')},
      {"settings_huge_quality", "page.png", write_gray_page, 0, "Guardando resultado",
       quiet_settings("outputformat: jpg\njpegcompressionfactor: 4294967296\n")},
      {"settings_nan_quality", "page.png", write_gray_page, 0, "Guardando resultado",
       quiet_settings("outputformat: jpg\njpegcompressionfactor: .nan\n")},
  };

  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    const std::string input = path(row.file);
    row.write(input);
    // Named after the row and not the input, because several rows use the same input name. Row
    // names therefore have to differ.
    const std::string config = path(row.name + ".yml");
    write_file(config, row.settings);

    const Outcome outcome = run_binary({input, "x", config});
    EXPECT_EQ(outcome.status, row.status) << outcome.output << outcome.errors;
    // "@" stands for the path the line names; the reader's own message may
    // follow the settings error.
    std::string expected = row.line;
    // With a start position of 0, rfind can match only at the beginning, which makes this a prefix
    // test.
    const bool about_settings = expected.rfind("Error Reading", 0) == 0;
    const size_t at = expected.find('@');
    // A settings line gets the path of the .yml file and a blank, so the path must end there
    // before the reader's message begins. Other lines get the input's path, and a line without "@"
    // is compared as it stands.
    if (at != std::string::npos)
      expected.replace(at, 1, about_settings ? config + " " : input);
    bool found = false;
    for (const std::string &line : lines_of(outcome.output))
      found = found || line == expected || (about_settings && line.rfind(expected, 0) == 0);
    EXPECT_TRUE(found) << "expected line: " << expected << "\n" << outcome.output;

    // Whatever was written under an output name is a whole image.
    for (const char *format : {"png", "tif", "jpg", "bmp"}) {
      // The suffix follows the input's full name, as in page.png.deskew.jpg. For the row with the
      // long name, the input has 249 bytes and the output would have 260, above the 255 that
      // common Linux file systems allow.
      const std::string output = input + ".deskew." + format;
      if (file_exists(output)) {
        EXPECT_EQ(row.status, 0) << output;
        PixPtr saved(pixRead(output.c_str()));
        // A null pix ends the whole test here, because the next check reads from it.
        ASSERT_TRUE(saved) << output;
        EXPECT_GT(pixGetWidth(saved.get()), 0);
      }
    }
  }
}

TEST_F(HostileInput, DecompressionBombsAreRefusedWithoutTheirPixels) {
  // 100000 by 100000 is ten thousand million pixels, about 10 GB even at one byte each, far above
  // the 200 MB limit checked below.
  write_file(path("bomb.png"), png_bomb(100000, 100000));
  write_file(path("bomb.tif"), tiff_bomb(100000, 100000, 8));
  write_file(path("quiet.yml"), quiet_settings());
  for (const char *name : {"bomb.png", "bomb.tif"}) {
    const Outcome outcome = run_binary({path(name), "x", path("quiet.yml")});
    EXPECT_EQ(outcome.status, 2) << name;
  }
  // RUSAGE_CHILDREN covers the children this process has already waited for, so it is read after
  // both runs. On Linux ru_maxrss is the peak of the largest child in kB, not a sum, and 200 *
  // 1024 is 200 MB.
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  EXPECT_LT(usage.ru_maxrss, 200 * 1024) << "peak kB of the runs";
}

TEST_F(HostileInput, ReadOnlyFolderIsAFailedSaveWithoutLog) {
  // Root writes anywhere, so the run is made as an ordinary user then.
  const bool root = geteuid() == 0;
  if (root && std::system("command -v setpriv >/dev/null") != 0)
    GTEST_SKIP() << "running as root without setpriv";
  // When the run is made as another user, that user has to pass through this folder to reach the
  // program, the settings and the input.
  ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
  const std::string folder = path("readonly");
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  const std::string input = folder + "/page.png";
  write_page(input, draw_page(600, 800, 3), PageKind::Gray, 200);
  write_file(path("quiet.yml"), quiet_settings());
  ASSERT_EQ(chmod(path("quiet.yml").c_str(), 0644), 0);
  // Write permission goes only after the page is in place; an ordinary user could not create the
  // input afterwards.
  ASSERT_EQ(chmod(folder.c_str(), 0555), 0);

  std::vector<std::string> arguments = {input, "x", path("quiet.yml")};
  Outcome outcome;
  if (root) {
    // A copy of the program in the test's folder, which that user can reach
    // wherever the build lies.
    const std::string binary = path("orvandelle");
    write_file(binary, read_file(ORVANDELLE_BINARY));
    // The copy is written as plain data, so it needs its execute permission set by hand.
    ASSERT_EQ(chmod(binary.c_str(), 0755), 0);
    // The shell opens out.txt before setpriv changes the user, so the output file needs no
    // permission for nobody. Both streams end up in it.
    const std::string command =
        "setpriv --reuid=nobody --regid=nogroup --clear-groups env -u DISPLAY '" + binary + "' '" +
        input + "' x '" + path("quiet.yml") + "' > '" + path("out.txt") + "' 2>&1";
    const int raw = std::system(command.c_str());
    // std::system returns a wait status, not the exit code: on Linux an exit with 2 arrives as
    // 512, and WEXITSTATUS turns it back into 2.
    outcome.status = WEXITSTATUS(raw);
    outcome.output = read_file(path("out.txt"));
  } else {
    outcome = run_binary(arguments);
  }
  EXPECT_EQ(outcome.status, 2) << outcome.output;
  // The line breaks on both sides demand the message as a whole line, with at least one line
  // before it.
  EXPECT_NE(outcome.output.find("\nError ImgX: save_image\n"), std::string::npos) << outcome.output;
  EXPECT_FALSE(file_exists(input + ".log"));
  EXPECT_FALSE(file_exists(input + ".deskew.png"));
}

} // namespace
