// What a bag of a cell holds for the check: the images to measure, the
// gripper's pose at each image's stamp from tf, the camera's intrinsics
// from camera_info, and where the robot stood still. Only the chosen
// images are decoded, later, one by one.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "bag/messages.h"
#include "bag/stops.h"
#include "bag/storage.h"
#include "bag/tf_tree.h"

struct RecordingOptions {
  std::string imageTopic;       // empty: the bag's one image topic
  std::string cameraInfoTopic;  // empty: the bag's one, if the camera is read
  bool needCameraInfo = true;   // false: the camera comes from a file
  std::string baseFrame = "base_link", gripperFrame = "tool0";
  // Empty: the hand-eye is not taken from tf. Else the camera frame's
  // fixed pose in the gripper frame, or failing that in the base frame.
  std::string cameraFrame;
  bool everyImage = false;  // every image, not one per stop
  StillSettings still;
  int64_t toleranceNs = 100'000'000;  // a moving link's sample within this
};

// One image the check measures.
struct RecordedImage {
  int64_t stampNs = 0;  // its header stamp
  StoredMessage message;
  TfPose baseFromGripper;  // the gripper's pose in the base frame, m
  int stop = -1;           // the stop it stands for, or -1
};

// An image of the topic left out, and why ("tool0: no transform within
// 0.1 s of 12.345 s", "encoding yuv422 is not read (...)").
struct SkippedRecordedImage {
  int64_t stampNs = 0;
  std::string reason;
};

struct Recording {
  std::shared_ptr<BagStorage> storage;
  std::string path;
  std::string imageTopic, imageType;  // kImageType or kCompressedImageType
  std::string encoding;               // the first image's encoding or format
  cv::Size imageSize;                 // raw images: the first one's, px
  int imageMessages = 0;              // images on the topic

  std::string cameraInfoTopic;  // empty when not read
  CameraInfoMessage cameraInfo;

  // The frames from the gripper up to the base, in order, and whether each
  // link between them moves; the same from the camera for its hand-eye.
  std::vector<std::string> chainFrames;
  std::vector<bool> chainMoves;
  std::vector<std::string> cameraChainFrames;
  bool hasCameraPose = false;
  bool cameraOnGripper = false;  // fixed in the gripper frame, else in the base
  TfPose cameraPose;             // gripperFromCamera or baseFromCamera, m

  int64_t firstNs = 0, lastNs = 0;  // the gripper's first and last sample
  std::vector<Stop> stops;
  std::vector<RecordedImage> images;  // by stamp
  std::vector<SkippedRecordedImage> skipped;
  std::vector<std::string> warnings;  // the storage's, and stops without
                                      // an image
};

// Reads the bag at `path`: its topics chosen, tf built, stops found, the
// images chosen and their poses looked up; nothing decoded but the images'
// first bytes. False, with one line in `error`, for a bag the check cannot
// use (no such topic, a tf fault, stamps going back, no image left).
bool readRecording(const std::string& path, const RecordingOptions& options,
                   Recording& recording, std::string& error);

// The size the header of image `index` declares, read from its message.
bool recordedImageSize(const Recording& recording, int index, uint64_t& width,
                       uint64_t& height);

// Image `index` decoded as OpenCV reads an image file in colour (8-bit
// BGR); empty, with `why`, when it cannot be.
cv::Mat decodeRecordedImage(const Recording& recording, int index,
                            std::string& why);

// A raw image message's pixels as OpenCV reads an image file in colour:
// 8-bit BGR, of 16-bit pixels the high byte; empty, with `why`, for an
// encoding not read or data too short for its rows.
cv::Mat imageOfMessage(const ImageMessage& image, std::string& why);

// "/camera/image_raw at 12.345678901 s": how a recorded image is named.
std::string recordedImageName(const Recording& recording, int index);
