// The camera's pose in world (robot) coordinates, solved from every kept
// image's robot-placed tag centre and the pixel at which the camera saw it.
#pragma once

#include <string>
#include <vector>

#include "app/run_data.h"

// World z of the table plane, robot length units.
constexpr double tableHeight = 0.61;

// OpenCV's EPnP refuses fewer than 4 correspondences and returns wrong poses
// from exactly 4 even on exact data.
constexpr int minPoseImages = 5;

// Tag centres whose spread across their main line, as a fraction of the
// spread along it, is below this lie on one line for the solve: with
// centres 0.5 m along a line and 0.05 px of pixel noise, EPnP put the
// camera 12 cm off at 0.01, 5 mm off at 0.1 and 0.2 mm at 0.8, where
// rendered captures lie. Spreads are median distances from the median
// along the cloud's two main axes.
constexpr double kMinLineSpread = 0.01;

// Why the tag centres (world) cannot fix a camera pose: fewer than 4
// distinct centres, or all on one line. Empty when they can.
std::string poseGeometryProblem(const std::vector<cv::Point3f>& worldPoints);

// Prints the camera height line.
void printCameraHeight(const RunData& run);

// Solves the world -> camera pose (rvec, tvec: 3 x 1 doubles) by EPnP from
// tag centres in world coordinates and the pixels at which the camera saw
// them. False when the solver hands back a pose that is not finite.
bool solvePose(const std::vector<cv::Point3f>& worldPoints,
               const std::vector<cv::Point2f>& pixels,
               const cv::Mat& cameraMatrix, const cv::Mat& distCoeffs,
               cv::Mat& rvec, cv::Mat& tvec);

// From a solved pose: the world -> camera rotation, the camera centre in
// world coordinates and its height above the table plane at world z
// `tableZ`.
void derivePose(const cv::Mat& rvec, const cv::Mat& tvec, cv::Mat& rotMatrix,
                cv::Mat& tvecRob, double& cameraHeight,
                double tableZ = tableHeight);

// solveCameraPose without the printing, for a table at world z `tableZ`.
bool computeCameraPose(RunData& run, double tableZ = tableHeight);

// Solves rvec and tvec by EPnP, derives rotMatrix, tvecRob and cameraHeight,
// and prints the camera height line. Returns false, printing nothing, when
// the solver hands back a pose that is not finite (as EPnP does for
// degenerate input such as all tags at one point).
bool solveCameraPose(RunData& run);

// Prints the solved pose: rvec, rotMatrix, tvec and tvecRob.
void printPoseListing(const RunData& run);
