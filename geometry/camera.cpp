/*
 * Checks a camera file's matrices, turns them into fixed-size doubles and projects points with
 * them. All checking is done in intrinsicsFromMats; projectToPixel tests nothing and relies on
 * filled intrinsics and a point in front of the camera.
 */
#include "geometry/camera.h"

cv::Mat Intrinsics::distCoeffs() const {
  if (distortionCount == 0) return {};
  // cv::Mat's constructor wants a mutable pointer, hence the cast; treat the result as read-only.
  return cv::Mat(1, distortionCount, CV_64F,
                 const_cast<double*>(distortion.val));
}

bool intrinsicsFromMats(const cv::Mat& cameraMatrix, const cv::Mat& distCoeffs,
                        Intrinsics& intrinsics) {
  const auto floating = [](const cv::Mat& m) {
    return m.type() == CV_32FC1 || m.type() == CV_64FC1;
  };
  if (cameraMatrix.rows != 3 || cameraMatrix.cols != 3 ||
      !floating(cameraMatrix))
    return false;
  const int count = static_cast<int>(distCoeffs.total());
  const bool countAccepted = count == 0 || count == 4 || count == 5 ||
                             count == 8 || count == 12 || count == 14;
  if (!countAccepted ||
      (count > 0 && ((distCoeffs.rows != 1 && distCoeffs.cols != 1) ||
                     !floating(distCoeffs)))) {
    return false;
  }
  Intrinsics out;
  cv::Mat K, d;
  cameraMatrix.convertTo(K, CV_64F);
  out.cameraMatrix = cv::Matx33d(K);
  if (count > 0) {
    distCoeffs.reshape(1, 1).convertTo(d, CV_64F);
    // Slots past count keep their zeros, so distortNormalised can read twelve coefficients even
    // when the file gave four.
    for (int k = 0; k < count; ++k) out.distortion[k] = d.at<double>(k);
  }
  out.distortionCount = count;
  intrinsics = out;
  return true;
}

cv::Point2d projectToPixel(const Intrinsics& camera,
                           const cv::Vec3d& pointInCam) {
  const double x = pointInCam[0] / pointInCam[2];
  const double y = pointInCam[1] / pointInCam[2];
  double xd = 0, yd = 0;
  distortNormalised(camera.distortion.val, x, y, xd, yd);
  return {camera.fx() * xd + camera.cx(), camera.fy() * yd + camera.cy()};
}
