/*
 * Checks the rotation conversions, the pose arithmetic and the camera model against values worked
 * out by hand, against their own inverses and, for projection, against cv::projectPoints. The
 * bounds sit close to double rounding, so a changed formula or convention shows up instead of
 * hiding in the tolerance. Random inputs come from cv::RNG with fixed seeds, so every run sees the
 * same numbers.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <opencv2/calib3d.hpp>
#include <string>
#include <vector>

#include "geometry/camera.h"
#include "geometry/rigid.h"
#include "geometry/rotation.h"
#include "tests/util/test_util.h"

namespace {

double maxDifference(const cv::Matx33d& a, const cv::Matx33d& b) {
  // The largest absolute difference of any element, so one wrong entry is not averaged away.
  return cv::norm(a - b, cv::NORM_INF);
}

TEST(RotationFromQuaternion, NormalisesAnyLengthAndMapsXToYAboutZ) {
  // cos 45 and sin 45 degrees are both sqrt(0.5), so (s, 0, 0, s) turns by 90 degrees about z.
  const double s = std::sqrt(0.5);
  const cv::Matx33d aboutZ = rotationFromQuaternion(s, 0, 0, s);
  EXPECT_LT(cv::norm(aboutZ * cv::Vec3d(1, 0, 0) - cv::Vec3d(0, 1, 0)), 1e-15);
  EXPECT_LT(maxDifference(rotationFromQuaternion(3 * s, 0, 0, 3 * s), aboutZ),
            1e-15);
  // 2 / 2 is exactly 1, so no rounding is allowed for here.
  EXPECT_EQ(
      maxDifference(rotationFromQuaternion(2, 0, 0, 0), cv::Matx33d::eye()), 0);
}

TEST(RotationFromQuaternion, HugeAndTinyComponentsStillNameTheirRotation) {
  const double s = std::sqrt(0.5);
  const cv::Matx33d aboutZ = rotationFromQuaternion(s, 0, 0, s);
  // Squared, 1e200 and 1e308 overflow to infinity and 1e-200 underflows to zero, so each scale
  // takes the branch that divides by the largest component first.
  for (const double scale : {1e200, 1e-200, 1e308}) {
    EXPECT_LT(maxDifference(rotationFromQuaternion(scale, 0, 0, scale), aboutZ),
              1e-15)
        << scale;
  }
}

TEST(RotationFromQuaternion, ZeroQuaternionIsNaNNotTheIdentity) {
  // Norm and largest component are both zero, so nothing is rescaled and 0 / 0 spreads NaN to all
  // nine elements.
  const cv::Matx33d r = rotationFromQuaternion(0, 0, 0, 0);
  for (int k = 0; k < 9; ++k) EXPECT_TRUE(std::isnan(r.val[k])) << k;
}

TEST(QuaternionFromRotation, RoundTripsUpToSign) {
  cv::RNG rng(7);
  for (int trial = 0; trial < 50; ++trial) {
    cv::Vec4d q(rng.gaussian(1), rng.gaussian(1), rng.gaussian(1),
                rng.gaussian(1));
    const cv::Matx33d r = rotationFromQuaternion(q[0], q[1], q[2], q[3]);
    // Normalised only after r was built from the raw q: the comparison needs unit length, the
    // conversion does not.
    q /= cv::norm(q);
    const cv::Vec4d back = quaternionFromRotation(r);
    // Either sign of q is a right answer, so the nearer one counts.
    EXPECT_LT(std::min(cv::norm(back - q), cv::norm(back + q)), 1e-14) << trial;
  }
}

TEST(RotationFromEulerZyx, TurnsAboutXFirstThenZ) {
  // Rz(90) Rx(90) takes y to z (Rx) and leaves z (Rz); the other order
  // would take y to -x.
  const cv::Matx33d r = rotationFromEulerZyx(M_PI / 2, 0, M_PI / 2);
  EXPECT_LT(cv::norm(r * cv::Vec3d(0, 1, 0) - cv::Vec3d(0, 0, 1)), 1e-15);
  // Ry(90) takes z to x.
  EXPECT_LT(cv::norm(rotationFromEulerZyx(0, M_PI / 2, 0) * cv::Vec3d(0, 0, 1) -
                     cv::Vec3d(1, 0, 0)),
            1e-15);
  EXPECT_TRUE(isRotation(rotationFromEulerZyx(0.3, -1.2, 2.5), 1e-12));
}

TEST(IsRotation, RefusesScalingAndReflection) {
  EXPECT_TRUE(isRotation(cv::Matx33d::eye(), 1e-9));
  // 1.001 squared is 1.002001, so M^T M misses the identity by about 0.002, far more than 1e-6.
  EXPECT_FALSE(isRotation(cv::Matx33d::eye() * 1.001, 1e-6));
  // A mirror passes the M^T M test exactly; only its determinant of -1 gives it away.
  EXPECT_FALSE(isRotation(cv::Matx33d(1, 0, 0, 0, 1, 0, 0, 0, -1), 1e-6));
}

TEST(Rigid3d, ComposesAndInvertsAsBFromA) {
  const Rigid3d worldFromGripper{rotationFromEulerZyx(0.4, -0.2, 1.1),
                                 {0.3, -0.1, 0.9}};
  const Rigid3d camFromWorld{rotationFromEulerZyx(-2.0, 0.1, 3.0),
                             {0.05, 0.02, 1.8}};
  const cv::Vec3d tagInGripper(0.087, 0.032, 0);
  const cv::Vec3d viaWorld = camFromWorld * (worldFromGripper * tagInGripper);
  EXPECT_LT(
      cv::norm((camFromWorld * worldFromGripper) * tagInGripper - viaWorld),
      1e-15);
  const Rigid3d identity = inverse(camFromWorld) * camFromWorld;
  EXPECT_LT(maxDifference(identity.rotation, cv::Matx33d::eye()), 1e-15);
  EXPECT_LT(cv::norm(identity.translation), 1e-15);
  // The camera centre is the translation of worldFromCam: camFromWorld
  // takes it to the camera's origin.
  const cv::Vec3d cameraCentreInWorld = inverse(camFromWorld).translation;
  EXPECT_LT(cv::norm(camFromWorld * cameraCentreInWorld), 1e-15);
}

struct LensCase {
  std::string name;
  std::vector<double> distortion;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name when a test fails.
void PrintTo(const LensCase& c, std::ostream* out) { *out << c.name; }

class ProjectToPixel : public testing::TestWithParam<LensCase> {};

// The model written out must be OpenCV's: a swapped p1 and p2, or a sign,
// moves these pixels by whole pixels.
TEST_P(ProjectToPixel, AgreesWithOpenCVsProjection) {
  const cv::Mat distortion(GetParam().distortion, true);
  const cv::Matx33d K(1800, 0, 647.3, 0, 1800.9, 474.9, 0, 0, 1);
  Intrinsics camera;
  ASSERT_TRUE(intrinsicsFromMats(cv::Mat(K), distortion, camera));
  // A turn of about 2.9 radians, mostly about x, makes the camera look down on the points, which
  // keeps their depth positive as projectToPixel needs.
  const cv::Vec3d rvec(2.9, 0.2, -0.3), tvec(0.1, -0.05, 2.1);
  const Rigid3d camFromWorld = rigidFromRvecTvec(rvec, tvec);
  cv::RNG rng(3);
  std::vector<cv::Point3d> world;
  for (int k = 0; k < 40; ++k)
    world.emplace_back(rng.uniform(-0.6, 0.6), rng.uniform(-0.5, 0.5),
                       rng.uniform(0.6, 1.0));
  std::vector<cv::Point2d> expected;
  cv::projectPoints(world, rvec, tvec, K, distortion, expected);
  for (size_t k = 0; k < world.size(); ++k) {
    const cv::Point2d pixel =
        projectToPixel(camera, camFromWorld * cv::Vec3d(world[k]));
    EXPECT_LT(cv::norm(pixel - expected[k]), 1e-8) << k;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Lenses, ProjectToPixel,
    testing::Values(LensCase{"none", {0, 0, 0, 0}},
                    LensCase{"plumbBob", {-0.12, 0.09, 0.0008, -0.0005, -0.02}},
                    LensCase{"tangentialOnly", {0, 0, 0.004, -0.007}},
                    LensCase{"rational",
                             {0.3, -0.1, 0.002, 0.001, 0.01, 0.4, -0.05, 0.02}},
                    LensCase{"thinPrism",
                             {-0.1, 0.05, 0.001, -0.002, 0, 0, 0, 0, 0.003,
                              -0.001, 0.002, 0.0005}}),
    testutil::byName);

TEST(IntrinsicsFromMats, WidensFloatsAndRefusesOtherShapesAndTypes) {
  const cv::Mat K =
      (cv::Mat_<float>(3, 3) << 900.5f, 0, 320, 0, 901, 240, 0, 0, 1);
  const cv::Mat column = (cv::Mat_<float>(5, 1) << 0.1f, -0.2f, 0, 0, 0.05f);
  Intrinsics camera;
  ASSERT_TRUE(intrinsicsFromMats(K, column, camera));
  EXPECT_EQ(camera.fx(), 900.5);
  EXPECT_EQ(camera.distortionCount, 5);
  // -0.2f is not the double -0.2, so the expected value is the same float widened.
  EXPECT_EQ(camera.distortion[1], static_cast<double>(-0.2f));
  EXPECT_EQ(camera.distCoeffs().size(), cv::Size(5, 1));

  const Intrinsics before = camera;
  EXPECT_FALSE(intrinsicsFromMats(cv::Mat::eye(2, 3, CV_64F), column, camera));
  EXPECT_FALSE(intrinsicsFromMats(cv::Mat::eye(3, 3, CV_32S), column, camera));
  EXPECT_FALSE(intrinsicsFromMats(K, cv::Mat::zeros(1, 6, CV_64F), camera));
  // Eight is an accepted count, but 2 x 4 is neither one row nor one column.
  EXPECT_FALSE(intrinsicsFromMats(K, cv::Mat::zeros(2, 4, CV_64F), camera));
  EXPECT_EQ(camera.fx(), before.fx());
}

}  // namespace
