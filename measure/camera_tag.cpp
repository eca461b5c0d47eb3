#include "measure/camera_tag.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <iostream>
#include <mutex>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgcodecs.hpp>

#include "measure/aruco_compat.h"

namespace {

std::mutex stderrMutex;
int quietDecodes = 0;  // decodes running now, on any thread
int savedStderr = -1;  // the real standard error while they run

// Runs `decode` with file descriptor 2 pointed at /dev/null. libpng and
// libjpeg print their own complaints about damaged files ("libpng error:
// Read Error", "Premature end of JPEG file") straight to it, whatever the
// library's log level. Only the decode is covered: a crash or a sanitizer
// report anywhere else still reaches standard error.
cv::Mat decodeQuietly(const std::function<cv::Mat()>& decode) {
  {
    const std::lock_guard<std::mutex> lock(stderrMutex);
    if (quietDecodes++ == 0) {
      std::fflush(stderr);
      const int devNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
      savedStderr = devNull < 0 ? -1 : fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
      if (savedStderr >= 0) dup2(devNull, STDERR_FILENO);
      if (devNull >= 0) close(devNull);
    }
  }
  const auto restore = [] {
    const std::lock_guard<std::mutex> lock(stderrMutex);
    if (--quietDecodes == 0 && savedStderr >= 0) {
      std::fflush(stderr);
      dup2(savedStderr, STDERR_FILENO);
      close(savedStderr);
      savedStderr = -1;
    }
  };
  try {
    cv::Mat image = decode();
    restore();
    return image;
  } catch (...) {
    restore();
    throw;
  }
}

}  // namespace

cv::Mat loadImage(const std::string& path) {
  // Only a regular file (also through a symlink) is opened: opening a FIFO
  // blocks for ever, and a device such as /dev/zero never ends.
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) return {};
  return decodeQuietly([&] { return cv::imread(path, cv::IMREAD_COLOR); });
}

void detectAllMarkers(const cv::Mat& image,
                      const cv::Ptr<cv::aruco::DetectorParameters>& params,
                      const cv::Ptr<cv::aruco::Dictionary>& dictionary,
                      std::vector<std::vector<cv::Point2f>>& corners,
                      std::vector<int>& ids) {
  std::vector<std::vector<cv::Point2f>> rejected;
  cv::aruco::detectMarkers(image, dictionary, corners, ids, params, rejected);
}

bool detectTag(const cv::Mat& image,
               const cv::Ptr<cv::aruco::DetectorParameters>& params,
               const cv::Ptr<cv::aruco::Dictionary>& dictionary,
               std::vector<cv::Point2f>& corners) {
  std::vector<std::vector<cv::Point2f>> markers;
  std::vector<int> ids;
  detectAllMarkers(image, params, dictionary, markers, ids);
  if (markers.empty()) return false;
  // Any marker of the dictionary is the tag: the first one reported.
  corners = markers[0];
  return true;
}

TagObservation measureTag(int image, const std::vector<cv::Point2f>& corners,
                          float side, const Intrinsics& camera) {
  TagObservation tag;
  tag.image = image;
  tag.corners = corners;
  double perimeter = 0;
  for (size_t k = 0; k < corners.size(); ++k)
    perimeter += cv::norm(corners[k] - corners[(k + 1) % corners.size()]);
  tag.markerSidePixels = perimeter / 4;

  // Each marker's pose is solved on its own, so solving only the tag gives
  // the same pose as solving every marker in view.
  const cv::Mat cameraMatrix(camera.cameraMatrix);
  const cv::Mat distCoeffs = camera.distCoeffs();
  std::vector<cv::Vec3d> rvecs, tvecs;
  cv::aruco::estimatePoseSingleMarkers(
      std::vector<std::vector<cv::Point2f>>{corners}, side, cameraMatrix,
      distCoeffs, rvecs, tvecs);
  tag.tagInCam = cv::Point3f(static_cast<float>(tvecs[0][0]),
                             static_cast<float>(tvecs[0][1]),
                             static_cast<float>(tvecs[0][2]));
  cv::Matx33d camFromTag;
  cv::Rodrigues(rvecs[0], camFromTag);
  const cv::Vec3d normal(camFromTag(0, 2), camFromTag(1, 2), camFromTag(2, 2));
  const double along = std::abs(normal.dot(cv::normalize(tvecs[0])));
  tag.obliquity = std::acos(std::min(1.0, along)) * 180 / CV_PI;

  // With the zero pose this is the pixel, lens distortion included, at which
  // the camera sees the measured centre.
  const cv::Mat zeroPose = cv::Mat::zeros(1, 3, CV_64F);
  std::vector<cv::Point2f> pixels;
  cv::projectPoints(std::vector<cv::Point3f>{tag.tagInCam}, zeroPose, zeroPose,
                    cameraMatrix, distCoeffs, pixels, cv::noArray(), 0);
  tag.tagPixel = pixels[0];
  return tag;
}
