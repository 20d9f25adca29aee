/*
 * Checks that a single decode of a colour JPEG gives the same gray image and the same colour PIX
 * as separate readers do. Test files are encoded in memory from a JpegForm, described once, and
 * then decoded in several ways whose results must agree in pixels, resolution, text and format.
 * Other tests check that a gray or cut JPEG is refused with nothing handed back, and that a limit
 * on the heap makes a large progressive decode fail.
 */
#include "diag/heap_bound.h"
#include "page/describe.h"
#include "page/jpeg_once.h"
#include "page/pixels.h"
#include "tests/support.h"
#include "tools/pages.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdio>
#include <jpeglib.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

struct JpegForm {
  std::string name;
  cv::Size size;
  // Cb and Cr keep a factor of 1, so these two numbers alone set the ratio: 2 and 2 is 4:2:0, 2
  // and 1 is 4:2:2, 1 and 1 is 4:4:4.
  int luma_across = 2, luma_down = 2; // sampling of Y against Cb and Cr
  bool progressive = false;
  int restart_rows = 0;
  std::string comment;
  // The unit follows JFIF: 0 is none, 1 is dots per inch, 2 is dots per centimetre.
  int density_unit = 1, density_x = 300, density_y = 300;
  int orientation = 0; // no EXIF
};

// A colourful page: text, bands of colour and noise, so that every chroma
// value and clipped conversion turns up.
cv::Mat colourful(cv::Size size) {
  // The page is drawn at least 64 pixels on each side and then cut to size from its top left
  // corner, so a size of 517 by 1 takes the first row of a 517 by 64 page. The clone gives the cut
  // its own pixels.
  cv::Mat page = draw_page(std::max(size.width, 64), std::max(size.height, 64), 3,
                           PageKind::Colour)(cv::Rect(cv::Point(), size))
                     .clone();
  cv::Mat noise(size, CV_8UC3);
  cv::randu(noise, 0, 256);
  // Noise replaces blocks of 7 by 5 pixels in a diagonal pattern. In the top rows, columns 0 to 6
  // are noise, 7 to 20 stay page, and 21 starts noise again.
  for (int y = 0; y < size.height; ++y)
    for (int x = 0; x < size.width; ++x)
      if ((x / 7 + y / 5) % 3 == 0)
        page.at<cv::Vec3b>(y, x) = noise.at<cv::Vec3b>(y, x);
  return page;
}

JpegForm form_of(const std::string &name, cv::Size size, int luma_across = 2, int luma_down = 2,
                 bool progressive = false, int restart_rows = 0) {
  JpegForm form;
  form.name = name;
  form.size = size;
  form.luma_across = luma_across;
  form.luma_down = luma_down;
  form.progressive = progressive;
  form.restart_rows = restart_rows;
  return form;
}

std::string encoded(const cv::Mat &bgr, const JpegForm &form) {
  jpeg_compress_struct info{};
  jpeg_error_mgr errors{};
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  unsigned char *buffer = nullptr;
  unsigned long size = 0;
  // With a null buffer libjpeg allocates the memory itself and enlarges it as needed. Pointer and
  // size are final only after jpeg_finish_compress, and the memory is then the caller's to free.
  jpeg_mem_dest(&info, &buffer, &size);
  info.image_width = static_cast<JDIMENSION>(bgr.cols);
  info.image_height = static_cast<JDIMENSION>(bgr.rows);
  info.input_components = 3;
  // This libjpeg-turbo colour space takes OpenCV's byte order as it is, so no row has to be
  // swapped.
  info.in_color_space = JCS_EXT_BGR;
  // The defaults overwrite quality, sampling and density, so the form's values have to be set
  // after this call.
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, 90, TRUE);
  info.comp_info[0].h_samp_factor = form.luma_across;
  info.comp_info[0].v_samp_factor = form.luma_down;
  if (form.progressive)
    jpeg_simple_progression(&info);
  info.restart_in_rows = form.restart_rows;
  info.density_unit = static_cast<UINT8>(form.density_unit);
  info.X_density = static_cast<UINT16>(form.density_x);
  info.Y_density = static_cast<UINT16>(form.density_y);
  jpeg_start_compress(&info, TRUE);
  // libjpeg accepts extra markers only between the start of compression and the first row.
  if (!form.comment.empty())
    jpeg_write_marker(&info, JPEG_COM, reinterpret_cast<const JOCTET *>(form.comment.data()),
                      static_cast<unsigned int>(form.comment.size()));
  for (int y = 0; y < bgr.rows; ++y) {
    JSAMPROW row = const_cast<JSAMPROW>(bgr.ptr<JSAMPLE>(y));
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  // The bytes are copied before the buffer is freed. The EXIF orientation is added to the finished
  // file, not by the encoder.
  std::string file(reinterpret_cast<char *>(buffer), size);
  std::free(buffer);
  return form.orientation ? with_exif_orientation(file, form.orientation) : file;
}

