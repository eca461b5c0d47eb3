// The camera's pose in world (robot) coordinates, solved from every kept
// image's robot-placed tag centre and the pixel at which the camera saw it.
#pragma once

#include "app/run_data.h"

// World z of the table plane, robot length units.
constexpr double tableHeight = 0.61;

// OpenCV's EPnP refuses fewer than 4 correspondences and returns wrong poses
// from exactly 4 even on exact data.
constexpr int minPoseImages = 5;

// Solves rvec and tvec by EPnP, derives rotMatrix, tvecRob and cameraHeight,
// and prints the camera height line. Returns false, printing nothing, when
// the solver hands back a pose that is not finite (as EPnP does for
// degenerate input such as all tags at one point).
bool solveCameraPose(RunData& run);

// Prints the solved pose: rvec, rotMatrix, tvec and tvecRob.
void printPoseListing(const RunData& run);
