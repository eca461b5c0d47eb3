// A rendered scene written as a ROS 2 recording of its cell: the arm
// standing at each pose and moving between them, tf at 100 Hz, the camera's
// images and camera_info at 10 Hz, and /tf_static for the fixed links.
#pragma once

#include <functional>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "bag/tf_tree.h"

// One image as the recording holds it: raw pixels (8-bit grey or BGR) or
// an encoded file's bytes ("jpeg", "png").
struct SceneImage {
  cv::Mat raw;
  std::vector<uint8_t> encoded;
  std::string format;
};

struct SceneRecording {
  int imageHz = 10;  // images and camera_info per second, 1 to 100
  // Noise on every /tf sample, as an arm's encoders give it: Gaussian, per
  // axis, in m and in radians about a random axis; 0: none.
  double jitterDistance = 0, jitterAngle = 0;
  uint64_t seed = 1;
  bool cameraOnGripper = false;
  cv::Matx33d cameraMatrix;        // as the camera file states it
  std::vector<double> distortion;  // plumb_bob's 5 or 8 numbers
  cv::Size imageSize;
  std::vector<TfPose> stops;  // base_link from tool0 at each stop, m
  // The camera's fixed pose: tool0 from the optical frame on the gripper,
  // world from it beside the robot (what the hand-eye file would say).
  TfPose cameraPose;
  // The stop's image, as the capture's files hold it.
  std::function<bool(int stop, SceneImage& image)> stopImage;
  // An image taken while the arm moves from stop `from` to the next, at
  // `u` of the way (sceneBetween's).
  std::function<bool(int from, double u, SceneImage& image)> movingImage;
};

// The pose `u` (0 to 1) of the way from a to b: positions linear, the
// rotation slerped.
TfPose sceneBetween(const TfPose& a, const TfPose& b, double u);

// How the recording is timed.
constexpr double kSceneStopSeconds = 1.0;  // at each pose
constexpr double kSceneMoveSeconds = 0.5;  // between poses
constexpr int kSceneTfHz = 100;
constexpr int64_t kSceneStartNs = 1'766'000'000'000'000'000;  // 2025-12-17

// The frames: world -(fixed)-> base_link -> flange -(fixed)-> tool0, and
// the camera's optical frame under tool0 or world.
extern const char* const kSceneCameraFrame;  // "camera_optical_frame"

// Writes the recording to `path` (.mcap or .db3); false, with one line.
bool writeSceneRecording(const std::string& path, const SceneRecording& scene,
                         std::string& error);
