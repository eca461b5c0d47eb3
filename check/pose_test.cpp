#include "check/pose.h"

#include <gtest/gtest.h>

#include <opencv2/calib3d.hpp>

#include "geometry/rotation.h"

namespace {

// A camera at world (0, 0, 2) looking straight down, and exact pixels of
// tag centres spread through the working volume.
struct DownwardCamera {
  Intrinsics camera;
  cv::Vec3d rvec{CV_PI, 0, 0};  // camFromWorld
  cv::Vec3d cameraCentreInWorld{0, 0, 2};
  std::vector<cv::Point3f> tagsInWorld;
  std::vector<cv::Point2f> tagPixels;

  DownwardCamera() {
    const cv::Mat K =
        (cv::Mat_<double>(3, 3) << 1800, 0, 646, 0, 1800, 475, 0, 0, 1);
    const cv::Mat dist =
        (cv::Mat_<double>(1, 5) << -0.1, 0.05, 0.001, -0.001, 0);
    intrinsicsFromMats(K, dist, camera);
    const cv::Vec3d tvec =
        -(rotationFromRotationVector(rvec) * cameraCentreInWorld);
    cv::RNG rng(11);
    for (int i = 0; i < 12; ++i) {
      tagsInWorld.emplace_back(rng.uniform(-0.25f, 0.25f),
                               rng.uniform(-0.2f, 0.2f),
                               rng.uniform(0.65f, 0.95f));
    }
    cv::projectPoints(tagsInWorld, rvec, tvec, K, dist, tagPixels);
  }
};

TEST(SolvePose, RecoversACameraLookingDownFromTwoMetres) {
  const DownwardCamera scene;
  CameraPose pose;
  ASSERT_TRUE(
      solvePose(scene.tagsInWorld, scene.tagPixels, scene.camera, 0.61, pose));
  EXPECT_EQ(pose.tableZ, 0.61);
  EXPECT_NEAR(pose.heightAboveTable(), 1.39, 1e-5);
  EXPECT_LT(cv::norm(pose.centreInWorld() - scene.cameraCentreInWorld), 1e-5);
  // The centre is where camFromWorld puts the camera's origin.
  EXPECT_LT(cv::norm(pose.camFromWorld * pose.centreInWorld()), 1e-12);
  EXPECT_LT(cv::norm(rigidFromRvecTvec(pose.rvec, {}).rotation -
                         pose.camFromWorld.rotation,
                     cv::NORM_INF),
            1e-15);
}

TEST(SolvePose, RefusesTheNaNPoseOfTagsAllAtOnePoint) {
  const DownwardCamera scene;
  CameraPose pose;
  EXPECT_FALSE(solvePose(std::vector<cv::Point3f>(6, {0.1f, 0.2f, 0.7f}),
                         std::vector<cv::Point2f>(6, {300, 200}), scene.camera,
                         0.61, pose));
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
