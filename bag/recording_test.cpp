/*
 * Checks the reading of recorded bags against inputs made here, so the right answers are known to
 * the digit. The pixel tests build a raw message from a random matrix and compare its decoding
 * with what OpenCV makes of the same pixels. The bag tests write a short synthetic recording as an
 * MCAP file in a temporary directory, read it back with readRecording and compare stops, images
 * and poses with the numbers it was made from. For the refusals, the synthetic data or the options
 * are changed before the bag is written, and the whole error line is compared.
 */
#include "bag/recording.h"

#include <gtest/gtest.h>

#include <cmath>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bag/mcap.h"
#include "tests/util/test_util.h"

namespace {

using testutil::TempDir;

// A raw image message over `pixels`, rows padded to `step` bytes.
struct RawImage {
  // Its `data` points into `bytes` below, so the two travel together: a move keeps buffer and
  // pointer valid, while a copy would still point at the source's bytes.
  ImageMessage message;
  std::vector<uint8_t> bytes;
};

RawImage rawImage(const cv::Mat& pixels, const std::string& encoding,
                  int padding, bool bigEndian = false) {
  RawImage raw;
  const size_t row = pixels.cols * pixels.elemSize();
  raw.message.width = pixels.cols;
  raw.message.height = pixels.rows;
  raw.message.encoding = encoding;
  raw.message.step = static_cast<uint32_t>(row + padding);
  raw.message.isBigendian = bigEndian;
  // The padding keeps the filler: a mono8 row of 7 pixels with padding 3 has a step of 10, and a
  // decoder that took the rows as packed would read filler as pixels from the second row on.
  raw.bytes.assign(raw.message.step * pixels.rows, 0xEE);
  for (int r = 0; r < pixels.rows; ++r) {
    std::memcpy(raw.bytes.data() + r * raw.message.step, pixels.ptr(r), row);
    // Turns the samples of a little-endian host into big-endian ones, in the message only;
    // `pixels` stays as it was, to compare with.
    if (bigEndian && pixels.elemSize1() == 2)
      for (size_t b = 0; b < row; b += 2)
        std::swap(raw.bytes[r * raw.message.step + b],
                  raw.bytes[r * raw.message.step + b + 1]);
  }
  raw.message.data = raw.bytes.data();
  raw.message.dataSize = raw.bytes.size();
  return raw;
}

// What OpenCV makes of `pixels` written to a PNG and read in colour.
cv::Mat asReadFromPng(const cv::Mat& pixels) {
  std::vector<uint8_t> png;
  EXPECT_TRUE(cv::imencode(".png", pixels, png));
  return cv::imdecode(png, cv::IMREAD_COLOR);
}

// 5 rows by 7 columns, so that a mix-up of width and height shows. randu leaves out its upper
// bound: the values end at 254 or 65534. It draws from OpenCV's global generator, which the caller
// seeds to get the same pixels each run.
cv::Mat pattern(int type) {
  cv::Mat m(5, 7, type);
  cv::randu(m, 0, CV_MAT_DEPTH(type) == CV_16U ? 65535 : 255);
  return m;
}

struct EncodingCase {
  const char* name;
  const char* encoding;
  int type;   // of the pixels in the message
  int toBgr;  // cvtColor code to the expected BGR, or -1: as a PNG is read
  bool bigEndian;
};

class ImageOfMessage : public ::testing::TestWithParam<EncodingCase> {};

// Each encoding gives the image a file of the same pixels gives.
TEST_P(ImageOfMessage, GivesWhatAFileOfThePixelsGives) {
  const EncodingCase& c = GetParam();
  cv::setRNGSeed(7);
  const cv::Mat pixels = pattern(c.type);
  // With 3 bytes of padding a mono16 row has a step of 7 * 2 + 3 = 17, so rows also start at odd
  // offsets.
  const RawImage raw = rawImage(pixels, c.encoding, 3, c.bigEndian);
  std::string why;
  const cv::Mat got = imageOfMessage(raw.message, why);
  ASSERT_FALSE(got.empty()) << why;
  cv::Mat expected;
  if (c.toBgr < 0)
    expected = asReadFromPng(pixels);
  else
    cv::cvtColor(pixels, expected, c.toBgr);
  ASSERT_EQ(got.type(), CV_8UC3);
  EXPECT_EQ(cv::norm(got, expected, cv::NORM_INF), 0);
}

// The bgr8 case can go through a PNG because imencode takes its channels as BGR. The other colour
// orders are reordered by cvtColor, which also drops the fourth channel. Both byte orders of
// mono16 must come to the same image.
INSTANTIATE_TEST_SUITE_P(
    Encodings, ImageOfMessage,
    ::testing::Values(
        EncodingCase{"mono8", "mono8", CV_8UC1, -1, false},
        EncodingCase{"mono16", "mono16", CV_16UC1, -1, false},
        EncodingCase{"mono16BigEndian", "mono16", CV_16UC1, -1, true},
        EncodingCase{"bgr8", "bgr8", CV_8UC3, -1, false},
        EncodingCase{"rgb8", "rgb8", CV_8UC3, cv::COLOR_RGB2BGR, false},
        EncodingCase{"rgba8", "rgba8", CV_8UC4, cv::COLOR_RGBA2BGR, false},
        EncodingCase{"bgra8", "bgra8", CV_8UC4, cv::COLOR_BGRA2BGR, false}),
    testutil::byName);

TEST(ImageOfMessage, RefusesAnUnreadEncodingAndShortData) {
  // The data are complete here, so the refusal comes from the encoding alone.
  RawImage raw = rawImage(pattern(CV_8UC1), "bayer_rggb8", 0);
  std::string why;
  EXPECT_TRUE(imageOfMessage(raw.message, why).empty());
  EXPECT_EQ(why, "encoding bayer_rggb8 is not read");
  raw.message.encoding = "mono8";
  // Now the encoding is one that is read, but 34 bytes remain of the 7 * 5 = 35 that the rows
  // take.
  raw.message.dataSize -= 1;
  EXPECT_TRUE(imageOfMessage(raw.message, why).empty());
  EXPECT_EQ(why, "its data do not hold its rows");
}

// Added to each stamp. Near 1.7e18 a double steps by 256 ns, so a stamp passed through one would
// lose its last digits; twice this value, 3.4e18, still fits int64_t, as the sum for a stop's
// middle needs.
constexpr int64_t kT0 = 1'700'000'000'000'000'000;
constexpr int64_t kMs = 1'000'000;

// A recording of a gripper standing at three poses for 1 s each and moving
// 0.5 s between them: tf at 100 Hz, 16 x 12 images at 10 Hz.
struct Synthetic {
  std::vector<std::string> imageTopics = {"/camera/image_raw"};
  // Without `cameraInfo` the topic is still created but stays empty; without `tf` the topic itself
  // is absent.
  bool cameraInfo = true, tf = true;
  // The standard deviation of normal noise.
  double jitter = 0;  // m per axis on every tf sample
  // Filled by writeSynthetic, for the tests to compare with.
  std::vector<TfPose> stops;
};

// The pose `t` ns after the start; `stop` becomes the pose's index, or -1 on the way to the next.
// At t = 1250 ms, i = 0 and into = 1250 ms, so u = 0.5: halfway from the first pose to the second.
// `s.stops` must already hold its three poses.
TfPose poseAt(const Synthetic& s, int64_t t, int& stop) {
  const int64_t period = 1500 * kMs;
  // The cap holds the gripper at the third pose for good, since there is no fourth to move to and
  // `i + 1` below must stay in range.
  const int i = static_cast<int>(std::min<int64_t>(t / period, 2));
  const int64_t into = t - i * period;
  stop = into <= 1000 * kMs || i == 2 ? i : -1;
  if (stop >= 0) return s.stops[i];
  const double u = static_cast<double>(into - 1000 * kMs) / (500 * kMs);
  TfPose p = s.stops[i];
  // Only the translation is interpolated; the rotation stays the last stop's and jumps when the
  // next stop begins.
  p.translation += u * (s.stops[i + 1].translation - s.stops[i].translation);
  return p;
}

// Returns void because the ASSERT macros need it. A failed one ends the writing, not the test that
// called it.
void writeSynthetic(const std::string& path, Synthetic& s) {
  s.stops.resize(3);
  for (int i = 0; i < 3; ++i) {
    s.stops[i].translation = {0.1 * i + 0.0123, -0.2, 0.3 + 0.01 * i};
    const double a = 0.2 * i + 0.1;
    // A unit quaternion for a turn about y, by 0.1, 0.3 and 0.5 rad for the three poses.
    s.stops[i].rotationXyzw = {0, std::sin(a / 2), 0, std::cos(a / 2)};
  }
  std::string error;
  std::unique_ptr<BagStorageWriter> bag =
      createMcap(path, McapWriteOptions(), error);
  ASSERT_TRUE(bag) << error;
  const int tf = s.tf ? bag->addTopic({"/tf", kTfMessageType, "cdr"}, "") : -1;
  std::vector<int> images;
  for (const std::string& topic : s.imageTopics)
    images.push_back(bag->addTopic({topic, kImageType, "cdr"}, ""));
  const int info =
      bag->addTopic({"/camera/camera_info", kCameraInfoType, "cdr"}, "");
  const cv::Mat pixels(12, 16, CV_8UC1, cv::Scalar(128));
  std::mt19937 random(5);
  std::normal_distribution<double> noise(0, 1);
  // Both ends are included: 401 tf samples, and an image at every tenth of them, 41 in all.
  for (int64_t t = 0; t <= 4000 * kMs; t += 10 * kMs) {
    int stop = -1;
    TransformMessage link;
    link.header = {kT0 + t, "base_link"};
    link.childFrameId = "tool0";
    TfPose p = poseAt(s, t, stop);
    // With no jitter this adds exactly zero, so the poses can be compared without a tolerance.
    for (int k = 0; k < 3; ++k) p.translation[k] += s.jitter * noise(random);
    for (int k = 0; k < 3; ++k) link.translation[k] = p.translation[k];
    for (int k = 0; k < 4; ++k) link.rotationXyzw[k] = p.rotationXyzw[k];
    std::vector<uint8_t> data = encodeTfMessage({link});
    if (s.tf) {
      ASSERT_TRUE(bag->write(tf, kT0 + t, data.data(), data.size(), error));
    }
    if (t % (100 * kMs) != 0) continue;
    ImageMessage image;
    image.header = {kT0 + t, "camera"};
    image.width = 16;
    image.height = 12;
    image.encoding = "mono8";
    image.step = 16;
    image.data = pixels.data;
    image.dataSize = pixels.total();
    data = encodeImage(image);
    for (int topic : images)
      ASSERT_TRUE(bag->write(topic, kT0 + t, data.data(), data.size(), error));
    CameraInfoMessage camera;
    camera.header = image.header;
    camera.width = 16;
    camera.height = 12;
    camera.distortionModel = "plumb_bob";
    data = encodeCameraInfo(camera);
    if (s.cameraInfo) {
      ASSERT_TRUE(bag->write(info, kT0 + t, data.data(), data.size(), error));
    }
  }
  ASSERT_TRUE(bag->close(error)) << error;
}

TEST(ReadRecording, TakesTheImageNearestEachStopsMiddleWithItsPose) {
  TempDir dir;
  Synthetic s;
  writeSynthetic(dir.file("r.mcap"), s);
  Recording recording;
  std::string error;
  ASSERT_TRUE(readRecording(dir.file("r.mcap"), {}, recording, error)) << error;
  ASSERT_EQ(recording.stops.size(), 3u);
  ASSERT_EQ(recording.images.size(), 3u);
  EXPECT_EQ(recording.imageMessages, 41);
  EXPECT_EQ(recording.chainFrames,
            (std::vector<std::string>{"tool0", "base_link"}));
  for (int i = 0; i < 3; ++i) {
    const RecordedImage& image = recording.images[i];
    EXPECT_EQ(image.stop, i);
    const Stop& stop = recording.stops[i];
    // Images lie 100 ms apart, so the nearest is at most half of that from the middle.
    EXPECT_LE(std::abs(image.stampNs - (stop.startNs + stop.endNs) / 2),
              50 * kMs);
    // The stop's numbers, exactly.
    EXPECT_EQ(image.baseFromGripper.translation, s.stops[i].translation);
    EXPECT_EQ(image.baseFromGripper.rotationXyzw, s.stops[i].rotationXyzw);
  }
  EXPECT_TRUE(recording.skipped.empty());

  RecordingOptions every;
  // This takes the images between stops too. `recording` still holds three images from the first
  // call, so 41 also shows that they were not added to.
  every.everyImage = true;
  ASSERT_TRUE(readRecording(dir.file("r.mcap"), every, recording, error))
      << error;
  EXPECT_EQ(recording.images.size(), 41u);
}

struct RecordingFault {
  const char* name;
  std::function<void(Synthetic&, RecordingOptions&)> change;
  // The error after the bag's path and ": ".
  const char* says;
};

class ReadRecordingRefuses : public ::testing::TestWithParam<RecordingFault> {};

TEST_P(ReadRecordingRefuses, SayingWhatToGive) {
  TempDir dir;
  Synthetic s;
  RecordingOptions options;
  GetParam().change(s, options);
  writeSynthetic(dir.file("r.mcap"), s);
  Recording recording;
  std::string error;
  EXPECT_FALSE(readRecording(dir.file("r.mcap"), options, recording, error));
  EXPECT_EQ(error, dir.file("r.mcap") + ": " + GetParam().says);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, ReadRecordingRefuses,
    ::testing::Values(
        RecordingFault{
            "TwoImageTopics",
            [](Synthetic& s, RecordingOptions&) {
              s.imageTopics = {"/left/image_raw", "/right/image_raw"};
            },
            "2 image topics (/left/image_raw, /right/image_raw): "
            "choose one with --image-topic"},
        RecordingFault{"NoSuchImageTopic",
                       [](Synthetic&, RecordingOptions& o) {
                         o.imageTopic = "/camera/image_rect";
                       },
                       "no topic /camera/image_rect; its image topics: "
                       "/camera/image_raw"},
        RecordingFault{
            "NotAnImageTopic",
            [](Synthetic&, RecordingOptions& o) { o.imageTopic = "/tf"; },
            "/tf is a tf2_msgs/msg/TFMessage topic, not image"},
        RecordingFault{
            "NoCameraInfo",
            [](Synthetic& s, RecordingOptions&) { s.cameraInfo = false; },
            "/camera/camera_info holds no message: give the "
            "camera's intrinsics with --camera FILE"},
        RecordingFault{"NoTf",
                       [](Synthetic& s, RecordingOptions&) { s.tf = false; },
                       "no /tf or /tf_static topic: the gripper's poses are "
                       "not in this bag"},
        RecordingFault{
            "NoSuchGripperFrame",
            [](Synthetic&, RecordingOptions& o) { o.gripperFrame = "tool1"; },
            "tool1 is not connected to base_link: tool1 is not a "
            "known frame (known frames: base_link, tool0)"}),
    testutil::byName);

// A tf too noisy for the thresholds: the line says which would do, and
// they do.
TEST(ReadRecording, TooNoisyATfSaysTheThresholdsThatFindItsStops) {
  TempDir dir;
  Synthetic s;
  // 0.06 mm, set against the default thresholds.
  s.jitter = 0.06e-3;
  writeSynthetic(dir.file("r.mcap"), s);
  Recording recording;
  std::string error;
  ASSERT_FALSE(readRecording(dir.file("r.mcap"), {}, recording, error));
  const std::string said = "--still-within ";
  const size_t at = error.find(said);
  ASSERT_NE(at, std::string::npos) << error;
  // Two numbers follow the option's name, millimetres and then degrees, while the distance setting
  // is in metres: a suggested 0.5 becomes 0.0005.
  std::istringstream numbers(error.substr(at + said.size()));
  RecordingOptions options;
  double mm = 0, deg = 0;
  ASSERT_TRUE(numbers >> mm >> deg) << error;
  options.still.distance = mm * 1e-3;
  options.still.angleDeg = deg;
  ASSERT_TRUE(readRecording(dir.file("r.mcap"), options, recording, error))
      << error;
  EXPECT_EQ(recording.stops.size(), 3u);
}

}  // namespace
