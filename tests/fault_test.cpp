// Faults around a run: what it may not lose, report falsely or hang on.
#include "page/pix.h"
#include "tests/support.h"
#include "tools/pages.h"

#include <dirent.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <functional>

namespace {

class FaultTest : public TempDir {
protected:
  std::string page(const std::string &name, double angle = 3, int width = 1240, int height = 1754) {
    const std::string file = path(name);
    // A function that returns a value cannot use ASSERT, so a page that could not be written is
    // noted here and the test runs on.
    EXPECT_TRUE(write_page(file, draw_page(width, height, angle), PageKind::Gray, 150));
    return file;
  }
  // Files the save may have left under a temporary name.
  std::vector<std::string> temporaries(const std::string &folder) const {
    std::vector<std::string> found;
    // A folder that cannot be opened gives an empty list, the same as one without temporary files.
    if (DIR *dir = opendir(folder.c_str())) {
      while (dirent *entry = readdir(dir))
        if (std::string(entry->d_name).rfind(".orvandelle-", 0) == 0)
          found.push_back(entry->d_name);
      closedir(dir);
    }
    return found;
  }
};

// Compares whole lines, so a message with anything before or after it does not count.
bool has_line(const std::string &text, const std::string &line) {
  for (const std::string &each : lines_of(text))
    if (each == line)
      return true;
  return false;
}

TEST_F(FaultTest, EachFaultEndsWithStatus2AndSaysWhy) {
  struct Row {
    std::string name;
    // Called only after the folder has been emptied for the row. Files made while the table is
    // being built would be deleted before the run.
    std::function<std::vector<std::string>()> prepare; // makes the files, gives the arguments
    // Holds, in order, text placed before the command, environment settings, and redirections
    // after it.
    Shell shell;
    std::string line;   // printed on standard output or standard error, whole
    bool output_exists; // the straightened page was still written
  };
  const std::string input = path("page.png");
  const std::string log = input + ".log";
  const std::vector<Row> rows = {
      {"log_is_a_link",
       [&] {
         write_file(path("victim"), "untouched\n");
         // A log that cannot be written does not cost the page: the output is still replaced, and
         // only the status and the message tell of the fault.
         symlink(path("victim").c_str(), log.c_str());
         return std::vector<std::string>{page("page.png"), "x", settings_file()};
       },
       {},
       "No se puede escribir el registro: " + log + ": es un enlace simbolico",
       true},
      {"log_is_a_folder",
       [&] {
         mkdir(log.c_str(), 0755);
         return std::vector<std::string>{page("page.png"), "x", settings_file()};
       },
       {},
       "No se puede escribir el registro: " + log + ": Is a directory",
       true},
      {"input_is_a_fifo",
       [&] {
         // Opening a FIFO for reading normally waits for a writer, and none ever comes here. A
         // loader that simply opened the path would hang.
         mkfifo(input.c_str(), 0644);
         return std::vector<std::string>{input, "x", settings_file()};
       },
       {},
       "No se puede leer la imagen: " + input,
       false},
      {"settings_are_a_device",
       [&] {
         // This device never reaches an end, so reading the settings until end of file would not
         // finish.
         return std::vector<std::string>{page("page.png"), "x", "/dev/zero"};
       },
       {},
       "Error Reading config file: /dev/zero no es un archivo regular",
       false},
      {"file_size_limit",
       [&] {
         // The limit holds for each file the run writes, and the straightened page does not fit
         // under it. Exceeding it raises SIGXFSZ, which kills a process by default, so status 2
         // also shows that the run outlives the signal.
         return std::vector<std::string>{page("page.png"), "x", settings_file()};
       },
       {"ulimit -f 64;", "", ""},
       "Error ImgX: save_image",
       false},
      {"version_to_a_full_disk",
       [&] { return std::vector<std::string>{"--version"}; },
       {"", "", ">/dev/full"},
       "No se puede escribir la salida",
       false},
      {"help_to_a_closed_output",
       [&] { return std::vector<std::string>{"--help"}; },
       {"", "", ">&-"},
       "No se puede escribir la salida",
       false},
      // 900 million bilevel pixels take about 700 MB, measured from their bits.
      {"page_larger_than_the_memory_allowed",
       [&] {
         write_file(input, tiff_bomb(30000, 30000, 1));
         return std::vector<std::string>{input, "x", settings_file()};
       },
       {"", "ORVANDELLE_MAX_MEMORY_MB=500", ""},
       "Imagen demasiado grande para la memoria permitida: " + input,
       false},
      // A small page padded to 300 MB: the whole file is held in memory too.
      {"file_larger_than_the_memory_allowed",
       [&] {
         page("page.png");
         // Lengthens the file to 314572800 bytes without writing them. The PNG at its start stays
         // intact, so it is the length that goes over the 200 MB allowed.
         truncate(input.c_str(), 300 << 20);
         return std::vector<std::string>{input, "x", settings_file()};
       },
       {"", "ORVANDELLE_MAX_MEMORY_MB=200", ""},
       "Imagen demasiado grande para la memoria permitida: " + input,
       false},
      // Raised on purpose, the same page is decoded, and here found empty.
      {"memory_limit_raised",
       [&] {
         write_file(input, tiff_bomb(30000, 30000, 1));
         return std::vector<std::string>{input, "x", settings_file()};
       },
       {"", "ORVANDELLE_MAX_MEMORY_MB=8000", ""},
       "No se puede leer la imagen: " + input,
       false},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    // The shell's * skips names that begin with a dot, so temporary files need their own pattern.
    // One left by an earlier row would otherwise be blamed on the next.
    std::system(("rm -rf '" + dir_ + "'/* '" + dir_ + "'/.orvandelle-*").c_str());
    const std::vector<std::string> arguments = row.prepare();
    // Written after prepare, once the folder holds the row's own files, so that a lost or
    // half-written output can be told from an untouched one.
    write_file(input + ".deskew.png", "earlier output\n");
    const Outcome outcome = run_binary(arguments, row.shell);
    EXPECT_EQ(outcome.status, 2) << outcome.output << outcome.errors;
    // Either stream will do, because rows that spoil standard output can only be heard on standard
    // error.
    EXPECT_TRUE(has_line(outcome.output, row.line) || has_line(outcome.errors, row.line))
        << row.line << "\n"
        << outcome.output << outcome.errors;
    // The earlier output goes only when a whole new one replaces it.
    const std::string after = read_file(input + ".deskew.png");
    if (row.output_exists)
      EXPECT_NE(after, "earlier output\n");
    else
      EXPECT_EQ(after, "earlier output\n");
    // No temporary file may remain, whether the save succeeded, failed or was never reached.
    EXPECT_EQ(temporaries(dir_), std::vector<std::string>{});
  }
  EXPECT_EQ(read_file(path("victim")), "");
}

// Detail lines in the log start with a tab. These runs all fail, but for reasons in the page or on
// the console, so their logs must have entries and yet no tab. An errno left over from some
// unrelated call would show up here.
TEST_F(FaultTest, TheLogCarriesOnlySystemErrorsThatHappened) {
  const std::string text = path("text.png");
  write_file(text, "not an image\n");
  const std::string cut = path("cut.png");
  write_page(cut, draw_page(600, 800, 3), PageKind::Gray, 150);
  // The first 3000 bytes keep the PNG signature, so the file is recognised as an image and fails
  // only while it is being decoded.
  write_file(cut, read_file(cut).substr(0, 3000));
  const std::string good = page("good.png");
  struct Row {
    std::string input;
    Shell shell;
    int status;
  };
  const Row rows[] = {
      {text, {}, 2},
      {cut, {}, 2},
      {good, {"", "", ">&-"}, 2},
      {good, {"", "", ">/dev/full"}, 2},
  };
  for (const Row &row : rows) {
    // The last two rows share one page, and the log is appended to, so each run has to start
    // without it.
    unlink((row.input + ".log").c_str());
    const Outcome outcome = run_binary({row.input, "x", settings_file()}, row.shell);
    EXPECT_EQ(outcome.status, row.status) << row.input << outcome.output << outcome.errors;
    const std::string logged = read_file(row.input + ".log");
    EXPECT_NE(logged, "") << row.input;
    EXPECT_EQ(logged.find('\t'), std::string::npos) << logged;
  }
}

TEST_F(FaultTest, ASettingsFileMayComeFromAPipeAndAFifoDoesNotHang) {
  const std::string input = page("page.png");
  // In printf, %% prints a single percent sign, so the document starts with the %YAML:1.0 header
  // that OpenCV's file storage writes.
  const Outcome piped =
      run_binary({input, "x", "/dev/stdin"},
                 {"printf '%%YAML:1.0\\ndebugmode: 0\\nminimunrotation: 20\\n' |", "", ""});
  EXPECT_EQ(piped.status, 0) << piped.output << piped.errors;
  // The run prints the settings it read, so this line proves that the value came through the pipe.
  EXPECT_TRUE(has_line(piped.output, "\t minimunrotation:20")) << piped.output;

  // A FIFO nobody writes to reads as an empty document.
  const std::string fifo = path("settings.fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  // Returning at all is half of the test, since an ordinary open would wait for a writer.
  const Outcome empty = run_binary({input, "x", fifo});
  EXPECT_EQ(empty.status, 2) << empty.output << empty.errors;
  // Only the start of the last line is compared; what follows the path is left open.
  EXPECT_EQ(lines_of(empty.output).back().rfind("Error Reading config file: " + fifo, 0), 0u)
      << empty.output;
}

TEST_F(FaultTest, AFullDiskFailsTheSaveAndKeepsTheEarlierOutput) {
  const std::string disk = path("disk");
  ASSERT_EQ(mkdir(disk.c_str(), 0755), 0);
  // Mounting needs privileges that a normal test run may lack, so the test is then skipped and not
  // failed.
  if (mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=4m") != 0)
    GTEST_SKIP() << "cannot mount a small tmpfs here (needs root): " << std::strerror(errno);
  // Unmounts on every way out, including the early return of a failed ASSERT. A folder that is
  // still a mount point cannot be removed. MNT_DETACH lets the unmount go through even while
  // something there is in use.
  struct Unmount {
    std::string folder;
    ~Unmount() { umount2(folder.c_str(), MNT_DETACH); }
  } unmount{disk};
  const std::string input = disk + "/page.png";
  ASSERT_TRUE(write_page(input, draw_page(1240, 1754, 3), PageKind::Gray, 150));
  ASSERT_TRUE(write_file_checked(input + ".deskew.tif", "earlier output\n"));
  // Fill the disk but for a little room for the log.
  for (int i = 0; write_file_checked(disk + "/filler" + std::to_string(i), std::string(4096, 'x'));
       ++i) {
  }
  // Two fillers of 4096 bytes free 8192 bytes: enough for the log entries, too little for the
  // straightened page.
  unlink((disk + "/filler0").c_str());
  unlink((disk + "/filler1").c_str());

  const Outcome outcome = run_binary({input, "x", settings_file()});
  EXPECT_EQ(outcome.status, 2) << outcome.output << outcome.errors;
  EXPECT_TRUE(has_line(outcome.output, "Error ImgX: save_image")) << outcome.output;
  EXPECT_EQ(read_file(input + ".deskew.tif"), "earlier output\n");
  EXPECT_EQ(temporaries(disk), std::vector<std::string>{});
  // Here the system error did happen, so its number and text belong in the log as a detail line.
  EXPECT_NE(read_file(input + ".log").find("\t28:No space left on device"), std::string::npos)
      << read_file(input + ".log");
}

TEST_F(FaultTest, LowMemoryIsAFailedRunNeverAnAbort) {
#ifdef ORVANDELLE_SANITIZE
  GTEST_SKIP() << "the sanitizers' shadow memory does not fit under an address space limit";
#endif
  const std::string input = path("page.png");
  ASSERT_TRUE(write_page(input, draw_page(2480, 3508, 2.5), PageKind::Gray, 300));
  const std::string config = path("settings.yml");
  write_file(config, quiet_settings("refinement: 1\n"));
  // Fourteen limits, from 250 to 900 MB, move the point where memory runs out through different
  // stages of the run.
  for (int megabytes = 250; megabytes <= 900; megabytes += 50) {
    // ulimit -v counts in kilobytes, so 250 MB is passed as 256000.
    const Outcome outcome = run_binary(
        {input, "x", config}, {"ulimit -v " + std::to_string(megabytes * 1024) + ";", "", ""});
    // The loader itself may not fit; that is before the program starts.
    if (outcome.status == 127)
      continue;
    // An allocation failure that nobody handles ends in an abort, which a shell reports as 134 and
    // which fails here. Both a finished page and a reported failure are accepted, because the
    // limit at which the run starts to succeed depends on the machine.
    EXPECT_TRUE(outcome.status == 0 || outcome.status == 2)
        << megabytes << " MB: " << outcome.status << "\n"
        << outcome.output << outcome.errors;
    if (outcome.status == 2) {
      // Said on the console, or, when the console itself ran out of memory,
      // on standard error.
      bool said = false;
      // Both streams are searched, and one line with a known beginning is enough.
      for (const std::string &line : lines_of(outcome.output + outcome.errors))
        said = said || line.rfind("Error", 0) == 0 || line.rfind("No se puede", 0) == 0 ||
               line.rfind("Imagen demasiado grande para la memoria permitida: ", 0) == 0;
      EXPECT_TRUE(said) << megabytes << " MB: " << outcome.output << outcome.errors;
    }
  }
}

// Leptonica's BMP writer and its blend of an alpha on white do not check
// their allocations: under any limit the page either is written or ends with
// the memory line.
TEST_F(FaultTest, LeptonicaWritersAreCalledOnlyWhereTheirMemoryFits) {
  struct Row {
    const char *name;
    bool alpha;
    const char *format;
    // Both ends are included, in steps of 2 MB: 44 to 66 makes 12 runs, and 40 to 100 makes 31. A
    // sweep is used because an unchecked allocation shows only when the limit falls just short of
    // it.
    int from_mb, to_mb;
  };
  const Row rows[] = {
      {"colour_as_bmp", false, "bmp", 44, 66},
      {"rgba_as_jpg", true, "jpg", 40, 100},
      {"rgba_as_bmp", true, "bmp", 40, 100},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    const std::string input = path(std::string(row.name) + ".png");
    // At one byte a channel the pixels take 2480 x 1754 x 3 bytes, about 13 MB, and about 17 MB
    // with alpha. The limits therefore leave room for only a few copies of the page.
    const cv::Mat colour = draw_page(2480, 1754, 3, PageKind::Colour);
    if (row.alpha) {
      cv::Mat rgba;
      // The added channel is fully opaque, so the picture looks the same but the file now has an
      // alpha that must be blended away.
      cv::cvtColor(colour, rgba, cv::COLOR_BGR2BGRA);
      ASSERT_TRUE(cv::imwrite(input, rgba));
    } else {
      ASSERT_TRUE(write_page(input, colour, PageKind::Colour, 300));
    }
    const std::string config = path("settings.yml");
    write_file(config, quiet_settings(std::string("outputformat: ") + row.format + "\n"));
    for (int megabytes = row.from_mb; megabytes <= row.to_mb; megabytes += 2) {
      const Outcome outcome = run_binary(
          {input, "x", config}, {"", "ORVANDELLE_MAX_MEMORY_MB=" + std::to_string(megabytes), ""});
      // Status 2 alone is not enough: it has to come with the memory line for this very page. A
      // crash, or a failure reported in other words, means that a writer was started without
      // enough room.
      EXPECT_TRUE(
          outcome.status == 0 ||
          (outcome.status == 2 &&
           has_line(outcome.output, "Imagen demasiado grande para la memoria permitida: " + input)))
          << megabytes << " MB: " << outcome.status << "\n"
          << outcome.output;
    }
  }
}

} // namespace
