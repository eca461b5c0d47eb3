#include "companion/cautions.h"

#include <algorithm>
#include <cmath>

#include "cell/robot_pose.h"
#include "companion/analysis.h"
#include "geometry/rotation.h"
#include "io/name_table.h"
#include "plan/plan.h"

namespace {

const std::pair<CautionKind, const char*> kCautionNames[] = {
    {CautionKind::shallowSight, "shallow_sight"},
    {CautionKind::tableAboveCamera, "table_above_camera"},
    {CautionKind::tagOffTable, "tag_off_table"},
    {CautionKind::fewImages, "few_images"},
    {CautionKind::markerSide, "marker_side"},
    {CautionKind::orientationSpread, "orientation_spread"},
    {CautionKind::weakDirection, "weak_direction"},
};

Caution cautionOf(CautionKind kind, const Analysis& analysis,
                  const Cell& cell) {
  Caution caution;
  caution.kind = kind;
  caution.unit = cell.rig.unit;
  caution.eyeInHand = analysis.eyeInHand;
  caution.tableHeight = cell.rig.tableHeight;
  caution.markerSide = printedLength(cell.rig);
  caution.target = cell.rig.target.kind;
  caution.measure = analysis.measure;
  return caution;
}

// Some kept line of sight meets the table below kMinTableAngle, where the
// plane magnifies what the tag shows by 1 / sin(angle).
void addShallowSight(const Analysis& analysis, const Cell& cell,
                     std::vector<Caution>& cautions) {
  Caution c = cautionOf(CautionKind::shallowSight, analysis, cell);
  c.angle = INFINITY;
  for (const ImageResult& image : analysis.images) {
    if (!image.kept()) continue;
    ++c.of;
    const double angle = image.atTag.sightAngle;
    if (angle >= kMinTableAngle) continue;
    ++c.count;
    c.never += angle <= 0;
    c.angle = std::min(c.angle, angle);
  }
  if (c.count > 0) cautions.push_back(c);
}

void addTableAboveCamera(const Analysis& analysis, const Cell& cell,
                         std::vector<Caution>& cautions) {
  if (analysis.summary.cameraAboveTable) return;
  Caution c = cautionOf(CautionKind::tableAboveCamera, analysis, cell);
  for (const ImageResult& image : analysis.images) {
    if (!image.kept()) continue;
    c.count += analysis.eyeInHand ? !(image.camera.heightAboveTable() > 0)
                                  : !(image.tagInWorld.z > c.tableHeight);
  }
  c.tagsLow = !analysis.eyeInHand && analysis.pose.heightAboveTable() > 0;
  c.value = analysis.pose.centreInWorld()[2];
  cautions.push_back(c);
}

// A camera on the gripper looks at a tag that lies on the table: its
// solved centre should lie on the rig's table plane. One far above or below
// it is a table_height left at its default (or the tag on a block), and
// table-plane errors are then measured on the wrong plane.
void addTagOffTable(const Analysis& analysis, const Cell& cell,
                    std::vector<Caution>& cautions) {
  if (!analysis.eyeInHand || !analysis.tag.solved) return;
  const double z = analysis.tag.tagInWorld[2];
  const double above = z - cell.rig.tableHeight;
  // 5 mm, in the rig's unit where it has a size, beyond 3 sigma.
  const double metres = metresPerUnit(cell.rig.unit);
  const double slack = metres > 0 ? 0.005 / metres : 0;
  if (!(std::abs(above) > 3 * analysis.tag.sigma[2] + slack)) return;
  Caution c = cautionOf(CautionKind::tagOffTable, analysis, cell);
  c.value = z;
  cautions.push_back(c);
}

void addFewImages(const Analysis& analysis, const Cell& cell,
                  std::vector<Caution>& cautions) {
  if (analysis.summary.kept >= kGuideImages) return;
  Caution c = cautionOf(CautionKind::fewImages, analysis, cell);
  c.count = analysis.summary.kept;
  cautions.push_back(c);
}

// The tag's depths from its stated side disagree with the robot's by more
// than the measurement's own bias, in one direction.
void addMarkerSide(const Analysis& analysis, const Cell& cell,
                   std::vector<Caution>& cautions) {
  std::vector<double> relative;
  for (const ImageResult& image : analysis.images) {
    if (!image.kept()) continue;
    const cv::Point3f& m = image.tag.tagInCam;
    const double measured = std::sqrt(m.x * m.x + m.y * m.y + m.z * m.z);
    relative.push_back(image.atTag.depthError / measured);
  }
  const int n = static_cast<int>(relative.size());
  if (n < 3) return;
  double mean = 0;
  for (const double r : relative) mean += r / n;
  double squares = 0;
  for (const double r : relative) squares += (r - mean) * (r - mean);
  const double standardError = std::sqrt(squares / (n - 1) / n);
  if (!(std::abs(mean) > kMaxDepthBias && std::abs(mean) > 3 * standardError))
    return;
  Caution c = cautionOf(CautionKind::markerSide, analysis, cell);
  c.of = n;
  c.meanRelative = mean;
  // The side that would make the depths agree: depth scales with it. A
  // print scaled by more than 4 (or a negative side: the robot places the
  // tag behind the camera, as a hand-eye for another frame does) is no
  // print's doing.
  const double printed = printedLength(cell.rig);
  const double side = printed * (1 - mean);
  if (side > 0.25 * printed && side < 4 * printed) c.fittingSide = side;
  cautions.push_back(c);
}

// The largest angle between two kept images' gripper orientations: below
// kMinOrientationSpread the tag's offset on the gripper, and with it the
// positions' unit, hardly move the tag between images.
void addOrientationSpread(const Analysis& analysis, const Cell& cell,
                          std::vector<Caution>& cautions) {
  std::vector<cv::Matx33d> gripperFromWorld;
  for (size_t i = 0; i < analysis.images.size(); ++i) {
    if (!analysis.images[i].kept()) continue;
    gripperFromWorld.push_back(
        worldFromGripper(cell.robotRows[i]).rotation.t());
  }
  double largest = 0;  // degrees
  for (size_t a = 0; a < gripperFromWorld.size(); ++a) {
    for (size_t b = a + 1; b < gripperFromWorld.size(); ++b) {
      const cv::Matx33d relative =
          gripperFromWorld[a].t() * gripperFromWorld[b];
      const double c = (cv::trace(relative) - 1) / 2;
      largest = std::max(
          largest, std::acos(std::max(-1.0, std::min(1.0, c))) * 180 / M_PI);
    }
  }
  if (gripperFromWorld.size() < 2 || largest >= kMinOrientationSpread) return;
  Caution c = cautionOf(CautionKind::orientationSpread, analysis, cell);
  c.angle = largest;
  cautions.push_back(c);
}

}  // namespace

