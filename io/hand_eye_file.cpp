#include <cctype>
#include <cmath>
#include <cstdlib>
#include <map>
#include <sstream>
#include <vector>

#include "geometry/rotation.h"
#include "io/hand_eye.h"
#include "io/hand_eye_formats.h"
#include "io/number_text.h"
#include "io/plain_yaml.h"
#include "io/storage.h"

namespace {

std::string text(const YAML::Node& node) {
  return node && node.IsScalar() ? node.Scalar() : "";
}

Rigid3d poseOf(const cv::Matx33d& rotation, double x, double y, double z) {
  return {rotation, {x, y, z}};
}

// An earlier calibcheck-report run: its solved camera, camFromWorld; for a
// camera on the gripper, the hand-eye that run checked (gripperFromCam).
bool readReport(const YAML::Node& root, HandEye& h) {
  const YAML::Node camera = root["camera"];
  const YAML::Node handEye = root["handEye"];
  const std::string unit = root["rig"] ? text(root["rig"]["unit"]) : "";
  if (!camera && root["summary"] && handEye &&
      text(handEye["mount"]) == "eye_in_hand" && handEye["given"]) {
    h.format = "calibcheck_report";
    h.mount = "eye_in_hand";
    h.unit = unit.empty() ? "m" : unit;
    const YAML::Node given = handEye["given"];
    const std::vector<double> t =
        numbersOf(given["position"], 3, "handEye.given.position");
    const std::vector<double> q =
        numbersOf(given["quaternion"], 4, "handEye.given.quaternion (w x y z)");
    h.parentFromCamera =
        poseOf(fromQuaternion(q[0], q[1], q[2], q[3]), t[0], t[1], t[2]);
    h.date = text(root["date"]);
    if (root["tag"] && root["tag"]["position"]) {
      const std::vector<double> x =
          numbersOf(root["tag"]["position"], 3, "tag.position");
      h.hasTag = true;
      h.tagInWorld = {x[0], x[1], x[2]};
    }
    return true;
  }
  if (!camera || !camera["rvec"] || !camera["tvec"] || !root["summary"])
    return false;
  h.format = "calibcheck_report";
  h.mount = "eye_to_hand";
  h.unit = unit.empty() ? "m" : unit;
  h.date = text(root["date"]);
  // That run's own solve, as this run's comparison makes it: the refined
  // pose; a report from before it was written gives its camera, which is
  // the solve unless that run computed its errors from a given calibration
  // (then handEye.solved is).
  const YAML::Node refined = camera["refined"];
  if (refined) {
    const std::vector<double> r =
        numbersOf(refined["rvec"], 3, "camera.refined.rvec");
    const std::vector<double> t =
        numbersOf(refined["tvec"], 3, "camera.refined.tvec");
    h.parentFromCamera = inverse(Rigid3d{
        rotationFromRotationVector({r[0], r[1], r[2]}), {t[0], t[1], t[2]}});
    return true;
  }
  if (text(root["summary"]["errorsFrom"]) == "given" && handEye &&
      handEye["solved"]) {
    const YAML::Node solved = handEye["solved"];
    const std::vector<double> c =
        numbersOf(solved["position"], 3, "handEye.solved.position");
    const std::vector<double> q = numbersOf(
        solved["quaternion"], 4, "handEye.solved.quaternion (w x y z)");
    h.parentFromCamera =
        poseOf(fromQuaternion(q[0], q[1], q[2], q[3]), c[0], c[1], c[2]);
    return true;
  }
  const std::vector<double> r = numbersOf(camera["rvec"], 3, "camera.rvec");
  const std::vector<double> t = numbersOf(camera["tvec"], 3, "camera.tvec");
  const Rigid3d camFromWorld{rotationFromRotationVector({r[0], r[1], r[2]}),
                             {t[0], t[1], t[2]}};
  h.parentFromCamera = inverse(camFromWorld);
  return true;
}

// A number of a launch file's argument text.
double launchNumber(const std::string& value, const std::string& name) {
  char* end = nullptr;
  const double number = std::strtod(value.c_str(), &end);
  if (value.empty() || end != value.c_str() + value.size() ||
      !std::isfinite(number))
    throw HandEyeRefusal{name + " is not a number: " + value};
  return number;
}

// static_transform_publisher's positional args: x y z qx qy qz qw parent
// child, or x y z yaw pitch roll parent child.
Rigid3d positionalArgs(const std::vector<std::string>& a, HandEye& h) {
  std::vector<double> v;
  if (a.size() != 9 && a.size() != 8)
    throw HandEyeRefusal{
        "static_transform_publisher args are not x y z qx qy qz qw "
        "parent child, nor x y z yaw pitch roll parent child"};
  const size_t numbers = a.size() - 2;
  for (size_t k = 0; k < numbers; ++k)
    v.push_back(launchNumber(a[k], "arg " + std::to_string(k + 1)));
  h.parentFrame = a[numbers];
  h.childFrame = a[numbers + 1];
  const cv::Matx33d rotation = numbers == 7
                                   ? fromQuaternion(v[6], v[3], v[4], v[5])
                                   : rotationFromEulerZyx(v[3], v[4], v[5]);
  return poseOf(rotation, v[0], v[1], v[2]);
}

// The quoted strings of `text`, in order (either quote).
std::vector<std::string> quotedWords(const std::string& text) {
  std::vector<std::string> words;
  for (size_t at = 0; at < text.size(); ++at) {
    const char quote = text[at];
    if (quote != '"' && quote != '\'') continue;
    const size_t close = text.find(quote, at + 1);
    if (close == std::string::npos) break;
    words.push_back(text.substr(at + 1, close - at - 1));
    at = close;
  }
  return words;
}

// The value of attribute `name` in one XML tag, or empty.
std::string attribute(const std::string& tag, const std::string& name) {
  for (size_t at = tag.find(name); at != std::string::npos;
       at = tag.find(name, at + 1)) {
    size_t k = at + name.size();
    while (k < tag.size() && std::isspace(static_cast<unsigned char>(tag[k])))
      ++k;
    if (k >= tag.size() || tag[k] != '=') continue;
    ++k;
    while (k < tag.size() && std::isspace(static_cast<unsigned char>(tag[k])))
      ++k;
    if (k >= tag.size() || (tag[k] != '"' && tag[k] != '\'')) continue;
    const size_t close = tag.find(tag[k], k + 1);
    if (close == std::string::npos) return "";
    return tag.substr(k + 1, close - k - 1);
  }
  return "";
}

// Scanned by hand rather than with std::regex, whose recursion a long
// hostile file would run off the stack.
bool readLaunch(const std::string& content, HandEye& h) {
  const std::string publisher = "static_transform_publisher";
  const size_t mention = content.find(publisher);
  if (mention == std::string::npos) return false;
  // ROS 1 XML: the args attribute of the node that names the publisher.
  for (size_t at = mention; at != std::string::npos;
       at = content.find(publisher, at + 1)) {
    const size_t open = content.rfind("<node", at);
    const size_t close = content.find('>', at);
    if (open == std::string::npos || close == std::string::npos ||
        content.find('>', open) < at)
      continue;
    const std::string args =
        attribute(content.substr(open, close - open), "args");
    if (args.empty()) continue;
    h.format = "moveit_launch_xml";
    std::vector<std::string> words;
    std::istringstream split(args);
    for (std::string word; split >> word;) words.push_back(word);
    h.parentFromCamera = positionalArgs(words, h);
    return true;
  }
  // ROS 2 Python: arguments=[...] of quoted words, --x VALUE and so on.
  const size_t arguments = content.find("arguments");
  const size_t open = content.find('[', arguments);
  const size_t close = content.find(']', open);
  if (arguments == std::string::npos || open == std::string::npos ||
      close == std::string::npos)
    throw HandEyeRefusal{
        "a static_transform_publisher without args or arguments"};
  h.format = "moveit_launch_py";
  const std::vector<std::string> words =
      quotedWords(content.substr(open + 1, close - open - 1));
  if (words.empty() || words[0].rfind("--", 0) != 0) {
    h.parentFromCamera = positionalArgs(words, h);
    return true;
  }
  std::map<std::string, std::string> named;
  for (size_t k = 0; k + 1 < words.size(); k += 2)
    named[words[k]] = words[k + 1];
  const auto value = [&](const char* key, double otherwise) {
    const auto found = named.find(key);
    return found == named.end() ? otherwise : launchNumber(found->second, key);
  };
  h.parentFrame = named["--frame-id"];
  h.childFrame = named["--child-frame-id"];
  if (h.parentFrame.empty() || h.childFrame.empty())
    throw HandEyeRefusal{"arguments have no --frame-id and --child-frame-id"};
  const bool quaternion = named.count("--qw") || named.count("--qx") ||
                          named.count("--qy") || named.count("--qz");
  const cv::Matx33d rotation =
      quaternion ? fromQuaternion(value("--qw", 1), value("--qx", 0),
                                  value("--qy", 0), value("--qz", 0))
                 : rotationFromEulerZyx(value("--yaw", 0), value("--pitch", 0),
                                        value("--roll", 0));
  h.parentFromCamera =
      poseOf(rotation, value("--x", 0), value("--y", 0), value("--z", 0));
  return true;
}

}  // namespace

