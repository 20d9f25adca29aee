// Whole runs, mostly through the program itself.
#include "app/prefetch.h"
#include "app/run.h"
#include "page/pix.h"
#include "skew/orientation.h"
#include "skew/refine.h"
#include "straighten/deskew.h"
#include "tests/fake_component.h"
#include "tests/support.h"
#include "tools/pages.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <tiffio.h>

#include <cmath>
#include <cstring>
#include <regex>
#include <sstream>
#include <tuple>

#include <sys/stat.h>

namespace {

// Checks the deskewing program from outside: most tests write a page into a test folder, start the
// binary with run_binary, and compare exit status, console lines, the log beside the input and the
// written image with what is expected. A few call run() or deskewImgX in this process, so that a
// fake component can fail at a chosen step or report another page size. Console and log texts are
// matched literally, often by their position from the start or end, so adding or moving a line in
// the program's output breaks tests here. The timing line varies from run to run, so it is matched
// by shape or dropped before comparing.
const char kUsage[] = "use: orvandelle.exe [inputfilename] [outputfilename] [configfile]\n";
// Used with regex_match, so the whole line must have this shape, with exactly two decimals in both
// figures, as in "[ultima llamada 0.12sg] [total 0.12sg]".
const std::regex kTimingLine(R"(\[ultima llamada \d+\.\d\dsg\] \[total \d+\.\d\dsg\])");

class RunTest : public TempDir {
protected:
  // The pixel size stays 1240 by 1754 whatever dpi is given; dpi changes only the resolution
  // passed to write_page. A failed write is reported with EXPECT, since gtest's ASSERT cannot be
  // used in a function that returns a value, and the test goes on with the path.
  std::string page(const std::string &name, double angle, PageKind kind = PageKind::Gray,
                   int dpi = 150) {
    const std::string file = path(name);
    EXPECT_TRUE(write_page(file, draw_page(1240, 1754, angle, kind), kind, dpi));
    return file;
  }
  std::vector<std::string> entries_of(const std::string &input) const {
    return log_entries(input + ".log");
  }
};

// A page that fits the memory allowed only with one decode at a time is run
// so, rather than refused: its load waits for the measuring.
TEST_F(RunTest, PageThatFitsOnlyOneDecodeAtATimeRuns) {
  // This asks OpenCV in the test process; the run below is given a memory limit but no thread
  // setting of its own.
  if (cv::getNumThreads() < 2)
    GTEST_SKIP() << "no load beside the measuring on one thread";
  // A layout still decoded by each reader apart: 8-bit CMYK TIFF.
  const std::string file = path("colour.tif");
  cv::Mat rgb, cmyk;
  cv::cvtColor(draw_page(2480, 1754, 1.5, PageKind::Colour), rgb, cv::COLOR_BGR2RGB);
  // Each ink is the complement of its colour: cyan is 255 minus red, so white paper (255, 255,
  // 255) becomes no ink (0, 0, 0). The conversion to RGB comes first so that cyan, magenta and
  // yellow land in that order.
  const cv::Mat inks = cv::Scalar::all(255) - rgb;
  const cv::Mat planes[] = {inks, cv::Mat::zeros(rgb.size(), CV_8UC1)};
  // Three ink channels and one empty black plane are joined into the four channels that a
  // separated TIFF holds.
  cv::merge(planes, 2, cmyk);
  ASSERT_EQ(cmyk.channels(), 4);
  ASSERT_TRUE(write_tiff(file, cmyk, PHOTOMETRIC_SEPARATED));
  const InputPage read = read_input_page(file, size_t{1} << 30);
  ASSERT_TRUE(read.read);
  const int64_t beside = run_memory_bytes(read, int64_t{1} << 40);
  // One byte less than the estimate for loading beside the measuring no longer admits it, so this
  // second call gives the smaller figure for one decode after the other. The assertion below
  // confirms that the two differ.
  const int64_t after = run_memory_bytes(read, beside - 1);
  ASSERT_LT(after, beside);
  // The shift drops the part below a whole 2^20 bytes and the added one puts the limit just above
  // the estimate: 300.5 units become 301.
  const std::string limit = "ORVANDELLE_MAX_MEMORY_MB=" + std::to_string((after >> 20) + 1);
  const Outcome run =
      run_binary({file, "x", settings_file("outputformat: tif\n")}, Shell{"", limit, ""});
  EXPECT_EQ(run.status, 0) << run.output;
  // The exit status alone would not show how far the run got; this message shows that it reached
  // the saving.
  EXPECT_NE(run.output.find("Guardando resultado"), std::string::npos) << run.output;
}

// Turned far, written as it is encoded, each form runs within a limit of
// its own estimate, on one thread and on four.
TEST_F(RunTest, TurnedPagesRunWithinTheirOwnEstimate) {
  // Deep: 16-bit samples with an alpha; alpha BMP: 32-bit with an alpha mask,
  // plain BMP: without, its fourth byte unused; alpha: 8-bit samples with an
  // alpha.
  enum class Form { AsDrawn, Deep, AlphaBmp, PlainBmp, Alpha };
  // An aggregate with default values, so a row gives only what departs from a page of 1240 by 1754
  // written in its own format.
  struct Case {
    const char *name;
    PageKind kind;
    Form form = Form::AsDrawn;
    // BMP at 300 dpi, where what the estimate leaves out outgrows the
    // program's own share.
    int width = 1240, height = 1754;
    // Written as JPEG or BMP, a page with an alpha is shown on white.
    const char *output = "";
  };
  const Case cases[] = {{"colour.jpg", PageKind::Colour},
                        {"gray.png", PageKind::Gray},
                        {"colour.tif", PageKind::Colour},
                        {"deep.png", PageKind::Colour, Form::Deep},
                        {"colour.bmp", PageKind::Colour},
                        {"alpha.bmp", PageKind::Gray, Form::AlphaBmp},
                        {"plain.bmp", PageKind::Gray, Form::PlainBmp},
                        {"alpha.png", PageKind::Colour, Form::Alpha, 2480, 3508, "jpg"},
                        {"alpha.tif", PageKind::Colour, Form::Alpha, 2480, 3508, "bmp"}};
  for (const Case &c : cases) {
    const std::string file = path(c.name);
    // The same 28 degree drawing is the source of every form; only the way it is stored differs
    // below.
    const cv::Mat page = draw_page(c.width, c.height, 28, c.kind);
    if (c.form == Form::AlphaBmp || c.form == Form::PlainBmp) {
      write_file(file, alpha_bmp(page, 150, c.form == Form::AlphaBmp));
    } else if (c.form == Form::Deep || c.form == Form::Alpha) {
      cv::Mat with_alpha;
      // BGR2BGRA needs three channels, so rows with the Deep or Alpha form must be of the Colour
      // kind. The added alpha is 255, fully opaque.
      cv::cvtColor(page, with_alpha, cv::COLOR_BGR2BGRA);
      // The factor 257 stretches 8 bits over all 16: 0 stays 0, 128 becomes 32896 and 255 becomes
      // 65535. Alpha is scaled too, so it stays opaque.
      if (c.form == Form::Deep)
        with_alpha.convertTo(with_alpha, CV_16U, 257);
      ASSERT_TRUE(cv::imwrite(file, with_alpha));
    } else {
      ASSERT_TRUE(write_page(file, page, c.kind, 150));
    }
    const InputPage read = read_input_page(file, size_t{1} << 30);
    ASSERT_TRUE(read.read) << c.name;
    // The estimate depends on the output format, taken from the row's output or else from the
    // file's extension: "colour.jpg" gives "jpg". Names in the table need a dot, because strrchr
    // returns null without one.
    const int64_t estimate =
        run_memory_bytes(read, int64_t{1} << 40, true,
                         format_code(*c.output ? c.output : std::strrchr(c.name, '.') + 1));
    const std::string limit = "ORVANDELLE_MAX_MEMORY_MB=" + std::to_string((estimate >> 20) + 1);
    // With the input as sole argument the run has no settings file; one is added only for rows
    // that change the format.
    std::vector<std::string> arguments{file};
    if (*c.output)
      arguments = {file, "x", settings_file(std::string("outputformat: ") + c.output + "\n")};
    for (const char *threads : {"ORVANDELLE_THREADS=1", "ORVANDELLE_THREADS=4"}) {
      const Outcome run = run_binary(arguments, Shell{"", limit + " " + threads, ""});
      EXPECT_EQ(run.status, 0) << c.name << " " << threads << run.output;
    }
  }
}

TEST_F(RunTest, UsageHelpAndVersion) {
  const Outcome none = run_binary({});
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.output, kUsage);
  for (const char *flag : {"-h", "--help"}) {
    const Outcome help = run_binary({flag});
    EXPECT_EQ(help.status, 0);
    // Cuts the help after its first newline, which kUsage ends with as well. If there were no
    // newline, npos + 1 wraps to 0 and the empty text fails the comparison.
    EXPECT_EQ(help.output.substr(0, help.output.find('\n') + 1), kUsage);
  }
  const Outcome version = run_binary({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.output, "orvandelle v" ORVANDELLE_VERSION "(xarn)\n");
  // A flag mistaken for an input name would leave a log named after it.
  EXPECT_FALSE(file_exists("--help.log"));
}

// Neither leaves a log: an empty name would write a hidden ".log" in the
// working folder, a folder's log would sit beside it as a file of its own.
TEST_F(RunTest, EmptyNameIsUsageAndFolderIsRefusedWithoutLog) {
  // The first field goes before the command, so the program runs inside the test's folder and a
  // stray ".log" would appear where the test looks for it.
  const Shell here{"cd '" + path("") + "' &&", "", ""};
  const Outcome empty = run_binary({"", "x", "settings.yml"}, here);
  EXPECT_EQ(empty.status, 1);
  EXPECT_EQ(empty.output, kUsage);
  EXPECT_FALSE(file_exists(path(".log")));

  const std::string folder = path("scans");
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  // Both spellings matter: with the trailing slash the log's name would be "scans/.log", a hidden
  // file inside the folder instead of one beside it. The message must repeat the name as it was
  // given.
  for (const std::string &input : {folder, folder + "/"}) {
    const Outcome refused = run_binary({input}, here);
    EXPECT_EQ(refused.status, 2);
    const std::vector<std::string> lines = lines_of(refused.output);
    // Exactly two lines also means that no timing line follows the refusal.
    ASSERT_EQ(lines.size(), 2u) << refused.output;
    EXPECT_EQ(lines[1], "La entrada es una carpeta: " + input);
    EXPECT_FALSE(file_exists(input + ".log"));
  }
}

TEST_F(RunTest, HelpNamesEverySettingAndTheEnvironment) {
  for (const char *flag : {"-h", "--help"}) {
    const Outcome help = run_binary({flag});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.errors, "");
    const std::vector<std::string> lines = lines_of(help.output);
    ASSERT_GT(lines.size(), 1u);
    EXPECT_EQ(lines[0] + "\n", kUsage);
    // These are searched for anywhere in the text. Several include a value, so changing such a
    // default in the help means changing it here too.
    for (const char *key :
         {"outputformat:", "jpegcompressionfactor: 96", "debugmode: 1", "minimunrotation: 0.1",
          "interpolation_mode: 2", "refinement: 0", "orientation: 0", "ORVANDELLE_THREADS",
          "ORVANDELLE_MAX_MEMORY_MB", "2048", ".deskew.", ".log", "%YAML:1.0"})
      EXPECT_NE(help.output.find(key), std::string::npos) << key;
    // Read on a terminal: plain ASCII, 80 columns.
    for (const std::string &line : lines) {
      EXPECT_LE(line.size(), 80u) << line;
      // The range from space to tilde excludes tabs and any byte of a multibyte character, whether
      // char is signed or not.
      for (const char c : line)
        EXPECT_TRUE(c >= ' ' && c <= '~') << line;
    }
  }
}

