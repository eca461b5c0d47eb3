// The camera: a pinhole with OpenCV's lens distortion model.
//
// A point X in the camera frame (geometry/rigid.h) is seen at the pixel
//
//   x = X.x / X.z,  y = X.y / X.z,  r^2 = x^2 + y^2
//   radial = (1 + k1 r^2 + k2 r^4 + k3 r^6) / (1 + k4 r^2 + k5 r^4 + k6 r^6)
//   xd = x radial + 2 p1 x y + p2 (r^2 + 2 x^2) + s1 r^2 + s2 r^4
//   yd = y radial + p1 (r^2 + 2 y^2) + 2 p2 x y + s3 r^2 + s4 r^4
//   u = fx xd + cx,  v = fy yd + cy
//
// with the coefficients in OpenCV's order k1 k2 p1 p2 [k3 [k4 k5 k6
// [s1 s2 s3 s4 [tauX tauY]]]], those not given zero. Assumes no skew (the
// camera file check refuses one) and, in distortNormalised, an untilted
// sensor: tauX and tauY are not modelled there.
#pragma once

#include <opencv2/core.hpp>
#include <string>

struct Intrinsics {
  cv::Matx33d cameraMatrix = cv::Matx33d::eye();  // fx 0 cx; 0 fy cy; 0 0 1, px
  cv::Vec<double, 14> distortion = cv::Vec<double, 14>::all(0);  // OpenCV order
  int distortionCount = 0;  // coefficients the camera file gives: 0, 4, 5, 8,
                            // 12 or 14

  double fx() const { return cameraMatrix(0, 0); }
  double fy() const { return cameraMatrix(1, 1); }
  double cx() const { return cameraMatrix(0, 2); }
  double cy() const { return cameraMatrix(1, 2); }
  // The given coefficients as the 1 x N matrix OpenCV's functions take
  // (empty for none). It shares this object's storage.
  cv::Mat distCoeffs() const;
};

// The intrinsics of a camera file's matrices: a 3 x 3 camera matrix and 0,
// 4, 5, 8, 12 or 14 distortion coefficients in one row or one column, both
// of floats or doubles (widened exactly). False, leaving `intrinsics` as it
// was, for any other shape or type.
bool intrinsicsFromMats(const cv::Mat& cameraMatrix, const cv::Mat& distCoeffs,
                        Intrinsics& intrinsics);

// (xd, yd) of the normalised image point (x, y) through the model above
// without tilt; `d` holds at least 12 coefficients. A template, so that a
// fit can differentiate it (T a Ceres Jet) with the very same arithmetic.
template <typename T>
void distortNormalised(const double* d, const T& x, const T& y, T& xd, T& yd) {
  const T r2 = x * x + y * y, r4 = r2 * r2, r6 = r4 * r2;
  const T radial = (1.0 + d[0] * r2 + d[1] * r4 + d[4] * r6) /
                   (1.0 + d[5] * r2 + d[6] * r4 + d[7] * r6);
  xd = x * radial + 2.0 * d[2] * x * y + d[3] * (r2 + 2.0 * x * x) + d[8] * r2 +
       d[9] * r4;
  yd = y * radial + d[2] * (r2 + 2.0 * y * y) + 2.0 * d[3] * x * y +
       d[10] * r2 + d[11] * r4;
}

// The pixel at which the camera sees `pointInCam` (z > 0), through
// distortNormalised.
cv::Point2d projectToPixel(const Intrinsics& camera,
                           const cv::Vec3d& pointInCam);
