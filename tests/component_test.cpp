// The real component, on files made here.
#include "page/pix.h"
#include "straighten/imaging.h"
#include "tests/support.h"
#include "tools/pages.h"

#include <opencv2/imgcodecs.hpp>

#include <tiffio.h>

#include <dirent.h>
#include <sys/stat.h>

namespace {

struct Header {
  int format = 0, width = 0, height = 0, bits = 0, samples = 0, colormapped = 0;
};

// Reads the header without decoding the pixels. A file that cannot be opened leaves a format of 0,
// which matches no case.
Header header_of(const std::string &file) {
  Header h;
  pixReadHeader(file.c_str(), &h.format, &h.width, &h.height, &h.bits, &h.samples, &h.colormapped);
  return h;
}

// An image of the given kind with a dark square in the middle, at 300 dpi.
PixPtr sample_pix(const std::string &kind) {
  const int w = 400, h = 300;
  PixPtr pix;
  if (kind == "rgba") {
    // With four samples the last byte of each pixel is alpha, so 0xffffffff is opaque white.
    // Clearing the square below also clears its alpha, which makes it black and wholly
    // transparent.
    pix.reset(pixCreate(w, h, 32));
    pixSetSpp(pix.get(), 4);
    pixSetAllArbitrary(pix.get(), 0xffffffff);
  } else {
    // Leptonica keeps RGB in 32-bit words, so "rgb" has that depth with three samples counted.
    // "palette" starts as 8-bit gray and gets its colormap once the square is drawn.
    const int depth = kind == "1" ? 1 : kind == "16" ? 16 : kind == "rgb" ? 32 : 8;
    pix.reset(pixCreate(w, h, depth));
    pixSetBlackOrWhite(pix.get(), L_SET_WHITE);
    if (kind == "rgb")
      pixSetSpp(pix.get(), 3);
  }
  // Columns 150 to 249 and rows 100 to 199, so the pixel (200, 150) that the tests look at is the
  // middle of both the square and the page.
  const BoxPtr box(boxCreate(150, 100, 100, 100));
  if (kind == "1")
    pixSetInRect(pix.get(), box.get()); // black is 1 in a bilevel image
  else
    pixClearInRect(pix.get(), box.get());
  if (kind == "palette")
    pix.reset(pixConvertGrayToColormap(pix.get()));
  pixSetResolution(pix.get(), 300, 300);
  return pix;
}

// Fixture with the run the tests share, and a listing of the folder to see what a save has left in
// it.
class ComponentTest : public TempDir {
protected:
  // load, turn by angle, cut back and save, as the straightening does.
  bool round_trip(const std::string &in, const std::string &out, int32_t code, float angle,
                  int32_t &depth) {
    // A new component for each run, so no image or option carries over from an earlier one.
    const std::unique_ptr<ImagingComponent> imaging = create_imaging_component();
    int32_t w0 = 0, h0 = 0, w1 = 0, h1 = 0;
    Colour white;
    // The steps run in this order and the first to fail ends the chain with false. The size is
    // read before and after the turn because the canvas may grow. The cut takes half the growth
    // off each side: a page 400 wide on a canvas 424 wide is cut from column 12 and is 400 wide
    // again. The depth is asked for after the cut, as it decides both the TIFF option and the
    // depth saved.
    return imaging->load_image(page_of(in)) && imaging->image_width(w0) &&
           imaging->image_height(h0) && imaging->make_colour(255, 255, 255, 255, white) &&
           imaging->rotate_image(angle, white) && imaging->image_width(w1) &&
           imaging->image_height(h1) && w1 >= w0 && h1 >= h0 &&
           imaging->crop_image((w1 - w0) / 2, (h1 - h0) / 2, w0, h0) &&
           imaging->image_bit_depth(depth) && imaging->set_tiff_option(depth == 1 ? 2 : 4) &&
           imaging->save_image(out, code, depth);
  }

