// Per-image agreement of camera and robot on the table plane.
#pragma once

#include <string>

#include "app/run_data.h"

// One image's check against a solved pose (rotMatrix, tvec: world ->
// camera; tvecRob: camera centre, world). The lines of sight from the
// camera centre to the robot-placed tag centre (world) and to the measured
// one (camera frame, carried into world) become offsets on the table plane;
// error is the length of camPlane - robPlane, in robot length units.
void evaluateImage(const cv::Point3f& tagPointCam,
                   const cv::Point3f& tagPointRob, const cv::Mat& rotMatrix,
                   const cv::Mat& tvec, const cv::Mat& tvecRob,
                   double cameraHeight, cv::Point2d& robPlane,
                   cv::Point2d& camPlane, double& error);

// Every kept image of `run` checked against its solved pose, in kept-image
// order: table-plane offsets (robot side, camera side) and errors, robot
// length units.
struct PlaneErrors {
  std::vector<cv::Point2d> robPlane, camPlane;
  std::vector<double> error;
};
PlaneErrors evaluateKeptImages(const RunData& run);

// Why the errors of the solved pose in `run` cannot be reported: a camera
// height or a kept image's error that is not finite (a gripper position of
// 1e30, a principal point far outside the image). Empty when all are.
std::string evaluationProblem(const RunData& run);

// Largest error (0 for none, and NaN errors never count) and root mean
// square of `errors`, summed in order.
void summarizeErrors(const std::vector<double>& errors, double& maxError,
                     double& rmsError);

// For every kept image, turns the lines of sight from the camera centre to
// the robot-placed and to the camera-measured tag centre (both in world
// coordinates) into offsets on the table plane, prints the image's block,
// then the largest error and the root mean square error.
void evaluatePlaneErrors(const RunData& run);
