/*
 * Draws synthetic pages of text, tables and pictures, makes them look scanned, and writes them to
 * image files. Pages are drawn upright on white and tilted last; draw_scan instead draws at angle
 * zero and leaves the tilt to scan_of, so a page is turned only once. scan_of prints pictures
 * before the turn and adds shadows, uneven light and dirt after it, because those belong to the
 * scanner and not to the paper. write_page goes through pix_of_page to reach Leptonica's writers.
 * Sizes follow from the page width, and the generators start from fixed seeds.
 */
#include "tools/pages.h"

#include "page/pix.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cctype>
#include <memory>
#include <random>
#include <vector>

namespace {

// fill_line picks words with a remainder of 16, so the count here and that number must change
// together. The words are plain ASCII because OpenCV's Hershey fonts draw little else.
const char *const kWords[] = {"archivo", "pagina", "registro", "expediente", "fecha",     "numero",
                              "correo",  "scan",   "linea",    "texto",      "documento", "oficina",
                              "entrada", "salida", "folio",    "ref"};

// The extension in lower case, without the dot.
std::string extension_of(const std::string &path) {
  const size_t dot = path.rfind('.');
  std::string extension = dot == std::string::npos ? "" : path.substr(dot + 1);
  // The cast to unsigned char matters: tolower is undefined for negative values, which a plain
  // char can hold for non-ASCII bytes.
  for (char &c : extension)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return extension;
}

} // namespace

cv::Mat turn_clockwise(const cv::Mat &image, double angle) {
  // Pixel centres lie on whole coordinates, so the middle of a 5-pixel row is 2, not 2.5.
  const cv::Point2f centre(static_cast<float>(image.cols - 1) / 2,
                           static_cast<float>(image.rows - 1) / 2);
  // OpenCV takes positive angles as counter-clockwise, hence the minus sign. The image keeps its
  // size: corners turned outside are lost, and the areas they leave are filled with white.
  const cv::Mat matrix = cv::getRotationMatrix2D(centre, -angle, 1.0);
  cv::Mat turned;
  cv::warpAffine(image, turned, matrix, image.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT,
                 cv::Scalar::all(255));
  return turned;
}

