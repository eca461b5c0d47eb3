// Per-image agreement of camera and robot on the table plane.
#pragma once

#include "app/run_data.h"

// For every kept image, turns the lines of sight from the camera centre to
// the robot-placed and to the camera-measured tag centre (both in world
// coordinates) into offsets on the table plane, prints the image's block,
// then the largest error and the root mean square error.
void evaluatePlaneErrors(const RunData& run);
