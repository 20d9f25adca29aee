/*
 * Runs the settings reader and the output format resolver against small files and strings and pins
 * their exact results. A document goes into a temporary folder, read_from passes its path to
 * read_settings, and the returned Read holds the verdict, the filled RunSettings and the text of
 * both streams. One table drives a parameterized test of documents that are accepted, comparing
 * the echoed text and the stored values separately, because they can differ. Further tests cover
 * refused files, the nesting limit, compressed content and a missing file. The last test needs no
 * files and calls resolve_output_format directly.
 */
#include "app/settings.h"
#include "tests/support.h"

#include <cmath>
#include <regex>
#include <sstream>

namespace {

// Values expected in RunSettings after reading, as opposed to the text echoed. The last two
// default to 0, so a row that lists only five values also asserts that refinement and orientation
// stay 0.
struct Expected {
  std::string outputformat;
  int32_t jpegcompressionfactor;
  int32_t debugmode;
  float minimunrotation;
  int32_t interpolation_mode;
  int32_t refinement = 0;
  int32_t orientation = 0;
};

struct DocumentCase {
  const char *name;
  const char *file_name;
  // Written to the file before reading, except in the absent.yml row, where no file is created.
  std::string document;
  std::string echo; // the five lines after "Leyendo configuracion: "
  Expected expected;
};

// Takes the values as text, so that each row spells out the printed form, such as 1e+30 or
// -2147483648, instead of depending on the test to format a number the same way. Rows for the
// optional keys append their own lines to the result.
std::string echo(const std::string &format, const std::string &quality, const std::string &debug,
                 const std::string &minimum, const std::string &interpolation) {
  return "\t outputformat:" + format + "\n\t jpegcompressionfactor:" + quality +
         "\n\t debugmode:" + debug + "\n\t minimunrotation:" + minimum +
         "\n\t interpolation_mode:" + interpolation + "\n";
}

// A std::string rather than a literal, so that rows can join text to it with +. It must stay above
// kDocuments: objects in one source file are initialized in order, and the table reads this one
// while it is being built.
const std::string kYaml = "%YAML:1.0\n";

// Echo and stored value part ways for the quality: a 0 or an absent key is echoed as 0 but stored
// as 96, while -2147483648 is kept. A negative minimum is already 0 in the echo. Reals going to
// integers round half to even, so 89.5 and 90.5 both give 90, and 2.5 gives 2. Integers out of
// range and NaN give -2147483648. Text, sequences or maps give 2147483647 for an integer and 1e30
// for the minimum, but an empty string for outputformat, as does a number there.
const DocumentCase kDocuments[] = {
    {"example",
     "s.yml",
     kYaml + "outputformat: jpg\njpegcompressionfactor: 85\ndebugmode: 0\n"
             "minimunrotation: 0.25\ninterpolation_mode: 2\n",
     echo("jpg", "85", "0", "0.25", "2"),
     {"jpg", 85, 0, 0.25f, 2}},
    {"example_xml",
     "s.xml",
     "<?xml version=\"1.0\"?>\n<opencv_storage>\n<outputformat>jpg</outputformat>\n"
     "<jpegcompressionfactor>85</jpegcompressionfactor>\n<debugmode>0</debugmode>\n"
     "<minimunrotation>0.25</minimunrotation>\n<interpolation_mode>2</interpolation_mode>\n"
     "</opencv_storage>\n",
     echo("jpg", "85", "0", "0.25", "2"),
     {"jpg", 85, 0, 0.25f, 2}},
    {"only_format",
     "s.yml",
     kYaml + "outputformat: tif\n",
     echo("tif", "0", "0", "0", "0"),
     {"tif", 96, 0, 0.0f, 0}},
    {"zero_quality",
     "s.yml",
     kYaml + "jpegcompressionfactor: 0\n",
     echo("", "0", "0", "0", "0"),
     {"", 96, 0, 0.0f, 0}},
    {"negative_minimum",
     "s.yml",
     kYaml + "minimunrotation: -3\n",
     echo("", "0", "0", "0", "0"),
     {"", 96, 0, 0.0f, 0}},
    {"text_values",
     "s.yml",
     kYaml + "minimunrotation: high\ndebugmode: yes\n",
     echo("", "0", "2147483647", "1e+30", "0"),
     {"", 96, 2147483647, 1e30f, 0}},
    {"reals_half_to_even",
     "s.yml",
     kYaml + "jpegcompressionfactor: 89.5\ndebugmode: 2.5\ninterpolation_mode: -2.5\n",
     echo("", "90", "2", "0", "-2"),
     {"", 90, 2, 0.0f, -2}},
    {"real_half_down_to_even",
     "s.yml",
     kYaml + "jpegcompressionfactor: 90.5\n",
     echo("", "90", "0", "0", "0"),
     {"", 90, 0, 0.0f, 0}},
    {"real_out_of_range_and_nan",
     "s.yml",
     kYaml + "jpegcompressionfactor: 4.0e9\ndebugmode: .nan\n",
     echo("", "-2147483648", "-2147483648", "0", "0"),
     {"", -2147483648, -2147483648, 0.0f, 0}},
    {"sequences_and_maps",
     "s.yml",
     kYaml + "outputformat: [a, b]\njpegcompressionfactor: [1, 2]\nminimunrotation: {a: 1}\n",
     echo("", "2147483647", "0", "1e+30", "0"),
     {"", 2147483647, 0, 1e30f, 0}},
    {"integer_format",
     "s.yml",
     kYaml + "outputformat: 5\nminimunrotation: 2\n",
     echo("", "0", "0", "2", "0"),
     {"", 96, 0, 2.0f, 0}},
    {"missing_file", "absent.yml", "", echo("", "0", "0", "0", "0"), {"", 96, 0, 0.0f, 0}},
    // The sixth key is echoed only when it is in the file, converted as
    // debugmode is.
    {"refinement_on",
     "s.yml",
     kYaml + "debugmode: 0\nrefinement: 1\n",
     echo("", "0", "0", "0", "0") + "\t refinement:1\n",
     {"", 96, 0, 0.0f, 0, 1}},
    {"refinement_off",
     "s.xml",
     "<?xml version=\"1.0\"?>\n<opencv_storage>\n<refinement>0</refinement>\n</opencv_storage>\n",
     echo("", "0", "0", "0", "0") + "\t refinement:0\n",
     {"", 96, 0, 0.0f, 0, 0}},
    {"refinement_real_and_text",
     "s.yml",
     kYaml + "refinement: 2.5\ndebugmode: on\n",
     echo("", "0", "2147483647", "0", "0") + "\t refinement:2\n",
     {"", 96, 2147483647, 0.0f, 0, 2}},
    {"refinement_as_text",
     "s.yml",
     kYaml + "refinement: yes\n",
     echo("", "0", "0", "0", "0") + "\t refinement:2147483647\n",
     {"", 96, 0, 0.0f, 0, 2147483647}},
    // The seventh likewise, echoed after the sixth whatever their order in
    // the file.
    {"orientation_on",
     "s.yml",
     kYaml + "orientation: 1\ndebugmode: 0\nrefinement: 1\n",
     echo("", "0", "0", "0", "0") + "\t refinement:1\n\t orientation:1\n",
     {"", 96, 0, 0.0f, 0, 1, 1}},
    {"orientation_alone_off",
     "s.xml",
     "<?xml version=\"1.0\"?>\n<opencv_storage>\n<orientation>0</orientation>\n</opencv_storage>\n",
     echo("", "0", "0", "0", "0") + "\t orientation:0\n",
     {"", 96, 0, 0.0f, 0, 0, 0}},
    {"orientation_real_and_text",
     "s.yml",
     kYaml + "orientation: -1.5\n",
     echo("", "0", "0", "0", "0") + "\t orientation:-2\n",
     {"", 96, 0, 0.0f, 0, 0, -2}},
    {"orientation_as_text",
     "s.yml",
     kYaml + "orientation: [1]\nrefinement: 0\n",
     echo("", "0", "0", "0", "0") + "\t refinement:0\n\t orientation:2147483647\n",
     {"", 96, 0, 0.0f, 0, 0, 2147483647}},
};

// The settings read from file, with what was printed.
struct Read {
  // Starts false, then takes the result of read_settings. It is true for a missing file too, so it
  // means that the run may continue, not that a file was found.
  bool goes_on = false;
  RunSettings settings;
  // Kept apart so that a test can tell console lines from the warning meant for standard error.
  std::string output, errors;
};

// Gives the reader fresh settings and streams on each call, so nothing carries over when a test
// reads several files in a loop.
Read read_from(const std::string &file) {
  Read read;
  std::ostringstream console, errors;
  read.goes_on = read_settings(file, read.settings, console, errors);
  read.output = console.str();
  read.errors = errors.str();
  return read;
}

// Combines TempDir, already a test fixture, with WithParamInterface. TestWithParam would bring in
// a second ::testing::Test base.
class SettingsDocument : public TempDir, public ::testing::WithParamInterface<DocumentCase> {};

TEST_P(SettingsDocument, IsReadConvertedAndEchoed) {
  const DocumentCase &c = GetParam();
  const std::string file = path(c.file_name);
  // The row is recognised by its file name, not by its empty document: an empty file that exists
  // is refused, as empty.yml shows below, whereas an absent one reads as zeros.
  if (std::string(c.file_name) != "absent.yml")
    write_file(file, c.document);

  const Read read = read_from(file);
  const RunSettings &settings = read.settings;
  EXPECT_TRUE(read.goes_on);
  // Compares the whole output, so an extra line, a missing one or a changed order fails, including
  // an optional key echoed when the file lacks it.
  EXPECT_EQ(read.output, "Leyendo configuracion: " + file + "\n" + c.echo);
  EXPECT_EQ(settings.outputformat, c.expected.outputformat);
  EXPECT_EQ(settings.jpegcompressionfactor, c.expected.jpegcompressionfactor);
  EXPECT_EQ(settings.debugmode, c.expected.debugmode);
  // Exact float equality works here because the table holds values such as 0.25f and 1e30f that
  // the reader must reproduce to the bit. NaN would fail, as it is unequal to itself, and
  // therefore has its own test.
  EXPECT_EQ(settings.minimunrotation, c.expected.minimunrotation);
  EXPECT_EQ(settings.interpolation_mode, c.expected.interpolation_mode);
  EXPECT_EQ(settings.refinement, c.expected.refinement);
  EXPECT_EQ(settings.orientation, c.expected.orientation);
}

// GoogleTest finds this overload through the argument's namespace and prints the case name in
// failures instead of the raw bytes of the struct.
void PrintTo(const DocumentCase &c, std::ostream *out) {
  *out << c.name;
}

// The lambda makes the row name the test's suffix, so names in the table must be unique and use
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Documents, SettingsDocument, ::testing::ValuesIn(kDocuments),
                         [](const auto &test) { return std::string(test.param.name); });

