#include "companion/cautions.h"

#include <cmath>

#include "cell/robot_pose.h"
#include "companion/analysis.h"
#include "geometry/rotation.h"
#include "io/number_text.h"

namespace {

std::string number(double value, int digits = 3) {
  return significantDigits(value, digits);
}

// Some kept line of sight meets the table below kMinTableAngle, where the
// plane magnifies what the tag shows by 1 / sin(angle).
void addShallowSight(const Analysis& analysis, const Cell& cell,
                     std::vector<Caution>& cautions) {
  int shallow = 0, kept = 0, never = 0;
  double lowest = INFINITY;
  for (const ImageResult& image : analysis.images) {
    if (!image.kept()) continue;
    ++kept;
    const double angle = image.atTag.sightAngle;
    if (angle >= kMinTableAngle) continue;
    ++shallow;
    never += angle <= 0;
    lowest = std::min(lowest, angle);
  }
  if (shallow == 0) return;
  std::string text = std::to_string(shallow) + " of " + std::to_string(kept) +
                     " lines of sight meet the table plane (world z " +
                     number(cell.rig.tableHeight) + " " + cell.rig.unit +
                     ") at less than " + number(kMinTableAngle) + " degrees";
  if (never > 0) {
    text += ", " + std::to_string(never) + " of them never (level or rising)";
  } else {
    text += " (down to " + number(lowest, 2) +
            " degrees, where the plane magnifies a disagreement at the tag " +
            number(1 / std::sin(lowest * CV_PI / 180), 2) + " times)";
  }
  text += ": table-plane errors there overstate it; ";
  const ErrorMeasure measure = analysis.measure;
  text += measure == ErrorMeasure::table ? "judge by sightError, or run with "
                                           "--error-measure sight."
          : measure == ErrorMeasure::tag
              ? "the errors are measured as the 3-D distance of the two tag "
                "centres instead."
              : "the errors are measured across the line of sight instead.";
  cautions.push_back({"shallow_sight", text});
}

void addTableAboveCamera(const Analysis& analysis, const Cell& cell,
                         std::vector<Caution>& cautions) {
  if (analysis.summary.cameraAboveTable) return;
  if (analysis.eyeInHand) {
    int low = 0;
    for (const ImageResult& image : analysis.images)
      low += image.kept() && !(image.camera.heightAboveTable() > 0);
    cautions.push_back(
        {"table_above_camera",
         "The rig's table plane (table_height " +
             number(cell.rig.tableHeight, 6) + " " + cell.rig.unit +
             ") is not below the camera in " + std::to_string(low) +
             " images, as the hand-eye and the robot put it: set "
             "table_height to the world z of the surface the tag lies on."});
    return;
  }
  const cv::Vec3d& c = analysis.pose.centreInWorld();
  int low = 0;
  for (const ImageResult& image : analysis.images)
    low += image.kept() && !(image.tagInWorld.z > cell.rig.tableHeight);
  std::string text = "The rig's table plane (table_height " +
                     number(cell.rig.tableHeight, 6) + " " + cell.rig.unit +
                     ") is not below ";
  text += analysis.pose.heightAboveTable() > 0
              ? std::to_string(low) + " of the tags"
              : "the camera, which the check puts at world z " +
                    number(c[2], 6) + " " + cell.rig.unit;
  text += ": set table_height to the world z of the surface below the tags.";
  cautions.push_back({"table_above_camera", text});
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
  cautions.push_back(
      {"tag_off_table",
       "The tag's centre lies at world z " + number(z, 6) + " " +
           cell.rig.unit + ", " + number(std::abs(above), 3) + " " +
           cell.rig.unit + (above > 0 ? " above" : " below") +
           " the rig's table plane (table_height " +
           number(cell.rig.tableHeight, 6) + " " + cell.rig.unit +
           "): if the tag lies on the table, set table_height to " +
           number(z, 6) + "."});
}

void addFewImages(const Analysis& analysis, std::vector<Caution>& cautions) {
  const int kept = analysis.summary.kept;
  if (kept >= kGuideImages) return;
  cautions.push_back(
      {"few_images",
       "Only " + std::to_string(kept) + " images were kept: the capture " +
           "guide asks for " + std::to_string(kGuideImages) +
           " or more, spread widely " +
           (analysis.eyeInHand
                ? "(with 6 the tag's centre was up to 1.8 mm off in the "
                  "eye-in-hand study, with 20 up to 0.38 mm)."
                : "(with 5 the camera was up to 0.39 mm off in the accuracy "
                  "study, with 20 0.06 mm at the median).")});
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
  // The side that would make the depths agree: depth scales with it. A
  // print scaled by more than 4 (or a negative side: the robot places the
  // tag behind the camera, as a hand-eye for another frame does) is no
  // print's doing.
  const double side = cell.rig.markerSide * (1 - mean);
  const std::string farther = number(std::abs(mean) * 100, 2) + " % " +
                              (mean > 0 ? "farther" : "nearer") +
                              " than the robot places it, on average over " +
                              std::to_string(n) + " images";
  if (!(side > 0.25 * cell.rig.markerSide && side < 4 * cell.rig.markerSide)) {
    cautions.push_back(
        {"marker_side",
         "The tag's depths measured from its side are " + farther +
             ": no printed side explains that much. Check the camera file, "
             "the rig's mount and the robot positions' unit."});
    return;
  }
  cautions.push_back(
      {"marker_side", "The tag's depths measured from its side are " + farther +
                          ": the black square is likely not marker_side " +
                          number(cell.rig.markerSide, 6) + " " + cell.rig.unit +
                          " but about " + number(side, 3) + " " +
                          cell.rig.unit +
                          ". Measure the printed tag and set marker_side."});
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
  if (analysis.eyeInHand) {
    cautions.push_back(
        {"orientation_spread",
         "The gripper's orientation changes by at most " + number(largest, 2) +
             " degrees over the kept images: a shift of the camera on the "
             "gripper then looks like a turn of it, and the diagnosis cannot "
             "tell the two apart. Tilt the gripper over the tag between "
             "poses, by " +
             number(kNeededTilt, 2) + " degrees or more."});
    return;
  }
  cautions.push_back(
      {"orientation_spread",
       "The gripper's orientation changes by at most " + number(largest, 2) +
           " degrees over the kept images: where the tag sits on the "
           "gripper, and the positions' unit, then hardly change where the "
           "camera sees it, so the check cannot tell them apart from the "
           "camera's pose. Turn and tilt the gripper between poses, by " +
           number(kNeededTilt, 2) +
           " degrees or more (the diagnosis study found an offset along the "
           "tag's normal in every scene tilted that far, in none at 6)."});
}

}  // namespace

std::vector<Caution> cautionsFor(const Analysis& analysis, const Cell& cell) {
  std::vector<Caution> cautions;
  addShallowSight(analysis, cell, cautions);
  addTableAboveCamera(analysis, cell, cautions);
  addTagOffTable(analysis, cell, cautions);
  addFewImages(analysis, cautions);
  addMarkerSide(analysis, cell, cautions);
  addOrientationSpread(analysis, cell, cautions);
  return cautions;
}
