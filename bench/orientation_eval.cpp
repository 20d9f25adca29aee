// Decides the orientation of a corpus of pages, each stored upright and
// turned by 90, 180 and 270 degrees, and prints how many were decided, right
// and wrong, at each resolution, and how often pages without running Latin
// text were left alone; then, on every page with text (real scans included),
// our detector alone, Tesseract's alone and the two together as the run
// decides.
//
//   orientation_eval [-v] [--whole] [--only-real] [--group NAME] [REAL_SCANS_FOLDER]
//
// REAL_SCANS_FOLDER holds dNN_<name>_nat.* pages and a pages.md whose table
// says which way each page's text reads. --whole also shows Tesseract the
// whole page, for its cost and accuracy beside the dense part of the page;
// --only-real leaves the drawn and rendered pages out, --group keeps only the
// pages whose group holds NAME.
// Text pages are drawn (tools/pages.h) and rendered from the PDF manuals of
// Debian's r-doc-pdf and gnuplot-doc with pdftoppm; pages of other scripts
// are set with ImageMagick's convert in DejaVu Sans (fonts-dejavu-core) and
// WenQuanYi Zen Hei (fonts-wqy-zenhei). A source whose tool or file is missing
// is left out, and the table says so.
#include "page/page_file.h"
#include "page/pixels.h"
#include "skew/orientation.h"
#include "skew/orientation_osd.h"
#include "tools/pages.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <map>
#include <string>
#include <vector>

// Measures how well page orientation is decided: it builds upright sample pages, shows each one in
// four stored turns to the detectors and prints Markdown tables of the outcome. The add_ functions
// append to one list of samples held in memory and note in a second list which sources could not
// be used. Main may then filter the samples by group, and for each stored turn it times the page's
// own detector, Tesseract and the combined decision on the same image. Score and Tally add up the
// answers under different rules, so their tables are not interchangeable.
extern char **environ;

