#include "measure/robot_tag.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <sstream>

#include "cell/robot_pose.h"
#include "tests/util/test_util.h"

namespace {

// worldFromGripper of a row, against poses worked out by hand: R(q)^T of
// the normalised quaternion and the row's position unchanged.
struct RowCase {
  const char* name;
  cv::Vec4d wxyz;
  cv::Matx33d rotation;  // expected worldFromGripper rotation
};

TEST(WorldFromGripper, IsTheTransposedQuaternionRotationAtTheRowsPosition) {
  const double s = std::sqrt(0.5);
  // 90 degrees about z: R(q) maps x to y, so R(q)^T maps x to -y.
  const cv::Matx33d quarterTurn(0, 1, 0, -1, 0, 0, 0, 0, 1);
  const RowCase cases[] = {
      {"identity", {1, 0, 0, 0}, cv::Matx33d::eye()},
      {"scaledIdentity", {2, 0, 0, 0}, cv::Matx33d::eye()},
      {"smallIdentity", {0.25, 0, 0, 0}, cv::Matx33d::eye()},
      {"quarterTurnAboutZ", {s, 0, 0, s}, quarterTurn},
      {"scaledQuarterTurnAboutZ", {3 * s, 0, 0, 3 * s}, quarterTurn},
  };
  for (const RowCase& c : cases) {
    const RobotRow row{{1, 2, 3}, c.wxyz};
    const Rigid3d pose = worldFromGripper(row);
    EXPECT_LT(cv::norm(pose.rotation - c.rotation, cv::NORM_INF), 1e-15)
        << c.name;
    EXPECT_EQ(pose.translation, cv::Vec3d(1, 2, 3)) << c.name;
  }
}

TEST(WorldFromGripper, ZeroQuaternionGivesNaNRotationAndKeepsPosition) {
  const Rigid3d pose = worldFromGripper({{1, 2, 3}, {0, 0, 0, 0}});
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) EXPECT_TRUE(std::isnan(pose.rotation(r, c)));
  EXPECT_EQ(pose.translation, cv::Vec3d(1, 2, 3));
}

TEST(PlaceTagFromRobot, PlacesTheTagAtTheNarrowedPositionPlusTheTurnedOffset) {
  // A quarter turn about z of length 2 and a position that single
  // precision rounds: the tag is p + R(q)^T * offset with p narrowed.
  const double s = std::sqrt(0.5);
  const RobotRow row{{0.1234567891, -0.3, 0.95}, {2 * s, 0, 0, 2 * s}};
  const cv::Vec3d tagInGripper(0.087, 0.032, 0.01);
  const RobotTag tag = placeTagFromRobot(row, tagInGripper);
  const cv::Point3f p(0.1234567891f, -0.3f, 0.95f);
  EXPECT_EQ(tag.gripperInWorld, p);
  const cv::Point3d expected(double(p.x) + 0.032, double(p.y) - 0.087,
                             double(p.z) + 0.01);
  EXPECT_LT(cv::norm(cv::Point3d(tag.tagInWorld) - expected), 1e-7);
  EXPECT_EQ(tag.worldFromGripper.translation,
            cv::Vec3d(double(p.x), double(p.y), double(p.z)));
  const cv::Vec3d back = inverse(tag.worldFromGripper) *
                         cv::Vec3d(expected.x, expected.y, expected.z);
  EXPECT_LT(cv::norm(back - tagInGripper), 1e-12);
}

TEST(MakeTagOffset, IsCalibchecksOffsetHomogeneous) {
  const cv::Mat offset = makeTagOffset();
  ASSERT_EQ(offset.type(), CV_64F);
  const cv::Mat expected = (cv::Mat_<double>(4, 1) << 0.087, 0.032, 0, 1);
  EXPECT_EQ(cv::norm(offset, expected, cv::NORM_INF), 0);
}

}  // namespace
