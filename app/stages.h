// calibcheck's stages over the run's record. Each calls the typed step of
// measure/ or check/ that calibcheck-report calls too, copies the result
// into RunData and prints its part of the report.
#pragma once

#include <string>
#include <vector>

#include "app/run_data.h"
#include "check/pose.h"
#include "geometry/camera.h"

// calibcheck's constants, read from defaultRig(): the table plane's world
// z and the tag's black square side, robot length units.
extern const double tableHeight;
extern const float markerLength;

// Detector settings and dictionary, made once before any input is read.
void createDetector(RunData& run);

// Loads image i, takes the first marker the detector reports as the tag and
// appends its centre (cam frame), its pixel and i to the per-image lists.
// An image that cannot be read or shows no marker prints one SKIPPED line,
// appends nothing and returns false.
bool observeTag(RunData& run, int i);

// Places image i's tag from robot row i, appends it to tagPointsRob and
// prints the image's robot-side block.
void locateTagFromRobot(RunData& run, int i);

// The camera of the loaded (and checked) camera file.
Intrinsics intrinsicsOf(const RunData& run);
// The kept images as the check takes them, and their paths.
std::vector<TagPair> keptPairs(const RunData& run);
std::vector<std::string> keptNames(const RunData& run);

// Copies a solved pose into rvec, tvec, rotMatrix, tvecRob and
// cameraHeight.
void recordCameraPose(RunData& run, const CameraPose& pose);

// Prints the camera height line.
void printCameraHeight(const RunData& run);

// For every kept image, the table-plane offsets of its two lines of sight
// (check/evaluate.h) as the image's block, then the largest error and the
// root mean square error.
void evaluatePlaneErrors(const RunData& run);

// Prints the solved pose: rvec, rotMatrix, tvec and tvecRob.
void printPoseListing(const RunData& run);