  std::vector<std::string> folder_entries() const {
    std::vector<std::string> names;
    DIR *dir = opendir(dir_.c_str());
    // Passes over "." and ".." but keeps longer names that begin with a dot, so a hidden temporary
    // file would be listed too. The names come in the order of the directory, so a caller that
    // compares them has to sort them.
    while (dirent *entry = readdir(dir))
      if (entry->d_name[0] != '.' || std::string(entry->d_name).size() > 2)
        names.push_back(entry->d_name);
    closedir(dir);
    return names;
  }
};

// The depth reported by the component counts all the samples of a pixel, while the TIFF header
// gives the bits of one sample: rgb is 24 against 3 samples of 8 bits, rgba 32 against 4.
TEST_F(ComponentTest, KeepsDepthPaletteSizeAndResolutionInTiff) {
  struct Case {
    std::string kind;
    int32_t depth;     // reported by the component
    int bits, samples; // in the TIFF written
  };
  const Case cases[] = {
      {"1", 1, 1, 1},    {"8", 8, 8, 1},    {"palette", 2, 2, 1},
      {"16", 16, 16, 1}, {"rgb", 24, 8, 3}, {"rgba", 32, 8, 4},
  };
  for (const Case &c : cases) {
    const std::string in = path("in-" + c.kind + ".tif");
    const std::string out = in + ".deskew.tif";
    PixPtr pix = sample_pix(c.kind);
    // G4 codes bilevel images only, so the other kinds are written with LZW.
    ASSERT_EQ(pixWrite(in.c_str(), pix.get(), c.kind == "1" ? IFF_TIFF_G4 : IFF_TIFF_LZW), 0);

    int32_t depth = 0;
    ASSERT_TRUE(round_trip(in, out, 3, 5.0f, depth)) << c.kind;
    EXPECT_EQ(depth, c.depth) << c.kind;
    const Header h = header_of(out);
    EXPECT_EQ(h.width, 400) << c.kind;
    EXPECT_EQ(h.height, 300) << c.kind;
    EXPECT_EQ(h.bits, c.bits) << c.kind;
    EXPECT_EQ(h.samples, c.samples) << c.kind;
    EXPECT_EQ(h.colormapped, c.kind == "palette" ? 1 : 0) << c.kind;
    // The compression must follow the depth: round_trip sets TIFF option 2 for a depth of 1 and 4
    // for the rest, and the files are to hold G4 and LZW.
    EXPECT_EQ(h.format, c.kind == "1" ? IFF_TIFF_G4 : IFF_TIFF_LZW) << c.kind;
    PixPtr saved(pixRead(out.c_str()));
    ASSERT_TRUE(saved);
    EXPECT_EQ(pixGetXRes(saved.get()), 300) << c.kind;
    EXPECT_EQ(pixGetYRes(saved.get()), 300) << c.kind;
    // The corners uncovered by the turn are white, the square is still dark.
    l_uint32 corner = 0, centre = 0;
    // Brought to 8-bit gray, all the kinds can be held to the same two limits. The corner lies 200
    // columns and 150 rows from the centre; turned back by 5 degrees it comes either 212 columns
    // or 166 rows away, off the page, so it can only show the fill.
    PixPtr gray(pixConvertTo8(saved.get(), 0));
    pixGetPixel(gray.get(), 0, 0, &corner);
    pixGetPixel(gray.get(), 200, 150, &centre);
    EXPECT_EQ(corner, 255u) << c.kind;
    EXPECT_LT(centre, 64u) << c.kind;
  }
}

// A TIFF's samples as they lie, with its photometric; empty when libtiff
// cannot read it in strips.
cv::Mat tiff_samples(const std::string &file, uint16_t &photometric) {
  // A file that cannot be opened or read gives an empty image, which then fails the caller's check
  // of type or size.
  TIFF *tiff = TIFFOpen(file.c_str(), "r");
  if (!tiff)
    return {};
  uint32_t width = 0, height = 0;
  uint16_t bits = 0, samples = 0;
  TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
  // TIFF gives these two tags a default of 1 when they are absent; width and height have no
  // default.
  TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric);
  cv::Mat image(static_cast<int>(height), static_cast<int>(width),
                CV_MAKETYPE(bits == 16 ? CV_16U : CV_8U, samples));
  // Each scanline goes straight into its row of the image, with the samples of a pixel side by
  // side. A failed read empties the image, whose rows are then 0, so the loop ends there as well.
  for (int y = 0; y < image.rows; ++y)
    if (TIFFReadScanline(tiff, image.ptr(y), static_cast<uint32_t>(y), 0) < 0)
      image = cv::Mat();
  TIFFClose(tiff);
  return image;
}