namespace {

// Used for the drawn and rendered pages only. The other scripts and the pages without text are
// made at 150 and 300 dpi, so their totals cover fewer resolutions.
const int kResolutions[] = {100, 150, 300, 600};

// The add_ functions fill this by position: name, group, dpi, text, gray. A new field placed among
// those five would shift the values in each of these initialisers; the fields after gray keep
// their defaults there.
struct Sample {
  std::string name; // source and kind, for the detailed lines
  std::string group;
  // Passed to the detectors with the page. It is 0 for a real scan whose file gives no known
  // resolution.
  int dpi = 0;
  bool text = true; // running Latin text, to be turned upright
  cv::Mat gray;
  // Clockwise quarter turns that make the page as given upright.
  int upright_turns = 0;
  // Main sets this again for all samples once the list is complete, so a value given by an add_
  // function would be lost. Score goes by this field, while the Tally tables go by text.
  bool has_text = true; // any text to turn upright by, in any script
};

// Runs a program found on PATH, with no shell between, so spaces and newlines in an argument reach
// it unchanged. It waits for the child and returns true only for a normal exit with status 0; a
// program that cannot be started and one that fails look the same to the caller.
bool run_tool(const std::vector<std::string> &arguments) {
  // Holds pointers into the caller's strings, not copies, so those strings must stay unchanged
  // until the spawn below has returned. The cast is there because posix_spawnp takes pointers to
  // non-const char.
  std::vector<char *> argv;
  for (const std::string &argument : arguments)
    argv.push_back(const_cast<char *>(argument.c_str()));
  // The argument array has to end in a null pointer, which is how the spawned program's argument
  // list is known to stop.
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Only the child's error output is thrown away, which keeps tool warnings away from the
  // terminal. Its standard output is still ours.
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t child = 0;
  const int failed = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0)
    return false;
  int status = 0;
  // Waiting also reaps the child, and it makes sure the tool has finished with its output file
  // before the caller reads it. The exit status has a meaning only when WIFEXITED holds, so that
  // is tested first.
  return waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool file_exists(const std::string &path) {
  return access(path.c_str(), R_OK) == 0;
}

// A4 in inches times the resolution, rounded to whole pixels: at 300 dpi it gives 2481 by 3507.
cv::Size a4(int dpi) {
  return {static_cast<int>(std::lround(8.27 * dpi)), static_cast<int>(std::lround(11.69 * dpi))};
}

// For each resolution this adds two layouts in five renderings each, then two skewed pages and a
// letter: 13 samples a resolution, 52 in all. Nothing outside the program is needed, so there is
// no list of missing sources here.
void add_drawn(std::vector<Sample> &samples) {
  struct Style {
    const char *name;
    PageLayout layout;
    PageFont font;
  };
  const Style styles[] = {{"drawn, one column", PageLayout::Full, PageFont::Sans},
                          {"drawn, two columns", PageLayout::TwoColumns, PageFont::Serif}};
  for (int dpi : kResolutions)
    for (const Style &style : styles) {
      const cv::Size size = a4(dpi);
      const cv::Mat gray =
          draw_page(size.width, size.height, 0, PageKind::Gray, style.layout, style.font);
      cv::Mat bilevel;
      // Levels above 128 become 255 and the rest 0, so the page stays an 8-bit image that holds
      // just two values.
      cv::threshold(gray, bilevel, 128, 255, cv::THRESH_BINARY);
      cv::Mat colour_gray;
      // The colour page is drawn in colour and then reduced, because samples carry one gray
      // channel; what is tested is how the reduced inks look.
      cv::cvtColor(
          draw_page(size.width, size.height, 0, PageKind::Colour, style.layout, style.font),
          colour_gray, cv::COLOR_BGR2GRAY);
      const std::string name = style.name;
      samples.push_back({name + ", gray", "drawn", dpi, true, gray});
      samples.push_back({name + ", bilevel", "drawn", dpi, true, bilevel});
      samples.push_back({name + ", colour", "drawn", dpi, true, colour_gray});
      // Dark and faint paper: a gray recycled sheet, a pale carbon copy.
      samples.push_back({name + ", dark paper", "drawn", dpi, true, on_paper(gray, 140, 30)});
      samples.push_back({name + ", faint", "drawn", dpi, true, on_paper(gray, 245, 185)});
    }
  // The detector sees the page before its skew is corrected.
  for (int dpi : kResolutions) {
    const cv::Size size = a4(dpi);
    samples.push_back({"drawn, one column, skewed 3 degrees", "drawn, skewed", dpi, true,
                       draw_page(size.width, size.height, 3, PageKind::Gray)});
    samples.push_back({"drawn, two columns, skewed -5 degrees", "drawn, skewed", dpi, true,
                       draw_page(size.width, size.height, -5, PageKind::Gray,
                                 PageLayout::TwoColumns, PageFont::Serif)});
    // A letter: four lines at the top, one at the bottom.
    samples.push_back({"drawn letter (5 lines)", "drawn letter", dpi, true,
                       draw_page(size.width, size.height, 0, PageKind::Gray, PageLayout::Sparse)});
  }
}

// Renders one page of each manual at each resolution in three forms, through a file in folder that
// is read back and deleted at once. A manual that is absent costs only its own samples. A failed
// pdftoppm run ends the function, and the samples added before it stay.
void add_rendered(std::vector<Sample> &samples, const std::string &folder,
                  std::vector<std::string> &missing) {
  struct Document {
    const char *path;
    int page;
    const char *name;
  };
  const Document documents[] = {
      {"/usr/share/doc/r-doc-pdf/manual/R-intro.pdf", 12, "R-intro p12"},
      {"/usr/share/doc/r-doc-pdf/manual/R-data.pdf", 9, "R-data p9"},
      {"/usr/share/doc/gnuplot/gnuplot.pdf", 30, "gnuplot p30"},
      {"/usr/share/doc/gnuplot/gnuplot.pdf", 120, "gnuplot p120"},
      {"/usr/share/doc/r-doc-pdf/manual/R-FAQ.pdf", 6, "R-FAQ p6"},
      {"/usr/share/doc/r-doc-pdf/manual/R-lang.pdf", 20, "R-lang p20"},
  };
  struct Kind {
    const char *name;
    // Empty for colour, which is what pdftoppm writes when no form is asked for.
    const char *option; // pdftoppm's
    const char *extension;
  };
  const Kind kinds[] = {
      {"gray", "-gray", "pgm"}, {"bilevel", "-mono", "pbm"}, {"colour", "", "ppm"}};
  for (const Document &document : documents) {
    if (!file_exists(document.path)) {
      missing.push_back(document.path);
      continue;
    }
    for (int dpi : kResolutions)
      for (const Kind &kind : kinds) {
        const std::string prefix = folder + "/render";
        // The same page is given as first and last, so one page is rendered. With -singlefile no
        // page number is added to the output name, which is why the file can be found as the
        // prefix plus the extension of its kind.
        std::vector<std::string> arguments = {"pdftoppm",
                                              "-r",
                                              std::to_string(dpi),
                                              "-f",
                                              std::to_string(document.page),
                                              "-l",
                                              std::to_string(document.page),
                                              "-singlefile"};
        // An empty option must be left out altogether: passed on, it would be an empty argument,
        // which pdftoppm would take for a file name.
        if (*kind.option)
          arguments.push_back(kind.option);
        arguments.push_back(document.path);
        arguments.push_back(prefix);
        const std::string file = prefix + "." + kind.extension;
        if (!run_tool(arguments)) {
          missing.push_back("pdftoppm");
          return;
        }
        const cv::Mat gray = cv::imread(file, cv::IMREAD_GRAYSCALE);
        // The name is used again for the next rendering, and main can remove the folder only when
        // it is empty. The image is already in memory.
        unlink(file.c_str());
        if (gray.empty())
          continue;
        samples.push_back(
            {std::string(document.name) + ", " + kind.name, "rendered", dpi, true, gray});
        // Compares the text, not the pointers, since one side is a std::string. Only the gray
        // rendering gets a skewed copy, so a manual page yields four samples at each resolution.
        if (kind.option == std::string("-gray"))
          samples.push_back({std::string(document.name) + ", gray, skewed -2 degrees",
                             "rendered, skewed", dpi, true, turn_clockwise(gray, -2)});
      }
  }
}

// Words in a fixed pseudo-random order, in lines of about chars letters.
std::string running_text(const std::vector<std::string> &words, int lines, size_t chars,
                         bool spaced) {
  // The seed is fixed and the state wraps at 32 bits by unsigned arithmetic, so each run sets the
  // same text and results can be compared between runs.
  uint32_t state = 99;
  std::string text;
  for (int line = 0; line < lines; ++line) {
    size_t length = 0;
    while (length < chars) {
      state = state * 1103515245u + 12345u;
      // The index comes from the upper 16 bits because the low bits of such a generator repeat
      // after short periods. The list of words must not be empty, or the remainder would divide by
      // zero.
      const std::string &word = words[(state >> 16) % words.size()];
      text += word;
      if (spaced)
        text += " ";
      // Estimates letters from UTF-8 bytes. With spaces it assumes two bytes a letter and adds one
      // for the space: a Cyrillic word of 4 letters has 8 bytes and counts 5. Latin letters take
      // one byte, so "human" counts 3 and Latin lines come out longer. Without spaces it assumes
      // three bytes, so a Chinese character counts 1; a shorter one would count 0 and not bring
      // the line nearer its end.
      length += spaced ? word.size() / 2 + 1 : word.size() / 3;
    }
    text += "\n";
  }
  return text;
}

// Cuts text either at spaces or into single UTF-8 characters, for scripts written without spaces.
// Repeated spaces give no empty words, and a punctuation mark stays with its word in the first
// form and stands alone in the second.
std::vector<std::string> split(const std::string &text, bool by_character) {
  std::vector<std::string> words;
  std::string word;
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (by_character) {
      // One UTF-8 character: a lead byte and its continuation bytes.
      size_t end = i + 1;
      // Continuation bytes have the form 10xxxxxx, so masking with 0xC0 leaves 0x80. A Chinese
      // character of three bytes therefore moves end from i + 1 to i + 3.
      while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        ++end;
      words.push_back(text.substr(i, end - i));
      // Stops on the character's last byte, because the loop's own increment then steps to the
      // next lead byte.
      i = end - 1;
    } else if (c == ' ') {
      if (!word.empty())
        words.push_back(word);
      word.clear();
    } else {
      word += text[i];
    }
  }
  // The last word has no space after it and is added here. When cutting by character, word has
  // stayed empty and nothing is added.
  if (!word.empty())
    words.push_back(word);
  return words;
}