TEST_F(RunTest, WithoutSettingsFileDebugIsOnAndGoesOnWithoutADisplay) {
  const std::string input = path("blank.png");
  write_page(input, cv::Mat(400, 300, CV_8UC1, cv::Scalar(255)), PageKind::Gray, 150);
  // A second argument changes nothing; the settings file is only the third.
  for (const std::vector<std::string> &arguments :
       {std::vector<std::string>{input}, std::vector<std::string>{input, "ignored.tif"}}) {
    const Outcome outcome = run_binary(arguments);
    EXPECT_EQ(outcome.status, 0);
    const std::vector<std::string> lines = lines_of(outcome.output);
    // A blank page is not an error: the run reports 0 vectors, finds no rotation, still prints its
    // timing line and ends with 0.
    ASSERT_EQ(lines.size(), 5u) << outcome.output;
    // The version is written out here, whereas the --version test takes it from
    // ORVANDELLE_VERSION, so the two expectations have to be kept in step by hand.
    EXPECT_EQ(lines[0], "orvandelle v1.0(xarn): " + input);
    EXPECT_EQ(lines[1], "Pantalla no disponible, sin ventanas de depuracion");
    EXPECT_EQ(lines[2], "Calculando angulo (0 vectores)");
    EXPECT_EQ(lines[3], "No se puede detectar rotacion");
    EXPECT_TRUE(std::regex_match(lines[4], kTimingLine)) << lines[4];
  }
}

