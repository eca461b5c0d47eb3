/*
 * Converts four ROS 2 message types between their CDR bytes and plain structs, and supplies the
 * definition text stored with each type. A decoder names each field and reads it in wire order,
 * then asks finish() whether the reader met a problem, instead of testing every read. The encoders
 * write the same fields in the same order, so a change to one side needs the same change on the
 * other and in the definition text. Headers and times go through one shared pair of helpers for
 * all types.
 */
#include "bag/messages.h"

#include <cstddef>
#include <limits>

#include "bag/cdr.h"

// Full type names with the "msg" part, compared exactly in messageDefinition. The definition texts
// use the short form without it.
const char* const kImageType = "sensor_msgs/msg/Image";
const char* const kCompressedImageType = "sensor_msgs/msg/CompressedImage";
const char* const kCameraInfoType = "sensor_msgs/msg/CameraInfo";
const char* const kTfMessageType = "tf2_msgs/msg/TFMessage";

namespace {

// 64-bit, so that a product with int32 seconds cannot overflow: the largest is about 2.1e18, well
// below 9.2e18.
constexpr int64_t kNsPerSecond = 1000000000;

// builtin_interfaces/Time: int32 sec, uint32 nanosec.
int64_t readTime(CdrReader& r) {
  r.field("stamp.sec");
  const int64_t sec = r.i32();
  r.field("stamp.nanosec");
  const int64_t nanosec = r.u32();
  // Nanoseconds always count forward, also before the epoch: sec -1 with nanosec 500000000 gives
  // -500000000.
  return sec * kNsPerSecond + nanosec;
}

// Splits ns since the epoch so that nanosec is in [0, 1e9), as ROS does for
// times before the epoch; seconds beyond int32 saturate.
void writeTime(CdrWriter& w, int64_t ns) {
  // Division truncates towards zero, so negative times leave a negative remainder: -1500000000
  // gives -1 and -500000000, which the next step turns into -2 and 500000000.
  int64_t sec = ns / kNsPerSecond, nanosec = ns % kNsPerSecond;
  if (nanosec < 0) {
    nanosec += kNsPerSecond;
    --sec;
  }
  // Both parts are clamped together, so an out-of-range time becomes the latest or earliest one
  // that can be written instead of wrapping round.
  if (sec > std::numeric_limits<int32_t>::max()) {
    sec = std::numeric_limits<int32_t>::max();
    nanosec = kNsPerSecond - 1;
  } else if (sec < std::numeric_limits<int32_t>::min()) {
    sec = std::numeric_limits<int32_t>::min();
    nanosec = 0;
  }
  w.i32(int32_t(sec));
  w.u32(uint32_t(nanosec));
}

// std_msgs/Header: stamp, frame_id.
void readHeader(CdrReader& r, MessageHeader& header) {
  header.stampNs = readTime(r);
  r.field("frame_id");
  header.frameId = r.string();
}

void writeHeader(CdrWriter& w, const MessageHeader& header) {
  writeTime(w, header.stampNs);
  w.string(header.frameId);
}

// Turns the reader's state into the decoder's result. On success `error` is left as it was.
bool finish(const CdrReader& r, std::string& error) {
  if (r.ok()) return true;
  error = r.problem();
  return false;
}

}  // namespace

bool decodeImage(const uint8_t* data, size_t size, ImageMessage& message,
                 std::string& error, bool headerOnly) {
  // Clears what an earlier decode left, so a reused struct cannot mix two messages.
  message = ImageMessage{};
  CdrReader r(data, size);
  readHeader(r, message.header);
  r.field("height");
  message.height = r.u32();
  r.field("width");
  message.width = r.u32();
  r.field("encoding");
  message.encoding = r.string();
  r.field("is_bigendian");
  message.isBigendian = r.u8();
  r.field("step");
  message.step = r.u32();
  // The fields before the data must be complete even for headerOnly, so a prefix that ends among
  // them is an error.
  if (!finish(r, error)) return false;
  r.field("data");
  if (headerOnly) {
    // A prefix may end before the count: then it stays unknown (0).
    message.dataSize = r.u32();
    // Returns without finish(), so a prefix too short for the count still succeeds. dataSize may
    // then describe data that is not in the buffer.
    return true;
  }
  message.data = r.bytes(message.dataSize);
  // If the data is cut short this returns false, but the fields already read stay in `message`.
  return finish(r, error);
}

bool decodeCompressedImage(const uint8_t* data, size_t size,
                           CompressedImageMessage& message, std::string& error,
                           bool headerOnly) {
  message = CompressedImageMessage{};
  CdrReader r(data, size);
  readHeader(r, message.header);
  r.field("format");
  message.format = r.string();
  if (!finish(r, error)) return false;
  r.field("data");
  // Same rule as in decodeImage: stamp, frame and format must be there, the data's count need not
  // be.
  if (headerOnly) {
    message.dataSize = r.u32();
    return true;
  }
  message.data = r.bytes(message.dataSize);
  return finish(r, error);
}