bool readHandEye(const std::string& path, HandEye& handEye,
                 std::string& error) {
  HandEye h;
  try {
    std::string& content = h.text;
    if (!readSmallFile(path, content)) throw HandEyeRefusal{"cannot be read"};
    if (!readLaunch(content, h)) {
      YAML::Node root;
      std::string problem;
      if (!loadPlainYaml(path, root, problem)) throw HandEyeRefusal{problem};
      if (!root.IsMap())
        throw HandEyeRefusal{"is not a map of keys, nor a launch file"};
      const bool read = readReport(root, h) || readYamlHandEye(root, h);
      if (!read)
        throw HandEyeRefusal{
            "is none of the hand-eye formats: no transformation "
            "(easy_handeye), transform (easy_handeye2), rows/cols/data "
            "(ViSP), camera_mount_to_camera (industrial_calibration), camera "
            "(a calibcheck-report report.json), translation (plain YAML) or "
            "static_transform_publisher (a MoveIt launch file)"};
    }
  } catch (const HandEyeRefusal& refusal) {
    error =
        path + ": " + (h.format.empty() ? "" : h.format + ": ") + refusal.why;
    return false;
  } catch (const YAML::Exception& e) {
    error = path + ": " + e.what();
    return false;
  }
  handEye = h;
  return true;
}