void expect_same_pix(PIX *ours, PIX *theirs, const std::string &name) {
  // A failed ASSERT leaves only this function, so the caller goes on with its next check. Sizes
  // are asserted because the byte comparison at the end relies on them.
  ASSERT_TRUE(ours && theirs) << name;
  ASSERT_EQ(pixGetWidth(ours), pixGetWidth(theirs)) << name;
  ASSERT_EQ(pixGetHeight(ours), pixGetHeight(theirs)) << name;
  ASSERT_EQ(pixGetDepth(ours), pixGetDepth(theirs)) << name;
  EXPECT_EQ(pixGetSpp(ours), pixGetSpp(theirs)) << name;
  EXPECT_EQ(pixGetXRes(ours), pixGetXRes(theirs)) << name;
  EXPECT_EQ(pixGetYRes(ours), pixGetYRes(theirs)) << name;
  EXPECT_EQ(pixGetInputFormat(ours), pixGetInputFormat(theirs)) << name;
  const char *our_text = pixGetText(ours);
  const char *their_text = pixGetText(theirs);
  // A std::string cannot be made from a null pointer. The "-" also keeps a missing text apart from
  // an empty one.
  EXPECT_EQ(std::string(our_text ? our_text : "-"), std::string(their_text ? their_text : "-"))
      << name;
  // Leptonica counts a line in words of 4 bytes, so 333 words and 211 lines make 281052 bytes. Any
  // padding at the end of a line is compared too.
  const size_t bytes = static_cast<size_t>(pixGetWpl(ours)) * 4 * pixGetHeight(ours);
  ASSERT_EQ(pixGetWpl(ours), pixGetWpl(theirs)) << name;
  EXPECT_EQ(std::memcmp(pixGetData(ours), pixGetData(theirs), bytes), 0) << name;
}