TEST_F(RunTest, DebugLinesWithoutADisplay) {
  const std::string input = page("page.png", 3);
  const std::string config = path("debug.yml");
  // A minimum of 9 degrees is well above the page's 3, so the run measures and prints its debug
  // lines without going on to straighten.
  write_file(config, "%YAML:1.0\ndebugmode: 1\nminimunrotation: 9\n");
  const Outcome outcome = run_binary({input, "x", config});
  EXPECT_EQ(outcome.status, 0);
  // The leading newline ties the match to the start of a line, so the same letters inside another
  // message do not count.
  EXPECT_NE(outcome.output.find("\nang:"), std::string::npos);
  EXPECT_NE(outcome.output.find("\nmedian_lines:"), std::string::npos);
}

TEST_F(RunTest, AngleWithinTheMinimumIsLeftAlone) {
  const std::string input = page("page.png", 2);
  const Outcome outcome = run_binary({input, "x", settings_file("minimunrotation: 5\n")});
  EXPECT_EQ(outcome.status, 0);
  const std::vector<std::string> lines = lines_of(outcome.output);
  ASSERT_FALSE(lines.empty());
  // This path prints no timing line, so the refusal is last and the detected angle comes just
  // before it. The figure is cut out as text by the length of its label and must be repeated
  // unchanged, with no rounding to allow for.
  const std::string angle =
      lines[lines.size() - 2].substr(std::string("Angulo detectado: ").size());
  EXPECT_EQ(lines.back(), "Rotacion minima no alcanzada: " + angle);
  EXPECT_EQ(entries_of(input).back(), "[compute_skew]Rotacion minima no alcanzada");
  EXPECT_FALSE(file_exists(input + ".deskew.png"));
}