class SettingsFailure : public TempDir {};

TEST_F(SettingsFailure, NanMinimumStaysNan) {
  write_file(path("s.yml"), kYaml + "minimunrotation: .nan\n");
  const Read read = read_from(path("s.yml"));
  EXPECT_TRUE(read.goes_on);
  EXPECT_TRUE(std::isnan(read.settings.minimunrotation));
  // The sign is optional because a NaN may carry a sign bit, which streams can print as -nan.
  EXPECT_TRUE(std::regex_search(read.output, std::regex("\t minimunrotation:-?nan\n")))
      << read.output;
}

TEST_F(SettingsFailure, UnparsableFilesGiveOnlyTheErrorLine) {
  // The contents are std::string so that NUL bytes survive. Where a literal contains them, the
  // length is given explicitly: the blob is 18 bytes, and without the count it would end at its
  // first NUL. The gzip cases are built from the plain text at run time; the damaged one keeps
  // just the first 20 bytes of its stream.
  const std::pair<const char *, std::string> cases[] = {
      {"broken.yml", kYaml + "outputformat: [jpg\n"},
      {"empty.yml", ""},
      {"blob.yml", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\xff\xfe", 18)},
      // Nesting deep enough to exhaust an ordinary stack in the parsers.
      {"deep.yml", kYaml + "a: " + std::string(60000, '[')},
      {"deep.json", "{\"a\": " + std::string(60000, '[')},
      // An apostrophe inside a word opens no quote for the reader.
      {"apostrophe.yml", kYaml + "k: [a'b, " + std::string(60000, '[')},
      // The reader's XML parser crashes on a document that ends inside a tag,
      // and takes a NUL byte for the end of the document.
      {"cut.xml", "<?xml version=\"1.0\"?>\n<opencv_storage>\n<outputformat x=  "},
      {"cut_declaration.xml", "<?xml AMrsLn="},
      {"nul.xml", "<?xml version=" + std::string(32, '\0') +
                      "\"1.0\"?>\n<opencv_storage>\n<outputformat>tif</outputformat>\n"
                      "</opencv_storage>\n"},
      {"large.yml", kYaml + "debugmode: 0\n" + std::string(70 * 1024, '#')},
      // Compressed, whatever the name, the content is checked once inflated.
      {"cut.xml.gz", gzip_of("<?xml version=\"1.0\"?>\n<opencv_storage>\n<outputformat x=  ")},
      {"nul.xml.gz9", gzip_of("<?xml version=" + std::string(32, '\0') +
                              "\"1.0\"?>\n<opencv_storage>\n</opencv_storage>\n")},
      {"bomb.yml.gz", gzip_of(kYaml + "a: " + std::string(60 * 1000 * 1000, '['))},
      {"damaged.yml.gz", gzip_of(kYaml + "debugmode: 0\n").substr(0, 20)},
      // A NUL byte would hide the keys after it.
      {"nul.yml", kYaml + "debugmode: 0\n" + std::string(1, '\0') + "outputformat: jpg\n"},
      {"no_header.yml", "outputformat: jpg\n"},
  };
  for (const auto &c : cases) {
    const std::string file = path(c.first);
    write_file(file, c.second);
    const Read read = read_from(file);
    EXPECT_FALSE(read.goes_on) << c.first;
    // Calling rfind with position 0 can match only at the start, which makes it a prefix test. The
    // reason that follows the path is left open, since it varies with the case.
    EXPECT_EQ(read.output.rfind("Error Reading config file: " + file + " ", 0), 0u) << read.output;
    // The refusal has to come before any echo, so that no half-read settings are printed.
    EXPECT_EQ(read.output.find("Leyendo configuracion"), std::string::npos) << read.output;
    EXPECT_EQ(lines_of(read.output).size(), 1u) << read.output;
  }
  // Reads again the file that the loop wrote; the loop checks just the common prefix, while this
  // case must also tell the user which first line is lacking.
  const Read no_header = read_from(path("no_header.yml"));
  EXPECT_NE(no_header.output.find("(falta la primera linea %YAML:1.0)"), std::string::npos)
      << no_header.output;
}

// Sixteen levels of nesting, the document's own included, are read; one more
// is refused before the reader's parsers recurse into it.
TEST_F(SettingsFailure, NestingIsBoundedAtSixteenLevels) {
  // Needed for the XML tags, as the std::string constructor repeats a single character only.
  const auto repeated = [](const char *text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i)
      out += text;
    return out;
  };
  // The last accepted depth and the first refused one. The outermost mapping or root element
  // counts as one level, so depth 16 takes 15 brackets or 15 <a> elements inside it.
  for (const int depth : {16, 17}) {
    const std::pair<std::string, std::string> documents[] = {
        {"flow.yml", kYaml + "a: " + repeated("[", depth - 1) + repeated("]", depth - 1) + "\n"},
        {"block.yml", kYaml +
                          [&] {
                            std::string block;
                            // Each key opens a mapping two spaces further in. For depth 16 the
                            // loop writes 15 lines, indented 0 to 28, and the final k: 1 at 30
                            // sits in the sixteenth mapping.
                            for (int level = 1; level < depth; ++level)
                              block += std::string(2 * (level - 1), ' ') + "k:\n";
                            return block + std::string(2 * (depth - 1), ' ') + "k: 1\n";
                          }()},
        {"nested.xml", "<?xml version=\"1.0\"?>\n<opencv_storage>" + repeated("<a>", depth - 1) +
                           "1" + repeated("</a>", depth - 1) + "</opencv_storage>\n"},
    };
    for (const auto &document : documents) {
      // The depth goes in front of the name, as in 16flow.yml, to keep the extension intact and
      // the two rounds in separate files.
      const std::string file = path(std::to_string(depth) + document.first);
      write_file(file, document.second);
      const Read read = read_from(file);
      EXPECT_EQ(read.goes_on, depth == 16) << document.first << " " << depth << read.output;
    }
  }
}