// Article 1 of the Universal Declaration of Human Rights.
struct Script {
  const char *name;
  const char *font;
  const char *text;
  bool by_character;
  // Becomes the text field of the sample, and also chooses its group: Latin pages join the
  // rendered ones, the rest go under "other script".
  bool latin;
  // Kept as a string since it goes straight onto a command line. It stands last so that rows of
  // the table can leave it out and get 11 points.
  const char *points = "11";
};
const char *const kCyrillic =
    "\u0412\u0441\u0435 \u043b\u044e\u0434\u0438 \u0440\u043e\u0436\u0434\u0430\u044e\u0442\u0441"
    "\u044f \u0441\u0432\u043e\u0431\u043e\u0434\u043d\u044b\u043c\u0438 \u0438 \u0440\u0430"
    "\u0432\u043d\u044b\u043c\u0438 \u0432 \u0441\u0432\u043e\u0435\u043c \u0434\u043e\u0441"
    "\u0442\u043e\u0438\u043d\u0441\u0442\u0432\u0435 \u0438 \u043f\u0440\u0430\u0432\u0430"
    "\u0445. \u041e\u043d\u0438 \u043d\u0430\u0434\u0435\u043b\u0435\u043d\u044b \u0440\u0430"
    "\u0437\u0443\u043c\u043e\u043c \u0438 \u0441\u043e\u0432\u0435\u0441\u0442\u044c\u044e "
    "\u0438 \u0434\u043e\u043b\u0436\u043d\u044b \u043f\u043e\u0441\u0442\u0443\u043f\u0430"
    "\u0442\u044c \u0432 \u043e\u0442\u043d\u043e\u0448\u0435\u043d\u0438\u0438 \u0434\u0440"
    "\u0443\u0433 \u0434\u0440\u0443\u0433\u0430 \u0432 \u0434\u0443\u0445\u0435 \u0431\u0440"
    "\u0430\u0442\u0441\u0442\u0432\u0430.";