bool decodeCameraInfo(const uint8_t* data, size_t size,
                      CameraInfoMessage& message, std::string& error) {
  message = CameraInfoMessage{};
  CdrReader r(data, size);
  readHeader(r, message.header);
  r.field("height");
  message.height = r.u32();
  r.field("width");
  message.width = r.u32();
  r.field("distortion_model");
  message.distortionModel = r.string();
  // A sequence with its own count, so the number of coefficients may vary. The matrices k, r and p
  // have fixed sizes and no count.
  r.field("d");
  message.d = r.f64Sequence();
  r.field("k");
  r.f64Array(message.k, 9);
  r.field("r");
  r.f64Array(message.r, 9);
  r.field("p");
  r.f64Array(message.p, 12);
  r.field("binning_x");
  message.binningX = r.u32();
  r.field("binning_y");
  message.binningY = r.u32();
  r.field("roi.x_offset");
  message.roiX = r.u32();
  r.field("roi.y_offset");
  message.roiY = r.u32();
  // Height comes before width here, as in the image size above. Both are uint32, so a swap would
  // go unnoticed by the reader.
  r.field("roi.height");
  message.roiHeight = r.u32();
  r.field("roi.width");
  message.roiWidth = r.u32();
  r.field("roi.do_rectify");
  message.roiRectify = r.u8() != 0;
  // A failed decode returns defaults rather than half a calibration. The result comes from the
  // reader, which the reset does not touch.
  if (!finish(r, error)) message = CameraInfoMessage{};
  return r.ok();
}

bool decodeTfMessage(const uint8_t* data, size_t size,
                     std::vector<TransformMessage>& transforms,
                     std::string& error) {
  transforms.clear();
  CdrReader r(data, size);
  r.field("transforms");
  const uint32_t count = r.u32();
  // The least a TransformStamped takes: sec, nanosec, two string lengths
  // and seven float64s (without padding or characters).
  constexpr size_t kLeastBytes = 4 + 4 + 4 + 4 + 7 * 8;
  // Refuses an impossible count before the loop starts: with 200 bytes left at most 200 / 72 = 2
  // transforms fit, so a count of 3 fails. Dividing avoids a product that could overflow where
  // size_t is 32 bits.
  if (r.ok() && count > r.remaining() / kLeastBytes) {
    r.fail("declares " + std::to_string(count) + " transforms in " +
           std::to_string(r.remaining()) + " bytes (at least " +
           std::to_string(kLeastBytes) + " each)");
  }
  // A failure above or in any read ends the loop, so a false count cannot keep it running.
  for (uint32_t i = 0; i < count && r.ok(); ++i) {
    TransformMessage t;
    readHeader(r, t.header);
    r.field("child_frame_id");
    t.childFrameId = r.string();
    r.field("transform.translation");
    for (double& v : t.translation) v = r.f64();
    r.field("transform.rotation");
    for (double& v : t.rotationXyzw) v = r.f64();
    // A transform whose bytes ran out half way is not added.
    if (r.ok()) transforms.push_back(t);
  }
  // All or nothing: one bad transform discards the ones before it too.
  if (!finish(r, error)) {
    transforms.clear();
    return false;
  }
  return true;
}

std::vector<uint8_t> encodeImage(const ImageMessage& message) {
  CdrWriter w;
  writeHeader(w, message.header);
  w.u32(message.height);
  w.u32(message.width);
  w.string(message.encoding);
  w.u8(message.isBigendian);
  w.u32(message.step);
  // Without a data pointer an empty sequence is written, whatever dataSize says. After a
  // headerOnly decode dataSize can be set while there are no bytes to copy.
  w.bytes(message.data, message.data != nullptr ? message.dataSize : 0);
  return w.data();
}

std::vector<uint8_t> encodeCompressedImage(
    const CompressedImageMessage& message) {
  CdrWriter w;
  writeHeader(w, message.header);
  w.string(message.format);
  w.bytes(message.data, message.data != nullptr ? message.dataSize : 0);
  return w.data();
}