TEST_F(SettingsFailure, CompressedFilesAreReadByTheirContent) {
  const std::string document = kYaml + "outputformat: jpg\ndebugmode: 0\nminimunrotation: 2\n";
  write_file(path("s.yml.gz"), gzip_of(document));
  write_file(path("s.yml.gz9"), document); // not compressed, whatever the name says
  // Both directions matter: gzip data must be inflated, and plain text under a compressed name
  // must be read as it is.
  for (const char *name : {"s.yml.gz", "s.yml.gz9"}) {
    const Read read = read_from(path(name));
    EXPECT_TRUE(read.goes_on) << name << read.output;
    EXPECT_EQ(read.settings.outputformat, "jpg") << name;
    EXPECT_EQ(read.settings.minimunrotation, 2.0f) << name;
  }
}

TEST_F(SettingsFailure, AMissingFileIsSaidOnStandardErrorAndReadsAsEmpty) {
  const Read read = read_from(path("setings.yml"));
  EXPECT_TRUE(read.goes_on);
  // The warning goes to the error stream with the full path, so a mistyped name is noticed even
  // though the run continues.
  EXPECT_EQ(read.errors, "Aviso: no se puede abrir el archivo de configuracion " +
                             path("setings.yml") + "; se usan los valores 0\n");
  EXPECT_EQ(read.settings.debugmode, 0);
}

