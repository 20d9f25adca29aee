// Puts two pages side by side, scaled to one height, into one PNG.
//   side_by_side BEFORE AFTER OUT [HEIGHT]
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdio>
#include <cstdlib>

namespace {

cv::Mat framed(const cv::Mat &page, int height, const char *label) {
  cv::Mat scaled;
  // Multiplying before dividing keeps the proportions in whole numbers: a 1700 by 2200 page at
  // height 600 becomes 463 wide, the fraction dropped.
  const int width = page.cols * height / page.rows;
  cv::resize(page, scaled, cv::Size(width, height), 0, 0, cv::INTER_AREA);
  cv::Mat out;
  // The 36 rows on top hold the label, whose baseline sits at row 26; with 8 below, the result is
  // height + 44 rows.
  cv::copyMakeBorder(scaled, out, 36, 8, 8, 8, cv::BORDER_CONSTANT, cv::Scalar(160));
  cv::putText(out, label, cv::Point(10, 26), cv::FONT_HERSHEY_SIMPLEX, 0.8, cv::Scalar(255), 2,
              cv::LINE_AA);
  return out;
}

} // namespace

int main(int argc, char *argv[]) {
  if (argc < 4) {
    std::fprintf(stderr, "use: side_by_side BEFORE AFTER OUT [HEIGHT]\n");
    return 1;
  }
  // Reading both as gray gives them one type, whatever their files hold.
  const cv::Mat before = cv::imread(argv[1], cv::IMREAD_GRAYSCALE);
  const cv::Mat after = cv::imread(argv[2], cv::IMREAD_GRAYSCALE);
  if (before.empty() || after.empty()) {
    std::fprintf(stderr, "side_by_side: cannot read the pages\n");
    return 1;
  }
  const int height = argc > 4 ? std::atoi(argv[4]) : 600;
  cv::Mat both;
  // hconcat needs equal rows and type; widths may differ.
  cv::hconcat(framed(before, height, "antes"), framed(after, height, "despues"), both);
  return cv::imwrite(argv[3], both) ? 0 : 1;
}
