#include "measure/camera_tag.h"

#include <gtest/gtest.h>

#include <opencv2/calib3d.hpp>

namespace {

// A tag facing the camera, its centre on the optical axis 0.8 m away: its
// centre is seen at the principal point whatever the distortion, and its
// side spans about fx * side / depth px.
TEST(MeasureTag, ACentreOnTheOpticalAxisIsSeenAtThePrincipalPoint) {
  const cv::Mat K =
      (cv::Mat_<double>(3, 3) << 900, 0, 330.5, 0, 901, 241.25, 0, 0, 1);
  const cv::Mat dist = (cv::Mat_<double>(1, 5) << -0.2, 0.1, 0.003, -0.002, 0);
  Intrinsics camera;
  ASSERT_TRUE(intrinsicsFromMats(K, dist, camera));
  const float side = 0.05f, half = side / 2;
  // The detector's corner order: top left, then clockwise.
  const std::vector<cv::Point3f> square = {{-half, -half, 0.8f},
                                           {half, -half, 0.8f},
                                           {half, half, 0.8f},
                                           {-half, half, 0.8f}};
  std::vector<cv::Point2f> corners;
  cv::projectPoints(square, cv::Vec3d(0, 0, 0), cv::Vec3d(0, 0, 0), K, dist,
                    corners);

  const TagObservation tag = measureTag(3, corners, side, camera);
  EXPECT_EQ(tag.image, 3);
  EXPECT_EQ(tag.corners, corners);
  EXPECT_NEAR(tag.tagInCam.x, 0, 1e-5);
  EXPECT_NEAR(tag.tagInCam.y, 0, 1e-5);
  EXPECT_NEAR(tag.tagInCam.z, 0.8, 1e-5);
  EXPECT_NEAR(tag.tagPixel.x, 330.5, 1e-3);
  EXPECT_NEAR(tag.tagPixel.y, 241.25, 1e-3);
  EXPECT_NEAR(tag.markerSidePixels, 900.5 * side / 0.8, 1.0);
}

}  // namespace