// As a double, 0.1f is about 0.1000000015, so an angle of 0.1 lies within it, on either side of
// zero. Equality counts as within, as 0.25 shows, and a minimum of 0 still lets 1e-9 be corrected.
// A NaN on either side must give false, which a test written as "not greater than" would get
// wrong.
TEST(Decision, MinimumIsComparedInDoubleAgainstTheFloat) {
  struct Case {
    double angle;
    float minimum;
    bool within;
  };
  const Case cases[] = {
      {0.1, 0.1f, true},   {-0.1, 0.1f, true},  {0.11, 0.1f, false}, {-2.5, 0.1f, false},
      {0.25, 0.25f, true}, {1e-9, 0.0f, false}, {NAN, 0.1f, false},  {0.5, NAN, false},
  };
  for (const Case &c : cases)
    EXPECT_EQ(within_minimum(c.angle, c.minimum), c.within) << c.angle << " " << c.minimum;
}

TEST_F(RunTest, FailuresEndWithStatus2AndSayWhy) {
  const std::string good = page("page.png", 3);
  // The bracket opens a YAML list that is never closed, so the file cannot be parsed.
  write_file(path("broken.yml"), "%YAML:1.0\nkey: [a\n");
  // The format also serves as the output's extension, so a value with a slash would put a path
  // into the file name; it has to be refused.
  write_file(path("traversal.yml"), quiet_settings("outputformat: \"../x\"\n"));
  struct Case {
    std::vector<std::string> arguments;
    std::string last_line;
    // Whether a log must exist beside the input afterwards: an unreadable image is logged, while a
    // failure in the settings leaves none.
    bool logs;
  };
  const Case cases[] = {
      {{path("missing.png"), "x", settings_file()},
       "No se puede leer la imagen: " + path("missing.png"),
       true},
      {{good, "x", path("broken.yml")}, "Error Reading config file: " + path("broken.yml"), false},
      {{good, "x", path("traversal.yml")}, "outputformat no es valido.", false},
  };
  for (const Case &c : cases) {
    // Two rows share the same good page, so a log left by an earlier run must not be taken for
    // this one's.
    unlink((c.arguments[0] + ".log").c_str());
    const Outcome outcome = run_binary(c.arguments);
    EXPECT_EQ(outcome.status, 2) << c.last_line;
    const std::vector<std::string> lines = lines_of(outcome.output);
    ASSERT_FALSE(lines.empty());
    // rfind with position 0 is a prefix test, which lets the program add detail after the expected
    // words.
    EXPECT_EQ(lines.back().rfind(c.last_line, 0), 0u) << outcome.output;
    EXPECT_EQ(outcome.output.find("ultima llamada"), std::string::npos) << outcome.output;
    EXPECT_EQ(file_exists(c.arguments[0] + ".log"), c.logs) << c.last_line;
  }
  EXPECT_FALSE(file_exists(path("x")));
}

TEST_F(RunTest, ComponentFailureEndsWithTimingLineAndStatus2) {
  const std::string input = page("page.png", 3);
  const std::string config = settings_file();
  FakeScript script;
  // The fake fails at the saving, the last step, after the page has been loaded and rotated.
  script.fail_at = "save_image";
  const char *argv[] = {"orvandelle", input.c_str(), "x", config.c_str()};
  std::ostringstream console, errors;
  const int status = run(4, argv, console, errors, fake_factory(script));
  const std::string output = console.str();
  EXPECT_EQ(status, 2);
  const std::vector<std::string> lines = lines_of(output);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2], "Error ImgX: save_image");
  EXPECT_TRUE(std::regex_match(lines.back(), kTimingLine));
  // A failed step must still let go of the component.
  EXPECT_TRUE(script.released);
}

// A file whose readers take it for pages of two sizes is not straightened by
// an angle measured on the other one.
TEST_F(RunTest, APageLoadedAtAnotherSizeThanMeasuredIsNotStraightened) {
  // The base class loads first, then the script's height is halved, so the page now in the
  // component no longer has the measured size. The load itself still returns its own result, so
  // the error has to come from comparing sizes. The script is held by reference and must outlive
  // the component.
  struct LoadsAnotherPage : FakeComponent {
    explicit LoadsAnotherPage(FakeScript &script) : FakeComponent(script), script_(script) {}
    bool load_image(const InputPage &page) override {
      const bool loaded = FakeComponent::load_image(page);
      script_.height /= 2;
      return loaded;
    }
    FakeScript &script_;
  };
  const std::string input = page("page.png", 3);
  const std::string config = settings_file();
  FakeScript script;
  const ComponentFactory create = [&script]() -> std::unique_ptr<ImagingComponent> {
    return std::make_unique<LoadsAnotherPage>(script);
  };
  const char *argv[] = {"orvandelle", input.c_str(), "x", config.c_str()};
  std::ostringstream console, errors;
  EXPECT_EQ(run(4, argv, console, errors, create), 2);
  const std::vector<std::string> lines = lines_of(console.str());
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2], "Error ImgX: load_image");
  // The whole log is read here because the reason stands on a line of its own, indented by a tab,
  // under the entry it explains.
  EXPECT_TRUE(
      std::regex_search(read_file(input + ".log"),
                        std::regex(R"(Error ImgX: load_image\n\tla pagina cargada mide )")));
  // The calls are matched by prefix, so any arguments recorded after the name do not matter.
  // Neither turning nor saving may have been tried.
  EXPECT_TRUE(std::none_of(script.calls.begin(), script.calls.end(), [](const std::string &call) {
    return call.rfind("rotate_image", 0) == 0 || call.rfind("save_image", 0) == 0;
  }));
  EXPECT_TRUE(script.released);
}

