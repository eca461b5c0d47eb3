/*
 * Reads a bag into a Recording, which pairs images with the gripper's pose in the base frame at
 * their stamps, and decodes the pixels on demand. readRecording picks the topics, scans the bag
 * once for image headers, camera intrinsics and the tf tree, and then works out the frame chains,
 * the stops and the images to keep. The scan asks for a bounded prefix of an image, so
 * recordedImageSize and decodeRecordedImage go back to the storage the Recording owns; they need
 * one that readRecording filled and a valid index into its `images`. A fault of the whole
 * recording gives false and a line in `error`, while a single unusable image goes to `skipped`.
 */
#include "bag/recording.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "bag/bag.h"
#include "io/number_text.h"
#include "measure/image_header.h"

namespace {

// Lets a caller set the line and leave in one statement. `text` may be built from `error` itself,
// as in path + ": " + error, since it is complete before the assignment.
bool fail(std::string& error, const std::string& text) {
  error = text;
  return false;
}

// An image message's first bytes: its header, size and encoding come
// before its pixels in any message short of a 4 GiB frame id.
constexpr size_t kImagePrefixBytes = 4096;

// The encodings of raw images read, with their bytes per pixel.
struct RawEncoding {
  const char* name;
  int channels, bytesPerChannel;
};
constexpr RawEncoding kRawEncodings[] = {
    {"mono8", 1, 1}, {"mono16", 1, 2}, {"rgb8", 3, 1},
    {"bgr8", 3, 1},  {"rgba8", 4, 1},  {"bgra8", 4, 1},
};
constexpr const char* kRawEncodingList =
    "mono8, mono16, rgb8, bgr8, rgba8, bgra8";

// Names must match exactly, case included. The pointer leads into the constant table, so it stays
// valid; it is null for an encoding that is not listed.
const RawEncoding* rawEncoding(const std::string& name) {
  for (const RawEncoding& encoding : kRawEncodings)
    if (name == encoding.name) return &encoding;
  return nullptr;
}

// "jpeg", "png", or the part after the ';' of image_transport's
// "bgr8; jpeg compressed bgr8"; empty for anything else.
std::string compressedFormat(const std::string& format) {
  std::string lower;
  for (char c : format) lower += static_cast<char>(std::tolower(c));
  // "jpg" becomes "jpeg", so that two spellings of one format compare equal in imageProblem.
  for (const char* known : {"jpeg", "jpg", "png"})
    if (lower == known) return lower == "jpg" ? "jpeg" : lower;
  // The search begins at the semicolon so that the pixel encoding before it plays no part: "bgr8;
  // jpeg compressed bgr8" gives "jpeg", and "bgr8" alone gives an empty string.
  const size_t semicolon = lower.find(';');
  if (semicolon == std::string::npos) return "";
  if (lower.find("jpeg", semicolon) != std::string::npos) return "jpeg";
  if (lower.find("png", semicolon) != std::string::npos) return "png";
  return "";
}

std::string sizeText(uint64_t width, uint64_t height) {
  return std::to_string(width) + " x " + std::to_string(height);
}

std::string topicList(const std::vector<std::string>& names) {
  std::string text;
  for (size_t i = 0; i < names.size(); ++i) text += (i ? ", " : "") + names[i];
  return text;
}

// The topic named `wanted` of one of `types`, or the one such topic; -1
// with the line that says which exist.
int chooseTopic(const BagStorage& storage,
                const std::vector<std::string>& types,
                const std::string& wanted, const std::string& what,
                const std::string& option, std::string& error) {
  // The two lists run in parallel: names[i] is the name of topic found[i]. `found` holds indexes
  // into storage.topics(), the numbering that the result uses as well.
  std::vector<int> found;
  std::vector<std::string> names;
  const std::vector<TopicInfo>& topics = storage.topics();
  for (size_t i = 0; i < topics.size(); ++i) {
    if (std::find(types.begin(), types.end(), topics[i].type) == types.end())
      continue;
    found.push_back(static_cast<int>(i));
    names.push_back(topics[i].name);
  }
  const std::string path = storage.path();
  // The name is sought among all topics, not just those of a fitting type, so that a topic that
  // exists with another type gets a message that says so.
  if (!wanted.empty()) {
    for (size_t i = 0; i < topics.size(); ++i) {
      if (topics[i].name != wanted) continue;
      if (std::find(found.begin(), found.end(), static_cast<int>(i)) !=
          found.end())
        return static_cast<int>(i);
      error = path + ": " + wanted + " is a " + topics[i].type +
              " topic, not " + what;
      return -1;
    }
    error = path + ": no topic " + wanted +
            (names.empty() ? " and no " + what + " topic"
                           : "; its " + what + " topics: " + topicList(names));
    return -1;
  }
  // Without a name the choice is made only when it is unambiguous. Two image topics are an error
  // that lists both and names the option that decides.
  if (found.size() == 1) return found.front();
  // readRecording searches this line for "no camera_info topic" to add its advice, so the wording
  // here and the search there must change together.
  error = path + (found.empty() ? ": no " + what + " topic"
                                : ": " + std::to_string(found.size()) + " " +
                                      what + " topics (" + topicList(names) +
                                      "): choose one " + "with " + option);
  return -1;
}

// What a scan gathers of one image message.
struct ImageEntry {
  // Kept so that the whole message can be read from the storage later.
  StoredMessage message;
  int64_t stampNs = 0;
  std::string encoding;  // or the compressed format
  uint32_t width = 0, height = 0, step = 0;
  size_t dataSize = 0;
  uint8_t bigEndian = 0;
  // When this is set, the fields filled from the header keep their defaults. The stamp is then 0
  // and must not be compared with others.
  std::string problem;  // why its first bytes are not an image message
};

// camera_info's numbers that make the camera; a later message that
// differs in them is another camera.
bool sameCamera(const CameraInfoMessage& a, const CameraInfoMessage& b) {
  // The numbers are compared exactly, so a change in a last digit already makes another camera.
  // The header, r, p and roiRectify are left out and may differ from message to message.
  return a.width == b.width && a.height == b.height &&
         a.distortionModel == b.distortionModel && a.d == b.d &&
         std::equal(a.k, a.k + 9, b.k) && a.binningX == b.binningX &&
         a.binningY == b.binningY && a.roiWidth == b.roiWidth &&
         a.roiHeight == b.roiHeight && a.roiX == b.roiX && a.roiY == b.roiY;
}

struct Scanned {
  std::vector<ImageEntry> images;
  bool hasCameraInfo = false;
  CameraInfoMessage cameraInfo;
  std::string problem;  // the first fault met, which ends the reading
};

void noteProblem(Scanned& scanned, const std::string& text) {
  if (scanned.problem.empty()) scanned.problem = text;
}

bool scanBag(BagStorage& storage, int imageTopic, int cameraInfoTopic,
             const std::vector<int>& tfTopics, TfTree& tree, Scanned& scanned,
             std::string& error) {
  const std::vector<TopicInfo>& topics = storage.topics();
  // How many bytes of a message the scan should hand over, by topic index: a prefix for images,
  // SIZE_MAX for whole messages, 0 for topics of no interest. The visitor's last branch takes
  // whatever is neither image nor camera_info for tf, so it relies on topics with 0 not being
  // delivered.
  std::vector<size_t> prefix(topics.size(), 0);
  prefix[imageTopic] = kImagePrefixBytes;
  // The index is -1 when no camera_info is wanted, and must not be used as a subscript then.
  if (cameraInfoTopic >= 0) prefix[cameraInfoTopic] = SIZE_MAX;
  for (int topic : tfTopics) prefix[topic] = SIZE_MAX;
  const bool compressed = topics[imageTopic].type == kCompressedImageType;
  const std::string& path = storage.path();
  const auto visit = [&](const StoredMessage& message, const uint8_t* data,
                         size_t length) {
    // The visitor returns nothing and so cannot stop the scan; after a fault it lets the remaining
    // messages pass unread.
    if (!scanned.problem.empty()) return;
    const std::string& topicName = topics[message.topic].name;
    std::string why;
    if (message.topic == imageTopic) {
      ImageEntry entry;
      entry.message = message;
      if (compressed) {
        CompressedImageMessage image;
        // The last argument asks for the header fields only, since `data` may be cut off at
        // kImagePrefixBytes. A message that does not decode is still stored, with its reason, and
        // costs one image; a faulty camera_info or tf message fails the whole recording.
        if (decodeCompressedImage(data, length, image, why, true)) {
          entry.stampNs = image.header.stampNs;
          entry.encoding = image.format;
          entry.dataSize = image.dataSize;
        } else {
          entry.problem = why;
        }
      } else {
        ImageMessage image;
        if (decodeImage(data, length, image, why, true)) {
          entry.stampNs = image.header.stampNs;
          entry.encoding = image.encoding;
          entry.width = image.width;
          entry.height = image.height;
          entry.step = image.step;
          entry.dataSize = image.dataSize;
          entry.bigEndian = image.isBigendian;
        } else {
          entry.problem = why;
        }
      }
      scanned.images.push_back(std::move(entry));
    } else if (message.topic == cameraInfoTopic) {
      CameraInfoMessage info;
      if (!decodeCameraInfo(data, length, info, why))
        return noteProblem(scanned, path + ": " + topicName + ": " + why);
      // The first message is the reference that the later ones are compared with.
      if (!scanned.hasCameraInfo) {
        scanned.cameraInfo = info;
        scanned.hasCameraInfo = true;
      } else if (!sameCamera(scanned.cameraInfo, info)) {
        noteProblem(scanned, path + ": " + topicName + " changes at " +
                                 stampText(info.header.stampNs) +
                                 ": the recording holds two cameras' "
                                 "intrinsics");
      }
    } else {
      std::vector<TransformMessage> transforms;
      if (!decodeTfMessage(data, length, transforms, why))
        return noteProblem(scanned, path + ": " + topicName + ": " + why);
      // Both tf topics carry the same message type, so the topic's name alone tells whether a
      // transform is fixed.
      const bool isStatic = topicName == "/tf_static";
      for (const TransformMessage& t : transforms) {
        TfPose pose;
        pose.translation = {t.translation[0], t.translation[1],
                            t.translation[2]};
        pose.rotationXyzw = {t.rotationXyzw[0], t.rotationXyzw[1],
                             t.rotationXyzw[2], t.rotationXyzw[3]};
        if (!tree.add(t.header.frameId, t.childFrameId, t.header.stampNs, pose,
                      isStatic, why))
          return noteProblem(scanned, path + ": " + topicName + ": " + why);
      }
    }
  };
  // A failure of the storage itself is reported ahead of any fault noted in a message.
  if (!storage.scan(prefix, visit, error)) return false;
  if (!scanned.problem.empty()) return fail(error, scanned.problem);
  return true;
}

// The frames of `steps` from its first frame to its last.
std::vector<std::string> framesOf(const std::vector<TfStep>& steps,
                                  const std::string& from) {
  // One frame more than there are steps: each step adds the frame it leads to, the link's parent
  // when it goes up and the child otherwise. With no steps the list is just `from`.
  std::vector<std::string> frames = {from};
  for (const TfStep& step : steps)
    frames.push_back(step.up ? step.link->parent : step.link->child);
  return frames;
}

// Why an image message cannot be measured, or empty; the first usable
// image sets the encoding and size the others must share.
std::string imageProblem(const ImageEntry& entry, bool compressed,
                         const ImageEntry* first) {
  // Tested first, since an entry with a problem has only default values in the fields checked
  // below.
  if (!entry.problem.empty()) return "not an image message: " + entry.problem;
  // The header of a compressed message holds no image size, so only the format can be compared
  // with the first image's.
  if (compressed) {
    if (compressedFormat(entry.encoding).empty())
      return "format \"" + entry.encoding + "\" is not read (jpeg or png)";
    if (first &&
        compressedFormat(entry.encoding) != compressedFormat(first->encoding))
      return "format " + entry.encoding + ", the first image's " +
             first->encoding;
    return "";
  }
  const RawEncoding* raw = rawEncoding(entry.encoding);
  if (!raw)
    return "encoding " + entry.encoding + " is not read (" + kRawEncodingList +
           ")";
  // Computed in 64 bits, because width and step come from the message and could overflow 32. A
  // bgr8 image 1920 wide needs 1920 * 3 * 1 = 5760 bytes per row; a larger step is accepted as
  // padding.
  const uint64_t row =
      uint64_t{entry.width} * raw->channels * raw->bytesPerChannel;
  if (entry.width == 0 || entry.height == 0)
    return "is " + sizeText(entry.width, entry.height);
  if (entry.step < row)
    return "step " + std::to_string(entry.step) + " bytes, less than the " +
           std::to_string(row) + " of a row";
  // Counts the padding of the last row too: step 5760 and height 1080 ask for 6220800 bytes. More
  // data than that is accepted.
  if (entry.dataSize < uint64_t{entry.step} * entry.height)
    return "holds " + std::to_string(entry.dataSize) + " bytes, " +
           std::to_string(uint64_t{entry.step} * entry.height) + " expected";
  if (first && entry.encoding != first->encoding)
    return "encoding " + entry.encoding + ", the first image's " +
           first->encoding;
  if (first && (entry.width != first->width || entry.height != first->height))
    return "is " + sizeText(entry.width, entry.height) + ", the first image " +
           sizeText(first->width, first->height);
  return "";
}

// Why no stop was found, and the thresholds that would find the stillest
// stretch: twice its largest move from its first pose bounds every pair.
std::string neverStill(const std::vector<int64_t>& stamps,
                       const std::vector<TfPose>& poses,
                       const StillSettings& still) {
  std::string text = "the gripper never stood still for " +
                     significantDigits(still.durationNs * 1e-9, 3) +
                     " s within " + significantDigits(still.distance * 1e3, 3) +
                     " mm and " + significantDigits(still.angleDeg, 3) +
                     " degrees";
  const Stillest stillest = stillestStretch(stamps, poses, still);
  if (stillest.found) {
    // The suggested limits are doubled and rounded up, to 0.1 mm and 0.01 degrees. A largest move
    // of 0.00123 m gives 24.6, up to 25, so 2.5 mm; 0.123 degrees gives 24.6, up to 25, so 0.25
    // degrees.
    text += " (at its stillest it moved " +
            significantDigits(stillest.distance * 1e3, 2) + " mm and " +
            significantDigits(stillest.angleDeg, 2) +
            " degrees from where it began; --still-within " +
            significantDigits(std::ceil(stillest.distance * 2e4) / 10, 3) +
            " " +
            significantDigits(std::ceil(stillest.angleDeg * 200) / 100, 3) +
            " would take that stretch for a stop)";
  }
  return text + "; or give --every-image to check every image";
}

// Whether every link of `steps` is fixed.
bool fixedChain(const std::vector<TfStep>& steps) {
  // An empty chain counts as fixed.
  return std::all_of(steps.begin(), steps.end(),
                     [](const TfStep& step) { return step.link->isStatic; });
}

// The camera frame's fixed pose: in the gripper frame when it rides on the
// gripper, else in the base frame when it stands beside the robot.
bool findCameraPose(const TfTree& tree, const RecordingOptions& options,
                    Recording& recording, std::string& error) {
  std::vector<TfStep> steps;
  // The gripper is tried first, and a failure here is not final. `steps` ends up holding the chain
  // of whichever try succeeded, which the code below reads.
  recording.cameraOnGripper =
      tree.chain(options.cameraFrame, options.gripperFrame, steps, error) &&
      fixedChain(steps);
  if (!recording.cameraOnGripper &&
      (!tree.chain(options.cameraFrame, options.baseFrame, steps, error) ||
       !fixedChain(steps))) {
    if (error.empty())
      error = options.cameraFrame + " is fixed neither in " +
              options.gripperFrame + " nor in " + options.baseFrame +
              ": no hand-eye to take from tf";
    return false;
  }
  // The try at the gripper frame may have left a line behind, which must not remain once the base
  // frame has worked.
  error.clear();
  recording.cameraChainFrames = framesOf(steps, options.cameraFrame);
  // Every link of this chain is static, so its pose does not depend on time and the stamp 0 serves
  // as well as any other.
  if (!tree.lookup(steps, 0, options.toleranceNs, recording.cameraPose, error))
    return false;
  recording.hasCameraPose = true;
  return true;
}

}  // namespace

