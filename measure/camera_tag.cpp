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

// Image `path` in colour, or an empty image. Only a regular file (also
// through a symlink) is opened: opening a FIFO blocks for ever, and a
// device such as /dev/zero never ends.
cv::Mat loadImage(const std::string& path) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) return {};
  return decodeQuietly([&] { return cv::imread(path, cv::IMREAD_COLOR); });
}

}  // namespace

void createDetector(RunData& run) {
  run.detectorParams = makeTagDetectorParameters();
  run.dictionary = makeTagDictionary();
}

bool observeTag(RunData& run, int i) {
  const std::string& path = run.imageList[i];
  const cv::Mat image = loadImage(path);
  if (image.empty()) {
    std::cout << "SKIPPED " << path << ": cannot read image" << std::endl;
    return false;
  }
  std::vector<std::vector<cv::Point2f>> corners, rejected;
  std::vector<int> ids;
  cv::aruco::detectMarkers(image, run.dictionary, corners, ids,
                           run.detectorParams, rejected);
  if (corners.empty()) {
    std::cout << "SKIPPED " << path << ": no tag detected" << std::endl;
    return false;
  }

  // Any marker of the dictionary is the tag: the first one reported. Each
  // marker's pose is solved on its own, so solving only the first gives the
  // same pose as solving all of them.
  corners.resize(1);
  std::vector<cv::Vec3d> rvecs, tvecs;
  cv::aruco::estimatePoseSingleMarkers(corners, markerLength, run.cameraMatrix,
                                       run.distCoeffs, rvecs, tvecs);
  const cv::Point3f centre(static_cast<float>(tvecs[0][0]),
                           static_cast<float>(tvecs[0][1]),
                           static_cast<float>(tvecs[0][2]));

  // With the zero pose this is the pixel, lens distortion included, at which
  // the camera sees the measured centre.
  const cv::Mat zeroPose = cv::Mat::zeros(1, 3, CV_64F);
  std::vector<cv::Point2f> pixel;
  cv::projectPoints(std::vector<cv::Point3f>{centre}, zeroPose, zeroPose,
                    run.cameraMatrix, run.distCoeffs, pixel, cv::noArray(), 0);

  run.keptImages.push_back(i);
  run.tagPointsCam.push_back(centre);
  run.tagPixels.push_back(pixel[0]);
  return true;
}