// A load made beside the measuring fails as one made in its turn would: the
// library's reason, said on the loading thread, reaches the log.
TEST_F(RunTest, LoadBesideTheMeasuringKeepsTheLibrarysReason) {
  // The base load is called for its record and its result dropped. Reading a file that does not
  // exist then makes leptonica report a real error on whichever thread runs the load, before the
  // step returns false.
  struct SaysWhyItFails : FakeComponent {
    using FakeComponent::FakeComponent;
    bool load_image(const InputPage &page) override {
      FakeComponent::load_image(page);
      const PixPtr none(pixRead(page.path.c_str()));
      return false;
    }
  };
  FakeScript script;
  const ComponentFactory create = [&script]() -> std::unique_ptr<ImagingComponent> {
    return std::make_unique<SaysWhyItFails>(script);
  };
  InputPage input;
  input.path = path("gone.png");
  RunLog log;
  log.path = input.path + ".log";
  std::ostringstream console;
  // No measuring takes place: 2.0 is simply handed in as the angle, and the load is started by
  // hand as a run would start it. The console gets just the failed step, while the library's own
  // words go to the log.
  EXPECT_FALSE(deskewImgX(input, 2.0, OutputOptions{"png", 96, 0}, start_loading(create, input),
                          console, log));
  EXPECT_EQ(console.str(), "Error ImgX: load_image\n");
  const std::string text = read_file(log.path);
  EXPECT_TRUE(std::regex_search(
      text, std::regex(R"(\[deskewImgX\]Error ImgX: load_image\n\tleptonica: .*pixRead.*\n)")))
      << text;
}

// Filled through pointers by leptonica's pixReadHeader, which reads these facts without decoding
// the page.
struct Header {
  int format = 0, width = 0, height = 0, bits = 0, samples = 0, colormapped = 0;
};

TEST_F(RunTest, StraightensAndSavesFaithfully) {
  struct Case {
    std::string name;
    PageKind kind;
    std::string format;
    int file_format, bits, samples;
  };
  // Rows without a format keep the extension of the input as it is spelled, so "scan.TIFF" gives
  // "scan.TIFF.deskew.TIFF". A given format wins over the input's: "gray-png.tif" with "PNG" gives
  // "gray-png.tif.deskew.PNG". Bilevel TIFFs are expected in G4 and colour ones in LZW.
  const Case cases[] = {
      {"bilevel.tif", PageKind::Bilevel, "", IFF_TIFF_G4, 1, 1},
      {"gray.png", PageKind::Gray, "", IFF_PNG, 8, 1},
      {"IMG_0001.JPG", PageKind::Colour, "", IFF_JFIF_JPEG, 8, 3},
      {"scan.jpeg", PageKind::Gray, "", IFF_JFIF_JPEG, 8, 1},
      {"scan.TIFF", PageKind::Bilevel, "", IFF_TIFF_G4, 1, 1},
      {"gray-png.tif", PageKind::Gray, "PNG", IFF_PNG, 8, 1},
      {"colour.jpg", PageKind::Colour, "", IFF_JFIF_JPEG, 8, 3},
      {"gray-bmp.png", PageKind::Gray, "bmp", IFF_BMP, 8, 1},
      {"bilevel-tif.tif", PageKind::Bilevel, "tif", IFF_TIFF_G4, 1, 1},
      {"colour-tif.jpg", PageKind::Colour, "tif", IFF_TIFF_LZW, 8, 3},
  };
  for (const Case &c : cases) {
    const std::string input = page(c.name, -2.5, c.kind, 300);
    const std::string config =
        settings_file(c.format.empty() ? "" : "outputformat: " + c.format + "\n");
    const Outcome outcome = run_binary({input, "x", config});
    ASSERT_EQ(outcome.status, 0) << c.name << outcome.output << outcome.errors;
    const std::string extension =
        c.format.empty() ? c.name.substr(c.name.rfind('.') + 1) : c.format;
    const std::string output = input + ".deskew." + extension;

    Header h;
    ASSERT_EQ(pixReadHeader(output.c_str(), &h.format, &h.width, &h.height, &h.bits, &h.samples,
                            &h.colormapped),
              0)
        << output;
    EXPECT_EQ(h.format, c.file_format) << c.name;
    // The straightened page keeps the input's size; the canvas does not grow to hold the turned
    // corners.
    EXPECT_EQ(h.width, 1240) << c.name;
    EXPECT_EQ(h.height, 1754) << c.name;
    EXPECT_EQ(h.bits, c.bits) << c.name;
    EXPECT_EQ(h.samples, c.samples) << c.name;
    const PixPtr saved(pixRead(output.c_str()));
    ASSERT_TRUE(saved);
    EXPECT_EQ(pixGetXRes(saved.get()), 300) << c.name;
    EXPECT_EQ(pixGetYRes(saved.get()), 300) << c.name;

    // Measured again, the straightened page is within the default minimum.
    const std::optional<double> residual = measure_file(output).angle;
    ASSERT_TRUE(residual) << c.name;
    EXPECT_LE(std::fabs(*residual), 0.1) << c.name;

    const std::vector<std::string> entries = entries_of(input);
    ASSERT_EQ(entries.size(), 4u);
    // The factor is logged whatever the output format, for PNG, BMP and TIFF as well.
    EXPECT_EQ(entries.back(), "[deskew]Imagen guardada JPEG FACTOR [96]");
    // A run that went well reports no system error on any line.
    EXPECT_EQ(read_file(input + ".log").find('\t'), std::string::npos) << read_file(input + ".log");
    EXPECT_TRUE(std::regex_match(lines_of(outcome.output).back(), kTimingLine));
  }
}