// The steps build on each other: the scan needs the topic indexes, the chains need the complete tf
// tree, the stops need the gripper's chain, and the choice of images needs the stops. On false,
// `recording` may be partly filled.
bool readRecording(const std::string& path, const RecordingOptions& options,
                   Recording& recording, std::string& error) {
  recording = Recording();
  recording.path = path;
  std::unique_ptr<BagStorage> opened = openBag(path, error);
  if (!opened) return false;
  recording.storage = std::move(opened);
  BagStorage& storage = *recording.storage;

  const int imageTopic =
      chooseTopic(storage, {kImageType, kCompressedImageType},
                  options.imageTopic, "image", "--image-topic", error);
  if (imageTopic < 0) return false;
  int cameraInfoTopic = -1;
  // Naming a topic is enough to have it read and checked, even when the caller does not need the
  // intrinsics from the bag.
  if (options.needCameraInfo || !options.cameraInfoTopic.empty()) {
    cameraInfoTopic =
        chooseTopic(storage, {kCameraInfoType}, options.cameraInfoTopic,
                    "camera_info", "--camera-info-topic", error);
    if (cameraInfoTopic < 0) {
      // The advice fits only when no name was given and the bag has no such topic. A misspelt name
      // or several candidates already have a line that tells what to do.
      if (options.cameraInfoTopic.empty() &&
          error.find("no camera_info topic") != std::string::npos)
        error += ": give the camera's intrinsics with --camera FILE";
      return false;
    }
  }
  std::vector<int> tfTopics;
  const std::vector<TopicInfo>& topics = storage.topics();
  // Both type and name must match, so transforms published under another name, say "/robot/tf", do
  // not enter the tree.
  for (size_t i = 0; i < topics.size(); ++i)
    if (topics[i].type == kTfMessageType &&
        (topics[i].name == "/tf" || topics[i].name == "/tf_static"))
      tfTopics.push_back(static_cast<int>(i));
  if (tfTopics.empty())
    return fail(error, path +
                           ": no /tf or /tf_static topic: the gripper's "
                           "poses are not in this bag");
  recording.imageTopic = topics[imageTopic].name;
  recording.imageType = topics[imageTopic].type;
  if (cameraInfoTopic >= 0)
    recording.cameraInfoTopic = topics[cameraInfoTopic].name;
  const bool compressed = recording.imageType == kCompressedImageType;

  TfTree tree;
  Scanned scanned;
  if (!scanBag(storage, imageTopic, cameraInfoTopic, tfTopics, tree, scanned,
               error))
    return false;
  recording.warnings = storage.warnings();
  if (cameraInfoTopic >= 0 && !scanned.hasCameraInfo)
    return fail(error, path + ": " + recording.cameraInfoTopic +
                           " holds no message: give the camera's "
                           "intrinsics with --camera FILE");
  recording.cameraInfo = scanned.cameraInfo;
  // Counts the messages of the topic, including those that did not decode and will be skipped.
  recording.imageMessages = static_cast<int>(scanned.images.size());
  if (scanned.images.empty())
    return fail(error, path + ": " + recording.imageTopic + " holds no image");

  // The images in the order they were recorded: a stamp going back is a
  // clock that jumped, which would pair images with the wrong poses.
  std::vector<ImageEntry>& images = scanned.images;
  // Sorted by log time and not by stamp, because sorting by stamp would hide the very jump that
  // the loop below looks for. The stable sort leaves messages of equal log time in the order the
  // scan gave them.
  std::stable_sort(images.begin(), images.end(),
                   [](const ImageEntry& a, const ImageEntry& b) {
                     return a.message.logTimeNs < b.message.logTimeNs;
                   });
  for (size_t i = 1; i < images.size(); ++i) {
    // An undecoded message has the default stamp 0, which would look like a jump back. Equal
    // stamps pass here and are handled as duplicates further down.
    if (!images[i].problem.empty() || !images[i - 1].problem.empty()) continue;
    if (images[i].stampNs < images[i - 1].stampNs)
      return fail(error, path + ": " + recording.imageTopic +
                             ": stamps go back from " +
                             stampText(images[i - 1].stampNs) + " to " +
                             stampText(images[i].stampNs) +
                             ": the camera's clock jumped, and images "
                             "would be paired with the wrong poses");
  }

  // The chain from the gripper to the base, and the camera's.
  std::vector<TfStep> steps;
  if (!tree.chain(options.gripperFrame, options.baseFrame, steps, error))
    return fail(error, path + ": " + error);
  recording.chainFrames = framesOf(steps, options.gripperFrame);
  // chainMoves[i] tells of the link between chainFrames[i] and chainFrames[i + 1], so this list is
  // one shorter than the frames.
  for (const TfStep& step : steps)
    recording.chainMoves.push_back(!step.link->isStatic);
  if (!options.cameraFrame.empty() &&
      !findCameraPose(tree, options, recording, error))
    return fail(error, path + ": " + error);

  // The gripper along its moving samples, and where it stood still.
  const std::vector<int64_t> stamps = tree.stampsOf(steps);
  std::vector<int64_t> sampled;
  std::vector<TfPose> poses;
  for (int64_t stamp : stamps) {
    TfPose pose;
    std::string why;
    // A stamp at which the chain has no pose within the tolerance is dropped. `sampled` and
    // `poses` grow together, so that sampled[i] is the time of poses[i] for findStops and
    // neverStill.
    if (!tree.lookup(steps, stamp, options.toleranceNs, pose, why)) continue;
    sampled.push_back(stamp);
    poses.push_back(pose);
  }
  if (!sampled.empty()) {
    recording.firstNs = sampled.front();
    recording.lastNs = sampled.back();
  }
  const bool moving =
      std::find(recording.chainMoves.begin(), recording.chainMoves.end(),
                true) != recording.chainMoves.end();
  // Without a moving link there are no stops to tell apart. With everyImage a fixed chain is
  // allowed, and its images go on to the pose lookup.
  if (!moving && !options.everyImage)
    return fail(error, path + ": nothing moves between " + options.baseFrame +
                           " and " + options.gripperFrame +
                           ": no stops to find; give --every-image to "
                           "check every image");
  recording.stops = findStops(sampled, poses, options.still);

  // Each image's stamp, usable or skipped with its reason.
  const ImageEntry* first = nullptr;
  std::vector<int> usable;
  int64_t lastStamp = std::numeric_limits<int64_t>::min();
  for (size_t i = 0; i < images.size(); ++i) {
    const ImageEntry& entry = images[i];
    std::string problem = imageProblem(entry, compressed, first);
    // lastStamp moves only with usable images. If the first of two images with the same stamp was
    // skipped for its step, say, the second is still taken.
    if (problem.empty() && entry.stampNs == lastStamp)
      problem = "a second image stamped " + stampText(entry.stampNs);
    if (!problem.empty()) {
      recording.skipped.push_back({entry.stampNs, problem});
      continue;
    }
    if (!first) first = &entry;
    lastStamp = entry.stampNs;
    usable.push_back(static_cast<int>(i));
  }
  if (first) {
    recording.encoding = first->encoding;
    // Compressed images leave imageSize unset; recordedImageSize reads theirs from the image data.
    if (!compressed)
      recording.imageSize = cv::Size(first->width, first->height);
  }

  // One image per stop, the one nearest its middle; or every image.
  std::vector<std::pair<int, int>> chosen;  // (entry, stop)
  if (options.everyImage) {
    for (int i : usable) {
      // Stays -1 for an image taken outside the stops. Both ends of a stop belong to it.
      int stop = -1;
      for (size_t s = 0; s < recording.stops.size(); ++s)
        if (images[i].stampNs >= recording.stops[s].startNs &&
            images[i].stampNs <= recording.stops[s].endNs)
          stop = static_cast<int>(s);
      chosen.push_back({i, stop});
    }
  } else {
    // Of a stop's images, the one nearest its middle that has a pose.
    for (size_t s = 0; s < recording.stops.size(); ++s) {
      const Stop& stop = recording.stops[s];
      const int64_t middle = stop.startNs + (stop.endNs - stop.startNs) / 2;
      std::vector<int> within;
      for (int i : usable)
        if (images[i].stampNs >= stop.startNs &&
            images[i].stampNs <= stop.endNs)
          within.push_back(i);
      // Nearest to the middle first, with ties in recorded order. For a stop from 1000 to 1500 the
      // middle is 1250; images at 1100, 1240 and 1400 lie 150, 10 and 150 away and are tried as
      // 1240, 1100, 1400.
      std::stable_sort(within.begin(), within.end(), [&](int a, int b) {
        return std::abs(images[a].stampNs - middle) <
               std::abs(images[b].stampNs - middle);
      });
      int best = -1;
      std::string why;
      // Takes the first candidate with a pose, so a gap in tf at the best image costs that image
      // and not the stop.
      for (int i : within) {
        TfPose pose;
        if (tree.lookup(steps, images[i].stampNs, options.toleranceNs, pose,
                        why)) {
          best = i;
          break;
        }
      }
      // A stop without a usable image is only a warning, and the other stops still count.
      if (best < 0) {
        recording.warnings.push_back(
            "the stop from " + stampText(stop.startNs) + " to " +
            stampText(stop.endNs) +
            (within.empty() ? " has no image" : " has no image with a pose"));
        continue;
      }
      chosen.push_back({best, static_cast<int>(s)});
    }
  }
  for (const auto& [i, stop] : chosen) {
    RecordedImage image;
    image.stampNs = images[i].stampNs;
    image.message = images[i].message;
    image.stop = stop;
    std::string why;
    // With everyImage this is the first time the pose is asked for, so it can fail and the image
    // is skipped. The images chosen for stops have passed the same lookup above.
    if (!tree.lookup(steps, image.stampNs, options.toleranceNs,
                     image.baseFromGripper, why)) {
      recording.skipped.push_back({image.stampNs, why});
      continue;
    }
    recording.images.push_back(image);
  }
  // Two loops have added to the list, each in its own order. Sorting it puts the smallest stamp in
  // front, which is the one quoted below when no image remains.
  std::sort(recording.skipped.begin(), recording.skipped.end(),
            [](const SkippedRecordedImage& a, const SkippedRecordedImage& b) {
              return a.stampNs < b.stampNs;
            });
  if (recording.images.empty()) {
    // If stops were found or not needed, what is missing is an image with a pose. Otherwise no
    // stop was found, and neverStill says how close the gripper came to one.
    std::string why =
        options.everyImage || !recording.stops.empty()
            ? "no image of " + recording.imageTopic + " has a pose"
            : neverStill(sampled, poses, options.still);
    if (!recording.skipped.empty())
      why += ": " + stampText(recording.skipped.front().stampNs) + ": " +
             recording.skipped.front().reason;
    return fail(error, path + ": " + why);
  }
  return true;
}