cv::Mat draw_page(int width, int height, double angle, PageKind kind, PageLayout layout,
                  PageFont font) {
  cv::Mat page(height, width, CV_8UC3, cv::Scalar::all(255));
  const double scale = std::max(0.4, width / 1700.0);
  const int thickness = std::max(1, static_cast<int>(scale * 2));
  const int line_height = static_cast<int>(48 * scale);
  const int margin = width / 10;
  const cv::Scalar ink = kind == PageKind::Colour ? cv::Scalar(90, 30, 20) : cv::Scalar::all(0);
  const int face = font == PageFont::Serif ? cv::FONT_HERSHEY_COMPLEX : cv::FONT_HERSHEY_SIMPLEX;
  // A fixed pseudo-random word order, so that lines differ and word edges do
  // not line up in columns the way they would with a repeated sequence.
  uint32_t state = 12345;
  // Writes words from left until the next one would pass right; y is the baseline. The word that
  // does not fit is dropped, though it has already advanced the state. The state is shared by all
  // calls, so every line carries on the sequence, and adding or removing a call changes the words
  // of all later lines.
  const auto fill_line = [&](int left, int right, int y) {
    int x = left;
    while (true) {
      state = state * 1103515245u + 12345u;
      // The high bits are used because the low bits of such a generator repeat after very few
      // steps.
      const std::string text = kWords[(state >> 16) % 16];
      int baseline = 0;
      const cv::Size size = cv::getTextSize(text, face, scale, thickness, &baseline);
      if (x + size.width > right)
        break;
      cv::putText(page, text, cv::Point(x, y), face, scale, ink, thickness, cv::LINE_AA);
      x += size.width + static_cast<int>(18 * scale);
    }
  };
  const int first = margin + line_height;
  const int last = height - margin;
  if (layout == PageLayout::Full) {
    for (int y = first; y < last; y += line_height)
      fill_line(margin, width - margin, y);
  } else if (layout == PageLayout::Sparse) {
    // A letter: a few lines near the top, one at the bottom.
    for (int i = 0; i < 4; ++i)
      fill_line(margin, width - margin, first + i * line_height);
    fill_line(width / 2, width - margin, last - line_height);
  } else if (layout == PageLayout::Table) {
    // A heading, then ruled rows of four cells.
    fill_line(margin, width - margin, first);
    const int row_height = line_height * 3 / 2;
    const int top = first + line_height;
    // On a 1700 by 2200 page the table starts at 266 and ends by 2030, with rows of 72 pixels:
    // 1764 / 72 gives 24 rows. The minimum of 1 keeps a table on very low pages.
    const int rows = std::max(1, (last - top) / row_height);
    const int columns = 4;
    const int cell = (width - 2 * margin) / columns;
    const cv::Scalar rule = ink;
    // One more rule than rows, to close the table. Rules end at columns * cell, not at the margin,
    // because the division for cell may leave a few pixels over.
    for (int r = 0; r <= rows; ++r)
      cv::line(page, cv::Point(margin, top + r * row_height),
               cv::Point(margin + columns * cell, top + r * row_height), rule, thickness);
    for (int c = 0; c <= columns; ++c)
      cv::line(page, cv::Point(margin + c * cell, top),
               cv::Point(margin + c * cell, top + rows * row_height), rule, thickness);
    // Text is inset by a quarter line on both sides and its baseline stands a third of a line
    // above the lower rule, so that words do not touch the rules.
    for (int r = 0; r < rows; ++r)
      for (int c = 0; c < columns; ++c)
        fill_line(margin + c * cell + line_height / 4, margin + (c + 1) * cell - line_height / 4,
                  top + (r + 1) * row_height - line_height / 3);
  } else if (layout == PageLayout::TwoColumns) {
    const int gutter = width / 20;
    const int middle = width / 2;
    for (int y = first; y < last; y += line_height)
      fill_line(margin, middle - gutter / 2, y);
    // The second column's lines are spaced a little wider.
    const int spacing = line_height + line_height / 8;
    // At scale 1 this column starts 16 pixels lower and steps by 54 instead of 48, so the two
    // columns do not share one grid of lines.
    for (int y = first + line_height / 3; y < last; y += spacing)
      fill_line(middle + gutter / 2, width - margin, y);
  }
  if (kind == PageKind::Colour) {
    // A tinted header band, so that colour really matters in the output.
    cv::rectangle(page, cv::Rect(margin, margin / 3, width - 2 * margin, margin / 3),
                  cv::Scalar(200, 120, 40), cv::FILLED);
  } else {
    // Drawing is in BGR for every kind; the others become a single gray channel here. A bilevel
    // page is still gray with soft edges at this point, and write_page does the thresholding.
    cv::cvtColor(page, page, cv::COLOR_BGR2GRAY);
  }
  return turn_clockwise(page, angle);
}

cv::Mat draw_digits_table(int width, int height) {
  cv::Mat page(height, width, CV_8UC1, cv::Scalar(255));
  const double scale = std::max(0.4, width / 1700.0);
  const int thickness = std::max(1, static_cast<int>(scale * 2));
  const int row_height = static_cast<int>(48 * scale);
  const int margin = width / 10;
  const int columns = 6;
  const int cell = (width - 2 * margin) / columns;
  uint32_t state = 424242;
  for (int y = margin + row_height; y < height - margin; y += row_height) {
    cv::line(page, cv::Point(margin, y + row_height / 4),
             cv::Point(width - margin, y + row_height / 4), cv::Scalar(0), 1);
    for (int c = 0; c < columns; ++c) {
      state = state * 1103515245u + 12345u;
      // Every number has five digits, a point and two digits, 10000.10 to 99999.99, so the cells
      // hold text of equal length.
      const std::string number = std::to_string(10000 + (state >> 8) % 90000) + "." +
                                 std::to_string(10 + (state >> 4) % 90);
      cv::putText(page, number, cv::Point(margin + c * cell + cell / 10, y),
                  cv::FONT_HERSHEY_SIMPLEX, scale, cv::Scalar(0), thickness, cv::LINE_AA);
    }
  }
  for (int c = 0; c <= columns; ++c)
    cv::line(page, cv::Point(margin + c * cell, margin),
             cv::Point(margin + c * cell, height - margin), cv::Scalar(0), 1);
  return page;
}

