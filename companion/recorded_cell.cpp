/*
 * Fills a cell from a ROS 2 bag. recordingReader returns a callback that reads the bag into a
 * shared Recording, then copies the intrinsics, image names and gripper poses into the cell.
 * handEyeOfRecording and recordingSource draw on a Recording too, so it must have been read before
 * their results are used. One index ties everything together: image i of the recording is entry i
 * of the cell's image list and poses, and the index by which the source decodes.
 */
#include "companion/recorded_cell.h"

#include <algorithm>

#include "geometry/rotation.h"
#include "io/pose_file.h"

namespace {

// Returns false so that a caller can set its message and give up in one statement.
bool fail(std::string& message, const std::string& text) {
  message = text;
  return false;
}

}  // namespace

// The outputs count only when this returns true: the matrix is already written when the distortion
// numbers are checked.
bool cameraFromInfo(const CameraInfoMessage& info, cv::Mat& cameraMatrix,
                    cv::Mat& distCoeffs, cv::Size& imageSize,
                    std::string& error) {
  const std::string& model = info.distortionModel;
  // Both are OpenCV's own order: k1 k2 p1 p2 k3 (k4 k5 k6).
  if (model != "plumb_bob" && model != "rational_polynomial") {
    error = "distortion model " + model +
            (model == "equidistant" ? " (a fisheye lens)" : "") +
            " is not one this check can model (plumb_bob or "
            "rational_polynomial): give a pinhole calibration with "
            "--camera FILE";
    return false;
  }
  // A binning of 0 or 1 means none, and a roi of all zeros means the full sensor. If the images
  // are both binned and cropped, the message names the binning.
  const bool binned = (info.binningX > 1 || info.binningY > 1);
  const bool cropped = info.roiWidth != 0 || info.roiHeight != 0 ||
                       info.roiX != 0 || info.roiY != 0;
  if (binned || cropped) {
    error = std::string("the images are ") + (binned ? "binned" : "cropped") +
            " (camera_info's " + (binned ? "binning" : "roi") +
            "), and K is the full sensor's: give the images' own "
            "intrinsics with --camera FILE";
    return false;
  }
  if (std::all_of(info.k, info.k + 9, [](double v) { return v == 0; })) {
    error =
        "K is all zeros: the camera was not calibrated when recorded; "
        "give its intrinsics with --camera FILE";
    return false;
  }
  // The inner Mat only wraps the array, and the cast is there because its constructor takes a
  // non-const pointer. copyTo gives cameraMatrix its own data, independent of the message.
  cv::Mat(3, 3, CV_64F, const_cast<double*>(info.k)).copyTo(cameraMatrix);
  std::vector<double> d = info.d;
  // A plumb_bob camera_info may hold fewer than five numbers (none for a
  // lens without distortion): the rest are zero.
  const size_t count = model == "plumb_bob" ? 5 : 8;
  // Too many numbers are refused rather than cut off, since dropping terms would change the lens
  // model. Too few are padded below: a plumb_bob list of four gets a zero k3.
  if (d.size() > count) {
    error = model + " with " + std::to_string(d.size()) +
            " distortion numbers, expected " + std::to_string(count);
    return false;
  }
  d.resize(count, 0.0);
  // The copy is needed because `d` ends with this function.
  cv::Mat(1, static_cast<int>(d.size()), CV_64F, d.data()).copyTo(distCoeffs);
  // A message without a size leaves imageSize empty.
  imageSize = info.width > 0 && info.height > 0
                  ? cv::Size(static_cast<int>(info.width),
                             static_cast<int>(info.height))
                  : cv::Size();
  return true;
}

// The callback holds its own copies of the path and options but shares `recording`, so whoever
// else holds that pointer sees what was read.
std::function<bool(Cell&, bool, std::string&)> recordingReader(
    const std::string& path, const RecordingOptions& options,
    const std::shared_ptr<Recording>& recording) {
  return [path, options, recording](Cell& cell, bool readCamera,
                                    std::string& message) {
    RecordingOptions chosen = options;
    // The call decides whether camera_info is needed, whatever the options said.
    chosen.needCameraInfo = readCamera;
    std::string error;
    // A rerun of the same run (the cure's) reads the bag once.
    if (!recording->storage && !readRecording(path, chosen, *recording, error))
      return fail(message, "CANNOT read bag: " + error);
    // Without readCamera the cell's matrices, image size and camera format are left untouched.
    if (readCamera) {
      if (!cameraFromInfo(recording->cameraInfo, cell.cameraMatrix,
                          cell.distCoeffs, cell.imageSize, error))
        return fail(message, "CANNOT read camera information: " + path + ": " +
                                 recording->cameraInfoTopic + ": " + error);
      cell.cameraFormat = "camera_info";
    }
    // The callback may run again on the same cell; without clearing, the images and poses would be
    // listed twice.
    cell.imageList.clear();
    cell.poses.clear();
    for (size_t i = 0; i < recording->images.size(); ++i) {
      const TfPose& pose = recording->images[i].baseFromGripper;
      const cv::Vec4d& q = pose.rotationXyzw;
      // The order has to match PoseFormat::quatXyzw. A gripper at (0.4, 0, 0.3) without rotation
      // gives 0.4 0 0.3 0 0 0 1.
      const std::vector<double> fields = {pose.translation[0],
                                          pose.translation[1],
                                          pose.translation[2],
                                          q[0],
                                          q[1],
                                          q[2],
                                          q[3]};
      RobotPose robot;
      std::string problem;
      if (!poseFromFields(PoseFormat::quatXyzw, fields, robot, problem))
        return fail(message,
                    "CANNOT read bag: " + path + ": " +
                        recordedImageName(*recording, static_cast<int>(i)) +
                        ": " + problem);
      // Name and pose are added together, after the pose is accepted, so the two lists stay in
      // step.
      cell.imageList.push_back(
          recordedImageName(*recording, static_cast<int>(i)));
      cell.poses.push_back(robot);
    }
    cell.poseFormat = PoseFormat::quatXyzw;
    return true;
  };
}

HandEye handEyeOfRecording(const Recording& recording,
                           const RecordingOptions& options) {
  HandEye handEye;
  handEye.mount =
      recording.cameraOnGripper ? Mount::eyeInHand : Mount::eyeToHand;
  const cv::Vec4d& q = recording.cameraPose.rotationXyzw;
  // The quaternion is stored x y z w, while this call takes w first.
  handEye.parentFromCamera.rotation =
      rotationFromQuaternion(q[3], q[0], q[1], q[2]);
  handEye.parentFromCamera.translation = recording.cameraPose.translation;
  handEye.unit = "m";
  // Must follow the same flag as `mount`, so that the frame named is the one the pose is given in.
  handEye.parentFrame =
      recording.cameraOnGripper ? options.gripperFrame : options.baseFrame;
  handEye.childFrame = options.cameraFrame;
  return handEye;
}

std::shared_ptr<const ImageSource> recordingSource(
    const std::shared_ptr<const Recording>& recording) {
  auto source = std::make_shared<ImageSource>();
  // Both callbacks hold the shared pointer, so the recording lives as long as the source. They may
  // run on several threads at once over this one recording, which they only read.
  source->declaredSize = [recording](int index, DeclaredSize& size) {
    return recordedImageSize(*recording, index, size.width, size.height);
  };
  source->decode = [recording](int index) {
    // The reason is dropped; observeImages sees only an empty image and reports it as unreadable.
    std::string why;
    return decodeRecordedImage(*recording, index, why);
  };
  return source;
}
