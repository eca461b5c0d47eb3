// Cautions: what about a run's cell or capture makes its figures less
// trustworthy than they look, each with what to do. Nothing here prints.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cell/cell.h"
#include "diagnose/cause.h"

struct Analysis;

struct Caution {
  Caution() = default;
  Caution(std::string code, std::string text)
      : code(std::move(code)), text(std::move(text)) {}
  std::string code;  // shallow_sight, table_above_camera, few_images,
                     // marker_side, orientation_spread
  std::string text;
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

// Every caution for a finished analysis, in a fixed order.
std::vector<Caution> cautionsFor(const Analysis& analysis, const Cell& cell);
