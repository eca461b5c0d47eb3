// Cautions: what about a run's cell or capture makes its figures less
// trustworthy than they look, each with what to do. Nothing here prints.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cell/cell.h"
#include "diagnose/cause.h"
#include "geometry/rigid.h"

struct Analysis;

// The cautions, each with the figures its sentence states
// (report/words.h cautionText); lengths in the rig's `unit`, angles in
// degrees.
enum class CautionKind {
  shallowSight,       // lines of sight that graze the table plane
  tableAboveCamera,   // the table plane not below the camera or the tags
  tagOffTable,        // a table tag solved off the table plane
  fewImages,          // fewer kept images than the capture guide asks for
  markerSide,         // the depths say the side is another
  orientationSpread,  // the gripper hardly turned
  weakDirection,      // a cause seen along one axis from a far larger size
};

// The caution's name: "shallow_sight", "table_above_camera", ...
const char* cautionName(CautionKind kind);

struct Caution {
  CautionKind kind = CautionKind::fewImages;
  std::string unit;         // the rig's
  bool eyeInHand = false;   // the camera on the gripper
  int count = 0;            // images concerned: shallow, low, kept
  int of = 0;               // kept images (shallow_sight, marker_side)
  int never = 0;            // shallow_sight: sights level or rising
  double angle = 0;         // shallowest sight, or the largest turn
  double tableHeight = 0;   // the rig's
  double value = 0;         // world z: the camera's or the tag's
  bool tagsLow = false;     // table_above_camera beside the robot: the
                            // tags, not the camera, are below the plane
  double meanRelative = 0;  // marker_side: the depths' mean excess
  double markerSide = 0;    // the rig's printed length (printedLength)
  TargetKind target = TargetKind::tag;
  double fittingSide = 0;  // the side the depths fit; 0: no print's
  ErrorMeasure measure = ErrorMeasure::table;  // the run's
  // weak_direction: the cause, its weakest and best axes (indices into its
  // detectable sizes) and their sizes (its unit: the rig's, px); and what
  // four images tilted by adviceTilt degrees from image adviceImage (list
  // index) would see it from, 0 when they would not help.
  Cause cause = Cause::tagOffset;
  int weakAxis = 0, bestAxis = 0;
  double weakSize = 0, bestSize = 0;
  double adviceTilt = 0, adviceSize = 0;
  int adviceImage = -1;
  std::vector<Rigid3d> advicePoses;  // the four, worldFromGripper
  // The cause the diagnosis found that it follows from (a caution the run
  // with the cause put right does not raise), or none: shown under that
  // finding, not as one of its own.
  std::optional<Cause> followsFrom;
};

// The capture guide's fewest images (README, "Taking images for a good
// check"): 5 images put the camera up to 0.39 mm off in the accuracy study.
constexpr int kGuideImages = 20;

// A tag's depth measured from its side ran 0.33 to 0.37 % farther than the
// robot places it on 12 clean rendered scenes of both views (seeds 1 to 6,
// 20 images; the corners' refinement on blurred edges, most likely); a
// side printed or stated 5 % wrong moves it by 5 %. Beyond this mean
// relative difference, and 3 standard errors, the side is in doubt.
constexpr double kMaxDepthBias = 0.015;

// Below this largest angle between two kept gripper orientations the
// offset and the unit cannot be seen; the diagnosis study found an offset
// along the tag's normal in every scene tilted up to 0.3 rad (17 degrees),
// in none at 0.1 rad.
constexpr double kMinOrientationSpread = 10;  // degrees
constexpr double kNeededTilt = 17;            // degrees

// A cause's weakest axis above this many times its best is a weak
// direction. Advice to tilt is given where four tilted images would see it
// from at most kAdviceGain of the stated size.
constexpr double kWeakDirectionRatio = 5;
constexpr double kAdviceGain = 0.8;

// The weak_direction caution of a diagnosed analysis (Diagnosis::
// sensitivity), or none: the offset (a tag's, or a carried camera's) or
// the principal point along its weakest axis seen only from more than
// kWeakDirectionRatio times its best axis's size, with the sizes four
// tilted images would give (plan/plan.h tiltAdvice, the ratio of the sizes
// under the noise the diagnosis estimated applied to the stated one; only
// where the diagnosis found no cause, for the images are predicted from
// the cell as read). Not for several tags.
std::optional<Caution> weakDirectionCaution(const Analysis& analysis,
                                            const Cell& cell);

// Every caution for a finished analysis, in a fixed order.
std::vector<Caution> cautionsFor(const Analysis& analysis, const Cell& cell);
