#include "measure/camera_tag.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <iostream>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgcodecs.hpp>
#include <sstream>

#include "measure/aruco_compat.h"
#include "tests/util/test_util.h"

namespace {

// A fronto-parallel scene: markers pasted flat onto a light background and
// a distortion-free camera.
RunData detectorRun(const std::vector<std::string>& images) {
  RunData run;
  createDetector(run);
  run.imageList = images;
  run.cameraMatrix =
      (cv::Mat_<double>(3, 3) << 800, 0, 319.5, 0, 800, 239.5, 0, 0, 1);
  run.distCoeffs = cv::Mat::zeros(1, 5, CV_64F);
  return run;
}

cv::Mat twoMarkerImage(const RunData& run, int idA, cv::Point atA, int idB,
                       cv::Point atB) {
  cv::Mat image(480, 640, CV_8UC1, cv::Scalar(230));
  for (const auto& [id, at] : {std::pair{idA, atA}, std::pair{idB, atB}}) {
    const cv::Mat marker = drawTagMarker(*run.dictionary, id, 96);
    marker.copyTo(image(cv::Rect(at, marker.size())));
  }
  return image;
}

std::string observeAndCapture(RunData& run, int i, bool& kept) {
  return testutil::captureStdout([&] { kept = observeTag(run, i); });
}

TEST(ObserveTag, TakesTheFirstMarkerTheDetectorReports) {
  testutil::TempDir dir;
  RunData run = detectorRun({dir.file("ab.png"), dir.file("ba.png")});
  // The same two markers with their places swapped: whichever comes first in
  // the detector's order is the tag, whatever its identity.
  cv::imwrite(run.imageList[0],
              twoMarkerImage(run, 3, {60, 80}, 27, {420, 260}));
  cv::imwrite(run.imageList[1],
              twoMarkerImage(run, 3, {420, 260}, 27, {60, 80}));

  for (int i = 0; i < 2; ++i) {
    std::vector<std::vector<cv::Point2f>> corners;
    std::vector<int> ids;
    cv::aruco::detectMarkers(cv::imread(run.imageList[i]), run.dictionary,
                             corners, ids, run.detectorParams);
    ASSERT_EQ(corners.size(), 2u);
    std::vector<cv::Vec3d> rvecs, tvecs;
    cv::aruco::estimatePoseSingleMarkers(
        corners, markerLength, run.cameraMatrix, run.distCoeffs, rvecs, tvecs);
    bool kept = false;
    EXPECT_EQ(observeAndCapture(run, i, kept), "");
    ASSERT_TRUE(kept);
    ASSERT_EQ(run.tagPointsCam.size(), static_cast<size_t>(i + 1));
    const cv::Point3f centre = run.tagPointsCam[i];
    EXPECT_NEAR(centre.x, tvecs[0][0], 1e-6);
    EXPECT_NEAR(centre.y, tvecs[0][1], 1e-6);
    EXPECT_NEAR(centre.z, tvecs[0][2], 1e-6);
    EXPECT_GT(cv::norm(cv::Vec3d(centre.x, centre.y, centre.z) - tvecs[1]),
              0.05);

    // Without distortion the pixel is the pinhole image of the centre.
    const cv::Point2f pixel = run.tagPixels[i];
    EXPECT_NEAR(pixel.x, 800 * centre.x / centre.z + 319.5, 1e-3);
    EXPECT_NEAR(pixel.y, 800 * centre.y / centre.z + 239.5, 1e-3);
  }
  EXPECT_EQ(run.keptImages, (std::vector<int>{0, 1}));
}

TEST(ObserveTag, SkipsUnreadableImagesAndImagesWithoutATag) {
  testutil::TempDir dir;
  dir.write("text.png", "not an image");
  cv::imwrite(dir.file("blank.png"),
              cv::Mat(480, 640, CV_8UC3, cv::Scalar(90, 90, 90)));
  RunData run = detectorRun({dir.file("absent.png"), dir.file("text.png"), "",
                             dir.file("blank.png")});
  const std::string expected[] = {
      "SKIPPED " + run.imageList[0] + ": cannot read image\n",
      "SKIPPED " + run.imageList[1] + ": cannot read image\n",
      "SKIPPED : cannot read image\n",
      "SKIPPED " + run.imageList[3] + ": no tag detected\n",
  };
  for (int i = 0; i < 4; ++i) {
    bool kept = true;
    EXPECT_EQ(observeAndCapture(run, i, kept), expected[i]);
    EXPECT_FALSE(kept);
  }
  EXPECT_TRUE(run.keptImages.empty() && run.tagPointsCam.empty() &&
              run.tagPixels.empty());
}

// What is written to file descriptor 2 while `action` runs.
std::string captureStderr(const std::function<void()>& action) {
  testutil::TempDir dir;
  const std::string path = dir.file("stderr");
  std::fflush(stderr);
  const int saved = dup(STDERR_FILENO);
  const int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  dup2(file, STDERR_FILENO);
  close(file);
  action();
  std::fflush(stderr);
  dup2(saved, STDERR_FILENO);
  close(saved);
  return testutil::readFile(path);
}

TEST(ObserveTag, KeepsTheCodecsComplaintsOffStderrButNothingElse) {
  testutil::TempDir dir;
  cv::Mat noise(64, 64, CV_8UC3);
  cv::RNG(3).fill(noise, cv::RNG::UNIFORM, 0, 256);
  RunData run = detectorRun({dir.file("cut.png"), dir.file("cut.jpg")});
  for (const std::string& path : run.imageList) {
    std::vector<uchar> bytes;
    cv::imencode(path.substr(path.size() - 4), noise, bytes);
    dir.write(
        path.substr(dir.path().size() + 1),
        std::string(bytes.begin(), bytes.begin() + bytes.size() * 7 / 10));
  }
  const std::string err = captureStderr([&] {
    std::fprintf(stderr, "before\n");
    for (int i = 0; i < 2; ++i) {
      bool kept = true;
      observeAndCapture(run, i, kept);
      EXPECT_FALSE(kept);
    }
    std::fprintf(stderr, "after\n");
  });
  EXPECT_EQ(err, "before\nafter\n");
}

}  // namespace
