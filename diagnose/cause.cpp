/*
 * Translates causes to and from their written names through one shared table, so the two
 * directions cannot drift apart, and tells which causes belong to the hand-eye.
 */
#include "diagnose/cause.h"

#include <utility>

#include "io/name_table.h"

namespace {

// The one table of names, as report.json writes them.
constexpr std::pair<Cause, const char*> kCauseNames[] = {
    {Cause::tagOffset, "tag_offset"},
    {Cause::focalLength, "focal_length"},
    {Cause::principalPoint, "principal_point"},
    {Cause::cameraResolution, "camera_resolution"},
    {Cause::markerSide, "marker_side"},
    {Cause::quaternionOrder, "quaternion_order"},
    {Cause::rotationDirection, "rotation_direction"},
    {Cause::poseInverted, "pose_inverted"},
    {Cause::positionUnit, "position_unit"},
    {Cause::poseFormat, "pose_format"},
    {Cause::mount, "mount"},
    {Cause::cameraOffset, "camera_offset"},
    {Cause::cameraRotation, "camera_rotation"},
    {Cause::cameraFrame, "camera_frame"},
};

}  // namespace

// A cause without a row in the table comes out as "?", which no row uses, so it does not read
// back.
const char* causeName(Cause cause) { return nameIn(kCauseNames, cause, "?"); }

std::optional<Cause> causeFromName(const std::string& name) {
  return valueIn(kCauseNames, name);
}

// Cause::mount is not included; putRight adds the case of a camera found on the gripper itself.
bool isHandEyeCause(Cause cause) {
  return cause == Cause::cameraOffset || cause == Cause::cameraRotation ||
         cause == Cause::cameraFrame;
}

std::ostream& operator<<(std::ostream& out, Cause cause) {
  return out << causeName(cause);
}