const char *const kGreek =
    "\u038c\u03bb\u03bf\u03b9 \u03bf\u03b9 \u03ac\u03bd\u03b8\u03c1\u03c9\u03c0\u03bf\u03b9 "
    "\u03b3\u03b5\u03bd\u03bd\u03b9\u03bf\u03cd\u03bd\u03c4\u03b1\u03b9 \u03b5\u03bb\u03b5"
    "\u03cd\u03b8\u03b5\u03c1\u03bf\u03b9 \u03ba\u03b1\u03b9 \u03af\u03c3\u03bf\u03b9 \u03c3"
    "\u03c4\u03b7\u03bd \u03b1\u03be\u03b9\u03bf\u03c0\u03c1\u03ad\u03c0\u03b5\u03b9\u03b1 "
    "\u03ba\u03b1\u03b9 \u03c4\u03b1 \u03b4\u03b9\u03ba\u03b1\u03b9\u03ce\u03bc\u03b1\u03c4"
    "\u03b1. \u0395\u03af\u03bd\u03b1\u03b9 \u03c0\u03c1\u03bf\u03b9\u03ba\u03b9\u03c3\u03bc"
    "\u03ad\u03bd\u03bf\u03b9 \u03bc\u03b5 \u03bb\u03bf\u03b3\u03b9\u03ba\u03ae \u03ba\u03b1"
    "\u03b9 \u03c3\u03c5\u03bd\u03b5\u03af\u03b4\u03b7\u03c3\u03b7 \u03ba\u03b1\u03b9 \u03bf"
    "\u03c6\u03b5\u03af\u03bb\u03bf\u03c5\u03bd \u03bd\u03b1 \u03c3\u03c5\u03bc\u03c0\u03b5"
    "\u03c1\u03b9\u03c6\u03ad\u03c1\u03bf\u03bd\u03c4\u03b1\u03b9 \u03bc\u03b5\u03c4\u03b1"
    "\u03be\u03cd \u03c4\u03bf\u03c5\u03c2 \u03bc\u03b5 \u03c0\u03bd\u03b5\u03cd\u03bc\u03b1 "
    "\u03b1\u03b4\u03b5\u03bb\u03c6\u03bf\u03c3\u03cd\u03bd\u03b7\u03c2.";
const char *const kArabic = kArticleOneArabic;
const char *const kChinese =
    "\u4eba\u4eba\u751f\u800c\u81ea\u7531\uff0c\u5728\u5c0a\u4e25\u548c\u6743\u5229\u4e0a\u4e00"
    "\u5f8b\u5e73\u7b49\u3002\u4ed6\u4eec\u8d4b\u6709\u7406\u6027\u548c\u826f\u5fc3\uff0c\u5e76"
    "\u5e94\u4ee5\u5144\u5f1f\u5173\u7cfb\u7684\u7cbe\u795e\u76f8\u5bf9\u5f85\u3002";
const char *const kHebrew = kArticleOneHebrew;

