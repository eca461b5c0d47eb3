// Coverage: where a capture's kept images put the target in the image, at
// what depths, and how the gripper turned between them; what the page
// draws beside what the capture can see. Nothing here prints.
#pragma once

#include <opencv2/core.hpp>
#include <vector>

#include "companion/observe.h"
#include "io/readers.h"

// One kept image's reference point (a board's, a tag's, or the worst of
// several tags').
struct CoveragePoint {
  cv::Point2f pixel;  // where the camera saw it, px
  double depth = 0;   // its distance along the camera's axis, length unit
  // The gripper's orientation against the capture's mean: the angle of its
  // z axis from the mean z (tilt, degrees) and that tilt's direction, and
  // its turn about the mean z, both measured from the mean x projected
  // onto the plane normal to the mean z (degrees, -180 to 180).
  double tilt = 0, tiltDirection = 0, turn = 0;
};

struct Coverage {
  cv::Size imageSize;  // the kept images', px; empty when they differ
  std::vector<CoveragePoint> points;
  double minDepth = 0, maxDepth = 0;
  double maxTilt = 0;     // degrees
  double turnSpread = 0;  // the turns' range, degrees
};

// The kept images' coverage, each placed by its robot row (rows indexed by
// list image).
Coverage coverageOf(const std::vector<ImageResult>& images,
                    const std::vector<RobotRow>& rows);
