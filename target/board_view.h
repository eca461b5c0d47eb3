// Synthetic camera views of a board with known truth, for the tests and
// the corner study (bench/board_corners.cpp): the board drawn flat by
// OpenCV (a chessboard, and on 4.6 a legacy ChArUco board, which OpenCV
// cannot draw there, square by square), then seen by a pinhole camera
// with OpenCV's lens distortion.
#pragma once

#include <cstdint>
#include <opencv2/core.hpp>

#include "geometry/camera.h"
#include "io/rig.h"

// The board drawn flat, 8-bit grey, on white: board point (x, y, 0) at
// pixel origin + (x, y) * pixelsPerUnit, pixel centres at whole
// coordinates + 0.5.
struct FlatBoard {
  cv::Mat image;
  double pixelsPerUnit = 0;
  cv::Point2d origin;
};

// The rig's board at `pixelsPerUnit` (whole pixels per square and marker
// module, as OpenCV draws them exactly) with a white margin of `margin` px.
FlatBoard drawFlatBoard(const Rig& rig, int pixelsPerUnit, int margin);

// Paints the board region x >= fromX, y >= fromY (board frame) mid grey: a
// sheet lying over the board.
void coverBoard(FlatBoard& flat, double fromX, double fromY);

struct ViewSettings {
  int supersample = 4;     // rendered at this many times the resolution,
                           // then area-averaged down
  double blurSigma = 0.8;  // Gaussian blur, px
  double noiseSigma = 2;   // Gaussian noise, grey levels
  std::uint64_t seed = 1;
};

// What `camera` of `imageSize` sees of the flat board at the pose
// camFromBoard (rotation vector, translation, rig unit), on white: through
// cv::warpPerspective by the pose's homography, or for a camera with
// distortion by cv::remap along each pixel's undistorted ray.
cv::Mat renderView(const FlatBoard& flat, const Intrinsics& camera,
                   cv::Size imageSize, const cv::Vec3d& rvec,
                   const cv::Vec3d& tvec, const ViewSettings& settings);

// The board points' true pixels in that view, distortion included.
std::vector<cv::Point2f> trueProjections(
    const std::vector<cv::Point3f>& onBoard, const Intrinsics& camera,
    const cv::Vec3d& rvec, const cv::Vec3d& tvec);