std::string mountOfFrame(const std::string& parentFrame) {
  std::string name;
  for (const char c : parentFrame)
    name += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const auto has = [&](const char* part) {
    return name.find(part) != std::string::npos;
  };
  if (has("tool") || has("flange") || has("ee_link") || has("effector") ||
      has("tcp") || has("gripper") || has("hand") || has("wrist") ||
      has("link_ee") || has("_ee"))
    return "eye_in_hand";
  if (has("base") || name == "world" || name == "map" || name == "odom")
    return "eye_to_hand";
  return "";
}

std::string handEyeText(const HandEye& handEye) {
  const std::string& format = handEye.format;
  const bool onHand = handEye.mount == "eye_in_hand";
  const cv::Vec3d& t = handEye.parentFromCamera.translation;
  const cv::Vec4d q = quaternionFromRotation(handEye.parentFromCamera.rotation);
  const auto n = shortestDecimal;
  const std::string parent = !handEye.parentFrame.empty() ? handEye.parentFrame
                             : onHand                     ? "tool0"
                                                          : "base_link";
  const std::string child =
      handEye.childFrame.empty() ? "camera_optical" : handEye.childFrame;
  const std::string x = n(t[0]), y = n(t[1]), z = n(t[2]);
  const std::string qw = n(q[0]), qx = n(q[1]), qy = n(q[2]), qz = n(q[3]);
  if (format == "moveit_launch_xml")
    return "<launch>\n  <node pkg=\"tf2_ros\" "
           "type=\"static_transform_publisher\" "
           "name=\"camera_broadcaster\" args=\"" +
           x + " " + y + " " + z + " " + qx + " " + qy + " " + qz + " " + qw +
           " " + parent + " " + child + "\" />\n</launch>\n";
  if (format == "moveit_launch_py")
    return "Node(package='tf2_ros', executable='static_transform_publisher',\n"
           "     arguments=['--x', '" +
           x + "', '--y', '" + y + "', '--z', '" + z + "', '--qx', '" + qx +
           "', '--qy', '" + qy + "', '--qz', '" + qz + "', '--qw', '" + qw +
           "', '--frame-id', '" + parent + "', '--child-frame-id', '" + child +
           "'])\n";
  return yamlHandEyeText(handEye);
}

std::string fittedHandEyeName(const std::string& format) {
  return format == "easy_handeye2"       ? "hand-eye-fitted.calib"
         : format == "moveit_launch_xml" ? "hand-eye-fitted.launch"
         : format == "moveit_launch_py"  ? "hand-eye-fitted.launch.py"
                                         : "hand-eye-fitted.yaml";
}

const std::vector<std::string>& fittedHandEyeNames() {
  static const std::vector<std::string> names = {
      "hand-eye-fitted.yaml", "hand-eye-fitted.calib", "hand-eye-fitted.launch",
      "hand-eye-fitted.launch.py"};
  return names;
}