// One resolution: the configured format and input path go in, the verdict and the resulting format
// come out. For refused rows, resolved is not compared.
struct FormatCase {
  std::string configured;
  std::string input;
  bool usable;
  std::string resolved;
};

TEST(OutputFormat, ComesFromSettingsOrTheInputExtension) {
  // An empty setting takes the input's extension with its case kept, provided it is one of those
  // accepted here, else tif. Only the part after the last dot of the file name counts:
  // page.old.bmp gives bmp, while the dot in scans.v2/page belongs to the folder and gives tif. A
  // configured value wins over the extension and stays unchanged, even with a leading dot, but one
  // with a slash or a NUL, or made up of dots alone, is refused.
  const FormatCase cases[] = {
      {"", "page.tif", true, "tif"},
      {"", "page.JPG", true, "JPG"},
      {"", "/scans/page.old.bmp", true, "bmp"},
      {"", "page.PNG", true, "PNG"},
      {"", "page.webp", true, "tif"},
      {"", "page.pgm", true, "tif"},
      {"", "page.", true, "tif"},
      {"", "page", true, "tif"},
      {"", "scans.v2/page", true, "tif"},
      {"JPG", "page.tif", true, "JPG"},
      {".jpg", "page.tif", true, ".jpg"},
      {"jpg", "page", true, "jpg"},
      {"../../x", "page.tif", false, "../../x"},
      {"a/b", "page.tif", false, "a/b"},
      {".", "page.tif", false, "."},
      {"..", "page.tif", false, ".."},
      {std::string("t\0if", 4), "page.tif", false, std::string("t\0if", 4)},
  };
  for (const FormatCase &c : cases) {
    RunSettings settings;
    settings.outputformat = c.configured;
    std::ostringstream console;
    const bool usable = resolve_output_format(c.input, settings, console);
    EXPECT_EQ(usable, c.usable) << c.input << " " << c.configured;
    EXPECT_EQ(console.str(), c.usable ? "" : "outputformat no es valido.\n");
    if (c.usable) {
      EXPECT_EQ(settings.outputformat, c.resolved);
    }
  }
}

} // namespace