TEST_F(RunTest, JpegOutputHonoursTheConfiguredQuality) {
  const std::string input = page("page.png", 2, PageKind::Colour);
  std::vector<size_t> sizes;
  for (const char *quality : {"20", "95"}) {
    const Outcome outcome =
        run_binary({input, "x",
                    settings_file(std::string("outputformat: jpg\njpegcompressionfactor: ") +
                                  quality + "\n")});
    ASSERT_EQ(outcome.status, 0);
    // Both runs write to the same name, so the size is taken before the next run replaces the
    // file.
    sizes.push_back(read_file(input + ".deskew.jpg").size());
    EXPECT_EQ(entries_of(input).back(),
              std::string("[deskew]Imagen guardada JPEG FACTOR [") + quality + "]");
  }
  // The log merely repeats the setting; the file sizes show that it reached the encoder. Quality
  // 20 must take less than half the bytes of 95.
  EXPECT_LT(sizes[0] * 2, sizes[1]);
}

TEST_F(RunTest, RefinementStraightensWhatTheEstimationMissesOrOvershoots) {
  struct Case {
    std::string name;
    double angle;
    PageKind kind;
  };
  // Small skews the estimation measures too large, or not at all on a
  // bilevel page.
  const Case cases[] = {
      {"small.png", 0.3, PageKind::Gray},
      {"negative.png", -0.5, PageKind::Gray},
      {"bilevel.tif", 0.5, PageKind::Bilevel},
  };
  for (const Case &c : cases) {
    const std::string input = page(c.name, c.angle, c.kind);
    const Outcome outcome =
        run_binary({input, "x", settings_file("minimunrotation: 0.1\nrefinement: 1\n")});
    ASSERT_EQ(outcome.status, 0) << c.name << outcome.output;
    double refined = 0;
    // Kept apart from the angle, because refined starts at 0 and could not tell a missing line
    // from a measured zero.
    bool printed = false;
    for (const std::string &line : lines_of(outcome.output))
      if (line.rfind("Angulo refinado: ", 0) == 0) {
        printed = true;
        // 17 is the length of "Angulo refinado: ", and must follow any change to that label.
        refined = std::stod(line.substr(17));
      }
    ASSERT_TRUE(printed) << c.name << outcome.output;
    EXPECT_NEAR(refined, c.angle, 0.1) << c.name;
    // The refined angle is the third log entry; at() throws if there are fewer, which gtest
    // reports as a failure.
    EXPECT_EQ(entries_of(input).at(2).rfind("[compute_skew]Angulo refinado [", 0), 0u);

    const std::string output = input + ".deskew." + c.name.substr(c.name.rfind('.') + 1);
    const cv::Mat straightened = cv::imread(output, cv::IMREAD_GRAYSCALE);
    ASSERT_FALSE(straightened.empty()) << output;
    // Finding no skew at all counts as level here, so the check fails only on a measured remainder
    // of 0.1 degrees or more.
    EXPECT_LT(std::fabs(refine_skew(straightened, std::nullopt).value_or(0)), 0.1) << c.name;
  }
}

TEST_F(RunTest, RefinementThatFindsNothingLeavesThePageAlone) {
  const std::string input = path("blank.png");
  write_page(input, cv::Mat(800, 600, CV_8UC1, cv::Scalar(255)), PageKind::Gray, 150);
  const Outcome outcome = run_binary({input, "x", settings_file("refinement: 1\n")});
  // Refinement has nothing to work on in a blank page, so the run must end as it does without it:
  // no angle, no output and no error.
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.output.find("Angulo refinado"), std::string::npos) << outcome.output;
  EXPECT_NE(outcome.output.find("No se puede detectar rotacion"), std::string::npos);
  EXPECT_FALSE(file_exists(input + ".deskew.png"));
}