std::vector<uint8_t> encodeCameraInfo(const CameraInfoMessage& message) {
  CdrWriter w;
  writeHeader(w, message.header);
  w.u32(message.height);
  w.u32(message.width);
  w.string(message.distortionModel);
  // Written with a count, unlike the three fixed arrays that follow, to match f64Sequence on the
  // reading side.
  w.f64Sequence(message.d);
  w.f64Array(message.k, 9);
  w.f64Array(message.r, 9);
  w.f64Array(message.p, 12);
  w.u32(message.binningX);
  w.u32(message.binningY);
  w.u32(message.roiX);
  w.u32(message.roiY);
  w.u32(message.roiHeight);
  w.u32(message.roiWidth);
  w.u8(message.roiRectify ? 1 : 0);
  return w.data();
}

std::vector<uint8_t> encodeTfMessage(
    const std::vector<TransformMessage>& transforms) {
  CdrWriter w;
  // An empty list is valid and gives a count of 0 with nothing after it.
  w.u32(uint32_t(transforms.size()));
  for (const TransformMessage& t : transforms) {
    writeHeader(w, t.header);
    w.string(t.childFrameId);
    for (double v : t.translation) w.f64(v);
    for (double v : t.rotationXyzw) w.f64(v);
  }
  return w.data();
}

namespace {

// The .msg definitions of ROS 2 Humble (common_interfaces, geometry2,
// rcl_interfaces), fields only: comments left out.
const char kImageMsg[] =
    "std_msgs/Header header\n"
    "uint32 height\n"
    "uint32 width\n"
    "string encoding\n"
    "uint8 is_bigendian\n"
    "uint32 step\n"
    "uint8[] data\n";
const char kCompressedImageMsg[] =
    "std_msgs/Header header\n"
    "string format\n"
    "uint8[] data\n";
// RegionOfInterest has no package prefix because it belongs to the same package as CameraInfo. Its
// dependency block below uses the prefixed name.
const char kCameraInfoMsg[] =
    "std_msgs/Header header\n"
    "uint32 height\n"
    "uint32 width\n"
    "string distortion_model\n"
    "float64[] d\n"
    "float64[9]  k\n"
    "float64[9]  r\n"
    "float64[12] p\n"
    "uint32 binning_x\n"
    "uint32 binning_y\n"
    "RegionOfInterest roi\n";
const char kRegionOfInterestMsg[] =
    "uint32 x_offset\n"
    "uint32 y_offset\n"
    "uint32 height\n"
    "uint32 width\n"
    "bool do_rectify\n";
const char kTfMessageMsg[] = "geometry_msgs/TransformStamped[] transforms\n";
const char kTransformStampedMsg[] =
    "std_msgs/Header header\n"
    "string child_frame_id\n"
    "Transform transform\n";
const char kTransformMsg[] =
    "Vector3 translation\n"
    "Quaternion rotation\n";
// The values after the names are defaults, which make an unset rotation the identity.
const char kQuaternionMsg[] =
    "float64 x 0\n"
    "float64 y 0\n"
    "float64 z 0\n"
    "float64 w 1\n";
const char kVector3Msg[] =
    "float64 x\n"
    "float64 y\n"
    "float64 z\n";
const char kHeaderMsg[] =
    "builtin_interfaces/Time stamp\n"
    "string frame_id\n";
const char kTimeMsg[] =
    "int32 sec\n"
    "uint32 nanosec\n";

// rosbag2's ros2msg separator before each dependency, named as the field
// that first needs it names it (dependencies in sorted order, depth first).
std::string dependency(const char* name, const char* text) {
  // The text before it already ends in a newline, so the leading one leaves a blank line above the
  // 80 equals signs.
  return "\n" + std::string(80, '=') + "\nMSG: " + name + "\n" + text;
}

// Time follows Header because Header's stamp is what needs it. Each of the four definitions ends
// with this pair.
std::string headerAndTime() {
  return dependency("std_msgs/Header", kHeaderMsg) +
         dependency("builtin_interfaces/Time", kTimeMsg);
}

}  // namespace

std::string messageDefinition(const std::string& type) {
  if (type == kImageType) return kImageMsg + headerAndTime();
  if (type == kCompressedImageType)
    return kCompressedImageMsg + headerAndTime();
  if (type == kCameraInfoType) {
    return kCameraInfoMsg +
           dependency("sensor_msgs/RegionOfInterest", kRegionOfInterestMsg) +
           headerAndTime();
  }
  if (type == kTfMessageType) {
    // Quaternion stands before Vector3 although translation is the first field, because
    // dependencies are sorted by name. Header comes last, after the whole Transform branch.
    return kTfMessageMsg +
           dependency("geometry_msgs/TransformStamped", kTransformStampedMsg) +
           dependency("geometry_msgs/Transform", kTransformMsg) +
           dependency("geometry_msgs/Quaternion", kQuaternionMsg) +
           dependency("geometry_msgs/Vector3", kVector3Msg) + headerAndTime();
  }
  // An unknown type gives an empty string, which the caller has to tell from a real definition.
  return {};
}
