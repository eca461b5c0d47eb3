#include "check/pose.h"

#include <gtest/gtest.h>

#include <iostream>
#include <opencv2/calib3d.hpp>
#include <sstream>

#include "tests/util/test_util.h"

namespace {

std::string solveAndCapture(RunData& run, bool& solved) {
  return testutil::captureStdout([&] { solved = solveCameraPose(run); });
}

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

  bool solved = false;
  EXPECT_EQ(solveAndCapture(run, solved), "camera heigh 1.39\n");
  EXPECT_TRUE(solved);
  EXPECT_NEAR(run.cameraHeight, 1.39, 1e-5);
  EXPECT_LT(cv::norm(run.tvecRob, cameraCentre), 1e-5);
  EXPECT_LT(cv::norm(run.rotMatrix * run.tvecRob + run.tvec), 1e-12);
  EXPECT_EQ(run.rvec.size(), cv::Size(1, 3));
  EXPECT_EQ(run.rotMatrix.type(), CV_64F);
}

TEST(SolveCameraPose, RefusesTheNaNPoseOfTagsAllAtOnePoint) {
  RunData run;
  run.cameraMatrix =
      (cv::Mat_<double>(3, 3) << 900, 0, 320, 0, 900, 240, 0, 0, 1);
  run.distCoeffs = cv::Mat::zeros(1, 5, CV_64F);
  run.tagPointsRob.assign(6, cv::Point3f(0.1f, 0.2f, 0.7f));
  run.tagPixels.assign(6, cv::Point2f(300, 200));
  bool solved = true;
  EXPECT_EQ(solveAndCapture(run, solved), "");
  EXPECT_FALSE(solved);
}

}  // namespace

namespace {

TEST(PoseGeometryProblem, RefusesTooFewCentresAndLinesButNotOneFarRow) {
  std::vector<cv::Point3f> cloud;
  for (int i = 0; i < 12; ++i)
    cloud.emplace_back(0.05f * (i % 4), 0.04f * (i / 4),
                       0.7f + 0.02f * (i % 3));
  EXPECT_EQ(poseGeometryProblem(cloud), "");
  // One absurd row does not make the rest a line (its error is judged
  // after the solve).
  std::vector<cv::Point3f> far = cloud;
  far[5] = {1e30f, 0, 0.7f};
  EXPECT_EQ(poseGeometryProblem(far), "");

  const std::vector<cv::Point3f> three = {{0, 0, 0.7f},    {0.1f, 0, 0.7f},
                                          {0, 0.1f, 0.8f}, {0, 0, 0.7f},
                                          {0.1f, 0, 0.7f}, {0, 0.1f, 0.8f}};
  EXPECT_EQ(poseGeometryProblem(three),
            "only 3 distinct tag centres, at least 4 are needed");

  // Along a line with a jitter of 0.2 % of its length across it: refused;
  // at 5 % it is thin but a pose.
  for (const auto& [jitter, problem] :
       {std::pair{0.001f, "the tag centres lie on one line"},
        std::pair{0.05f, ""}}) {
    std::vector<cv::Point3f> line;
    for (int i = 0; i < 20; ++i) {
      const float s = 0.025f * i, side = (i % 2 ? 1 : -1) * jitter * 0.5f;
      line.emplace_back(s, 0.5f * s + side, 0.7f + 0.2f * s - side);
    }
    EXPECT_EQ(poseGeometryProblem(line), problem) << jitter;
  }
  EXPECT_EQ(
      poseGeometryProblem(
          {{0, 0, 0.7f}, {0.1f, 0.2f, NAN}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}),
      "a tag centre placed from the robot pose is not finite");
}

}  // namespace