// The opt-in keys off, and the orientation on for a page stored upright,
// change nothing but their echo.
TEST_F(RunTest, AnOptInKeyOffOrOnAnUprightPageChangesNothingButItsEcho) {
  const std::string input = page("page.png", 2.5);
  const auto run = [&](const std::string &extra) {
    // Removing the log keeps the entries of an earlier call out of the ones returned, which are
    // compared as a whole.
    unlink((input + ".log").c_str());
    const Outcome outcome = run_binary({input, "x", settings_file(extra)});
    EXPECT_EQ(outcome.status, 0) << extra;
    std::vector<std::string> lines = lines_of(outcome.output);
    lines.pop_back(); // the timing lines differ in their figures
    return std::make_tuple(lines, read_file(input + ".deskew.png"), entries_of(input));
  };
  const auto [without, output, entries] = run("");
  const std::pair<const char *, const char *> keys[] = {
      {"refinement: 0\n", "\t refinement:0"},
      {"orientation: 0\n", "\t orientation:0"},
      {"orientation: 1\n", "\t orientation:1"},
  };
  for (const auto &[key, echo] : keys) {
    SCOPED_TRACE(key);
    auto [with, with_output, with_entries] = run(key);
    // Compared inside EXPECT_TRUE so that a mismatch does not print two whole PNG files.
    EXPECT_TRUE(with_output == output);
    EXPECT_EQ(with_entries, entries);
    ASSERT_EQ(with.size(), without.size() + 1);
    // Each key is given alone, so its echo is always the eighth line. With that line taken out,
    // the rest must equal the run without the key; a new console line before it shifts this index.
    EXPECT_EQ(with[7], echo);
    with.erase(with.begin() + 7);
    EXPECT_EQ(with, without);
  }
}

// Written with the resolution across and down given apart.
void write_with_resolution(const std::string &file, const cv::Mat &page, PageKind kind, int x,
                           int y) {
  // write_page takes a single resolution, so the file is written once, read back, given both
  // figures and written again in the format it was read from. The table's PNG and TIFF pages come
  // through this unchanged; a JPEG would be encoded twice. A failed ASSERT leaves only this
  // helper, not the test that called it.
  ASSERT_TRUE(write_page(file, page, kind, x));
  const PixPtr pix(pixRead(file.c_str()));
  ASSERT_TRUE(pix);
  pixSetResolution(pix.get(), x, y);
  ASSERT_EQ(pixWrite(file.c_str(), pix.get(), pixGetInputFormat(pix.get())), 0);
}

// A page stored sideways or upside down is written as the same page stored
// upright is: pixel for pixel, with its resolution across and down; and it is
// written even when its skew needs no correction.
TEST_F(RunTest, OrientationWritesATurnedPageAsTheUprightOne) {
  struct Case {
    std::string name;
    PageKind kind;
    int stored; // clockwise quarter turns
    double angle;
    std::string extra;
  };
  const Case cases[] = {
      {"gray.png", PageKind::Gray, 1, 2.0, ""},
      {"bilevel.tif", PageKind::Bilevel, 2, -1.5, ""},
      {"colour.png", PageKind::Colour, 3, 2.5, "refinement: 1\n"},
      {"level.png", PageKind::Gray, 1, 0.0, "minimunrotation: 5\n"},
  };
  for (const Case &c : cases) {
    const cv::Mat drawn = draw_page(1240, 1754, c.angle, c.kind);
    const std::string upright = path("upright-" + c.name);
    const std::string turned = path("turned-" + c.name);
    write_with_resolution(upright, drawn, c.kind, 150, 200);
    // An odd number of quarter turns swaps the axes, so the file stored sideways carries 200
    // across and 150 down where the upright one has 150 and 200.
    const bool sideways = c.stored % 2 == 1;
    write_with_resolution(turned, turned_quarters(drawn, c.stored), c.kind, sideways ? 200 : 150,
                          sideways ? 150 : 200);
    const std::string settings = settings_file("orientation: 1\n" + c.extra);
    const Outcome from_turned = run_binary({turned, "x", settings});
    ASSERT_EQ(from_turned.status, 0) << c.name << from_turned.output;
    // The turn that completes the circle: stored 1 needs 270 degrees, 2 needs 180 and 3 needs 90.
    // The outer remainder would make an upright page 0 instead of 360.
    const int degrees = (4 - c.stored) % 4 * 90;
    EXPECT_NE(from_turned.output.find("\nOrientacion corregida: " + std::to_string(degrees) + "\n"),
              std::string::npos)
        << c.name << from_turned.output;
    const std::vector<std::string> entries = entries_of(turned);
    ASSERT_GE(entries.size(), 2u);
    EXPECT_EQ(entries[1], "[compute_skew]Orientacion corregida [" + std::to_string(degrees) + "]");
    EXPECT_NE(
        read_file(turned + ".log")
            .find("]Orientacion corregida [" + std::to_string(degrees) + "]\n\tconfianza arriba "),
        std::string::npos);

    const std::string extension = c.name.substr(c.name.rfind('.'));
    const std::string written = turned + ".deskew" + extension;
    cv::Mat expected;
    // At angle 0 under a minimum of 5 the page is only turned by quarters, which moves pixels
    // without blending them, so the drawing itself is the expected result. Otherwise the upright
    // page goes through the program too, since straightening changes pixel values.
    if (c.angle == 0) {
      // Within the minimum: turned and nothing else.
      EXPECT_FALSE(file_exists(upright + ".deskew" + extension));
      expected = drawn;
    } else {
      const Outcome from_upright = run_binary({upright, "x", settings});
      ASSERT_EQ(from_upright.status, 0) << c.name;
      EXPECT_EQ(from_upright.output.find("Orientacion"), std::string::npos) << c.name;
      expected = cv::imread(upright + ".deskew" + extension, cv::IMREAD_UNCHANGED);
    }
    const cv::Mat got = cv::imread(written, cv::IMREAD_UNCHANGED);
    // Size and type are asserted first because cv::norm throws on images that differ in either.
    // NORM_INF is the largest single difference, so 0 means identical pixels.
    ASSERT_EQ(got.size(), expected.size()) << c.name;
    ASSERT_EQ(got.type(), expected.type()) << c.name;
    EXPECT_EQ(cv::norm(got, expected, cv::NORM_INF), 0) << c.name;
    const PixPtr saved(pixRead(written.c_str()));
    ASSERT_TRUE(saved);
    EXPECT_EQ(pixGetXRes(saved.get()), 150) << c.name;
    EXPECT_EQ(pixGetYRes(saved.get()), 200) << c.name;
  }
}