const char kSans[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const char kSerif[] = "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf";
const char kHei[] = "/usr/share/fonts/truetype/wqy/wqy-zenhei.ttc";
const Script kScripts[] = {
    {"Latin (DejaVu Serif)", "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf",
     "All human beings are born free and equal in dignity and rights. They are endowed with "
     "reason and conscience and should act towards one another in a spirit of brotherhood.",
     false, true},
    {"Cyrillic", kSans, kCyrillic, false, false},
    {"Cyrillic (serif, 14 pt)", kSerif, kCyrillic, false, false, "14"},
    {"Greek", kSans, kGreek, false, false},
    {"Greek (serif, 14 pt)", kSerif, kGreek, false, false, "14"},
    {"Arabic", kSans, kArabic, false, false},
    {"Hebrew", kSans, kHebrew, false, false},
    {"Chinese", kHei, kChinese, true, false},
    {"Chinese (14 pt)", kHei, kChinese, true, false, "14"},
};

// Sets 44 lines of each script on an A4 page with convert, at two resolutions. A missing font
// skips that script alone; a failed convert run ends the function, keeping the samples made so
// far.
void add_scripts(std::vector<Sample> &samples, const std::string &folder,
                 std::vector<std::string> &missing) {
  for (const Script &script : kScripts) {
    if (!file_exists(script.font)) {
      missing.push_back(script.font);
      continue;
    }
    for (int dpi : {150, 300}) {
      const cv::Size size = a4(dpi);
      const std::string file = folder + "/script.png";
      const std::string text = running_text(split(script.text, script.by_character), 44,
                                            script.by_character ? 36 : 60, !script.by_character);
      // The density turns points into pixels, so 11 points are about 46 pixels at 300 dpi and
      // letters grow with the page. The text starts a tenth of the page in from the left and from
      // the top, and each newline in it begins a new line.
      const bool made = run_tool(
          {"convert", "-size", std::to_string(size.width) + "x" + std::to_string(size.height),
           "xc:white", "-font", script.font, "-density", std::to_string(dpi), "-pointsize",
           script.points, "-fill", "black", "-annotate",
           "+" + std::to_string(size.width / 10) + "+" + std::to_string(size.height / 10), text,
           "-colorspace", "gray", file});
      if (!made) {
        missing.push_back("convert");
        return;
      }
      const cv::Mat gray = cv::imread(file, cv::IMREAD_GRAYSCALE);
      unlink(file.c_str());
      if (!gray.empty())
        samples.push_back(
            {script.name, script.latin ? "rendered" : "other script", dpi, script.latin, gray});
    }
  }
}

void add_no_text(std::vector<Sample> &samples, const std::string &folder) {
  for (int dpi : {150, 300}) {
    const cv::Size size = a4(dpi);
    // The noise is made in signed 16-bit samples so that values above 255 survive until the
    // conversion to 8 bits, which clamps them instead of wrapping.
    cv::Mat blank(size, CV_8UC1), noise(size, CV_16S);
    // Setting the generator's state before each page makes the noise the same in each run,
    // whatever has drawn from the shared generator before.
    cv::theRNG().state = 5;
    cv::randn(noise, cv::Scalar(235), cv::Scalar(6));
    noise.convertTo(blank, CV_8U);
    samples.push_back({"blank", "no text", dpi, false, blank});
    samples.push_back(
        {"photo (drawn)", "no text", dpi, false, draw_photo(size.width, size.height)});
    samples.push_back(
        {"table of digits", "no text", dpi, false, draw_digits_table(size.width, size.height)});
    const std::string file = folder + "/plasma.png";
    if (run_tool({"convert", "-size",
                  std::to_string(size.width) + "x" + std::to_string(size.height), "-seed", "3",
                  "plasma:fractal", "-blur", "0x2", "-colorspace", "gray", file})) {
      // The image is read while the sample is being built, so the file can be deleted right after.
      samples.push_back(
          {"photo (plasma)", "no text", dpi, false, cv::imread(file, cv::IMREAD_GRAYSCALE)});
      unlink(file.c_str());
    }
  }
}

// The natural pages of a folder of real scans, with the turn each needs
// from its pages.md: "turn 90° clockwise" or "counter-clockwise" in the row.
void add_real_scans(std::vector<Sample> &samples, const std::string &folder,
                    std::vector<std::string> &missing) {
  std::ifstream table(folder + "/pages.md");
  if (!table) {
    missing.push_back(folder + "/pages.md");
    return;
  }
  std::string line;
  while (std::getline(table, line)) {
    const size_t open = line.find("| `");
    // Only table rows that begin with a page name starting in d and quote a file in backquotes are
    // used; headings, rulers and prose are passed over.
    if (line.rfind("| d", 0) != 0 || open == std::string::npos)
      continue;
    // The three characters skipped are the bar, the space and the opening backquote, so the name
    // runs from there up to the closing one.
    const size_t close = line.find('`', open + 3);
    const std::string file = line.substr(open + 3, close - open - 3);
    int turns = 0;
    // This test has to come first, because "counter-clockwise to read" contains the other phrase.
    // One quarter counter-clockwise is stored as three clockwise, and a row with neither phrase
    // counts as upright already.
    if (line.find("counter-clockwise to read") != std::string::npos)
      turns = 3;
    else if (line.find("clockwise to read") != std::string::npos)
      turns = 1;
    const InputPage page = read_input_page(folder + "/" + file, size_t{1} << 30);
    const cv::Mat gray = page.read ? decode_gray(page.bytes, page.facts) : cv::Mat();
    if (gray.empty()) {
      missing.push_back(folder + "/" + file);
      continue;
    }
    const auto &resolution = page.facts.resolution;
    // The mean of the two directions, or 0 when the file states no usable resolution. The sample
    // keeps it as a whole number with the fraction cut off, so 299.7 becomes 299.
    const double ppi = resolution && resolution->known()
                           ? (resolution->x_per_inch() + resolution->y_per_inch()) / 2
                           : 0.0;
    // Shortens the name to its number and first word. The search starts after "dNN_", so
    // d07_letter_nat.png becomes d07_letter; without a second underscore the whole file name is
    // kept.
    Sample sample{file.substr(0, file.find('_', 4)), "real scans", static_cast<int>(ppi), true,
                  gray};
    sample.upright_turns = turns;
    samples.push_back(sample);
  }
}

// Turned right, abstained and wrong on pages stored turned; turned at all on
// pages stored upright; and on pages without text, turned at all.
struct Score {
  int turned_pages = 0, right = 0, abstained = 0, wrong = 0;
  int upright_pages = 0, upright_turned = 0;
  int no_text_pages = 0, no_text_turned = 0;
  double milliseconds = 0;
  int timed = 0;
  // Books one answer under one of three kinds of page: without text, already upright, or turned.
  // Time is added before the early returns, so the mean covers all three. For the first two kinds
  // only an actual turn is counted; abstaining and deciding on no turn are equally good there.
  void count(const Sample &sample, int stored, bool decided, int turns, double ms) {
    milliseconds += ms;
    ++timed;
    if (!sample.has_text) {
      ++no_text_pages;
      no_text_turned += decided && turns != 0;
      return;
    }
    // The clockwise turns still needed once the page has been stored turned. Adding 4 is needed
    // because % keeps the sign in C++: for an upright page stored at one turn, -1 becomes 3.
    const int expected = ((sample.upright_turns - stored) % 4 + 4) % 4;
    if (expected == 0) {
      ++upright_pages;
      upright_turned += decided && turns != 0;
      return;
    }
    ++turned_pages;
    // Exactly one of these three grows for each turned page, so together they add up to
    // turned_pages.
    right += decided && turns == expected;
    abstained += !decided;
    wrong += decided && turns != expected;
  }
};

// The fields must stay in the order and number of the header text in main, which is printed above
// these rows. A score that was never counted prints a mean of 0 instead of dividing by zero.
void print_score(const char *what, const Score &score) {
  std::printf("| %s | %d | %d | %d | %d | %d of %d | %d of %d | %.0f |\n", what, score.turned_pages,
              score.right, score.abstained, score.wrong, score.upright_turned, score.upright_pages,
              score.no_text_turned, score.no_text_pages,
              score.timed ? score.milliseconds / score.timed : 0.0);
}

// Milliseconds on the steady clock, which does not jump when the system time is changed.
double since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

// Counts our own detector alone, on all four stored turns together. For text pages right,
// abstained and wrong add up to pages. For the others right means left alone, so an abstention is
// counted under both right and abstained.
struct Tally {
  int pages = 0, right = 0, abstained = 0, wrong = 0;
  double milliseconds = 0;
  std::map<Abstention, int> why;
};

const char *reason(Abstention why) {
  // Without a default case, compilers can warn when a new Abstention value has no text here. The
  // line after the switch serves values outside the list.
  switch (why) {
  case Abstention::None:
    return "decided";
  case Abstention::NotGray:
    return "not gray";
  case Abstention::NoText:
    return "no text";
  case Abstention::FewShapes:
    return "few shapes";
  case Abstention::Unclear:
    return "unclear";
  case Abstention::LinesDisagree:
    return "lines disagree";
  case Abstention::FacingWrong:
    return "facing wrong";
  case Abstention::Ruled:
    return "ruled";
  case Abstention::RegionsDisagree:
    return "regions disagree";
  case Abstention::ChecksContradict:
    return "checks contradict";
  }
  return "?";
}

// Joins the counts in the order of the Abstention values, for example "3 no text, 1 unclear", or
// gives a dash when there was no abstention.
std::string reasons(const Tally &tally) {
  std::string text;
  for (const auto &[why, count] : tally.why)
    text += (text.empty() ? "" : ", ") + std::to_string(count) + " " + reason(why);
  return text.empty() ? "-" : text;
}

} // namespace