cv::Mat draw_photo(int width, int height) {
  // Shapes drawn small and blown up, so that their edges are soft.
  const int small_width = std::max(8, width / 16), small_height = std::max(8, height / 16);
  cv::Mat small(small_height, small_width, CV_8UC1, cv::Scalar(150));
  uint32_t state = 777;
  // Gives 0 to range - 1, so range must be above zero; the callers add 1 to the divided sizes or
  // start from at least 8.
  const auto next = [&state](int range) {
    state = state * 1103515245u + 12345u;
    return static_cast<int>((state >> 8) % static_cast<uint32_t>(range));
  };
  for (int i = 0; i < 40; ++i)
    cv::ellipse(small, cv::Point(next(small_width), next(small_height)),
                cv::Size(2 + next(small_width / 3 + 1), 2 + next(small_height / 3 + 1)), next(180),
                0, 360, cv::Scalar(20 + next(220)), cv::FILLED, cv::LINE_AA);
  cv::GaussianBlur(small, small, cv::Size(0, 0), 1.5);
  cv::Mat page;
  cv::resize(small, page, cv::Size(width, height), 0, 0, cv::INTER_CUBIC);
  // Grain is negative as often as positive, so it is added in signed 16 bits. The conversion back
  // to 8 bits clamps at 0 and 255 instead of wrapping.
  cv::Mat grain(height, width, CV_16S), noisy;
  // This sets OpenCV's default generator for the whole thread, so later randn calls there, such as
  // the one in scan_of, continue from this sequence.
  cv::theRNG().state = 777;
  cv::randn(grain, cv::Scalar(0), cv::Scalar(12));
  page.convertTo(noisy, CV_16S);
  noisy += grain;
  noisy.convertTo(page, CV_8U);
  return page;
}

// Maps white to paper and black to ink, with the grays linear between them: with paper 200 and ink
// 40, gray 128 becomes 120.
cv::Mat on_paper(const cv::Mat &gray, int paper, int ink) {
  cv::Mat printed;
  gray.convertTo(printed, CV_8U, (paper - ink) / 255.0, ink);
  return printed;
}

// Draws into the caller's page, which must be 8-bit with one or three channels. The rectangle is
// first clipped to the page, which keeps the pixel access in range; an empty one draws nothing.
void print_halftone(cv::Mat &page, cv::Rect where) {
  where &= cv::Rect(0, 0, page.cols, page.rows);
  // A coarse newspaper screen: 55 lines an inch on a page 8.27 inches wide.
  const double period = std::max(3.0, page.cols / 455.0);
  const double screen = 15 * CV_PI / 180;
  const double c = std::cos(screen), s = std::sin(screen);
  for (int y = where.y; y < where.y + where.height; ++y) {
    for (int x = where.x; x < where.x + where.width; ++x) {
      // A landscape of soft shapes, darker toward the bottom.
      const double fx = static_cast<double>(x - where.x) / where.width;
      const double fy = static_cast<double>(y - where.y) / where.height;
      // The clamp keeps the tone off both ends, so that the darkest areas still have gaps and the
      // lightest still have dots.
      const double tone =
          std::clamp(0.25 + 0.45 * fy + 0.2 * std::sin(9 * fx) * std::cos(7 * fy) +
                         0.3 * std::exp(-30 * ((fx - 0.3) * (fx - 0.3) + (fy - 0.4) * (fy - 0.4))),
                     0.05, 0.95);
      // Coordinates along the screen's axes, turned by 15 degrees and scaled so that one dot
      // period is a full circle.
      const double u = (x * c + y * s) * 2 * CV_PI / period;
      const double v = (-x * s + y * c) * 2 * CV_PI / period;
      // The two cosines form a smooth pattern between 0 and 1 that repeats with each dot. Ink goes
      // where it lies below the tone, so a darker tone makes the dots grow until they merge.
      const bool dot = (std::cos(u) + std::cos(v)) / 4 + 0.5 < tone;
      if (page.channels() == 1)
        page.at<uchar>(y, x) = dot ? 20 : 245;
      else
        page.at<cv::Vec3b>(y, x) = dot ? cv::Vec3b(30, 20, 20) : cv::Vec3b(235, 245, 245);
    }
  }
}

