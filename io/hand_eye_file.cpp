/*
 * Turns a hand-eye calibration file into one camera pose, and turns such a pose back into file
 * text. Reading tries the formats in a fixed order: an earlier JSON report, ViSP text, a YAML map
 * of keys, then a launch file. The helpers refuse bad content by throwing HandEyeRefusal, which
 * readHandEye catches and turns into its error line. Writing goes by the format the pose carries:
 * launch formats are handled here, the others by yamlHandEyeText. For a launch file, the stored
 * text and publisher index link the two directions, so the index must mean the same publisher when
 * the text is read again.
 */
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

#include "geometry/rotation.h"
#include "io/hand_eye.h"
#include "io/hand_eye_formats.h"
#include "io/json_file.h"
#include "io/launch_file.h"
#include "io/name_table.h"
#include "io/number_text.h"
#include "io/plain_yaml.h"
#include "io/storage.h"
#include "io/text.h"

namespace {

Rigid3d poseOf(const cv::Matx33d& rotation, double x, double y, double z) {
  return {rotation, {x, y, z}};
}

using Json = nlohmann::json;

// A JSON member's text, or empty.
std::string textOf(const Json& object, const char* key) {
  // Guards against find on an array or a number; a member that is there but isn't a string also
  // gives empty, so callers can't tell it from a missing one.
  if (!object.is_object()) return "";
  const auto found = object.find(key);
  return found != object.end() && found->is_string() ? found->get<std::string>()
                                                     : "";
}

// The pointer refers into `object`, so it is good only while that JSON lives. A non-object gives
// null just as a missing key does.
const Json* memberOf(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  const auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

// The `count` finite numbers of a JSON array at `object`.`key`.
std::vector<double> numbersAt(const Json* object, const char* key, size_t count,
                              const std::string& what) {
  // A null `object`, a missing key and a value that is not an array all leave `values` empty, so
  // they end in the count refusal below. Callers may therefore pass memberOf's result on without
  // testing it.
  const Json* list = object == nullptr ? nullptr : memberOf(*object, key);
  std::vector<double> values;
  if (list != nullptr && list->is_array()) {
    for (const Json& item : *list) {
      // The type is tested first because get<double>() throws the JSON library's own exception on
      // a string, which readHandEye does not catch.
      if (!item.is_number() || !std::isfinite(item.get<double>()))
        throw HandEyeRefusal{what + " holds something other than numbers"};
      values.push_back(item.get<double>());
    }
  }
  // An exact count, so that callers can index the result without checks: four numbers where three
  // are wanted are refused, not cut short.
  if (values.size() != count)
    throw HandEyeRefusal{what + " is not " + std::to_string(count) +
                         " numbers"};
  return values;
}

// The quaternion is taken with w first, so no rotation is 1 0 0 0; a list with w last would be
// read as another rotation.
Rigid3d positionQuaternion(const Json* pose, const std::string& what) {
  const std::vector<double> t =
      numbersAt(pose, "position", 3, what + ".position");
  const std::vector<double> q =
      numbersAt(pose, "quaternion", 4, what + ".quaternion (w x y z)");
  return poseOf(fromQuaternion(q[0], q[1], q[2], q[3]), t[0], t[1], t[2]);
}

// Gives the world's pose in the camera, the opposite direction to parentFromCamera, so callers
// must invert it.
Rigid3d camFromWorldOf(const Json* pose, const std::string& what) {
  const std::vector<double> r = numbersAt(pose, "rvec", 3, what + ".rvec");
  const std::vector<double> t = numbersAt(pose, "tvec", 3, what + ".tvec");
  return {rotationFromRotationVector({r[0], r[1], r[2]}), {t[0], t[1], t[2]}};
}

// An earlier calibcheck-report run, false for a file that is none: for a
// camera beside the robot, that run's own solve (worldFromCam); for a
// camera on the gripper, the hand-eye that run checked (gripperFromCam)
// and the tag's centre it solved.
bool readReport(const Json& root, HandEye& h) {
  // The summary object is what marks a report. Without one this returns before `h` is touched, and
  // readHandEye goes on to the other formats.
  const Json* summary = memberOf(root, "summary");
  if (summary == nullptr || !summary->is_object()) return false;
  const Json* camera = memberOf(root, "camera");
  const Json* handEye = memberOf(root, "handEye");
  const Json* rig = memberOf(root, "rig");
  std::string unit;
  if (rig != nullptr && memberOf(*rig, "unit") != nullptr)
    unit = textOf(*memberOf(*rig, "unit"), "value");
  // The unit comes in two shapes: an object whose `value` is the text, or the text itself. textOf
  // gives empty for the shape that doesn't fit, so the second try is reached only when the first
  // found nothing.
  if (unit.empty() && rig != nullptr) unit = textOf(*rig, "unit");
  h.format = HandEyeFormat::calibcheckReport;
  h.unit = unit.empty() ? "m" : unit;
  h.date = textOf(root, "date");
  // A date that is not valid UTF-8 is dropped instead of refusing the report, as the pose does not
  // depend on it.
  if (!isValidUtf8(h.date)) h.date.clear();
  // Only a place for parseMount to write; its starting value is not consulted when the parse
  // fails.
  Mount mount = Mount::eyeToHand;
  // Eye-in-hand needs the camera member to be absent. A report with both camera and handEye is
  // read as a camera beside the robot.
  if (camera == nullptr && handEye != nullptr &&
      parseMount(textOf(*handEye, "mount"), mount) &&
      mount == Mount::eyeInHand) {
    h.mount = Mount::eyeInHand;
    h.parentFromCamera =
        positionQuaternion(memberOf(*handEye, "given"), "handEye.given");
    if (const Json* tag = memberOf(root, "tag")) {
      const std::vector<double> x =
          numbersAt(tag, "position", 3, "tag.position");
      h.hasTag = true;
      h.tagInWorld = {x[0], x[1], x[2]};
      // The id is optional: one that is missing, not an integer, or outside 0 to 1000000 leaves
      // tagId at -1, while the tag's centre is still kept.
      const Json* id = memberOf(*tag, "id");
      if (id != nullptr && id->is_number_integer() && *id >= 0 &&
          *id <= 1000000)
        h.tagId = id->get<int>();
    }
    return true;
  }
  if (camera == nullptr)
    throw HandEyeRefusal{"has no camera (nor an eye-in-hand handEye)"};
  h.mount = Mount::eyeToHand;
  // That run's own solve, as this run's comparison makes it: the refined
  // pose; a report from before it was written gives its camera, which is
  // the solve unless that run computed its errors from a given calibration
  // (then handEye.solved is).
  if (const Json* refined = memberOf(*camera, "refined")) {
    // The report's rvec and tvec are camFromWorld, hence the inverse: with no rotation and a tvec
    // of 0 0 2, the camera sits at 0 0 -2 in the world.
    h.parentFromCamera = inverse(camFromWorldOf(refined, "camera.refined"));
  } else if (textOf(*summary, "errorsFrom") == "given" && handEye != nullptr &&
             memberOf(*handEye, "solved") != nullptr) {
    // No inverse here, unlike the branches on either side: this pose is already the camera's in
    // its parent.
    h.parentFromCamera =
        positionQuaternion(memberOf(*handEye, "solved"), "handEye.solved");
  } else {
    h.parentFromCamera = inverse(camFromWorldOf(camera, "camera"));
  }
  return true;
}

// Whether the file opens a JSON object, '{' then '"' or '}' (white space
// and a byte-order mark aside), as an earlier report does; YAML's flow
// style, as PyYAML writes it, leaves its keys unquoted.
bool looksLikeJson(const std::string& path) {
  // Only the first 512 bytes are looked at. A file that can't be opened reads as zero bytes and
  // gives false.
  std::ifstream in(path, std::ios::binary);
  char head[512] = {};
  in.read(head, sizeof(head));
  std::string start(head, static_cast<size_t>(in.gcount()));
  if (start.rfind("\xEF\xBB\xBF", 0) == 0) start.erase(0, 3);
  const size_t first = start.find_first_not_of(" \t\r\n");
  if (first == std::string::npos || start[first] != '{') return false;
  const size_t next = start.find_first_not_of(" \t\r\n", first + 1);
  // For example, {"date": ...} passes, while {translation: ...} does not and is left to the YAML
  // reader.
  return next != std::string::npos &&
         (start[next] == '"' || start[next] == '}');
}

// Serves both directions, format to name and name to format, so a name must stay unique.
// HandEyeFormat::none has no row.
const std::pair<HandEyeFormat, const char*> kFormatNames[] = {
    {HandEyeFormat::easyHandeye, "easy_handeye"},
    {HandEyeFormat::easyHandeye2, "easy_handeye2"},
    {HandEyeFormat::moveitLaunchXml, "moveit_launch_xml"},
    {HandEyeFormat::ros2LaunchXml, "ros2_launch_xml"},
    {HandEyeFormat::ros2LaunchYaml, "ros2_launch_yaml"},
    {HandEyeFormat::moveitLaunchPy, "moveit_launch_py"},
    {HandEyeFormat::visp, "visp"},
    {HandEyeFormat::industrialCalibration, "industrial_calibration"},
    {HandEyeFormat::calibcheckReport, "calibcheck_report"},
    {HandEyeFormat::plain, "plain"}};

// Each launch file kind's format and fitted file, in one table.
struct LaunchFormat {
  LaunchKind kind;
  HandEyeFormat format;
  const char* fitted;
};
// A new launch kind needs its row here as well as one in kFormatNames; reading, writing and the
// list of fitted names all go through this table.
constexpr LaunchFormat kLaunchFormats[] = {
    {LaunchKind::ros1Xml, HandEyeFormat::moveitLaunchXml,
     "hand-eye-fitted.launch"},
    {LaunchKind::ros2Xml, HandEyeFormat::ros2LaunchXml,
     "hand-eye-fitted.launch.xml"},
    {LaunchKind::ros2Yaml, HandEyeFormat::ros2LaunchYaml,
     "hand-eye-fitted.launch.yaml"},
    {LaunchKind::ros2Python, HandEyeFormat::moveitLaunchPy,
     "hand-eye-fitted.launch.py"}};

// Null means the format is not a launch file's, which handEyeText and fittedHandEyeName use to
// choose their branch.
const LaunchFormat* launchFormatOf(HandEyeFormat format) {
  for (const LaunchFormat& f : kLaunchFormats)
    if (format == f.format) return &f;
  return nullptr;
}

// A launch file's hand-eye: the publisher the frames choose.
void readLaunchHandEye(const LaunchFile& launch, const HandEyeFrames& frames,
                       HandEye& h) {
  // Set before the publisher is chosen, so that a refusal below is reported with the format's name
  // in front.
  for (const LaunchFormat& f : kLaunchFormats)
    if (f.kind == launch.kind) h.format = f.format;
  size_t chosen = 0;
  std::string why;
  if (!chooseHandEyePublisher(launch, frames.parent, frames.child, chosen, why))
    throw HandEyeRefusal{why};
  const StaticPublisher& publisher = launch.publishers[chosen];
  h.parentFrame = publisher.parentFrame;
  h.childFrame = publisher.childFrame;
  h.parentFromCamera = publisher.parentFromChild;
  // An index into the publishers in the order readLaunchFile lists them; handEyeText uses it on a
  // second reading of the same text.
  h.publisher = static_cast<int>(chosen);
  h.unit = "m";
}

}  // namespace

std::string handEyeFormatName(HandEyeFormat format) {
  return nameIn(kFormatNames, format);
}

bool parseHandEyeFormat(const std::string& name, HandEyeFormat& format) {
  return parseIn(kFormatNames, name, format);
}

// Works on a local HandEye and copies it out only on success, so a failed read leaves the caller's
// `handEye` as it was. `error` is written only on failure.
bool readHandEye(const std::string& path, HandEye& handEye, std::string& error,
                 const HandEyeFrames& frames) {
  HandEye h;
  try {
    // Checked before a peek at its start: a FIFO opened would block.
    const std::string unreadable = unreadableReason(path, kMaxJsonBytes);
    if (!unreadable.empty()) throw HandEyeRefusal{unreadable};
    // An earlier report: JSON, its images left out as it is read (a
    // report of 100,000 images is 100 MB).
    if (looksLikeJson(path)) {
      Json root;
      std::string problem;
      if (!loadJsonFile(path, root, problem, {"images"}))
        throw HandEyeRefusal{problem};
      // Kept apart from `h`, so nothing from a report attempt reaches the later formats.
      HandEye report;
      if (readReport(root, report)) {
        // Returns before the text is loaded, so a pose from a report has an empty `text`.
        handEye = report;
        return true;
      }
    }
    std::string why;
    if (!readSmallFile(path, h.text, why)) throw HandEyeRefusal{why};
    // ViSP's eye-to-hand app writes a line of plain text before the YAML.
    if (readVispText(h.text, h)) {
      handEye = h;
      return true;
    }
    // YAML first where the file parses as a map of keys (a comment may
    // name a launch file's publisher), then launch files: XML, Python, and
    // the YAML of a ROS 2 launch file (launch: [...]).
    YAML::Node root;
    std::string yamlProblem;
    bool isYaml = false;
    const bool parsed = loadPlainYaml(path, root, yamlProblem, &isYaml);
    // The map test must come before the subscript, since yaml-cpp throws when a scalar is
    // subscripted. A map with a `launch` key is left to the launch reader.
    if (parsed && root.IsMap() && !root["launch"]) {
      if (!readYamlHandEye(root, h))
        throw HandEyeRefusal{
            "is none of the hand-eye formats: no transformation "
            "(easy_handeye), transform (easy_handeye2), rows/cols/data "
            "(ViSP), camera_mount_to_camera (industrial_calibration), camera "
            "(a calibcheck-report report.json), translation (plain YAML) or "
            "static_transform_publisher (a launch file)"};
      // Frames asked for must match the file's. A file from tool0 to camera_optical is refused
      // when base_link and camera_optical are asked for, but a file naming neither frame passes
      // and takes the asked names below.
      if (!frames.parent.empty() &&
          (frames.parent != h.parentFrame || frames.child != h.childFrame) &&
          !(h.parentFrame.empty() && h.childFrame.empty()))
        throw HandEyeRefusal{"--hand-eye-frames " + frames.parent + " " +
                             frames.child + " are not its frames, " +
                             h.parentFrame + " and " + h.childFrame};
      if (h.parentFrame.empty()) h.parentFrame = frames.parent;
      if (h.childFrame.empty()) h.childFrame = frames.child;
    } else {
      // Reached when the YAML load failed, when it gave something other than a map, or when the
      // map has a `launch` key. The YAML problem is held back until the launch reader has had its
      // turn, because an XML or Python file may well fail as YAML.
      LaunchFile launch;
      std::string launchProblem;
      if (readLaunchFile(h.text, path, launch, launchProblem)) {
        readLaunchHandEye(launch, frames, h);
      } else if (!launchProblem.empty()) {
        throw HandEyeRefusal{launchProblem};
      } else if (!parsed && isYaml) {
        // The file was recognised as YAML, so its own problem is reported alone, without the
        // launch file wording.
        throw HandEyeRefusal{yamlProblem};
      } else {
        throw HandEyeRefusal{parsed ? "is not a map of keys, nor a launch file"
                                    : "is neither YAML nor a launch file: " +
                                          yamlProblem};
      }
    }
  } catch (const HandEyeRefusal& refusal) {
    // The format's name is added only if `h` had one by the time of the refusal.
    error =
        path + ": " +
        (h.format == HandEyeFormat::none ? ""
                                         : handEyeFormatName(h.format) + ": ") +
        refusal.why;
    return false;
  } catch (const YAML::Exception& e) {
    // Catches what yaml-cpp throws while nodes are being read, so a malformed value becomes an
    // error line too.
    error = path + ": " + e.what();
    return false;
  }
  handEye = h;
  return true;
}

std::optional<Mount> mountOfFrame(const std::string& parentFrame) {
  std::string name;
  for (const char c : parentFrame)
    name += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const auto has = [&](const char* part) {
    return name.find(part) != std::string::npos;
  };
  // Tested before the base names, so gripper_base_link, which holds both "gripper" and "base",
  // counts as eyeInHand. These are matched anywhere in the lower-cased name.
  if (has("tool") || has("flange") || has("ee_link") || has("effector") ||
      has("tcp") || has("gripper") || has("hand") || has("wrist") ||
      has("link_ee") || has("_ee"))
    return Mount::eyeInHand;
  // "base" may stand anywhere in the name, but world, map and odom must be the whole of it:
  // world_2 gives none.
  if (has("base") || name == "world" || name == "map" || name == "odom")
    return Mount::eyeToHand;
  return std::nullopt;
}

bool isOpticalFrameName(const std::string& frame) {
  return frame.find("optical") != std::string::npos;
}

bool isBodyFrameName(const std::string& frame) {
  // Optical wins where a name holds both, so camera_link_optical is not a body frame. Plain
  // "camera" is neither.
  return !isOpticalFrameName(frame) &&
         (frame.find("link") != std::string::npos ||
          frame.find("base") != std::string::npos);
}

std::string handEyeText(const HandEye& handEye) {
  const LaunchFormat* launch = launchFormatOf(handEye.format);
  if (launch == nullptr) return yamlHandEyeText(handEye);
  // The file read, with only its hand-eye publisher's numbers replaced.
  if (!handEye.text.empty() && handEye.publisher >= 0) {
    // The text is parsed afresh to find the publisher again. HandEye keeps no path, so the
    // format's fitted name is passed in its place. If the text does not read, or has too few
    // publishers for the index, a new launch file is written below.
    LaunchFile file;
    std::string error;
    if (readLaunchFile(handEye.text, launch->fitted, file, error) &&
        static_cast<size_t>(handEye.publisher) < file.publishers.size())
      return withTransform(handEye.text, file,
                           static_cast<size_t>(handEye.publisher),
                           handEye.parentFromCamera);
  }
  // An unset mount compares unequal to eyeInHand, so an unknown mount gets base_link as its
  // parent.
  const bool onHand = handEye.mount == Mount::eyeInHand;
  const std::string parent = !handEye.parentFrame.empty() ? handEye.parentFrame
                             : onHand                     ? "tool0"
                                                          : "base_link";
  const std::string child =
      handEye.childFrame.empty() ? "camera_optical" : handEye.childFrame;
  return launchFileText(launch->kind, parent, child, handEye.parentFromCamera,
                        "camera_broadcaster");
}

std::string fittedHandEyeName(HandEyeFormat format) {
  const LaunchFormat* launch = launchFormatOf(format);
  // Formats without a row or a case of their own, none included, fall to .yaml.
  return launch != nullptr                       ? launch->fitted
         : format == HandEyeFormat::easyHandeye2 ? "hand-eye-fitted.calib"
                                                 : "hand-eye-fitted.yaml";
}

const std::vector<std::string>& fittedHandEyeNames() {
  // Built once, on the first call, so the returned reference stays good for the program's run. The
  // two names written out here must be kept in step with those in fittedHandEyeName; the launch
  // names come from the table.
  static const std::vector<std::string> names = [] {
    std::vector<std::string> all = {"hand-eye-fitted.yaml",
                                    "hand-eye-fitted.calib"};
    for (const LaunchFormat& f : kLaunchFormats) all.push_back(f.fitted);
    return all;
  }();
  return names;
}
