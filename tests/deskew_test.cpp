/*
 * Runs deskewImgX against a fake imaging component and checks what it asked for, printed, logged
 * and left on disk. The fixture points each run at a page path in a temporary folder; straighten()
 * makes one run and keeps its console text, while the fake writes the calls it receives into
 * script. Tests set options and script first, run, and then compare. Script and the log outlive a
 * run, so tests with several rows start each row from a fresh script and delete the old log where
 * the entries matter.
 */
#include "diag/run_log.h"
#include "straighten/deskew.h"
#include "tests/fake_component.h"
#include "tests/support.h"

#include <sstream>

namespace {

class DeskewTest : public TempDir {
protected:
  void SetUp() override {
    TempDir::SetUp();
    input = path("page1.tif");
    log.path = input + ".log";
    options.format = "tif";
  }

  // The factory holds script by reference, so the recorded calls stay readable after the run has
  // destroyed the component. The console text is replaced on each call.
  bool straighten(double angle) {
    std::ostringstream console;
    InputPage page;
    page.path = input;
    const bool saved = deskewImgX(page, angle, options, fake_factory(script), console, log);
    output = console.str();
    return saved;
  }

  std::vector<std::string> entries() const { return log_entries(log.path); }

  // The calls between the rotation's size reading and the save.
  std::vector<std::string> calls_from(const std::string &first, const std::string &last) const {
    std::vector<std::string> slice;
    bool inside = false;
    for (const std::string &call : script.calls) {
      // The flag stays true once a call starts with first, so later calls are kept whatever their
      // names.
      inside = inside || call.rfind(first, 0) == 0;
      if (inside)
        slice.push_back(call);
      // The closing call belongs to the slice. If it never comes, the slice runs to the last
      // recorded call.
      if (inside && call.rfind(last, 0) == 0)
        break;
    }
    return slice;
  }

