/*
 * Two passes over the images produce the coverage. The first keeps the usable ones, storing each
 * rotation in step with its point and summing the gripper axes; the second needs those finished
 * sums to measure each tilt and turn against the mean.
 */
#include "companion/coverage.h"

#include <algorithm>
#include <cmath>

#include "cell/robot_pose.h"

namespace {

double degrees(double radians) { return radians * 180 / M_PI; }

// The angle of `v` in the plane normal to `normal`, from `reference` (both
// in that plane), degrees.
double angleIn(const cv::Vec3d& v, const cv::Vec3d& normal,
               const cv::Vec3d& reference) {
  // With `normal` and `reference` of unit length, `side` is too, so the length of `v` cancels in
  // atan2; positive angles run counterclockwise about `normal`.
  const cv::Vec3d side = normal.cross(reference);
  return degrees(std::atan2(v.dot(side), v.dot(reference)));
}

}  // namespace

Coverage coverageOf(const std::vector<ImageResult>& images,
                    const std::vector<RobotRow>& rows) {
  Coverage c;
  std::vector<cv::Matx33d> turns;
  bool mixed = false;
  cv::Vec3d meanX(0, 0, 0), meanZ(0, 0, 0);
  for (const ImageResult& image : images) {
    // The row is found by the tag's own image index, not by the position in `images`, so it is
    // range-checked first.
    if (!image.kept() || image.tag.image < 0 ||
        static_cast<size_t>(image.tag.image) >= rows.size())
      continue;
    CoveragePoint p;
    p.pixel = image.tag.tagPixel;
    p.depth = image.tag.tagInCam.z;
    c.points.push_back(p);
    const cv::Matx33d r = worldFromGripper(rows[image.tag.image]).rotation;
    turns.push_back(r);
    meanX += cv::Vec3d(r(0, 0), r(1, 0), r(2, 0));
    meanZ += cv::Vec3d(r(0, 2), r(1, 2), r(2, 2));
    if (c.imageSize.empty()) c.imageSize = image.imageSize;
    mixed = mixed || image.imageSize != c.imageSize;
  }
  if (mixed) c.imageSize = cv::Size();
  // Leaving here keeps the depth range at 0 rather than at the infinities set below.
  if (c.points.empty() || cv::norm(meanZ) == 0) return c;
  meanZ /= cv::norm(meanZ);
  // The mean x in the plane normal to the mean z: the turns' zero.
  cv::Vec3d reference = meanX - meanX.dot(meanZ) * meanZ;
  // Mean x vanishes when turns cancel, such as 0 and 180 degrees; a world axis not nearly parallel
  // to mean z then serves as zero.
  if (cv::norm(reference) < 1e-9) {
    reference =
        std::abs(meanZ[0]) < 0.9 ? cv::Vec3d(1, 0, 0) : cv::Vec3d(0, 1, 0);
    reference -= reference.dot(meanZ) * meanZ;
  }
  reference /= cv::norm(reference);
  std::vector<double> turnAngles;
  c.minDepth = INFINITY;
  c.maxDepth = -INFINITY;
  for (size_t k = 0; k < c.points.size(); ++k) {
    CoveragePoint& p = c.points[k];
    const cv::Matx33d& r = turns[k];
    const cv::Vec3d x(r(0, 0), r(1, 0), r(2, 0)), z(r(0, 2), r(1, 2), r(2, 2));
    // Rounding can push the dot product just past 1, where acos gives NaN.
    p.tilt = degrees(std::acos(std::clamp(z.dot(meanZ), -1.0, 1.0)));
    const cv::Vec3d lean = z - z.dot(meanZ) * meanZ;
    p.tiltDirection =
        cv::norm(lean) > 1e-12 ? angleIn(lean, meanZ, reference) : 0;
    p.turn = angleIn(x - x.dot(meanZ) * meanZ, meanZ, reference);
    c.maxTilt = std::max(c.maxTilt, p.tilt);
    turnAngles.push_back(p.turn);
    c.minDepth = std::min(c.minDepth, p.depth);
    c.maxDepth = std::max(c.maxDepth, p.depth);
  }
  // The turns' range on the circle: 360 less the widest gap between
  // neighbours (turns of -170 and 170 degrees lie 20 apart).
  std::sort(turnAngles.begin(), turnAngles.end());
  // Turns of -170, 170 and 175 leave gaps of 15 (across the wrap), 340 and 5, so the spread is 20;
  // a single turn gives 360 and a spread of 0.
  double widestGap = turnAngles.front() + 360 - turnAngles.back();
  for (size_t k = 1; k < turnAngles.size(); ++k)
    widestGap = std::max(widestGap, turnAngles[k] - turnAngles[k - 1]);
  c.turnSpread = 360 - widestGap;
  return c;
}