TEST(JpegOnceTest, GivesOpenCvsGrayAndLeptonicasColourFromOneDecode) {
  // Many sizes are not whole numbers of JPEG blocks. At 4:2:0 a block unit is 16 by 16, so 333 by
  // 211 leaves 13 columns and 3 rows over at the edges.
  std::vector<JpegForm> forms;
  forms.push_back(form_of("baseline 4:2:0", {333, 211}));
  forms.push_back(form_of("4:2:2", {334, 97}, 2, 1));
  forms.push_back(form_of("4:4:4", {101, 77}, 1, 1));
  forms.push_back(form_of("4:4:0", {64, 129}, 1, 2));
  forms.push_back(form_of("progressive 4:2:0", {257, 190}, 2, 2, true));
  forms.push_back(form_of("progressive 4:4:4", {90, 91}, 1, 1, true));
  forms.push_back(form_of("restart markers", {300, 301}, 2, 2, false, 1));
  forms.push_back(form_of("progressive with restarts", {129, 130}, 2, 1, true, 2));
  forms.push_back(form_of("a pixel", {1, 1}));
  forms.push_back(form_of("a row", {517, 1}, 2, 2));
  JpegForm commented = form_of("comments", {120, 80});
  commented.comment = "Pagina 7";
  forms.push_back(commented);
  JpegForm centimetres = form_of("centimetres", {50, 60});
  centimetres.density_unit = 2;
  // 118 and 47 per centimetre are about 300 and 119 per inch. As they differ, mixing up the two
  // axes would show.
  centimetres.density_x = 118;
  centimetres.density_y = 47;
  forms.push_back(centimetres);
  JpegForm no_unit = form_of("no unit", {50, 60});
  no_unit.density_unit = 0;
  forms.push_back(no_unit);
  // These are all the orientations EXIF defines. Values 5 to 8 swap width and height, which shows
  // because 211 by 133 is not square.
  for (int orientation = 1; orientation <= 8; ++orientation) {
    JpegForm turned = form_of("EXIF orientation " + std::to_string(orientation), {211, 133});
    turned.orientation = orientation;
    forms.push_back(turned);
  }
  for (const JpegForm &form : forms) {
    const std::string file = encoded(colourful(form.size), form);
    const Bytes content(file.begin(), file.end());
    const PageFacts facts = describe(content);
    // If a form did not qualify, the comparisons below would say nothing about the single decode,
    // so the test stops here.
    ASSERT_TRUE(jpeg_decoded_once(facts)) << form.name;
    PixPtr page;
    const cv::Mat gray = decode_gray(content, facts, &page);
    ASSERT_TRUE(page) << form.name;

    // OpenCV's gray reader and Leptonica's own reader.
    const cv::Mat their_gray = decode_gray(content, facts);
    const PixPtr read(pixReadMem(content.data(), content.size()));
    ASSERT_TRUE(read) << form.name;
    const PixPtr their_page = upright(read.get(), facts.orientation);
    // The sizes come first because OpenCV throws when it compares images of different sizes.
    ASSERT_EQ(gray.size(), their_gray.size()) << form.name;
    EXPECT_EQ(cv::countNonZero(gray != their_gray), 0) << form.name;
    expect_same_pix(page.get(), their_page.get(), form.name);
    // The page alone, as the straightening decodes it.
    const PixPtr alone(decode_page(content, facts));
    ASSERT_TRUE(alone) << form.name;
    expect_same_pix(alone.get(), their_page.get(), form.name);

    // The colour made later, once the gray is let go of, as a run makes it.
    DecodedColour colour;
    // The returned gray is a temporary that is gone after this statement, so colour_page has to
    // work from colour alone.
    EXPECT_EQ(cv::countNonZero(decode_gray(content, facts, &page, &colour) != their_gray), 0)
        << form.name;
    const PixPtr later = colour_page(colour);
    ASSERT_TRUE(later) << form.name;
    expect_same_pix(later.get(), their_page.get(), form.name);
  }
}

TEST(JpegOnceTest, LeavesOtherJpegsToTheReadersApart) {
  const cv::Mat page = colourful({80, 60});
  // Gray, and cut short: the first is not colour, the second makes libjpeg warn.
  cv::Mat gray;
  cv::cvtColor(page, gray, cv::COLOR_BGR2GRAY);
  std::vector<uchar> gray_file;
  cv::imencode(".jpg", gray, gray_file);
  const std::string whole = encoded(page, form_of("whole", {80, 60}));
  const std::vector<std::string> files = {std::string(gray_file.begin(), gray_file.end()),
                                          whole.substr(0, whole.size() / 2)};
  for (const std::string &file : files) {
    const Bytes content(file.begin(), file.end());
    cv::Mat once_gray;
    PixPtr once_page;
    EXPECT_FALSE(decode_jpeg_once(content, describe(content), once_gray, once_page));
    // A refusal must leave both results empty, with no half-decoded image in either.
    EXPECT_TRUE(once_gray.empty());
    EXPECT_FALSE(once_page);
  }
}

// A progressive page holds every scan's coefficients at once: 700 KB here.
TEST(JpegOnceTest, HoldsLibjpegsBuffersToTheHeapBound) {
  const std::string file =
      encoded(colourful({400, 300}), form_of("progressive", {400, 300}, 1, 1, true));
  const Bytes content(file.begin(), file.end());
  // The destructor sets the bound back to 0, which means no bound, so it does not outlast its turn
  // of the loop even if a check or an exception leaves early.
  struct Bound {
    explicit Bound(int64_t bytes) { set_heap_bound(bytes); }
    ~Bound() { set_heap_bound(0); }
  };
  // The bounds are none, 256 KB and 64 MB. Three full-size components of 400 by 300 coefficients
  // at 2 bytes each take 720000 bytes, above 262144 and far below 64 MB, so only the middle bound
  // must fail.
  for (const int64_t bound : {int64_t{0}, int64_t{256} << 10, int64_t{64} << 20}) {
    SCOPED_TRACE(bound);
    const Bound held(bound);
    cv::Mat gray;
    PixPtr page;
    EXPECT_EQ(decode_jpeg_once(content, describe(content), gray, page), bound != (256 << 10));
  }
}

} // namespace
