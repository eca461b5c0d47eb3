/*
 * Runs analyseRun on a synthetic capture in which every image shows several tags, and compares the
 * outcome with the ground truth the capture was made from. makeSeveralTags derives both the robot
 * rows and the noisy measurements from one SyntheticCell; each test then runs them as built, moves
 * one row or shortens the capture. Robot row i belongs to image i, so a test that drops images has
 * to drop the same rows.
 */
#include "companion/analysis.h"

#include <gtest/gtest.h>

#include <opencv2/calib3d.hpp>

#include "fit/synthetic_cell.h"
#include "geometry/rotation.h"

namespace {

// Three tags on the gripper, in a plate around the synthetic cell's tag,
// every image showing each of them: centres and pixels as the camera
// measures them, with 0.05 px of noise on the pixels and 0.1 % on the
// depths (fixed seed).
struct SeveralTags {
  SyntheticCell truth = makeSyntheticCell(16);
  Cell cell;
  std::vector<ImageResult> images;
};

// The ids 3, 5 and 8 differ from the tags' places 0, 1 and 2 in the list, so code that takes one
// for the other cannot pass unnoticed.
SeveralTags makeSeveralTags() {
  SeveralTags s;
  Cell& cell = s.cell;
  cell.camera = s.truth.camera;
  cell.rig.unit = "m";
  cell.rig.tableHeight = 0;
  cell.rig.errorMeasure = ErrorMeasure::sight;
  cell.rig.target.kind = TargetKind::tags;
  const cv::Vec3d centre = s.truth.tagInGripper;
  cell.rig.target.tags = {{3, centre, 0.05},
                          {5, centre + cv::Vec3d(0.07, 0, 0), 0.05},
                          {8, centre + cv::Vec3d(-0.05, 0.06, 0), 0.05}};
  // One generator supplies each point's pixel noise and then its depth noise, so an added or moved
  // draw changes the noise of everything after it.
  cv::RNG rng(11);
  for (size_t i = 0; i < s.truth.worldFromGripper.size(); ++i) {
    const Rigid3d& worldFromGripper = s.truth.worldFromGripper[i];
    // A row pairs the gripper's position in the world with the inverse rotation, world to gripper,
    // hence the transpose.
    cell.robotRows.push_back(
        {worldFromGripper.translation,
         quaternionFromRotation(worldFromGripper.rotation.t())});
    ImageResult image;
    image.path = "img_" + std::to_string(i) + ".png";
    image.status = ImageStatus::kept;
    for (const ListedTag& listed : cell.rig.target.tags) {
      const cv::Vec3d inCam =
          s.truth.camFromWorld * (worldFromGripper * listed.offset);
      std::vector<cv::Point2d> pixel;
      // inCam is already in the camera's frame, so rotation and translation are zero and only the
      // intrinsics and distortion act.
      cv::projectPoints(std::vector<cv::Point3d>{cv::Point3d(inCam)},
                        cv::Vec3d::all(0), cv::Vec3d::all(0),
                        cv::Mat(cell.camera.cameraMatrix),
                        cell.camera.distCoeffs(), pixel);
      PointResult point;
      point.id = listed.id;
      point.tag.image = static_cast<int>(i);
      point.tag.tagPixel =
          cv::Point2f(static_cast<float>(pixel[0].x + rng.gaussian(0.05)),
                      static_cast<float>(pixel[0].y + rng.gaussian(0.05)));
      // Along the noisy pixel's ray, at the depth measured 0.1 % off.
      std::vector<cv::Point2d> ray;
      // Without a new camera matrix the result is in normalized coordinates, x/z and y/z, so
      // multiplying by the depth gives metres.
      cv::undistortPoints(std::vector<cv::Point2d>{cv::Point2d(
                              point.tag.tagPixel.x, point.tag.tagPixel.y)},
                          ray, cv::Mat(cell.camera.cameraMatrix),
                          cell.camera.distCoeffs());
      const double depth = inCam[2] * (1 + rng.gaussian(0.001));
      point.tag.tagInCam = cv::Point3f(static_cast<float>(ray[0].x * depth),
                                       static_cast<float>(ray[0].y * depth),
                                       static_cast<float>(depth));
      point.tag.markerSidePixels = cell.camera.fx() * listed.side / inCam[2];
      image.points.push_back(point);
    }
    // Assigns only the PointResult base, so the image's own tag fields repeat its first listed tag
    // while `points` keeps all three.
    static_cast<PointResult&>(image) = image.points.front();
    s.images.push_back(image);
  }
  return s;
}

double centreError(const CameraPose& pose, const SyntheticCell& truth) {
  return cv::norm(pose.centreInWorld() -
                  inverse(truth.camFromWorld).translation);
}

TEST(SeveralTags, EveryPointCountsAndAnImageIsItsWorstPoint) {
  const SeveralTags s = makeSeveralTags();
  Analysis analysis;
  std::string message;
  ASSERT_TRUE(analyseRun(s.images, s.cell, 2, analysis, message)) << message;
  EXPECT_EQ(analysis.summary.outliers, 0);
  // Depth noise of 0.1 % is 1 mm at 1 m, but the sight measure hardly sees it, so 0.1 mm can hold.
  EXPECT_LT(analysis.summary.maxError, 0.1e-3);
  EXPECT_LT(centreError(analysis.pose, s.truth), 0.5e-3);
  // The fits see each point with its own tag's offset: a wrong offset
  // would put the refined camera millimetres off.
  ASSERT_TRUE(analysis.refined.solved);
  EXPECT_LT(centreError(analysis.refined.pose, s.truth), 0.2e-3);
  EXPECT_TRUE(analysis.refined.explains);
  for (size_t i = 0; i < analysis.images.size(); ++i) {
    const ImageResult& image = analysis.images[i];
    ASSERT_EQ(image.points.size(), 3u);
    double worst = 0;
    for (size_t j = 0; j < image.points.size(); ++j) {
      const PointResult& point = image.points[j];
      // Index j serves both lists because the points were added in the order of the listed tags.
      const cv::Vec3d placed =
          s.truth.worldFromGripper[i] * s.cell.rig.target.tags[j].offset;
      EXPECT_LT(cv::norm(cv::Vec3d(point.tagInWorld.x, point.tagInWorld.y,
                                   point.tagInWorld.z) -
                         placed),
                1e-6)
          << "image " << i << " tag " << point.id;
      worst = std::max(worst, point.error);
    }
    // Exact equality is right here: the image's error must be one of the point errors, not a value
    // computed anew.
    EXPECT_EQ(image.error, worst) << "image " << i;
  }
}

TEST(SeveralTags, AMovedRobotRowFlagsItsImageAlone) {
  SeveralTags s = makeSeveralTags();
  // Moves all three tags of image 6 by the same 3 mm, since they share its row.
  s.cell.robotRows[6].gripperInWorld += cv::Vec3d(0.003, 0, 0);
  Analysis analysis;
  std::string message;
  ASSERT_TRUE(analyseRun(s.images, s.cell, 2, analysis, message)) << message;
  for (size_t i = 0; i < analysis.images.size(); ++i)
    EXPECT_EQ(analysis.images[i].outlier, i == 6) << "image " << i;
  // Left out with all its tags, the image is judged by the whole slip.
  EXPECT_GT(analysis.images[6].looError, 2.5e-3);
}

TEST(SeveralTags, FewerImagesThanAPoseNeedsAreCountedAsImages) {
  SeveralTags s = makeSeveralTags();
  // Four images still hold 12 points, more than the 5 needed, so counting points instead of images
  // would let the solve go ahead.
  s.images.resize(4);
  s.cell.robotRows.resize(4);
  Analysis analysis;
  std::string message;
  EXPECT_FALSE(analyseRun(s.images, s.cell, 2, analysis, message));
  EXPECT_EQ(message,
            "CANNOT solve camera pose: 4 images with a detected listed tag, at "
            "least 5 are needed");
}

}  // namespace
