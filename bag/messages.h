// The four message types a bag of a cell holds, as ROS 2 defines them
// (sensor_msgs, geometry_msgs, tf2_msgs), read from and written to CDR.
// Times are ns since the epoch, from builtin_interfaces/Time's sec and
// nanosec.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct MessageHeader {
  int64_t stampNs = 0;
  std::string frameId;
};

// sensor_msgs/msg/Image; `data` views the serialized bytes given to the
// reader (it must outlive the view) or, when written, is copied.
struct ImageMessage {
  MessageHeader header;
  uint32_t height = 0, width = 0;
  std::string encoding;  // "mono8", "bgr8", ...
  uint8_t isBigendian = 0;
  uint32_t step = 0;  // bytes per row
  const uint8_t* data = nullptr;
  size_t dataSize = 0;
};

// sensor_msgs/msg/CompressedImage.
struct CompressedImageMessage {
  MessageHeader header;
  std::string format;  // "jpeg", "png", "bgr8; jpeg compressed bgr8", ...
  const uint8_t* data = nullptr;
  size_t dataSize = 0;
};

// sensor_msgs/msg/CameraInfo (the region of interest read and kept).
struct CameraInfoMessage {
  MessageHeader header;
  uint32_t height = 0, width = 0;
  std::string distortionModel;  // "plumb_bob", "rational_polynomial", ...
  std::vector<double> d;
  double k[9] = {}, r[9] = {}, p[12] = {};
  uint32_t binningX = 0, binningY = 0;
  uint32_t roiX = 0, roiY = 0, roiHeight = 0, roiWidth = 0;
  bool roiRectify = false;
};

// geometry_msgs/msg/TransformStamped: parentFromChild, the child frame's
// pose in header.frameId's (translation m, rotation a unit quaternion).
struct TransformMessage {
  MessageHeader header;  // frameId: the parent frame
  std::string childFrameId;
  double translation[3] = {};
  double rotationXyzw[4] = {0, 0, 0, 1};
};

// Each reader: false, with one line in `error` ("ends at byte 40 within
// the string encoding"), when `data` is not that message. A reader of the
// image messages can stop after the fields before `data` (headerOnly), so
// that a scan reads a few bytes of each image.
bool decodeImage(const uint8_t* data, size_t size, ImageMessage& message,
                 std::string& error, bool headerOnly = false);
bool decodeCompressedImage(const uint8_t* data, size_t size,
                           CompressedImageMessage& message, std::string& error,
                           bool headerOnly = false);
bool decodeCameraInfo(const uint8_t* data, size_t size,
                      CameraInfoMessage& message, std::string& error);
bool decodeTfMessage(const uint8_t* data, size_t size,
                     std::vector<TransformMessage>& transforms,
                     std::string& error);

std::vector<uint8_t> encodeImage(const ImageMessage& message);
std::vector<uint8_t> encodeCompressedImage(
    const CompressedImageMessage& message);
std::vector<uint8_t> encodeCameraInfo(const CameraInfoMessage& message);
std::vector<uint8_t> encodeTfMessage(
    const std::vector<TransformMessage>& transforms);

// The type names as bags give them, and each type's definition text as
// MCAP schemas carry it (ros2msg, its dependencies appended).
extern const char* const kImageType;            // "sensor_msgs/msg/Image"
extern const char* const kCompressedImageType;  // ".../CompressedImage"
extern const char* const kCameraInfoType;       // ".../CameraInfo"
extern const char* const kTfMessageType;        // "tf2_msgs/msg/TFMessage"
std::string messageDefinition(const std::string& type);
