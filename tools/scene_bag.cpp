/*
 * Writes a simulated robot cell as a bag in which tf, camera info and images share one clock that
 * starts at kSceneStartNs. gripperAt turns a time into a stop or a point along a move, and both
 * the tf samples and the images are made from it, which keeps them consistent. The noise goes on
 * the tf samples alone, so an image shows the exact pose while the tf beside it may be slightly
 * off. Topics and static transforms are written first, then one loop merges images and tf in stamp
 * order, and closing the bag gives the final result.
 */
#include "tools/scene_bag.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "bag/bag.h"
#include "bag/messages.h"

const char* const kSceneCameraFrame = "camera_optical_frame";

namespace {

constexpr int64_t kTfStepNs = 1'000'000'000 / kSceneTfHz;
constexpr int64_t kStopNs = static_cast<int64_t>(kSceneStopSeconds * 1e9);
constexpr int64_t kMoveNs = static_cast<int64_t>(kSceneMoveSeconds * 1e9);
// A recorder receives each message a little after its stamp.
constexpr int64_t kDelayNs = 2'000'000;

// flange to tool0: tool0 turned a quarter about the flange's z, as many
// arms' URDFs have it.
TfPose flangeFromTool0() {
  TfPose pose;
  pose.rotationXyzw = {0, 0, std::sqrt(0.5), std::sqrt(0.5)};
  return pose;
}

// The robot stands off the world's origin, as in a cell of several.
TfPose worldFromBase() {
  TfPose pose;
  pose.translation = {0.4, -0.3, 0};
  return pose;
}

TransformMessage transformOf(const std::string& parent,
                             const std::string& child, int64_t stampNs,
                             const TfPose& pose) {
  TransformMessage t;
  t.header.stampNs = stampNs;
  t.header.frameId = parent;
  t.childFrameId = child;
  for (int k = 0; k < 3; ++k) t.translation[k] = pose.translation[k];
  for (int k = 0; k < 4; ++k) t.rotationXyzw[k] = pose.rotationXyzw[k];
  return t;
}

}  // namespace

// Both rotations must be unit quaternions, since their dot product is taken as the cosine of the
// angle between them.
TfPose sceneBetween(const TfPose& a, const TfPose& b, double u) {
  TfPose pose;
  pose.translation = a.translation + u * (b.translation - a.translation);
  cv::Vec4d qb = b.rotationXyzw;
  double dot = a.rotationXyzw.dot(qb);
  // q and -q are the same rotation; flipping one makes the blend take the shorter way round.
  if (dot < 0) {
    qb = -qb;
    dot = -dot;
  }
  // Near-equal rotations are blended linearly and normalized, because sin(angle) below would be
  // close to zero. This also keeps a dot rounded to just above 1 away from acos, which would
  // return NaN.
  if (dot > 0.9995) {
    const cv::Vec4d q = a.rotationXyzw + u * (qb - a.rotationXyzw);
    pose.rotationXyzw = q / cv::norm(q);
    return pose;
  }
  const double angle = std::acos(dot);
  // For two rotations 90 degrees apart, dot is 0.7071 and angle 45 degrees; at u = 0.5 both
  // weights are 0.3827 / 0.7071 = 0.541, which gives a unit quaternion again.
  const double wa = std::sin((1 - u) * angle) / std::sin(angle),
               wb = std::sin(u * angle) / std::sin(angle);
  pose.rotationXyzw = wa * a.rotationXyzw + wb * qb;
  return pose;
}

