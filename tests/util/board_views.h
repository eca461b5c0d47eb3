// The boards as OpenCV itself finds them, for tests that check drawings and
// rendered scenes against OpenCV's own board frame: each corner found, its
// pixel and its place on the board (OpenCV's object point: a chessboard's
// inner corner (j, i) at (j, i, 0) * side, a ChArUco board's
// chessboardCorners, a grid's marker objPoints).
#pragma once

#include <opencv2/core.hpp>
#include <vector>

#include "io/rig.h"

namespace testutil {

struct BoardView {
  std::vector<cv::Point2f> pixels;
  std::vector<cv::Point3f> points;  // board frame, rig units
};

// The rig's chessboard (cv::findChessboardCorners, refined by
// cv::cornerSubPix), ChArUco board (markers, then OpenCV's interpolation of
// its corners) or grid (markers matched to the board's objPoints by id) in
// the 8-bit grey `image`. Empty when OpenCV finds none.
BoardView viewBoard(const cv::Mat& image, const Rig& rig);

// The homography that takes board points (x, y) to the view's pixels, by
// least squares over every corner.
cv::Matx33d boardToImage(const BoardView& view);

}  // namespace testutil
