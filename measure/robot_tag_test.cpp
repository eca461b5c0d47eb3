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

TEST(PlaceTagFromRobot, PlacesTheTagAsTheTransformationMatrixDoes) {
  // A non-unit quaternion and a position that single precision rounds: the
  // tag is p + R(q)^T * offset with p narrowed, as getTransformationMatrix
  // builds it.
  const RobotRow row{{0.1234567891, -0.3, 0.95}, {0.3, -0.5, 0.7, 0.2}};
  const cv::Vec3d tagInGripper(0.087, 0.032, 0.01);
  const RobotTag tag = placeTagFromRobot(row, tagInGripper);
  cv::Mat transform;
  getTransformationMatrix(transform, Eigen::Quaterniond(0.3, -0.5, 0.7, 0.2),
                          tag.gripperInWorld);
  const cv::Mat expected =
      transform * (cv::Mat_<double>(4, 1) << 0.087, 0.032, 0.01, 1);
  EXPECT_EQ(tag.gripperInWorld, cv::Point3f(0.1234567891f, -0.3f, 0.95f));
  EXPECT_EQ(tag.tagInWorld,
            cv::Point3f(static_cast<float>(expected.at<double>(0)),
                        static_cast<float>(expected.at<double>(1)),
                        static_cast<float>(expected.at<double>(2))));
  const cv::Vec3d back =
      inverse(tag.worldFromGripper) * cv::Vec3d(expected.at<double>(0),
                                                expected.at<double>(1),
                                                expected.at<double>(2));
  EXPECT_LT(cv::norm(back - tagInGripper), 1e-12);
}

}  // namespace