namespace {

// Where the gripper is at `t` ns from the start, and at which stop it
// stands (-1 while moving).
TfPose gripperAt(const SceneRecording& scene, int64_t t, int& stop, int& from,
                 double& u) {
  const int64_t period = kStopNs + kMoveNs;
  const int count = static_cast<int>(scene.stops.size());
  // Capped at the last stop, which has no move after it.
  const int i = static_cast<int>(std::min<int64_t>(t / period, count - 1));
  const int64_t into = t - i * period;
  // The instant a stop ends still counts as the stop. `from` and `u` are set only for a move, so
  // callers must look at `stop` first.
  if (into <= kStopNs || i == count - 1) {
    stop = i;
    return scene.stops[i];
  }
  stop = -1;
  from = i;
  // Eased, so that the arm starts and ends its move at rest.
  const double along = static_cast<double>(into - kStopNs) / kMoveNs;
  // With a 1 s stop and a 0.5 s move, t = 1.2 s is 0.2 s into the move: along is 0.4 and u is 0.5
  // - 0.5 * cos(0.4 pi) = 0.345.
  u = 0.5 - 0.5 * std::cos(M_PI * along);
  return sceneBetween(scene.stops[i], scene.stops[i + 1], u);
}

// `pose` with the scene's encoder noise.
TfPose jittered(const TfPose& pose, const SceneRecording& scene,
                cv::RNG& noise) {
  if (scene.jitterDistance <= 0 && scene.jitterAngle <= 0) return pose;
  TfPose out = pose;
  for (int k = 0; k < 3; ++k)
    out.translation[k] += noise.gaussian(scene.jitterDistance);
  // Three equal Gaussians give a direction that favours no axis; the floor on the length avoids
  // dividing by zero.
  cv::Vec3d axis(noise.gaussian(1), noise.gaussian(1), noise.gaussian(1));
  axis /= std::max(cv::norm(axis), 1e-12);
  const double half = noise.gaussian(scene.jitterAngle) / 2;
  TfPose turn;
  turn.rotationXyzw = {axis[0] * std::sin(half), axis[1] * std::sin(half),
                       axis[2] * std::sin(half), std::cos(half)};
  // Only the rotation is taken from the product, so the turn does not swing the position about the
  // base.
  out.rotationXyzw = compose(turn, pose).rotationXyzw;
  return out;
}

// Keeps the first write failure: once ok is false, later puts do nothing and error stays as it
// was. Callers can therefore write several messages and check ok once.
struct Writer {
  std::unique_ptr<BagStorageWriter> bag;
  std::string error;
  bool ok = true;
  // The delay goes on the bag's time only; the header stamps inside the message stay as they are.
  // It is the same for all topics, so it does not change their order.
  void put(int topic, int64_t stampNs, const std::vector<uint8_t>& data) {
    if (ok)
      ok = bag->write(topic, stampNs + kDelayNs, data.data(), data.size(),
                      error);
  }
};

}  // namespace

