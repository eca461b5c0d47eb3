// Where a chessboard image's time goes: findChessboardCornersSB on the full
// image, the same on an image halved by
// pyrDown with the corners scaled back, and the cornerSubPix refinement
// after either. Both refined corner sets are compared, px, to tell whether
// the cheaper search would lose accuracy. Not a test: a measurement for
// bench/TARGETS.md.
//
//   chessboard_time COLS ROWS IMAGE...   (inner corners, e.g. 9 6)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <vector>

namespace {

double millisecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(
             std::chrono::steady_clock::now() - start)
      .count();
}

// As target/board.cpp: a half-window of 0.3 of a square, 2 to 15 px.
void refine(const cv::Mat& grey, std::vector<cv::Point2f>& corners) {
  const double square = cv::norm(corners[0] - corners[1]);  // along a row, px
  const int half = std::clamp(static_cast<int>(0.3 * square), 2, 15);
  cv::cornerSubPix(
      grey, corners, cv::Size(half, half), cv::Size(-1, -1),
      cv::TermCriteria(cv::TermCriteria::EPS + cv::TermCriteria::COUNT, 100,
                       1e-3));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s COLS ROWS IMAGE...\n", argv[0]);
    return 2;
  }
  cv::setNumThreads(1);  // as calibcheck-report's observation
  const cv::Size grid(std::atoi(argv[1]), std::atoi(argv[2]));
  double readMs = 0, greyMs = 0, fullMs = 0, halfMs = 0, refineMs = 0;
  double largestDisagreement = 0;
  int images = 0, foundFull = 0, foundHalf = 0;
  for (int a = 3; a < argc; ++a, ++images) {
    auto start = std::chrono::steady_clock::now();
    const cv::Mat image = cv::imread(argv[a], cv::IMREAD_COLOR);
    readMs += millisecondsSince(start);
    start = std::chrono::steady_clock::now();
    cv::Mat grey;
    cv::cvtColor(image, grey, cv::COLOR_BGR2GRAY);
    greyMs += millisecondsSince(start);

    std::vector<cv::Point2f> full, half;
    start = std::chrono::steady_clock::now();
    const bool fullFound = cv::findChessboardCornersSB(grey, grid, full, 0);
    fullMs += millisecondsSince(start);

    start = std::chrono::steady_clock::now();
    cv::Mat small;
    cv::pyrDown(grey, small);
    const bool halfFound = cv::findChessboardCornersSB(small, grid, half, 0);
    // A pixel centre at (x, y) in the halved image lies at (2x + 0.5,
    // 2y + 0.5) in the full one.
    for (cv::Point2f& p : half) p = 2.0f * p + cv::Point2f(0.5f, 0.5f);
    halfMs += millisecondsSince(start);

    if (fullFound) {
      ++foundFull;
      start = std::chrono::steady_clock::now();
      refine(grey, full);
      refineMs += millisecondsSince(start);
    }
    if (halfFound) {
      ++foundHalf;
      refine(grey, half);
    }
    if (fullFound && halfFound && full.size() == half.size()) {
      for (size_t i = 0; i < full.size(); ++i)
        largestDisagreement =
            std::max(largestDisagreement, cv::norm(full[i] - half[i]));
    }
  }
  std::printf(
      "images %d\nread ms/image %.1f\ngrey ms/image %.1f\n"
      "SB full ms/image %.1f (found %d)\nSB halved ms/image %.1f (found %d)\n"
      "cornerSubPix ms/image %.2f\nrefined full against halved, largest px "
      "%.4f\n",
      images, readMs / images, greyMs / images, fullMs / images, foundFull,
      halfMs / images, foundHalf, refineMs / images, largestDisagreement);
  return 0;
}