  FakeScript script;
  std::string input;
  OutputOptions options;
  RunLog log;
  std::string output;
};

TEST_F(DeskewTest, SavesBesideTheInputLogsTheSaveAndReleasesTheComponent) {
  options.format = "jpg";
  script.turned_width = 1037;
  script.turned_height = 1452;
  ASSERT_TRUE(straighten(1.5));
  EXPECT_EQ(read_file(input + ".deskew.jpg"), "image");
  EXPECT_TRUE(script.released);
  EXPECT_EQ(output, "Rotando(ImgX)...\nGuardando resultado\n");
  // The test leaves jpeg_quality alone, so 96 is the value options starts with.
  EXPECT_EQ(entries(), (std::vector<std::string>{"[deskewImgX]Rotando y encuandrando imagen",
                                                 "[deskew]Imagen guardada JPEG FACTOR [96]"}));
}

TEST_F(DeskewTest, RotatesByTheNegatedAngleInSinglePrecision) {
  // The fake prints angles with nine digits, enough to tell any two floats apart. Floats near 30
  // lie about 0.000002 apart, so -29.999999999 becomes exactly 30 once negated and narrowed.
  const std::pair<double, std::string> cases[] = {
      {2.5, "rotate_image(-2.5,"},
      {-0.75, "rotate_image(0.75,"},
      {0.1, "rotate_image(-0.100000001,"}, // the float nearest 0.1
      {-29.999999999, "rotate_image(30,"},
  };
  for (const auto &c : cases) {
    script = FakeScript{};
    ASSERT_TRUE(straighten(c.first));
    // Four calls come before the rotation, so a component call added ahead of it shifts this
    // index.
    EXPECT_EQ(script.calls[4].rfind(c.second, 0), 0u) << script.calls[4];
  }
}

TEST_F(DeskewTest, CropsCentredOnlyWhenTheSizeChanged) {
  struct Case {
    int32_t turned_width, turned_height;
    std::vector<std::string> expected;
  };
  // The page loads as 1000x1400 and must end at that size. Each offset is half the difference, cut
  // towards zero: (1037-1000)/2 gives 18, (1452-1400)/2 gives 26, and (997-1000)/2 gives -1, so a
  // page that shrank is cropped from outside its edge. Zeros keep the loaded size, and no crop is
  // expected.
  const Case cases[] = {
      {0, 0, {}},
      {1037, 1452, {"crop_image(18,26,1000,1400)"}},
      {1000, 1410, {"crop_image(0,5,1000,1400)"}},
      {997, 1400, {"crop_image(-1,0,1000,1400)"}},
  };
  for (const Case &c : cases) {
    script = FakeScript{};
    script.turned_width = c.turned_width;
    script.turned_height = c.turned_height;
    ASSERT_TRUE(straighten(3));
    std::vector<std::string> crops;
    for (const std::string &call : script.calls)
      if (call.rfind("crop_image", 0) == 0)
        crops.push_back(call);
    EXPECT_EQ(crops, c.expected) << c.turned_width << "x" << c.turned_height;
  }
}

TEST_F(DeskewTest, FormatTableChoosesCodeAndEncoderSettings) {
  struct Case {
    std::string format;
    int32_t depth;
    std::vector<std::string> settings_calls;
    std::string code;
  };
  // Case does not matter in choosing the code, but the file name keeps the format as it was typed.
  // A format outside the table, such as webp, is saved with the TIFF code and settings under its
  // own extension. For TIFF, depth 1 gets option 2 and the deeper pages get option 4.
  const Case cases[] = {
      {"bmp", 8, {}, "6"},
      {"jpg", 8, {"set_jpeg_factor(75)", "set_jpeg_option(0)"}, "1"},
      {"tif", 1, {"image_bit_depth()", "set_tiff_option(2)"}, "3"},
      {"tif", 8, {"image_bit_depth()", "set_tiff_option(4)"}, "3"},
      {"tif", 24, {"image_bit_depth()", "set_tiff_option(4)"}, "3"},
      {"JPG", 8, {"set_jpeg_factor(75)", "set_jpeg_option(0)"}, "1"},
      {"Bmp", 1, {}, "6"},
      {"jpeg", 8, {"set_jpeg_factor(75)", "set_jpeg_option(0)"}, "1"},
      {"JPEG", 24, {"set_jpeg_factor(75)", "set_jpeg_option(0)"}, "1"},
      {"png", 8, {}, "2"},
      {"PNG", 1, {}, "2"},
      {"TIFF", 1, {"image_bit_depth()", "set_tiff_option(2)"}, "3"},
      {"webp", 8, {"image_bit_depth()", "set_tiff_option(4)"}, "3"},
  };
  for (const Case &c : cases) {
    script = FakeScript{};
    script.depth = c.depth;
    options.format = c.format;
    options.jpeg_quality = 75;
    // Every row expects the same log line, so without this a run that logged nothing would pass on
    // the line of the row before.
    unlink(log.path.c_str());
    ASSERT_TRUE(straighten(2));

    std::vector<std::string> between = calls_from("image_bit_depth", "save_image");
    // The next statement trims one call from each end, which needs at least two calls for a valid
    // range.
    ASSERT_GE(between.size(), 2u) << c.format;
    // Drops the depth reading that every format makes and the save itself. For tif a second depth
    // reading remains, the one used to choose the TIFF option.
    const std::vector<std::string> settings_calls(between.begin() + 1, between.end() - 1);
    EXPECT_EQ(settings_calls, c.settings_calls) << c.format;
    EXPECT_EQ(between.back(), "save_image(" + input + ".deskew." + c.format + "," + c.code + "," +
                                  std::to_string(c.depth) + ")");
    // The entry names the quality for every format, including those that set no JPEG factor.
    EXPECT_EQ(entries().back(), "[deskew]Imagen guardada JPEG FACTOR [75]") << c.format;
  }
}

TEST(OutputNaming, KeepsTheInputNameWhole) {
  // Keeping the input's extension gives page1.tif and page1.png different outputs in the same
  // folder.
  EXPECT_EQ(output_path("/scans/page1.tif", "jpg"), "/scans/page1.tif.deskew.jpg");
  EXPECT_EQ(output_path("page", "JPG"), "page.deskew.JPG");
}

TEST_F(DeskewTest, EveryFailureIsReportedAndReleasesTheComponent) {
  struct Case {
    std::string fail_at;
    int occurrence;
    std::string console;
    std::string last_log;
  };
  const std::string rotating = "Rotando(ImgX)...\n";
  const std::string saving = rotating + "Guardando resultado\n";
  const Case cases[] = {
      {"create_imaging_component", 1, "ImgX No disponible, revise instalación.\n",
       "[deskewImgX]ImgX No disponible, revise instalación."},
      {"load_image", 1, "Error ImgX: load_image\n", "[deskewImgX]Error ImgX: load_image"},
      {"image_width", 2, rotating + "Error ImgX: image_width\n",
       "[deskewImgX]Error ImgX: image_width"},
      {"rotate_image", 1, rotating + "Error ImgX: rotate_image\n",
       "[deskewImgX]Error ImgX: rotate_image"},
      {"crop_image", 1, rotating + "Error ImgX: crop_image\n",
       "[deskewImgX]Error ImgX: crop_image"},
      {"image_bit_depth", 2, rotating + "Error ImgX: image_bit_depth\n",
       "[deskewImgX]Error ImgX: image_bit_depth"},
      {"set_tiff_option", 1, rotating + "Error ImgX: set_tiff_option\n",
       "[deskewImgX]Error ImgX: set_tiff_option"},
      {"save_image", 1, saving + "Error ImgX: save_image\n", "[deskewImgX]Error ImgX: save_image"},
      {"post_save_text_call", 1, saving + "Error ImgX: post_save_text_call\n",
       "[deskewImgX]Error ImgX: post_save_text_call"},
      {"post_save_call", 1, saving + "Error ImgX: post_save_call\n",
       "[deskewImgX]Error ImgX: post_save_call"},
  };
  options.format = "tif";
  const std::string earlier = input + ".deskew.tif";
  for (const Case &c : cases) {
    script = FakeScript{};
    // A size other than 1000x1400 makes the run crop, without which the crop_image row would never
    // fail.
    script.turned_width = 1030;
    script.turned_height = 1420;
    script.fail_at = c.fail_at;
    // The second image_width is the reading after the rotation; the first one reads the loaded
    // size.
    script.fail_occurrence = c.occurrence;
    // The fake writes straight to the path it is given, which is the output's own name. Left on,
    // it would overwrite the earlier file itself in the rows that fail after the save.
    script.write_file = false;
    write_file(earlier, "earlier");
    unlink(log.path.c_str());

    EXPECT_FALSE(straighten(4)) << c.fail_at;
    EXPECT_EQ(output, c.console) << c.fail_at;
    const std::vector<std::string> logged = entries();
    ASSERT_EQ(logged.size(), 2u) << c.fail_at;
    EXPECT_EQ(logged[0], "[deskewImgX]Rotando y encuandrando imagen");
    EXPECT_EQ(logged[1], c.last_log);
    // Here the factory returned null, so there is no component to release.
    if (c.fail_at != "create_imaging_component") {
      EXPECT_TRUE(script.released) << c.fail_at;
    }
    // The earlier output is replaced only by a whole new one.
    EXPECT_EQ(read_file(earlier), "earlier") << c.fail_at;
  }
}

TEST_F(DeskewTest, RefusedJpegSettingsDoNotStopTheSave) {
  options.format = "jpg";
  // Unlike a refused TIFF option, which ends the run, a refused JPEG setting is tolerated and the
  // run goes on to its last call.
  for (const char *operation : {"set_jpeg_factor", "set_jpeg_option"}) {
    script = FakeScript{};
    script.fail_at = operation;
    EXPECT_TRUE(straighten(2)) << operation;
    EXPECT_EQ(script.calls.back(), "post_save_call()");
  }
}

} // namespace