int main(int argc, char *argv[]) {
  bool verbose = false, whole = false, only_real = false;
  std::string group_filter;
  std::string real_scans;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-v") == 0)
      verbose = true;
    else if (std::strcmp(argv[i], "--whole") == 0)
      whole = true;
    else if (std::strcmp(argv[i], "--only-real") == 0)
      only_real = true;
    else if (std::strcmp(argv[i], "--group") == 0 && i + 1 < argc)
      group_filter = argv[++i];
    else
      real_scans = argv[i];
  }
  // Timed as a batch runs it: on one thread.
  cv::setNumThreads(1);
  // A writable array, because mkdtemp puts the folder's real name in place of the X's.
  char pattern[] = "/tmp/orientation-eval-XXXXXX";
  const std::string folder = mkdtemp(pattern);
  std::vector<Sample> samples;
  std::vector<std::string> missing;
  if (!only_real) {
    add_drawn(samples);
    add_rendered(samples, folder, missing);
    add_scripts(samples, folder, missing);
    add_no_text(samples, folder);
  }
  if (!real_scans.empty())
    add_real_scans(samples, real_scans, missing);
  // Works only on an empty folder, which is why each function that writes a file there deletes it
  // after reading. Detection needs no files from it, as the images are in memory.
  rmdir(folder.c_str());
  if (!group_filter.empty())
    samples.erase(std::remove_if(samples.begin(), samples.end(),
                                 [&](const Sample &sample) {
                                   // Matches part of the group name, so "drawn" also keeps "drawn,
                                   // skewed" and "drawn letter". The filter runs after all pages
                                   // are made, so it shortens the detection but not the
                                   // preparation.
                                   return sample.group.find(group_filter) == std::string::npos;
                                 }),
                  samples.end());
  // Digits and other scripts stand some way up too: only blank pages and
  // photos have no way up to be turned to.
  for (Sample &sample : samples)
    sample.has_text =
        sample.text || sample.group == "other script" || sample.name == "table of digits";
  // The plugin of this build.
  const std::string module = ORVANDELLE_OSD_MODULE;

  // Text pages by resolution, and by group; other pages by name.
  std::map<int, Tally> by_dpi;
  // Other scripts are not running Latin text, so they are tallied in no_text by name, beside the
  // blank pages and photos.
  std::map<std::string, Tally> by_group, no_text;
  // Ours, Tesseract alone at each threshold (dense part and whole page), and
  // the two as the run decides; by group too.
  const float thresholds[] = {0.0f, 1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 7.0f, 10.0f, 14.0f};
  Score ours, together;
  // Keyed by the thresholds themselves. Looking one up later works because the same whole number
  // gives exactly the same float.
  std::map<float, Score> tesseract, tesseract_whole;
  std::map<std::string, Score> ours_by_group, tesseract_by_group, together_by_group;
  double tesseract_ms = 0, tesseract_whole_ms = 0;
  int tesseract_asked = 0;
  for (const Sample &sample : samples) {
    for (int stored = 0; stored < 4; ++stored) {
      const cv::Mat page = turned_quarters(sample.gray, stored);
      auto start = std::chrono::steady_clock::now();
      const OrientationDecision decision = detect_orientation(page, sample.dpi);
      const double ms = since(start);
      ours.count(sample, stored, !decision.abstained, decision.quarter_turns, ms);
      ours_by_group[sample.group].count(sample, stored, !decision.abstained, decision.quarter_turns,
                                        ms);

      start = std::chrono::steady_clock::now();
      const TesseractOpinion opinion =
          tesseract_orientation(page, sample.dpi, module, TesseractView::DenseWindow);
      const double opinion_ms = since(start);
      tesseract_ms += opinion_ms;
      ++tesseract_asked;
      const bool said = opinion.outcome == TesseractOpinion::Outcome::Decided;
      // Tesseract is asked once and its answer judged at each threshold. A confidence of 6 counts
      // as decided up to 5 and as an abstention from 7 on, so a higher threshold can only turn
      // decisions into abstentions. The time is the same in each row.
      for (float threshold : thresholds)
        tesseract[threshold].count(sample, stored, said && opinion.confidence >= threshold,
                                   opinion.quarter_turns, opinion_ms);
      tesseract_by_group[sample.group].count(sample, stored, said && opinion.confidence >= 5.0f,
                                             opinion.quarter_turns, opinion_ms);
      // Declared outside the block so that the detailed line further down can print it; that line
      // reads it only when the whole page was asked for.
      TesseractOpinion whole_opinion;
      if (whole) {
        start = std::chrono::steady_clock::now();
        whole_opinion = tesseract_orientation(page, sample.dpi, module, TesseractView::WholePage);
        const double whole_ms = since(start);
        tesseract_whole_ms += whole_ms;
        const bool whole_said = whole_opinion.outcome == TesseractOpinion::Outcome::Decided;
        for (float threshold : thresholds)
          tesseract_whole[threshold].count(sample, stored,
                                           whole_said && whole_opinion.confidence >= threshold,
                                           whole_opinion.quarter_turns, whole_ms);
      }

      start = std::chrono::steady_clock::now();
      // Decides afresh from the page and is not handed the two answers above, so its time is that
      // of a complete decision.
      const OrientationDecision run = decide_orientation(page, sample.dpi, module);
      const double run_ms = since(start);
      together.count(sample, stored, !run.abstained, run.quarter_turns, run_ms);
      together_by_group[sample.group].count(sample, stored, !run.abstained, run.quarter_turns,
                                            run_ms);

      const int expected = ((sample.upright_turns - stored) % 4 + 4) % 4;
      const bool left_alone = decision.abstained || decision.quarter_turns == 0;
      // Stricter than Score on upright text: the detector must decide on zero turns to be right,
      // and an abstention is not right. For pages not in running Latin text, being left alone is
      // what counts.
      const bool right =
          sample.text ? !decision.abstained && decision.quarter_turns == expected : left_alone;
      // A page in another script that is turned upright counts as wrong here, while Score counts
      // it as right, since that one goes by has_text.
      const bool wrong =
          sample.text ? !decision.abstained && decision.quarter_turns != expected : !left_alone;
      const auto count = [&](Tally &tally) {
        ++tally.pages;
        tally.right += right;
        tally.abstained += decision.abstained;
        if (decision.abstained)
          ++tally.why[decision.why];
        tally.wrong += wrong;
        tally.milliseconds += ms;
      };
      if (sample.group == "real scans") {
        // Counted in the tables of the three detectors only.
      } else if (sample.text) {
        count(by_dpi[sample.dpi]);
        count(by_group[sample.group]);
      } else {
        count(no_text[sample.name]);
      }
      if (verbose) {
        // Judges the combined decision, not ours alone, and goes by has_text, so a photo that gets
        // turned is not marked.
        const bool run_wrong = !run.abstained && run.quarter_turns != expected && sample.has_text;
        std::printf("%-40s %4d dpi stored %3d: ours %s %d (%s) up %7.2f left %7.2f %6.1f ms | "
                    "tesseract %s %3d conf %6.2f %-10s %6.0f ms",
                    sample.name.c_str(), sample.dpi, stored * 90,
                    decision.abstained ? "abstains" : "turns", decision.quarter_turns * 90,
                    reason(decision.why), decision.up_confidence, decision.left_confidence, ms,
                    said ? "says" : "-", opinion.quarter_turns * 90, opinion.confidence,
                    opinion.script.c_str(), opinion_ms);
        if (whole)
          std::printf(" | whole %3d conf %6.2f", whole_opinion.quarter_turns * 90,
                      whole_opinion.confidence);
        std::printf(
            " | run %s %d %s%s\n", run.abstained ? "abstains" : "turns", run.quarter_turns * 90,
            run.detector == Detector::Tesseract ? "(tesseract)" : "", run_wrong ? "  WRONG" : "");
        // Shows each line at once even when the output goes to a file or a pipe, which helps on a
        // long run.
        std::fflush(stdout);
      }
    }
  }

  std::printf("Text pages (Latin script), each stored at 0, 90, 180 and 270 degrees:\n\n");
  std::printf("| resolution | pages | turned upright | abstained | wrong | decided | mean ms | "
              "why it abstained |\n");
  std::printf("|---|---|---|---|---|---|---|---|\n");
  // An entry appears only when a page is counted in it, so pages is at least 1 and the divisions
  // below are defined.
  for (const auto &[dpi, tally] : by_dpi)
    std::printf("| %d dpi | %d | %d | %d | %d | %.0f%% | %.1f | %s |\n", dpi, tally.pages,
                tally.right, tally.abstained, tally.wrong, 100.0 * tally.right / tally.pages,
                tally.milliseconds / tally.pages, reasons(tally).c_str());
  std::printf("\n| source | pages | turned upright | abstained | wrong |\n|---|---|---|---|---|\n");
  for (const auto &[group, tally] : by_group)
    std::printf("| %s | %d | %d | %d | %d |\n", group.c_str(), tally.pages, tally.right,
                tally.abstained, tally.wrong);
  std::printf("\nPages to be left alone (150 and 300 dpi, each stored at the four turns):\n\n");
  std::printf("| page | pages | left alone | abstained | turned | why it abstained |\n"
              "|---|---|---|---|---|---|\n");
  for (const auto &[name, tally] : no_text)
    std::printf("| %s | %d | %d | %d | %d | %s |\n", name.c_str(), tally.pages, tally.right,
                tally.abstained, tally.wrong, reasons(tally).c_str());

  // Shared by each table that print_score fills, so its eight columns and that function's format
  // have to change together.
  const char header[] = "| detector | turned pages | turned upright | abstained | wrong | upright "
                        "pages turned | pages without text turned | mean ms |\n"
                        "|---|---|---|---|---|---|---|---|\n";
  std::printf("\nEvery page with text in any script (drawn, rendered, other scripts%s), "
              "stored at 0, 90, 180 and 270 degrees:\n\n%s",
              real_scans.empty() ? "" : ", real scans", header);
  print_score("ours alone", ours);
  // The threshold 5 must stay in the list above. Without it this lookup would add an empty score,
  // print zeros and put an extra row in the table by confidence.
  print_score("Tesseract alone, confidence >= 5", tesseract[5.0f]);
  print_score("the two together (the run)", together);
  std::printf("\nBy source:\n\n%s", header);
  for (const auto &[group, score] : ours_by_group) {
    print_score(("ours, " + group).c_str(), score);
    // Both lookups find existing entries, because the three maps by group are filled for the same
    // samples in the same loop.
    print_score(("Tesseract >= 5, " + group).c_str(), tesseract_by_group[group]);
    print_score(("together, " + group).c_str(), together_by_group[group]);
  }
  std::printf("\nTesseract alone by its confidence, shown the dense part of the page "
              "(%.0f ms a page):\n\n%s",
              tesseract_asked ? tesseract_ms / tesseract_asked : 0.0, header);
  for (const auto &[threshold, score] : tesseract)
    print_score(("confidence >= " + std::to_string(static_cast<int>(threshold))).c_str(), score);
  if (whole) {
    // The number of dense-part questions serves as divisor here too, because with --whole the two
    // views are asked the same number of times.
    std::printf("\nTesseract alone shown the whole page (%.0f ms a page):\n\n%s",
                tesseract_asked ? tesseract_whole_ms / tesseract_asked : 0.0, header);
    for (const auto &[threshold, score] : tesseract_whole)
      print_score(("confidence >= " + std::to_string(static_cast<int>(threshold))).c_str(), score);
  }
  // A source can be named more than once, as gnuplot.pdf is tried for two different pages. Missing
  // sources do not change the exit status.
  for (const std::string &what : missing)
    std::printf("\nleft out: %s not found\n", what.c_str());
  return 0;
}
