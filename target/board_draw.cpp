// The boards as printed (drawBoard in target/board.h). OpenCV draws the
// ChArUco and grid boards itself, so that which square holds which marker
// and the ids' order are its own; the chessboard is drawn here, each pixel
// grey by the share of it the black squares cover.
#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "measure/aruco_compat.h"
#include "target/board.h"

#if CALIBCHECK_ARUCO_IN_OBJDETECT
#include <opencv2/objdetect/aruco_board.hpp>
#else
#include <opencv2/aruco/charuco.hpp>
#endif

namespace {

// OpenCV draws a board by whole px. The drawing is made at the target
// scale times the least factor (up to kMaxSupersample) that puts every one
// of `lengths` (rig units) on whole px, then shrunk by that factor with
// area averaging; lengths that fit no factor are rounded to 1/8 px.
constexpr int kMaxSupersample = 8;

int supersampling(const std::vector<double>& lengths, double pixelsPerUnit) {
  for (int factor = 1; factor <= kMaxSupersample; ++factor) {
    bool whole = true;
    for (const double length : lengths) {
      const double px = length * pixelsPerUnit * factor;
      whole = whole && std::abs(px - std::round(px)) < 1e-6;
    }
    if (whole) return factor;
  }
  return kMaxSupersample;
}

// Shrinks `fine` by the whole `factor` (white beyond its right and bottom
// edges up to a multiple of it) and adds the white margin.
cv::Mat shrinkAndFrame(const cv::Mat& fine, int factor, int margin) {
  cv::Mat padded;
  cv::copyMakeBorder(fine, padded, 0, (factor - fine.rows % factor) % factor, 0,
                     (factor - fine.cols % factor) % factor,
                     cv::BORDER_CONSTANT, cv::Scalar(255));
  cv::Mat coarse = padded;
  if (factor > 1)
    cv::resize(padded, coarse,
               cv::Size(padded.cols / factor, padded.rows / factor), 0, 0,
               cv::INTER_AREA);
  cv::Mat framed;
  cv::copyMakeBorder(coarse, framed, margin, margin, margin, margin,
                     cv::BORDER_CONSTANT, cv::Scalar(255));
  return framed;
}

int wholePixels(double length, double pixelsPerUnit) {
  return static_cast<int>(std::lround(length * pixelsPerUnit));
}

cv::Mat drawCharuco(const Rig& rig, double pixelsPerUnit, int margin) {
  const TargetSpec& target = rig.target;
  const double side = target.squareSide;
  const int factor =
      supersampling({side, (side - rig.markerSide) / 2}, pixelsPerUnit);
  const double finePerUnit = pixelsPerUnit * factor;
  const int squarePx = wholePixels(side, finePerUnit);
  // The image is the board's exact shape, no margin of OpenCV's: the board
  // then fills it, square (x, y) at px (x, y) * squarePx.
  const cv::Size size(target.squares.width * squarePx,
                      target.squares.height * squarePx);
  cv::Mat fine;
#if CALIBCHECK_ARUCO_IN_OBJDETECT
  makeCharucoBoard(rig).generateImage(size, fine, 0, 1);
#else
  // Contrib's boards up to 4.6 draw only today's layout, which the legacy
  // one equals for an odd number of rows.
  if (target.legacyPattern && target.squares.height % 2 == 0)
    CV_Error(cv::Error::StsNotImplemented,
             "the legacy ChArUco layout of an even number of rows needs "
             "OpenCV 4.8 or later");
  makeCharucoBoard(rig)->draw(size, fine, 0, 1);
#endif
  return shrinkAndFrame(fine, factor, margin);
}

cv::Mat drawGrid(const TargetSpec& target, double markerSide,
                 const std::string& dictionaryName, double pixelsPerUnit,
                 int margin) {
  const int factor =
      supersampling({markerSide, target.markerGap}, pixelsPerUnit);
  const double finePerUnit = pixelsPerUnit * factor;
  const int markerPx = wholePixels(markerSide, finePerUnit);
  const int gapPx = wholePixels(target.markerGap, finePerUnit);
  const cv::Size size(
      target.markers.width * markerPx + (target.markers.width - 1) * gapPx,
      target.markers.height * markerPx + (target.markers.height - 1) * gapPx);
  const cv::Ptr<cv::aruco::Dictionary> dictionary =
      makeTagDictionary(dictionaryIndex(dictionaryName));
  cv::Mat fine;
#if CALIBCHECK_ARUCO_IN_OBJDETECT
  std::vector<int> ids(target.markers.area());
  for (size_t k = 0; k < ids.size(); ++k)
    ids[k] = target.firstId + static_cast<int>(k);
  cv::aruco::GridBoard board(target.markers, static_cast<float>(markerSide),
                             static_cast<float>(target.markerGap), *dictionary,
                             ids);
  board.generateImage(size, fine, 0, 1);
#else
  cv::aruco::GridBoard::create(target.markers.width, target.markers.height,
                               static_cast<float>(markerSide),
                               static_cast<float>(target.markerGap), dictionary,
                               target.firstId)
      ->draw(size, fine, 0, 1);
#endif
  return shrinkAndFrame(fine, factor, margin);
}

// The share of each px [k, k + 1) that lies in each square column (or row)
// j = 0 .. count - 1 spanning [start + j * side, start + (j + 1) * side),
// summed over the even and the odd ones.
struct Shares {
  std::vector<double> even, odd;
};

Shares squareShares(int pixels, double start, double side, int count) {
  Shares shares{std::vector<double>(pixels, 0), std::vector<double>(pixels, 0)};
  for (int j = 0; j < count; ++j) {
    const double lo = start + j * side, hi = lo + side;
    const int first = std::max(0, static_cast<int>(std::floor(lo)));
    const int last = std::min(pixels - 1, static_cast<int>(std::ceil(hi)) - 1);
    for (int k = first; k <= last; ++k) {
      const double share = std::min(hi, k + 1.0) - std::max(lo, double(k));
      if (share > 0) (j % 2 == 0 ? shares.even : shares.odd)[k] += share;
    }
  }
  return shares;
}

// A chessboard of (cols + 1) x (rows + 1) squares around its inner corners,
// the first square (top left) black. Square (j, i) is black when j + i is
// even, so a px's black share is the even columns' share times the even
// rows' plus the odd columns' times the odd rows'.
cv::Mat drawChessboard(const TargetSpec& target, double pixelsPerUnit,
                       int margin) {
  const double side = target.squareSide * pixelsPerUnit;
  CV_Assert(margin >= side);
  const cv::Size inner = target.innerCorners;
  const int cols =
      static_cast<int>(std::ceil(2 * margin + (inner.width - 1) * side - 1e-9));
  const int rows = static_cast<int>(
      std::ceil(2 * margin + (inner.height - 1) * side - 1e-9));
  const Shares x = squareShares(cols, margin - side, side, inner.width + 1);
  const Shares y = squareShares(rows, margin - side, side, inner.height + 1);
  cv::Mat image(rows, cols, CV_8U);
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) {
      const double black = x.even[c] * y.even[r] + x.odd[c] * y.odd[r];
      image.at<uchar>(r, c) = cv::saturate_cast<uchar>(255 * (1 - black));
    }
  }
  return image;
}

}  // namespace

cv::Mat drawBoard(const Rig& rig, double pixelsPerUnit, int margin) {
  CV_Assert(pixelsPerUnit > 0 && margin >= 0);
  switch (rig.target.kind) {
    case TargetKind::chessboard:
      return drawChessboard(rig.target, pixelsPerUnit, margin);
    case TargetKind::charuco:
      return drawCharuco(rig, pixelsPerUnit, margin);
    case TargetKind::grid:
      return drawGrid(rig.target, rig.markerSide, rig.dictionary, pixelsPerUnit,
                      margin);
    case TargetKind::tag:
    case TargetKind::tags:
      break;
  }
  return cv::Mat();
}
