// The outlier search and the eye-in-hand solve on the exact synthetic cell.
#include "check/eye_in_hand.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "check/outliers.h"
#include "check/pose.h"
#include "fit/synthetic_cell.h"
#include "geometry/rotation.h"
#include "measure/camera_tag.h"
#include "tests/util/test_util.h"

namespace {

constexpr double kTableZ = 0.61;  // world z of the table plane, m

std::vector<TagObservation> observationsOf(const SyntheticCell& cell) {
  std::vector<TagObservation> observations;
  for (int i = 0; i < static_cast<int>(cell.worldFromGripper.size()); ++i)
    observations.push_back(measureTag(i, tagCornersOf(cell, i),
                                      static_cast<float>(cell.markerSide),
                                      cell.camera));
  return observations;
}

// A camera beside the robot: each image's tag placed from the true gripper
// pose (world, m), row `moved` (if any) shifted by `shift` (world, m).
std::vector<TagPair> pairsOf(const SyntheticCell& cell, int moved = -1,
                             const cv::Vec3d& shift = {}) {
  std::vector<TagPair> pairs;
  const std::vector<TagObservation> observations = observationsOf(cell);
  for (int i = 0; i < static_cast<int>(observations.size()); ++i) {
    cv::Vec3d tagInWorld = cell.worldFromGripper[i] * cell.tagInGripper;
    if (i == moved) tagInWorld += shift;
    pairs.push_back({cv::Point3f(cv::Vec3f(tagInWorld)),
                     observations[i].tagInCam, observations[i].tagPixel});
  }
  return pairs;
}

struct OutlierCase {
  std::string name;
  ErrorMeasure measure;
  int moved;        // the robot row moved, -1 for none
  cv::Vec3d shift;  // world, m
};

void PrintTo(const OutlierCase& c, std::ostream* out) { *out << c.name; }

class CellOutliers : public testing::TestWithParam<OutlierCase> {};

TEST_P(CellOutliers, FlagsTheMovedRowAlone) {
  const OutlierCase& c = GetParam();
  const SyntheticCell cell = makeSyntheticCell(14);
  const std::vector<int> outliers = findOutliers(
      pairsOf(cell, c.moved, c.shift), cell.camera, 2, kTableZ, c.measure);
  const std::vector<int> expected =
      c.moved < 0 ? std::vector<int>{} : std::vector<int>{c.moved};
  EXPECT_EQ(outliers, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CellOutliers,
    testing::Values(
        OutlierCase{"CleanOnTheTable", ErrorMeasure::table, -1, {}},
        OutlierCase{"CleanAtTheTag", ErrorMeasure::tag, -1, {}},
        // 2 mm across the line of sight: hundreds of times the exact
        // cell's disagreements.
        OutlierCase{
            "MovedAcrossOnTheTable", ErrorMeasure::table, 5, {0.002, 0, 0}},
        OutlierCase{
            "MovedAcrossAtTheTag", ErrorMeasure::tag, 9, {0, -0.002, 0}},
        // 5 mm along the camera's axis (world z): only the depth sees it.
        OutlierCase{
            "MovedInDepthAtTheTag", ErrorMeasure::tag, 3, {0, 0, 0.005}}),
    testutil::byName);

TEST(CellOutliers, LeaveOneOutOfTheFewestImagesIsExact) {
  const SyntheticCell cell = makeSyntheticCell(8);
  // Six (kMinLooImages): each image against the pose of the other five,
  // exact to the corners' single precision (m).
  const std::vector<double> six =
      looErrors(pairsOf(cell), cell.camera, {0, 1, 2, 3, 4, 5}, 1, kTableZ,
                ErrorMeasure::table);
  ASSERT_EQ(six.size(), 6u);
  for (const double e : six) EXPECT_LT(e, 1e-4);
}

// Two rows moved by 2 mm: twelve images flag both; of seven, five would
// remain, too few to judge an image by the pose of the others, and the
// search flags none rather than judge by fewer.
TEST(CellOutliers, FlagsNoneWhereTooFewImagesWouldRemain) {
  for (const int images : {7, 12}) {
    const SyntheticCell cell = makeSyntheticCell(images);
    std::vector<TagPair> pairs = pairsOf(cell, 1, {0.002, 0, 0});
    pairs[3] = pairsOf(cell, 3, {0, 0.002, 0})[3];
    const std::vector<int> expected = images - 2 >= kMinLooImages
                                          ? std::vector<int>{1, 3}
                                          : std::vector<int>{};
    EXPECT_EQ(findOutliers(pairs, cell.camera, 2, kTableZ, ErrorMeasure::table),
              expected)
        << images << " images";
  }
}

// A camera on the gripper looking at a tag fixed in the world: the
// synthetic cell read the other way round (eye_in_hand.h). Its camFromWorld
// is camFromGripper, its tag offset the tag's centre in the world, and each
// robot row is the inverse of its gripper pose.
struct CarriedCell {
  SyntheticCell seen = makeSyntheticCell(12);
  Rigid3d gripperFromCam = inverse(seen.camFromWorld);
  cv::Vec3d tagInWorld = seen.tagInGripper;  // m
};

// calibcheck's robot rows of the carried cell, row `moved` (if any) shifted
// by `shift` (world, m).
std::vector<RobotRow> rowsOf(const CarriedCell& cell, int moved = -1,
                             const cv::Vec3d& shift = {}) {
  std::vector<RobotRow> rows;
  for (size_t i = 0; i < cell.seen.worldFromGripper.size(); ++i) {
    const Rigid3d worldFromGripper = inverse(cell.seen.worldFromGripper[i]);
    RobotRow row;
    row.gripperInWorld = worldFromGripper.translation;
    if (static_cast<int>(i) == moved) row.gripperInWorld += shift;
    row.gripperFromWorldWxyz =
        quaternionFromRotation(worldFromGripper.rotation.t());
    rows.push_back(row);
  }
  return rows;
}

CarriedImages carriedImagesOf(const CarriedCell& cell, int moved = -1,
                              const cv::Vec3d& shift = {}) {
  return carryImages(observationsOf(cell.seen), rowsOf(cell, moved, shift),
                     cell.gripperFromCam, cell.seen.camera, kTableZ);
}

std::vector<int> firstImages(int count) {
  std::vector<int> use(count);
  for (int k = 0; k < count; ++k) use[k] = k;
  return use;
}

TEST(EyeInHand, CarriedCamerasSeeTheTagWhereItWasMeasured) {
  const CarriedCell cell;
  const CarriedImages images = carriedImagesOf(cell);
  ASSERT_EQ(images.cameras.size(), 12u);
  for (int k = 0; k < 12; ++k) {
    const cv::Vec3d seen = images.cameras[k].camFromWorld * cell.tagInWorld;
    EXPECT_LT(cv::norm(seen - tagInCamOf(cell.seen, k)), 1e-9) << k;
    // The centre it keeps is the pose's own, and its height over the table.
    const CameraPose& pose = images.cameras[k];
    EXPECT_LT(
        cv::norm(pose.centreInWorld() - inverse(pose.camFromWorld).translation),
        1e-9)
        << k;
    EXPECT_NEAR(pose.heightAboveTable(), pose.centreInWorld()[2] - kTableZ,
                1e-12);
  }
}

TEST(EyeInHand, SolvesTheTagCentreWithinItsSigmas) {
  const CarriedCell cell;
  const CarriedImages images = carriedImagesOf(cell);
  const TagSolve solve = solveTagInWorld(images, firstImages(12));
  ASSERT_TRUE(solve.solved);
  for (int a = 0; a < 3; ++a) {
    ASSERT_TRUE(std::isfinite(solve.sigma[a])) << a;
    EXPECT_GT(solve.sigma[a], 0) << a;
    EXPECT_LT(std::abs(solve.tagInWorld[a] - cell.tagInWorld[a]),
              3 * solve.sigma[a])
        << a;
  }
  // Exact corners: the centre to their single precision (m), the pixels
  // to a small fraction of one.
  EXPECT_LT(cv::norm(solve.tagInWorld - cell.tagInWorld), 1e-4);
  EXPECT_LT(solve.reprojectionRms, 0.01);
}

TEST(EyeInHand, AMovedRowMovesTheCentreOfThatRowAlone) {
  const CarriedCell cell;
  // Row 4 moved by 2 cm: a single image's centre is off by that much,
  // the solve from the others is not.
  const CarriedImages images = carriedImagesOf(cell, 4, {0.02, 0, 0});
  std::vector<int> others = firstImages(12);
  others.erase(others.begin() + 4);
  const TagSolve withoutIt = solveTagInWorld(images, others);
  ASSERT_TRUE(withoutIt.solved);
  EXPECT_LT(cv::norm(withoutIt.tagInWorld - cell.tagInWorld), 1e-4);
  const TagSolve itAlone = solveTagInWorld(images, firstImages(12));
  ASSERT_TRUE(itAlone.solved);
  EXPECT_GT(cv::norm(itAlone.tagInWorld - cell.tagInWorld), 1e-3);
}

TEST(EyeInHand, TheOutlierSearchFlagsTheMovedRow) {
  const CarriedCell cell;
  const CarriedImages clean = carriedImagesOf(cell);
  EXPECT_EQ(findOutliers(12, tagSolveFrom(clean, ErrorMeasure::table), 2),
            std::vector<int>{});
  const CarriedImages moved = carriedImagesOf(cell, 7, {0, 0.005, 0});
  EXPECT_EQ(findOutliers(12, tagSolveFrom(moved, ErrorMeasure::table), 2),
            std::vector<int>{7});
}

TEST(EyeInHand, TooFewImagesLeaveTheCentreUndetermined) {
  const CarriedCell cell;
  const CarriedImages images = carriedImagesOf(cell);
  EXPECT_FALSE(solveTagInWorld(images, {}).solved);
  const ImageError error = tagSolveFrom(images, ErrorMeasure::table)({})(0);
  EXPECT_TRUE(std::isnan(error.error));
  // One image's pixel leaves the centre free along its line of sight,
  // which runs across every world axis here.
  const TagSolve one = solveTagInWorld(images, {0});
  for (int a = 0; a < 3; ++a) EXPECT_EQ(one.sigma[a], INFINITY) << a;
}

}  // namespace
