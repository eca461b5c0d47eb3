#include "measure/robot_tag.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <sstream>

#include "tests/util/test_util.h"

namespace {

// Tag centre relative to the gripper, world frame, for one orientation.
cv::Point3d offsetInWorld(const Eigen::Quaterniond& q) {
  cv::Mat transform;
  getTransformationMatrix(transform, q, cv::Point3f(0, 0, 0));
  const cv::Mat tag = transform * makeTagOffset();
  return {tag.at<double>(0), tag.at<double>(1), tag.at<double>(2)};
}

TEST(GetTransformationMatrix, IdentityAndScaledIdentityGiveTheOffset) {
  for (const double w : {1.0, 2.0, 0.25}) {
    cv::Mat transform;
    getTransformationMatrix(transform, Eigen::Quaterniond(w, 0, 0, 0),
                            cv::Point3f(1, 2, 3));
    ASSERT_EQ(transform.type(), CV_64F);
    ASSERT_EQ(transform.size(), cv::Size(4, 4));
    const cv::Mat expected = (cv::Mat_<double>(4, 4) << 1, 0, 0, 1, 0, 1, 0, 2,
                              0, 0, 1, 3, 0, 0, 0, 1);
    EXPECT_EQ(cv::norm(transform, expected, cv::NORM_INF), 0) << "w = " << w;
  }
}

TEST(GetTransformationMatrix, RotationBlockIsTheTransposedQuaternionRotation) {
  // 90 degrees about z: R maps x to y, its transpose maps x to -y.
  const double s = std::sqrt(0.5);
  const cv::Point3d offset = offsetInWorld(Eigen::Quaterniond(s, 0, 0, s));
  EXPECT_NEAR(offset.x, 0.032, 1e-12);
  EXPECT_NEAR(offset.y, -0.087, 1e-12);
  EXPECT_NEAR(offset.z, 0, 1e-12);
  // A non-unit quaternion of the same rotation gives the same offset.
  const cv::Point3d scaled =
      offsetInWorld(Eigen::Quaterniond(3 * s, 0, 0, 3 * s));
  EXPECT_NEAR(cv::norm(scaled - offset), 0, 1e-12);
}

TEST(GetTransformationMatrix, ZeroQuaternionGivesNaNRotationAndKeepsPosition) {
  cv::Mat transform;
  getTransformationMatrix(transform, Eigen::Quaterniond(0, 0, 0, 0),
                          cv::Point3f(1, 2, 3));
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c)
      EXPECT_TRUE(std::isnan(transform.at<double>(r, c)));
    EXPECT_EQ(transform.at<double>(r, 3), r + 1);
  }
  EXPECT_EQ(transform.at<double>(3, 3), 1);
}

std::string locateAndCapture(RunData& run, int i) {
  return testutil::captureStdout([&] { locateTagFromRobot(run, i); });
}

TEST(LocateTagFromRobot, PrintsTheBlockAndAppendsTheTag) {
  const double s = std::sqrt(0.5);
  RunData run;
  run.tagOffset = makeTagOffset();
  run.imageList = {"img/a.png", "b.png"};
  run.robotQuaternions = (cv::Mat_<double>(2, 4) << 1, 0, 0, 0, s, 0, 0, s);
  run.robotPositions = (cv::Mat_<double>(2, 3) << 1, 2, 3, 0, 0, 0);

  EXPECT_EQ(locateAndCapture(run, 0),
            "img/a.png\n"
            "locationGripper  \n[1, 2, 3]\n"
            "locationArucoTag \n[1.087, 2.032, 3]\n"
            "dx = 0.087 dy = 0.0320001 dz = 0\n"
            "distance 0.0926985\n\n");
  EXPECT_EQ(locateAndCapture(run, 1),
            "b.png\n"
            "locationGripper  \n[0, 0, 0]\n"
            "locationArucoTag \n[0.032, -0.087, 0]\n"
            "dx = 0.032 dy = -0.087 dz = 0\n"
            "distance 0.0926984\n\n");
  ASSERT_EQ(run.tagPointsRob.size(), 2u);
  EXPECT_EQ(run.tagPointsRob[0], cv::Point3f(1.087f, 2.032f, 3.0f));
}

}  // namespace
