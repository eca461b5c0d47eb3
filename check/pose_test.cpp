#include "check/pose.h"

#include <gtest/gtest.h>

#include <iostream>
#include <opencv2/calib3d.hpp>
#include <sstream>

namespace {

// A camera at world (0, 0, 2) looking straight down, and exact pixels of
// tag centres spread through the working volume.
TEST(SolveCameraPose, RecoversACameraLookingDownFromTwoMetres) {
  RunData run;
  run.cameraMatrix =
      (cv::Mat_<double>(3, 3) << 1800, 0, 646, 0, 1800, 475, 0, 0, 1);
  run.distCoeffs = (cv::Mat_<double>(1, 5) << -0.1, 0.05, 0.001, -0.001, 0);
  const cv::Mat worldToCamera =
      (cv::Mat_<double>(3, 1) << CV_PI, 0, 0);  // rvec
  const cv::Mat cameraCentre = (cv::Mat_<double>(3, 1) << 0, 0, 2);
  cv::Mat rotation;
  cv::Rodrigues(worldToCamera, rotation);
  const cv::Mat translation = -rotation * cameraCentre;

  cv::RNG rng(11);
  for (int i = 0; i < 12; ++i) {
    run.tagPointsRob.emplace_back(rng.uniform(-0.25f, 0.25f),
                                  rng.uniform(-0.2f, 0.2f),
                                  rng.uniform(0.65f, 0.95f));
  }
  cv::projectPoints(run.tagPointsRob, worldToCamera, translation,
                    run.cameraMatrix, run.distCoeffs, run.tagPixels);

  std::ostringstream captured;
  std::streambuf* old = std::cout.rdbuf(captured.rdbuf());
  solveCameraPose(run);
  std::cout.rdbuf(old);

  EXPECT_EQ(captured.str(), "camera heigh 1.39\n");
  EXPECT_NEAR(run.cameraHeight, 1.39, 1e-5);
  EXPECT_LT(cv::norm(run.tvecRob, cameraCentre), 1e-5);
  EXPECT_LT(cv::norm(run.rotMatrix * run.tvecRob + run.tvec), 1e-12);
  EXPECT_EQ(run.rvec.size(), cv::Size(1, 3));
  EXPECT_EQ(run.rotMatrix.type(), CV_64F);
}

}  // namespace
