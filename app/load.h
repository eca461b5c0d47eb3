// calibcheck's loading stage: the three input files, then the checks that
// every value the run will use is there and usable (cell/cell.h).
#pragma once

#include "app/run_data.h"

// Reads the camera file, the image list and the robot file, in that order,
// sets imageCount and checks the loaded matrices. On the first failure
// prints its one-line message and returns false.
bool loadInputs(RunData& run);