bool recordedImageSize(const Recording& recording, int index, uint64_t& width,
                       uint64_t& height) {
  // Raw images were kept only if they share the first one's size, so the answer is known without
  // reading the message.
  if (recording.imageType == kImageType) {
    width = static_cast<uint64_t>(recording.imageSize.width);
    height = static_cast<uint64_t>(recording.imageSize.height);
    return true;
  }
  std::vector<uint8_t> data;
  std::string error;
  // The reason for a failure stays in the local `error`; the caller learns only that there is no
  // size.
  if (!recording.storage->read(recording.images[index].message, data, error))
    return false;
  CompressedImageMessage image;
  if (!decodeCompressedImage(data.data(), data.size(), image, error))
    return false;
  DeclaredSize size;
  if (!readImageSize(image.data, image.dataSize, size)) return false;
  width = size.width;
  height = size.height;
  return true;
}

cv::Mat decodeRecordedImage(const Recording& recording, int index,
                            std::string& why) {
  std::vector<uint8_t> data;
  // Fetches the whole message, since the scan kept only header fields. `data` must live until the
  // decoding is done, because the decoded message points into it.
  if (!recording.storage->read(recording.images[index].message, data, why))
    return {};
  if (recording.imageType == kCompressedImageType) {
    CompressedImageMessage image;
    if (!decodeCompressedImage(data.data(), data.size(), image, why)) return {};
    // Wraps the compressed bytes as one row without copying them. The const_cast only satisfies
    // cv::Mat's constructor, as imdecode just reads its input.
    const cv::Mat bytes(1, static_cast<int>(image.dataSize), CV_8U,
                        const_cast<uint8_t*>(image.data));
    cv::Mat decoded;
    // imdecode can fail by throwing or by returning an empty image. The empty handler leaves
    // `decoded` empty, so both ways reach the same message.
    try {
      decoded = cv::imdecode(bytes, cv::IMREAD_COLOR);
    } catch (const cv::Exception&) {
    }
    if (decoded.empty()) why = "its " + image.format + " data do not decode";
    return decoded;
  }
  ImageMessage image;
  if (!decodeImage(data.data(), data.size(), image, why)) return {};
  return imageOfMessage(image, why);
}