cv::Mat scan_of(const cv::Mat &straight, double angle, ScanTrait trait) {
  // Copying a cv::Mat shares its pixels, so without the clone the halftone would be printed into
  // the caller's page.
  cv::Mat page = straight.clone();
  const int w = page.cols, h = page.rows;
  if (trait == ScanTrait::Photo)
    print_halftone(page, cv::Rect(w / 6, h / 4, w * 2 / 3, h / 3));
  else if (trait == ScanTrait::Picture)
    print_halftone(page, cv::Rect(w / 10, h / 8, w * 8 / 10, h * 3 / 4));
  cv::Mat scan = turn_clockwise(page, angle);
  std::mt19937 random(4242);
  if (trait == ScanTrait::Frame) {
    // The lid's shadow: dark bands along the image's own edges.
    const cv::Scalar dark = cv::Scalar::all(25);
    const int side = std::max(2, w / 25), band = std::max(2, h / 40);
    cv::rectangle(scan, cv::Rect(0, 0, side, h), dark, cv::FILLED);
    cv::rectangle(scan, cv::Rect(w - side, 0, side, h), dark, cv::FILLED);
    cv::rectangle(scan, cv::Rect(0, 0, w, band), dark, cv::FILLED);
    cv::rectangle(scan, cv::Rect(0, h - band, w, band), dark, cv::FILLED);
  } else if (trait == ScanTrait::Dark) {
    // Paper at about half the white, lit more on the left, yellow in colour.
    cv::Mat light(h, w, CV_32F);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        light.at<float>(y, x) = static_cast<float>(0.65 - 0.25 * x / w - 0.1 * y / h);
    cv::Mat lit;
    scan.convertTo(lit, CV_32F);
    if (scan.channels() == 3) {
      cv::Mat tinted;
      // Channels are in BGR order. Cutting blue most and green slightly gives the yellow, and mul
      // needs a factor for every channel, hence the merge.
      cv::merge(std::vector<cv::Mat>{light * 0.7, light * 0.95, light}, tinted);
      lit = lit.mul(tinted);
    } else {
      lit = lit.mul(light);
    }
    lit.convertTo(scan, scan.type());
  }
  if (trait == ScanTrait::Noisy || trait == ScanTrait::Dark) {
    cv::Mat grain(scan.size(), scan.type());
    cv::randn(grain, cv::Scalar::all(0), cv::Scalar::all(trait == ScanTrait::Noisy ? 14 : 6));
    cv::Mat signed_scan;
    scan.convertTo(signed_scan, CV_16S);
    cv::Mat signed_grain;
    grain.convertTo(signed_grain, CV_16S);
    const cv::Mat grainy = signed_scan + signed_grain;
    grainy.convertTo(scan, scan.type());
  }
  if (trait == ScanTrait::Noisy) {
    // Specks and dust, a few pixels to a few tenths of an inch.
    std::uniform_int_distribution<int> across(0, w - 1), down(0, h - 1);
    // One speck for every 2000 pixels: 1870 on a page of 1700 by 2200, with sides of 1 to 3
    // pixels.
    const int specks = w * h / 2000;
    for (int i = 0; i < specks; ++i) {
      const int size = 1 + i % 3;
      cv::rectangle(scan, cv::Rect(across(random), down(random), size, size), cv::Scalar::all(0),
                    cv::FILLED);
    }
    for (int i = 0; i < 12; ++i)
      cv::circle(scan, cv::Point(across(random), down(random)), std::max(2, w / 200 + i % 5),
                 cv::Scalar::all(10), cv::FILLED);
  }
  return scan;
}

cv::Mat draw_scan(int width, int height, double angle, PageKind kind, PageLayout layout,
                  ScanTrait trait) {
  return scan_of(draw_page(width, height, 0, kind, layout), angle, trait);
}

// Copies an 8-bit gray or BGR page into a Pix of depth 8 or 32. The result owns its pixels and is
// null when pixCreate fails.
PixPtr pix_of_page(const cv::Mat &page) {
  const int depth = page.channels() == 1 ? 8 : 32;
  PixPtr pix(pixCreate(page.cols, page.rows, depth));
  if (!pix)
    return nullptr;
  for (int y = 0; y < page.rows; ++y) {
    // Leptonica counts a row's length in 32-bit words, so the step is made on a word pointer.
    // SET_DATA_BYTE then finds the right byte whatever the machine's byte order.
    l_uint32 *line = pixGetData(pix.get()) + y * pixGetWpl(pix.get());
    for (int x = 0; x < page.cols; ++x) {
      if (depth == 8) {
        SET_DATA_BYTE(line, x, page.at<uchar>(y, x));
      } else {
        const cv::Vec3b bgr = page.at<cv::Vec3b>(y, x);
        composeRGBPixel(bgr[2], bgr[1], bgr[0], line + x);
      }
    }
  }
  if (depth == 32)
    pixSetSpp(pix.get(), 3);
  return pix;
}