// Each layout is saved twice: once as loaded, where every sample must survive, and once turned and
// cut, where one corner and the centre are compared. In CMYK white is no ink, so the white fill
// given to the turn must come out as 0 in all four channels.
TEST_F(ComponentTest, KeepsDeepSampleLayoutsInTiff) {
  struct Case {
    std::string name;
    int type;
    uint16_t photometric;
    int32_t depth;
    cv::Scalar white, dark; // dark: the square, partly transparent
  };
  const Case cases[] = {
      {"rgb16", CV_16UC3, PHOTOMETRIC_RGB, 48, cv::Scalar::all(65535), {1000, 2001, 3002}},
      {"rgba16", CV_16UC4, PHOTOMETRIC_RGB, 64, cv::Scalar::all(65535), {1000, 2001, 3002, 40000}},
      {"graya8", CV_8UC2, PHOTOMETRIC_MINISBLACK, 16, cv::Scalar::all(255), {30, 200}},
      {"graya16", CV_16UC2, PHOTOMETRIC_MINISBLACK, 32, cv::Scalar::all(65535), {7000, 50001}},
      {"cmyk", CV_8UC4, PHOTOMETRIC_SEPARATED, 32, cv::Scalar::all(0), {10, 20, 30, 240}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The same page size and square as in sample_pix, so (200, 150) is again the middle of the
    // square.
    cv::Mat samples(300, 400, c.type, c.white);
    samples(cv::Rect(150, 100, 100, 100)).setTo(c.dark);
    // A ramp along the first rows, which a wrong predictor or byte order would break.
    for (int x = 0; x < samples.cols; ++x)
      for (int y = 0; y < 4; ++y) {
        // Only the first channel carries the ramp. In 16 bits it peaks at 399 * 163 + 3 = 65040
        // and just fits; in 8 bits it wraps, from 252 at x = 36 to 3 at x = 37 in the first row.
        if (samples.depth() == CV_16U)
          samples.ptr<uint16_t>(y)[x * samples.channels()] = static_cast<uint16_t>(x * 163 + y);
        else
          samples.ptr<uint8_t>(y)[x * samples.channels()] = static_cast<uint8_t>(x * 7 + y);
      }
    const std::string in = path(c.name + ".tif");
    ASSERT_TRUE(write_tiff(in, samples, c.photometric));

    // Saved as loaded: sample for sample.
    {
      const std::unique_ptr<ImagingComponent> imaging = create_imaging_component();
      int32_t depth = 0;
      ASSERT_TRUE(imaging->load_image(page_of(in)));
      ASSERT_TRUE(imaging->image_bit_depth(depth));
      EXPECT_EQ(depth, c.depth);
      ASSERT_TRUE(imaging->save_image(path("same.tif"), kFormatTiff, depth));
      uint16_t photometric = 0;
      const cv::Mat saved = tiff_samples(path("same.tif"), photometric);
      EXPECT_EQ(photometric, c.photometric);
      ASSERT_EQ(saved.type(), c.type);
      ASSERT_EQ(saved.size(), samples.size());
      EXPECT_EQ(cv::norm(saved, samples, cv::NORM_INF), 0);
    }

    int32_t depth = 0;
    const std::string out = path(c.name + "-turned.tif");
    ASSERT_TRUE(round_trip(in, out, kFormatTiff, 5.0f, depth));
    EXPECT_EQ(depth, c.depth);
    uint16_t photometric = 0;
    const cv::Mat turned = tiff_samples(out, photometric);
    ASSERT_EQ(turned.type(), c.type);
    ASSERT_EQ(turned.size(), samples.size());
    // The corners uncovered by the turn are white, the square as it was.
    const cv::Scalar corner = cv::mean(turned(cv::Rect(0, turned.rows - 1, 1, 1)));
    // The mean over one pixel is the pixel itself, as a double for each channel, whatever the
    // sample type. The corner is the bottom left one, clear of the ramp in the top four rows.
    const cv::Scalar centre = cv::mean(turned(cv::Rect(200, 150, 1, 1)));
    // Exact equality holds although the turn interpolates: around both pixels all the neighbours
    // are equal, and the square's edges are about 50 pixels from its centre.
    for (int i = 0; i < turned.channels(); ++i) {
      EXPECT_EQ(corner[i], c.white[i]) << i;
      EXPECT_EQ(centre[i], c.dark[i]) << i;
    }
  }
}

TEST_F(ComponentTest, TurnsClockwiseForPositiveAngles) {
  // A horizontal bar turned clockwise on screen goes down on its right.
  const PixPtr pix(pixCreate(401, 201, 8));
  pixSetBlackOrWhite(pix.get(), L_SET_WHITE);
  // The bar covers rows 98 to 102, centred on row 100 of 201, and columns 50 to 349, so columns 60
  // and 340 are both 140 from the middle and still on the bar after the turn.
  const BoxPtr bar(boxCreate(50, 98, 300, 5));
  pixClearInRect(pix.get(), bar.get());
  const std::string in = path("bar.png");
  ASSERT_EQ(pixWrite(in.c_str(), pix.get(), IFF_PNG), 0);

  int32_t depth = 0;
  ASSERT_TRUE(round_trip(in, path("bar.tif"), 3, 10.0f, depth));
  PixPtr turned(pixRead(path("bar.tif").c_str()));
  l_uint32 left_low = 0, right_low = 0;
  const int drop = static_cast<int>(140 * std::tan(10 * CV_PI / 180)); // 24 rows at x = 340
  // The left end must have risen to row 76 and the right end sunk to row 124. Turned the other
  // way, the bar would miss both pixels and they would be white.
  pixGetPixel(turned.get(), 60, 100 - drop, &left_low);
  pixGetPixel(turned.get(), 340, 100 + drop, &right_low);
  EXPECT_LT(left_low, 128u);
  EXPECT_LT(right_low, 128u);
}

TEST_F(ComponentTest, CropOutsideTheImageComesOutWhite) {
  const std::string in = path("in.png");
  PixPtr pix = sample_pix("8");
  ASSERT_EQ(pixWrite(in.c_str(), pix.get(), IFF_PNG), 0);
  const std::unique_ptr<ImagingComponent> imaging = create_imaging_component();
  ASSERT_TRUE(imaging->load_image(page_of(in)));
  // Takes columns -50 to 49 and rows 250 to 349 of a page of 400 by 300. The pixel (10, 90) read
  // below stands for column -40 and row 340, off the page to the left and below.
  ASSERT_TRUE(imaging->crop_image(-50, 250, 100, 100));
  ASSERT_TRUE(imaging->save_image(path("out.tif"), 3, 8));
  PixPtr out(pixRead(path("out.tif").c_str()));
  ASSERT_TRUE(out);
  EXPECT_EQ(pixGetWidth(out.get()), 100);
  l_uint32 value = 0;
  pixGetPixel(out.get(), 10, 90, &value); // outside on both sides
  EXPECT_EQ(value, 255u);
}

// The turn is made only once the cut that follows is known: the cut page,
// a cut reaching past the canvas and the whole canvas saved uncut must all
// hold the same turned pixels.
TEST_F(ComponentTest, TurnGivesThePixelsOfItsWholeCanvasWhateverFollows) {
  // A cut page is turned in bands as it is encoded: several bands of the
  // page on one thread and on four.
  for (const int threads : {1, 4})
    for (const std::string kind : {"8", "16", "rgb", "rgba"}) {
      // The thread count is global to OpenCV, so it outlives the loop and is put back to the
      // default at the end.
      cv::setNumThreads(threads);
      SCOPED_TRACE(threads);
      const std::string in = path("turn-" + kind + ".tif");
      // The temporary pix lives until the end of the whole expression, so the pointer stays valid
      // during the write.
      ASSERT_EQ(pixWrite(in.c_str(), sample_pix(kind).get(), IFF_TIFF_LZW), 0);
      Colour white{255, 255, 255, 255};
      // Without a cut the whole canvas is saved. The canvas size comes from the component's own
      // answer after the turn, and a failed step gives an empty image, which the assertions on
      // size catch.
      const auto turned = [&](const std::string &out, const cv::Rect *cut, cv::Size &canvas) {
        const std::unique_ptr<ImagingComponent> imaging = create_imaging_component();
        int32_t w = 0, h = 0;
        const bool done = imaging->load_image(page_of(in)) && imaging->rotate_image(7.5f, white) &&
                          imaging->image_width(w) && imaging->image_height(h) &&
                          (!cut || imaging->crop_image(cut->x, cut->y, cut->width, cut->height)) &&
                          imaging->save_image(out, 3, 8);
        canvas = cv::Size(w, h);
        return done ? cv::imread(out, cv::IMREAD_UNCHANGED) : cv::Mat();
      };
      cv::Size canvas;
      const cv::Mat whole = turned(path("whole.tif"), nullptr, canvas);
      ASSERT_FALSE(whole.empty()) << kind;
      // The size reported before anything is saved must be that of the canvas finally written.
      ASSERT_EQ(whole.size(), canvas) << kind;
      // The same centred cut as in round_trip.
      const cv::Rect page((canvas.width - 400) / 2, (canvas.height - 300) / 2, 400, 300);
      const cv::Mat cut = turned(path("cut.tif"), &page, canvas);
      ASSERT_EQ(cut.size(), page.size()) << kind;
      EXPECT_EQ(cv::norm(cut, whole(page), cv::NORM_INF), 0) << kind;
      // Reaching 20 pixels past the canvas's right edge: white there.
      const cv::Rect beyond(canvas.width - 100, 10, 120, 50);
      // Columns 0 to 99 of this cut lie on the canvas and columns 100 to 119 beyond it.
      const cv::Mat past = turned(path("past.tif"), &beyond, canvas);
      ASSERT_EQ(past.size(), beyond.size()) << kind;
      EXPECT_EQ(cv::norm(past(cv::Rect(0, 0, 100, 50)),
                         whole(cv::Rect(canvas.width - 100, 10, 100, 50)), cv::NORM_INF),
                0)
          << kind;
      // minMaxLoc takes one channel only, so the samples are laid out as one; the lowest then
      // covers alpha too, and full scale there means that all are white. The 16-bit page keeps its
      // depth although 8 is passed to save_image.
      double darkest = 0;
      cv::minMaxLoc(past(cv::Rect(100, 0, 20, 50)).reshape(1), &darkest);
      EXPECT_EQ(darkest, kind == "16" ? 65535 : 255) << kind;
    }
  cv::setNumThreads(-1);
}

// The JPEG cases all come out with 8 bits a sample: the 1-bit and 16-bit pages as a single gray
// sample, and rgba with three, its alpha dropped. BMP keeps the bilevel page at 1 bit.
TEST_F(ComponentTest, WritesEachFormatWithItsResolution) {
  struct Case {
    int32_t code;
    std::string kind;
    int format;
    int bits, samples;
  };
  const Case cases[] = {
      {6, "8", IFF_BMP, 8, 1},         {6, "rgb", IFF_BMP, 8, 3},
      {6, "1", IFF_BMP, 1, 1},         {1, "8", IFF_JFIF_JPEG, 8, 1},
      {1, "rgb", IFF_JFIF_JPEG, 8, 3}, {1, "1", IFF_JFIF_JPEG, 8, 1},
      {1, "16", IFF_JFIF_JPEG, 8, 1},  {1, "rgba", IFF_JFIF_JPEG, 8, 3},
  };
  for (const Case &c : cases) {
    const std::string in = path("in-" + c.kind + ".png");
    PixPtr pix = sample_pix(c.kind);
    ASSERT_EQ(pixWrite(in.c_str(), pix.get(), IFF_PNG), 0);
    // The name has no extension, so the format can only come from the code. The code is part of
    // the name because some kinds are written in both formats.
    const std::string out = path("out-" + c.kind + "-" + std::to_string(c.code));
    int32_t depth = 0;
    ASSERT_TRUE(round_trip(in, out, c.code, 2.0f, depth)) << c.kind << " " << c.code;
    const Header h = header_of(out);
    EXPECT_EQ(h.format, c.format) << c.kind << " " << c.code;
    EXPECT_EQ(h.bits, c.bits) << c.kind << " " << c.code;
    EXPECT_EQ(h.samples, c.samples) << c.kind << " " << c.code;
    PixPtr saved(pixRead(out.c_str()));
    ASSERT_TRUE(saved);
    // PNG and BMP store pixels per metre: 300 dpi becomes 11811, which is 299.9994 dpi on the way
    // back and has to be rounded, not cut, to give 300.
    EXPECT_EQ(pixGetXRes(saved.get()), 300) << c.kind << " " << c.code;
  }
}

// File size stands for quality here: the same page takes more bytes at a higher one, so the sizes
// must rise strictly from 1 through 30 and 95 to 100, and a factor out of range must match the
// nearest end.
TEST_F(ComponentTest, JpegQualityFollowsTheFactorWithinItsRange) {
  const std::string in = path("page.png");
  ASSERT_TRUE(write_page(in, draw_page(600, 800, 0, PageKind::Colour), PageKind::Colour, 150));
  std::vector<size_t> sizes;
  for (int32_t factor : {-5, 1, 30, 95, 100, 150}) {
    const std::unique_ptr<ImagingComponent> imaging = create_imaging_component();
    ASSERT_TRUE(imaging->load_image(page_of(in)));
    ASSERT_TRUE(imaging->set_jpeg_factor(factor));
    const std::string out = path("q" + std::to_string(factor) + ".jpg");
    ASSERT_TRUE(imaging->save_image(out, 1, 24));
    sizes.push_back(read_file(out).size());
  }
  EXPECT_EQ(sizes[0], sizes[1]); // clamped to 1
  EXPECT_LT(sizes[1], sizes[2]);
  EXPECT_LT(sizes[2], sizes[3]);
  EXPECT_LT(sizes[3], sizes[4]);
  EXPECT_EQ(sizes[4], sizes[5]); // clamped to 100
}

TEST_F(ComponentTest, FailedSaveLeavesNothingBehind) {
  const std::string in = path("in.png");
  PixPtr pix = sample_pix("8");
  ASSERT_EQ(pixWrite(in.c_str(), pix.get(), IFF_PNG), 0);
  // A folder where the file should go, a name too long for the file system,
  // and a folder that does not exist.
  const std::string blocked = path("blocked.tif");
  // A folder cannot be replaced by a file, so a save onto this name has to fail at the latest when
  // the file is put in place.
  ASSERT_EQ(mkdir(blocked.c_str(), 0755), 0);
  const std::string targets[] = {blocked, path(std::string(300, 'n') + ".tif"),
                                 path("missing/out.tif")};
  for (const std::string &target : targets) {
    const std::unique_ptr<ImagingComponent> imaging = create_imaging_component();
    // The load has to succeed, so that the failure seen next is the save's own.
    ASSERT_TRUE(imaging->load_image(page_of(in)));
    EXPECT_FALSE(imaging->save_image(target, 3, 8)) << target;
  }
  std::vector<std::string> entries = folder_entries();
  std::sort(entries.begin(), entries.end());
  // Only the blocking folder and the input may remain; a partly written or temporary file would
  // add an entry. The extra parentheses keep the commas of the braces from splitting the macro's
  // arguments.
  EXPECT_EQ(entries, (std::vector<std::string>{"blocked.tif", "in.png"}));
}

TEST_F(ComponentTest, RefusesWhatItCannotLoad) {
  write_file(path("text.tif"), "not an image");
  write_file(path("empty.png"), "");
  // Claims more pixels than the estimation's reader takes.
  write_file(path("bomb.tif"), tiff_bomb(65535, 46230, 1));
  // missing.png is never written, so a file that is not there is tried beside those whose contents
  // are refused.
  for (const char *name : {"text.tif", "empty.png", "missing.png", "bomb.tif"}) {
    const std::unique_ptr<ImagingComponent> imaging = create_imaging_component();
    EXPECT_FALSE(imaging->load_image(page_of(path(name)))) << name;
    int32_t width = 0;
    // After a failed load the component holds no page, so asking for its width or turning it must
    // fail as well.
    EXPECT_FALSE(imaging->image_width(width));
    EXPECT_FALSE(imaging->rotate_image(1.0f, Colour{}));
  }
}

TEST_F(ComponentTest, TurnsThePageMeasuredEvenWhenItIsWrittenOverMeanwhile) {
  const std::string in = path("in.png");
  ASSERT_EQ(pixWrite(in.c_str(), sample_pix("8").get(), IFF_PNG), 0);
  // Has to come before the second write: the load below must give the page as it was at this
  // point, not as the file is by then.
  const InputPage measured = page_of(in);
  // Written again in place, as a scanner rewriting its file would.
  ASSERT_EQ(pixWrite(in.c_str(), sample_pix("rgb").get(), IFF_PNG), 0);
  const std::unique_ptr<ImagingComponent> imaging = create_imaging_component();
  ASSERT_TRUE(imaging->load_image(measured));
  int32_t depth = 0;
  ASSERT_TRUE(imaging->image_bit_depth(depth));
  // The first page is 8-bit gray. The colour page now in the file would be reported as 24.
  EXPECT_EQ(depth, 8);
}

// Each file is saved by two components, one that decodes it itself and one that is first offered
// the decoded page, and the two TIFFs must agree byte for byte, both as loaded and after a turn.
TEST_F(ComponentTest, TakesAPlainGrayPageAsTheEstimationDecodedIt) {
  const cv::Mat drawn = draw_page(600, 800, 3);
  std::vector<uchar> jpeg;
  cv::imencode(".jpg", drawn, jpeg);
  // Orientation 6 means that the stored image is shown after a quarter turn, which swaps width and
  // height; both ways must treat it alike.
  write_file(path("turned.jpg"), with_exif_orientation(std::string(jpeg.begin(), jpeg.end()), 6));
  ASSERT_TRUE(write_page(path("gray.png"), drawn, PageKind::Gray, 300));
  ASSERT_TRUE(write_page(path("gray.jpg"), drawn, PageKind::Gray, 200));
  ASSERT_TRUE(write_page(path("colour.png"), draw_page(600, 800, 3, PageKind::Colour),
                         PageKind::Colour, 300));
  // Saved as loaded, and turned and cut back as a run does.
  const auto save = [](ImagingComponent &imaging, const std::string &out, bool turned) {
    // When turned is false the first condition already holds, so the page goes straight to the
    // save.
    int32_t w0 = 0, h0 = 0, w1 = 0, h1 = 0;
    const Colour white{255, 255, 255, 255};
    return (!turned || (imaging.image_width(w0) && imaging.image_height(h0) &&
                        imaging.rotate_image(-2.5f, white) && imaging.image_width(w1) &&
                        imaging.image_height(h1) &&
                        imaging.crop_image((w1 - w0) / 2, (h1 - h0) / 2, w0, h0))) &&
           imaging.save_image(out, kFormatTiff, 8);
  };
  for (const bool turned : {false, true})
    for (const char *name : {"gray.png", "gray.jpg", "turned.jpg", "colour.png"}) {
      SCOPED_TRACE(turned);
      const std::string file = path(name);
      const std::unique_ptr<ImagingComponent> decoding = create_imaging_component();
      ASSERT_TRUE(decoding->load_image(page_of(file))) << name;
      ASSERT_TRUE(save(*decoding, path("decoded.tif"), turned)) << name;

      const std::unique_ptr<ImagingComponent> taking = create_imaging_component();
      // The offer comes before the load, and the rest of the run is the same as for the other
      // component, so a difference in the files can only come from the offer.
      taking->offer_decoded(measure_loaded(file));
      ASSERT_TRUE(taking->load_image(page_of(file))) << name;
      ASSERT_TRUE(save(*taking, path("taken.tif"), turned)) << name;
      // The same page, resolution included: the same file.
      EXPECT_TRUE(read_file(path("taken.tif")) == read_file(path("decoded.tif"))) << name;
    }
}

} // namespace