// Gives 8-bit BGR with three channels for each encoding in the table, as IMREAD_COLOR does for the
// compressed images. The result owns its pixels, so the bytes behind `image` may be freed
// afterwards.
cv::Mat imageOfMessage(const ImageMessage& image, std::string& why) {
  const RawEncoding* raw = rawEncoding(image.encoding);
  if (!raw) {
    why = "encoding " + image.encoding + " is not read";
    return {};
  }
  const uint64_t row =
      uint64_t{image.width} * raw->channels * raw->bytesPerChannel;
  // These checks must precede the pixel access: the code below reads `height` rows at `step`
  // bytes' distance and relies on `data` holding them.
  if (image.width == 0 || image.height == 0 || image.step < row ||
      image.dataSize < uint64_t{image.step} * image.height) {
    why = "its data do not hold its rows";
    return {};
  }
  cv::Mat pixels;
  if (raw->bytesPerChannel == 1) {
    // A view of the message's bytes, not a copy. Passing the step lets padded rows be read in
    // place.
    pixels = cv::Mat(static_cast<int>(image.height),
                     static_cast<int>(image.width), CV_8UC(raw->channels),
                     const_cast<uint8_t*>(image.data), image.step);
  } else {
    // 16-bit rows may start at any byte (CDR aligns a byte sequence to
    // none) and in either byte order: read byte by byte. As imread in
    // colour makes of such a file: the high byte (libpng's strip_16).
    const int high = image.isBigendian ? 0 : 1;
    pixels.create(static_cast<int>(image.height), static_cast<int>(image.width),
                  CV_8UC1);
    for (int r = 0; r < pixels.rows; ++r) {
      // The step is widened to size_t first, since a 32-bit product would wrap for images beyond 4
      // GiB.
      const uint8_t* in = image.data + size_t{image.step} * r;
      uint8_t* out = pixels.ptr<uint8_t>(r);
      for (int c = 0; c < pixels.cols; ++c) out[c] = in[2 * c + high];
    }
  }
  cv::Mat bgr;
  const std::string& e = image.encoding;
  if (raw->channels == 1)
    cv::cvtColor(pixels, bgr, cv::COLOR_GRAY2BGR);
  else if (e == "rgb8")
    cv::cvtColor(pixels, bgr, cv::COLOR_RGB2BGR);
  else if (e == "rgba8")
    cv::cvtColor(pixels, bgr, cv::COLOR_RGBA2BGR);
  else if (e == "bgra8")
    cv::cvtColor(pixels, bgr, cv::COLOR_BGRA2BGR);
  else
    bgr = pixels.clone();
  return bgr;
}

std::string recordedImageName(const Recording& recording, int index) {
  const int64_t stamp = recording.images[index].stampNs;
  const int64_t seconds = stamp / 1'000'000'000;
  int64_t nanoseconds = stamp % 1'000'000'000;
  // Division truncates toward zero, so a negative stamp leaves a negative remainder, whose sign is
  // dropped here.
  std::string fraction =
      std::to_string(nanoseconds < 0 ? -nanoseconds : nanoseconds);
  // Pads to nine digits, without which 1 s and 7 ns would read as 1.7. The stamp 1500000007 gives
  // "1.500000007", and 1000000007 gives "1.000000007".
  fraction.insert(0, 9 - fraction.size(), '0');
  // The sign is added by hand only when the seconds are 0 and cannot carry it: -500000000 becomes
  // "-0.500000000", while -1500000000 gets its sign from the seconds, "-1.500000000".
  return recording.imageTopic + " at " +
         (stamp < 0 && seconds == 0 ? "-" : "") + std::to_string(seconds) +
         "." + fraction + " s";
}
