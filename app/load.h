// Loading stage of a run: the three input files, then the checks that every
// value the run will use is there and usable.
#pragma once

#include <exception>
#include <string>

#include "app/run_data.h"

// Reads the camera file, the image list and the robot file, in that order,
// sets imageCount and checks the loaded matrices. On the first failure
// prints its one-line message and returns false.
bool loadInputs(RunData& run);

// Empty when the camera file's matrices can be handed to the library's
// marker-pose, projection and PnP functions; otherwise what is wrong.
std::string cameraProblem(const RunData& run);

// Empty when the first imageCount rows of both robot matrices are usable:
// finite doubles of the right width, no zero quaternion; otherwise what is
// wrong.
std::string robotProblem(const RunData& run);

// Prints "CANNOT complete the check: " and the library's message folded
// onto one line: the end of a run that a library error no check foresaw
// stopped (such as a degenerate solve).
void printUnforeseenFailure(const std::exception& error);