// A large page is loaded for the straightening while it is measured, unless
// OpenCV runs on one thread; what the run prints, logs and writes is the same.
TEST_F(RunTest, LoadingWhileMeasuringChangesNothingButTheTime) {
  const std::string whole = path("whole.jpg");
  ASSERT_TRUE(
      write_page(whole, draw_page(2480, 3508, 2.5, PageKind::Colour), PageKind::Colour, 300));
  const std::string cut = path("cut.jpg");
  // Half the bytes of a JPEG: the file starts properly and breaks off in the middle, so a load
  // that goes wrong is compared as well as one that succeeds.
  write_file(cut, read_file(whole).substr(0, read_file(whole).size() / 2));
  const std::string config = settings_file();
  for (const std::string &input : {whole, cut}) {
    std::vector<std::string> consoles, logs, outputs;
    for (const char *threads : {"ORVANDELLE_THREADS=1", "ORVANDELLE_THREADS=4"}) {
      // Log and output are removed so that the second run cannot be credited with what the first
      // one left.
      unlink((input + ".log").c_str());
      unlink((input + ".deskew.jpg").c_str());
      const Outcome outcome = run_binary({input, "x", config}, {"", threads, ""});
      std::vector<std::string> lines = lines_of(outcome.output);
      ASSERT_FALSE(lines.empty());
      lines.pop_back(); // the timing line's figures
      // The status is compared along with the lines and not required to be 0, so the cut file may
      // fail as long as it fails alike on one thread and on four.
      consoles.push_back(std::to_string(outcome.status) + "\n" + testing::PrintToString(lines));
      logs.push_back(testing::PrintToString(entries_of(input)));
      outputs.push_back(file_exists(input + ".deskew.jpg") ? read_file(input + ".deskew.jpg")
                                                           : "none");
    }
    EXPECT_EQ(consoles[0], consoles[1]) << input;
    EXPECT_EQ(logs[0], logs[1]) << input;
    EXPECT_TRUE(outputs[0] == outputs[1]) << input;
  }
}

} // namespace

// A bilevel TIFF is measured from its bits in a run: as its full gray is.
TEST_F(RunTest, BilevelPagesMeasureFromTheirBitsAsFromTheirGray) {
  // At one bit a pixel, 2481 columns fill 310 bytes and one bit, and 700 fill 87 bytes and four
  // bits, so their rows end inside a byte. 2000 fills exactly 250 bytes, on a page of just two
  // rows.
  const struct {
    std::string name;
    cv::Size size;
  } cases[] = {
      {"wide.tif", {2481, 3507}},
      {"narrow.tif", {700, 990}},
      {"strip.tif", {2000, 2}},
  };
  for (const auto &c : cases) {
    const std::string input = path(c.name);
    const cv::Mat drawn = draw_page(c.size.width, c.size.height, 1.5, PageKind::Bilevel);
    ASSERT_TRUE(write_page(input, drawn, PageKind::Bilevel, 300)) << c.name;
    const std::string measured = measure_file(input).console;
    // Makes sure there is something to look for: an empty text would be found in any output and
    // the comparison below would pass for nothing.
    ASSERT_NE(measured.find("Calculando angulo ("), std::string::npos) << c.name << measured;
    const Outcome outcome = run_binary({input, "x", settings_file()});
    EXPECT_NE(outcome.output.find(measured), std::string::npos)
        << c.name << "\n"
        << outcome.output << "\nthe gray's:\n"
        << measured;
  }
}