bool write_page(const std::string &path, const cv::Mat &page, PageKind kind, int dpi) {
  PixPtr pix = pix_of_page(page);
  if (!pix)
    return false;
  // The new image is made before reset frees the old one. Values below 128 turn black, and a
  // failed conversion leaves null, which the next check catches.
  if (kind == PageKind::Bilevel)
    pix.reset(pixConvertTo1(pix.get(), 128));
  if (!pix)
    return false;
  pixSetResolution(pix.get(), dpi, dpi);

  const std::string extension = extension_of(path);
  int format = IFF_PNG;
  if (extension == "tif" || extension == "tiff")
    format = pixGetDepth(pix.get()) == 1 ? IFF_TIFF_G4 : IFF_TIFF_LZW;
  else if (extension == "jpg" || extension == "jpeg")
    format = IFF_JFIF_JPEG;
  else if (extension == "bmp")
    format = IFF_BMP;
  return pixWrite(path.c_str(), pix.get(), format) == 0;
}

// Adjoining literals join into one string and the breaks can fall inside a word, so a space added
// at a line end would split it. The escapes keep the source itself in ASCII.
const char kArticleOneHebrew[] =
    "\u05db\u05dc \u05d1\u05e0\u05d9 \u05d4\u05d0\u05d3\u05dd \u05e0\u05d5\u05dc\u05d3"
    "\u05d5 \u05d1\u05e0\u05d9 \u05d7\u05d5\u05e8\u05d9\u05df \u05d5\u05e9\u05d5\u05d5"
    "\u05d9\u05dd \u05d1\u05e2\u05e8\u05db\u05dd \u05d5\u05d1\u05d6\u05db\u05d5\u05d9"
    "\u05d5\u05ea\u05d9\u05d4\u05dd. \u05db\u05d5\u05dc\u05dd \u05d7\u05d5\u05e0\u05e0"
    "\u05d5 \u05d1\u05ea\u05d1\u05d5\u05e0\u05d4 \u05d5\u05d1\u05de\u05e6\u05e4\u05d5"
    "\u05df, \u05dc\u05e4\u05d9\u05db\u05da \u05d7\u05d5\u05d1\u05d4 \u05e2\u05dc\u05d9"
    "\u05d4\u05dd \u05dc\u05e0\u05d4\u05d5\u05d2 \u05d0\u05d9\u05e9 \u05d1\u05e8\u05e2"
    "\u05d4\u05d5 \u05d1\u05e8\u05d5\u05d7 \u05e9\u05dc \u05d0\u05d7\u05d5\u05d4.";
// Built the same way; where a break falls between words, the space is inside the literal and must
// stay.
const char kArticleOneArabic[] =
    "\u064a\u0648\u0644\u062f \u062c\u0645\u064a\u0639 \u0627\u0644\u0646\u0627\u0633 \u0623"
    "\u062d\u0631\u0627\u0631\u0627\u064b \u0645\u062a\u0633\u0627\u0648\u064a\u0646 \u0641"
    "\u064a \u0627\u0644\u0643\u0631\u0627\u0645\u0629 \u0648\u0627\u0644\u062d\u0642\u0648"
    "\u0642. \u0648\u0642\u062f \u0648\u0647\u0628\u0648\u0627 \u0639\u0642\u0644\u0627\u064b "
    "\u0648\u0636\u0645\u064a\u0631\u0627\u064b \u0648\u0639\u0644\u064a\u0647\u0645 \u0623"
    "\u0646 \u064a\u0639\u0627\u0645\u0644 \u0628\u0639\u0636\u0647\u0645 \u0628\u0639\u0636"
    "\u0627\u064b \u0628\u0631\u0648\u062d \u0627\u0644\u0625\u062e\u0627\u0621.";