bool writeSceneRecording(const std::string& path, const SceneRecording& scene,
                         std::string& error) {
  if (scene.stops.empty()) {
    error = "no poses to record";
    return false;
  }
  Writer writer;
  writer.bag = createBagFile(path, error);
  if (!writer.bag) return false;
  // The first image says whether the camera sends raw or encoded images.
  SceneImage first;
  if (!scene.stopImage(0, first)) {
    error = "cannot read the first image";
    return false;
  }
  // Decided once, as it fixes the image topic and its type; later images have to come in the same
  // form as the first.
  const bool compressed = first.raw.empty();
  const auto addTopic = [&](const char* name, const char* type) {
    return writer.bag->addTopic({name, type, "cdr"}, messageDefinition(type));
  };
  const int tf = addTopic("/tf", kTfMessageType);
  const int tfStatic = addTopic("/tf_static", kTfMessageType);
  const int info = addTopic("/camera/camera_info", kCameraInfoType);
  const int images = compressed ? addTopic("/camera/image_raw/compressed",
                                           kCompressedImageType)
                                : addTopic("/camera/image_raw", kImageType);

  const int64_t start = kSceneStartNs;
  writer.put(
      tfStatic, start,
      encodeTfMessage(
          {transformOf("world", "base_link", start, worldFromBase()),
           transformOf("flange", "tool0", start, flangeFromTool0()),
           scene.cameraOnGripper
               ? transformOf("tool0", kSceneCameraFrame, start,
                             scene.cameraPose)
               : transformOf("world", kSceneCameraFrame, start,
                             compose(worldFromBase(), scene.cameraPose))}));

  CameraInfoMessage camera;
  camera.header.frameId = kSceneCameraFrame;
  camera.width = static_cast<uint32_t>(scene.imageSize.width);
  camera.height = static_cast<uint32_t>(scene.imageSize.height);
  camera.distortionModel =
      scene.distortion.size() > 5 ? "rational_polynomial" : "plumb_bob";
  camera.d = scene.distortion;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) {
      // k is 3x3 and p is 3x4, both row by row, hence the strides: row 1, column 2 goes to k[5]
      // and p[6].
      camera.k[3 * r + c] = scene.cameraMatrix(r, c);
      camera.p[4 * r + c] = scene.cameraMatrix(r, c);
    }
  camera.r[0] = camera.r[4] = camera.r[8] = 1;

  // Stops are given for tool0, but /tf carries the flange. Undoing the fixed quarter turn here
  // lets a reader who chains /tf with /tf_static arrive at the stop's tool0 pose again.
  const TfPose toolFromFlange = inverse(flangeFromTool0());
  const int count = static_cast<int>(scene.stops.size());
  // Moves lie only between stops: 3 stops take 3 * 1 + 2 * 0.5 = 4 s. The loop includes the end
  // itself, so that makes 401 tf samples.
  const int64_t end = count * kStopNs + (count - 1) * kMoveNs;
  SceneImage stopImage;  // the current stop's, read once
  int readStop = -1;
  // The camera's frames at their own rate, each at its nearest ns, in
  // time order with the tf samples.
  int frame = 0;
  const auto frameNs = [&](int k) {
    // Adding half the divisor rounds to nearest, and counting from zero keeps errors from adding
    // up: at 30 Hz, frames 1 and 2 fall at 33333333 and 66666667 ns.
    return (int64_t{k} * 1'000'000'000 + scene.imageHz / 2) / scene.imageHz;
  };
  // Returns false only when an image cannot be made; a failed write shows in writer.ok instead.
  const auto putImage = [&](int64_t t) {
    int stop = -1, from = 0;
    double u = 0;
    gripperAt(scene, t, stop, from, u);
    // Every image of a stop is the capture's own image of that pose.
    SceneImage moving;
    bool made = true;
    // Stops come in ascending order, so remembering one image is enough to read each stop once in
    // this loop.
    if (stop >= 0 && stop != readStop) {
      made = scene.stopImage(stop, stopImage);
      readStop = stop;
    } else if (stop < 0) {
      made = scene.movingImage(from, u, moving);
    }
    const int64_t stamp = start + t;
    if (!made) {
      error = "cannot make the image at " + stampText(stamp);
      return false;
    }
    const SceneImage& image = stop >= 0 ? stopImage : moving;
    camera.header.stampNs = stamp;
    writer.put(info, stamp, encodeCameraInfo(camera));
    if (compressed) {
      CompressedImageMessage message;
      message.header = camera.header;
      message.format = image.format;
      message.data = image.encoded.data();
      message.dataSize = image.encoded.size();
      writer.put(images, stamp, encodeCompressedImage(message));
    } else {
      ImageMessage message;
      message.header = camera.header;
      message.height = static_cast<uint32_t>(image.raw.rows);
      message.width = static_cast<uint32_t>(image.raw.cols);
      message.encoding = image.raw.channels() == 1 ? "mono8" : "bgr8";
      message.step =
          static_cast<uint32_t>(image.raw.cols * image.raw.channels());
      // step promises rows without padding, so a matrix with gaps between rows is copied first.
      // The message only points at the pixels, so `packed` must live until encodeImage has run.
      const cv::Mat packed =
          image.raw.isContinuous() ? image.raw : image.raw.clone();
      message.data = packed.data;
      message.dataSize = packed.total() * packed.elemSize();
      writer.put(images, stamp, encodeImage(message));
    }
    return true;
  };
  // The same seed repeats the same noise.
  cv::RNG noise(scene.seed ^ 0x6a09e667f3bcc909ull);
  for (int64_t t = 0; t <= end && writer.ok; t += kTfStepNs) {
    // Writes the frames due since the last tf sample, up to and including t; an image with the
    // same stamp as a tf sample goes in before it.
    for (; frameNs(frame) <= t; ++frame)
      if (!putImage(frameNs(frame))) return false;
    const int64_t stamp = start + t;
    int stop = -1, from = 0;
    double u = 0;
    const TfPose baseFromTool0 =
        jittered(gripperAt(scene, t, stop, from, u), scene, noise);
    writer.put(
        tf, stamp,
        encodeTfMessage({transformOf("base_link", "flange", stamp,
                                     compose(baseFromTool0, toolFromFlange))}));
  }
  // A failed write ends the loop early, and its text is still in the writer, so it is handed over
  // here.
  if (!writer.ok) {
    error = writer.error;
    return false;
  }
  return writer.bag->close(error);
}
