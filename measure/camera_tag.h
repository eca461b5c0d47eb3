// Camera side of the tag: the tag centre as the camera measures it, and the
// pixel at which the camera sees that centre.
#pragma once

#include "app/run_data.h"

// Side of the printed tag's black square, robot length units.
constexpr float markerLength = 0.05f;

// Detector settings and dictionary, made once before any input is read.
void createDetector(RunData& run);

// Loads image i, takes the first marker the detector reports as the tag and
// appends its centre (camera frame), its pixel and i to the per-image lists.
// An image that cannot be read or shows no marker prints one SKIPPED line,
// appends nothing and returns false.
bool observeTag(RunData& run, int i);
