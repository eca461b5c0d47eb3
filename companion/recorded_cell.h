// A cell read from a ROS 2 bag: the chosen images named by topic and
// stamp, the gripper's poses from tf as a pose file's rows (x y z qx qy qz
// qw, the gripper in the base frame), the intrinsics from camera_info, and
// the images decoded from their messages when observed.
#pragma once

#include <memory>
#include <string>

#include "bag/recording.h"
#include "cell/cell.h"
#include "companion/observe.h"
#include "io/hand_eye.h"

// The reader CellFiles::recording calls: reads the bag at `path` into
// `recording` and fills the cell from it. Its failures begin "CANNOT read
// bag: ".
std::function<bool(Cell&, bool, std::string&)> recordingReader(
    const std::string& path, const RecordingOptions& options,
    const std::shared_ptr<Recording>& recording);

// The intrinsics of a camera_info message as the camera file's matrices;
// false, with one line, for a model the check cannot use.
bool cameraFromInfo(const CameraInfoMessage& info, cv::Mat& cameraMatrix,
                    cv::Mat& distCoeffs, cv::Size& imageSize,
                    std::string& error);

// The hand-eye the bag's tf holds (--camera-frame): the camera frame's
// fixed pose in the gripper or the base frame, in metres.
HandEye handEyeOfRecording(const Recording& recording,
                           const RecordingOptions& options);

// The recording's chosen images as observation's source.
std::shared_ptr<const ImageSource> recordingSource(
    const std::shared_ptr<const Recording>& recording);
