// Feeds arbitrary bytes to calibcheck-report's cell readers as their file:
// the rig, a controller pose file in every format, a text image list, a
// ROS camera_info file and a hand-eye result.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_util.h"
#include "io/hand_eye.h"
#include "io/image_list.h"
#include "io/pose_file.h"
#include "io/rig.h"
#include "io/ros_camera.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  enterScratchFolder();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  writeBytes("cell.txt", reinterpret_cast<const char*>(data), size);
  std::string error;
  Rig rig = defaultRig();
  readRig("cell.txt", rig, error);
  for (const std::string& name : poseFormatNames()) {
    PoseFormat format;
    parsePoseFormat(name, format);
    std::vector<RobotPose> poses;
    readPoseFile("cell.txt", format, 3, poses, error);
  }
  std::vector<std::string> list;
  readImageList("cell.txt", list);
  cv::Mat camera, dist;
  cv::Size imageSize;
  readRosCamera("cell.txt", camera, dist, imageSize, error);
  HandEye handEye;
  readHandEye("cell.txt", handEye, error);
  return 0;
}