const char* cautionName(CautionKind kind) {
  return nameIn(kCautionNames, kind);
}

std::vector<Caution> cautionsFor(const Analysis& analysis, const Cell& cell) {
  std::vector<Caution> cautions;
  addShallowSight(analysis, cell, cautions);
  addTableAboveCamera(analysis, cell, cautions);
  addTagOffTable(analysis, cell, cautions);
  addFewImages(analysis, cell, cautions);
  addMarkerSide(analysis, cell, cautions);
  addOrientationSpread(analysis, cell, cautions);
  return cautions;
}

namespace {

// The planner's view of the analysed cell, and each kept image that
// agrees as a pose of it; `middle` the one whose target lies nearest the
// image's centre.
bool planCellOf(const Analysis& analysis, const Cell& cell, PlanCell& plan,
                std::vector<PlannedPose>& poses, std::vector<int>& images,
                int& middle) {
  plan.camera = cell.camera;
  plan.rig = cell.rig;
  plan.worldFromCam = inverse(analysis.pose.camFromWorld);
  plan.gripperFromCam = analysis.given.parentFromOptical;
  plan.targetInWorld = analysis.tag.tagInWorld;
  double nearest = INFINITY;
  for (size_t i = 0; i < analysis.images.size(); ++i) {
    const ImageResult& image = analysis.images[i];
    if (!image.kept() || image.outlier) continue;
    if (plan.imageSize.empty()) plan.imageSize = image.imageSize;
    if (image.imageSize != plan.imageSize) return false;
    const PlannedPose pose =
        plannedPoseOf(plan, worldFromGripper(cell.robotRows[i]));
    const cv::Point2f& px = image.tag.tagPixel;
    const double off = std::hypot(px.x - plan.imageSize.width / 2.0,
                                  px.y - plan.imageSize.height / 2.0);
    if (off < nearest) {
      nearest = off;
      middle = static_cast<int>(poses.size());
    }
    poses.push_back(pose);
    images.push_back(static_cast<int>(i));
  }
  return !poses.empty();
}

const Sensitivity* sizesOf(const std::vector<Sensitivity>& all, Cause cause) {
  for (const Sensitivity& s : all)
    if (s.cause == cause) return &s;
  return nullptr;
}

}  // namespace

std::optional<Caution> weakDirectionCaution(const Analysis& analysis,
                                            const Cell& cell) {
  if (cell.rig.target.kind == TargetKind::tags) return std::nullopt;
  for (const Sensitivity& s : analysis.diagnosis.sensitivity) {
    if (s.cause != Cause::tagOffset && s.cause != Cause::cameraOffset &&
        s.cause != Cause::principalPoint)
      continue;
    const std::vector<double>& d = s.detectable;
    const auto weak = std::max_element(d.begin(), d.end());
    const auto best = std::min_element(d.begin(), d.end());
    // An axis the capture cannot see at all is said by the sensitivity's
    // own sentence.
    if (!std::isfinite(*weak) || !(*best > 0) ||
        *weak <= kWeakDirectionRatio * *best)
      continue;
    Caution c = cautionOf(CautionKind::weakDirection, analysis, cell);
    c.cause = s.cause;
    c.weakAxis = static_cast<int>(weak - d.begin());
    c.bestAxis = static_cast<int>(best - d.begin());
    c.weakSize = *weak;
    c.bestSize = *best;
    PlanCell plan;
    std::vector<PlannedPose> poses;
    std::vector<int> images;
    int middle = -1;
    // The tilted images are predicted from the cell as read: not once the
    // diagnosis has found it otherwise.
    if (s.cause != Cause::principalPoint && analysis.diagnosis.chain.empty() &&
        planCellOf(analysis, cell, plan, poses, images, middle)) {
      const TiltAdvice advice =
          tiltAdvice(plan, poses, middle, analysis.diagnosis.sensitivityNoise,
                     &analysis.diagnosis.sensitivity);
      const Sensitivity* before = sizesOf(advice.before, s.cause);
      const Sensitivity* after = sizesOf(advice.after, s.cause);
      if (before && after && before->detectable.size() == d.size() &&
          after->detectable.size() == d.size()) {
        const double ratio =
            after->detectable[c.weakAxis] / before->detectable[c.weakAxis];
        if (ratio <= kAdviceGain) {
          c.adviceTilt = advice.tilt;
          c.adviceSize = c.weakSize * ratio;
          c.adviceImage = images[middle];
          for (const PlannedPose& p : advice.added)
            c.advicePoses.push_back(p.worldFromGripper);
        }
      }
    }
    return c;
  }
  return std::nullopt;
}
