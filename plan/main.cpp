// calibcheck-plan: writes the gripper poses of a check that would see the
// cell's faults best (plan/plan.h), in a controller's pose format, and
// says what they would find.
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "cell/cell.h"
#include "check/pose.h"
#include "geometry/rotation.h"
#include "io/hand_eye.h"
#include "io/number_text.h"
#include "io/pose_file.h"
#include "plan/plan.h"
#include "report/json_report.h"
#include "report/output_file.h"
#include "report/words.h"

namespace {

const char* kUsage =
    "usage: calibcheck-plan --camera FILE [--rig FILE] (--from REPORT.json | "
    "--hand-eye FILE [--looking-at X Y Z] | --camera-at X Y Z --looking-at X "
    "Y Z) --box XMIN XMAX YMIN YMAX ZMIN ZMAX [--max-tilt DEG] --count N "
    "[--image-size W H] [--pose-format F] --out FILE [--json FILE] [--help] "
    "[--version]";

const char* kHelp = R"(
Plans the gripper poses of a check: N poses in the robot's reach, each
keeping the whole target in view, facing the camera within the detector's
reach and above the table, chosen so that the capture would find a tag
offset (a camera offset, for a camera on the gripper) from the smallest
size, and ordered into a short path. Writes them to FILE, one row per pose
in --pose-format, as the gripper's pose in the world (R maps gripper into
world coordinates, as controllers report it), and prints what a capture of
them would find.

  --camera FILE    the camera's intrinsics (as calibcheck-report reads them);
                   the images' size from it or the rig
  --image-size W H
                   the images' size, px, where neither the camera file nor
                   the rig states it
  --rig FILE       the cell (target, mount, unit, table); default
                   calibcheck's
  --from REPORT.json
                   the camera's pose from an earlier calibcheck-report run:
                   beside the robot its camera pose; on the gripper its
                   hand-eye and the tag's solved centre
  --hand-eye FILE  a hand-eye calibration (any format calibcheck-report
                   reads): the camera in the world, or in the gripper; for
                   one on the gripper add --looking-at, the target's centre
  --camera-at X Y Z --looking-at X Y Z
                   a camera beside the robot at X Y Z looking at the point
                   given, image x level (world units of the rig)
  --box XMIN XMAX YMIN YMAX ZMIN ZMAX
                   where the gripper frame's origin may go, world
  --max-tilt DEG   the largest tilt (default 30): beside the robot, of the
                   target from facing the camera; on the gripper, of the
                   camera from looking straight down
  --count N        poses to plan (6 to 500)
  --pose-format F  xyz-quat-wxyz (default), xyz-quat-xyzw, xyz-rotvec,
                   xyz-abc-deg, xyz-wpr-deg, xyz-rpy-rad or matrix
  --out FILE       the pose file to write
  --json FILE      also the poses, for a camera on the gripper the camera's
                   poses, and what they would find (`sensitivity`, as in
                   calibcheck-report's report.json)

The sizes assume the a priori noise (0.5 px on a tag centre, 0.2 % on its
depth at 75 px); a capture whose noise is larger sees faults from
proportionally larger sizes. Exit status 0 after the file is written, 2 for
a bad option, 255 when the inputs cannot be planned.
)";

// What the command line gave. An empty string, optional or image size means the option was absent;
// the box and the count have no such empty state, so a flag records that each was given.
struct Options {
  std::string camera, rig, from, handEye, out, json;
  std::optional<cv::Vec3d> cameraAt, lookingAt;
  cv::Size imageSize;
  bool hasBox = false;
  PlanRequest request;
  bool hasCount = false;
  PoseFormat format = PoseFormat::quatWxyz;
};

// Status for a command line that cannot be used, returned before an input file is opened.
int usageError(const std::string& line) {
  std::cerr << "calibcheck-plan: " << line << "\n";
  return 2;
}

// Status for everything that fails once the options are accepted: loading, placing the camera,
// planning or writing.
int cannot(const std::string& line) {
  std::cerr << "calibcheck-plan: " << line << "\n";
  return 255;
}

// Accepts text only if stod uses all of it: "30deg" stops after 2 of 5 characters and is refused.
// stod throws on text without a number or out of double's range, while "nan" and "inf" parse and
// are turned away by isfinite. `value` may have been written even when the result is false.
bool number(const char* text, double& value) {
  std::size_t used = 0;
  try {
    value = std::stod(text, &used);
  } catch (const std::exception&) {
    return false;
  }
  return used == std::string(text).size() && std::isfinite(value);
}

// Parses argv; empty on success, else the line to print.
std::string parse(int argc, char** argv, Options& o) {
  // The lambdas below move `i` past the values they take, so each turn of the loop starts at an
  // option name. An option given twice keeps its last value.
  for (int i = 1; i < argc; ++i) {
    const std::string key = argv[i];
    // Reads the `n` numbers after the option. The last one sits at i + n, which must stay below
    // argc: with argc 5 and the option at 2, three values would end at 5 and are refused. A
    // leading minus needs no special care, since the values are taken by position, not by how they
    // look.
    const auto values = [&](int n, double* out) -> std::string {
      if (i + n >= argc)
        return key + " needs " + std::to_string(n) +
               (n == 1 ? " value" : " values");
      for (int k = 0; k < n; ++k)
        if (!number(argv[i + 1 + k], out[k]))
          return key + ": " + argv[i + 1 + k] + " is not a number";
      i += n;
      return "";
    };
    const auto text = [&](std::string& out) -> std::string {
      if (i + 1 >= argc) return key + " needs a value";
      out = argv[++i];
      return "";
    };
    std::string problem;
    double v[6];
    if (key == "--camera") {
      problem = text(o.camera);
    } else if (key == "--rig") {
      problem = text(o.rig);
    } else if (key == "--from") {
      problem = text(o.from);
    } else if (key == "--hand-eye") {
      problem = text(o.handEye);
    } else if (key == "--out") {
      problem = text(o.out);
    } else if (key == "--json") {
      problem = text(o.json);
    } else if (key == "--camera-at" || key == "--looking-at") {
      problem = values(3, v);
      (key == "--camera-at" ? o.cameraAt : o.lookingAt) =
          cv::Vec3d(v[0], v[1], v[2]);
    } else if (key == "--image-size") {
      problem = values(2, v);
      // The range test comes before the casts to int, so these cannot overflow; comparing with
      // floor refuses a fraction such as 1920.5.
      if (problem.empty() &&
          !(v[0] >= 1 && v[1] >= 1 && v[0] <= 1e5 && v[1] <= 1e5 &&
            v[0] == std::floor(v[0]) && v[1] == std::floor(v[1])))
        problem = "--image-size: give two whole numbers of pixels";
      if (problem.empty())
        o.imageSize = cv::Size(static_cast<int>(v[0]), static_cast<int>(v[1]));
    } else if (key == "--box") {
      // The values come as a pair per axis, so the even places are the minima and the odd ones the
      // maxima: 0 1 2 3 4 5 gives boxMin (0, 2, 4) and boxMax (1, 3, 5).
      problem = values(6, v);
      o.request.boxMin = {v[0], v[2], v[4]};
      o.request.boxMax = {v[1], v[3], v[5]};
      o.hasBox = true;
    } else if (key == "--max-tilt") {
      problem = values(1, v);
      o.request.maxTilt = v[0];
    } else if (key == "--count") {
      problem = values(1, v);
      if (problem.empty() && v[0] != std::floor(v[0]))
        problem = "--count: give a whole number";
      // Casting a double outside int's range is undefined, so a count of 1e9 or more becomes -1,
      // outside the 6 to 500 of the help text, and is left to requestProblem.
      o.request.count = std::abs(v[0]) < 1e9 ? static_cast<int>(v[0]) : -1;
      o.hasCount = true;
    } else if (key == "--pose-format") {
      std::string name;
      problem = text(name);
      if (problem.empty() && !parsePoseFormat(name, o.format))
        problem = "--pose-format: unknown format " + name;
    } else {
      problem = "unknown option " + key;
    }
    // Stops at the first problem, so what a failed option left in `o` must not be used.
    if (!problem.empty()) return problem;
  }
  if (o.camera.empty()) return "give --camera FILE";
  // Each source adds 0 or 1, so none gives 0 and --from with --hand-eye gives 2, both refused.
  // --looking-at is not counted because it may also accompany --hand-eye.
  const int poses = !o.from.empty() + !o.handEye.empty() + bool(o.cameraAt);
  if (poses != 1)
    return "give the camera's pose once: --from REPORT.json, --hand-eye FILE "
           "or --camera-at X Y Z --looking-at X Y Z";
  if (o.cameraAt && !o.lookingAt) return "--camera-at needs --looking-at";
  if (!o.hasBox) return "give --box XMIN XMAX YMIN YMAX ZMIN ZMAX";
  if (!o.hasCount) return "give --count N";
  if (o.out.empty()) return "give --out FILE";
  // Comes last, so that the request is judged with its box and count both given.
  return requestProblem(o.request);
}

// A camera at `at` looking at `target`, its image x level (no roll).
Rigid3d lookingAt(const cv::Vec3d& at, const cv::Vec3d& target) {
  // The viewing direction becomes the camera's z axis. The two points must differ, which
  // placeCamera checks before it calls.
  const cv::Vec3d z = cv::normalize(target - at);
  // The cross product with world up is horizontal, which keeps image x level. From (1, 0, 0)
  // towards the origin, z is (-1, 0, 0), x is (0, 1, 0) and y below is (0, 0, -1), so image y
  // points down.
  cv::Vec3d x = z.cross(cv::Vec3d(0, 0, 1));
  // Looking straight up or down, z is parallel to world up and the product vanishes; any
  // horizontal x would be level, and world x is taken.
  if (cv::norm(x) < 1e-9) x = cv::Vec3d(1, 0, 0);
  x = cv::normalize(x);
  const cv::Vec3d y = z.cross(x);
  // The axes are the matrix's columns, so it maps camera coordinates into world coordinates, with
  // the camera's centre as translation.
  return {cv::Matx33d(x[0], y[0], z[0], x[1], y[1], z[1], x[2], y[2], z[2]),
          at};
}

// The camera's pose (and on the gripper the target's place) from the
// options; empty on success, else the line to print.
std::string placeCamera(const Options& o, const Cell& loaded, PlanCell& cell) {
  // parse has made sure that exactly one source is given and that --camera-at comes with
  // --looking-at, so both optionals can be read here.
  if (o.cameraAt) {
    if (cell.rig.mount == Mount::eyeInHand)
      return "a camera on the gripper moves with it: give --hand-eye FILE "
             "with --looking-at, or --from REPORT.json";
    // Equal points have no direction between them for lookingAt to normalise.
    if (cv::norm(*o.lookingAt - *o.cameraAt) == 0)
      return "--looking-at: give a point other than --camera-at";
    cell.worldFromCam = lookingAt(*o.cameraAt, *o.lookingAt);
    return "";
  }
  HandEye handEye;
  std::string error;
  // Just one of the two paths is non-empty here, since --camera-at has already returned.
  const std::string& path = o.from.empty() ? o.handEye : o.from;
  if (!readHandEye(path, handEye, error)) return error;
  if (!o.from.empty() && handEye.format != HandEyeFormat::calibcheckReport)
    return o.from +
           ": not a calibcheck-report report.json; give it with "
           "--hand-eye";
  // Units are compared, not converted: a length of 0.5 m taken as 0.5 mm would be off by a factor
  // of 1000.
  if (handEye.unit != loaded.rig.unit)
    return path + ": in " + handEye.unit + ", the rig in " + loaded.rig.unit +
           "; give a rig of the same unit";
  // The file's mount replaces the rig's only where the rig left it at its default; a mount the rig
  // states must agree with the file. A file that gives no mount leaves the rig's in force.
  if (handEye.mount && loaded.rig.source.at("mount") == "default")
    cell.rig.mount = *handEye.mount;
  else if (handEye.mount && *handEye.mount != cell.rig.mount)
    return path + ": the camera is " +
           (*handEye.mount == Mount::eyeInHand ? "on the gripper"
                                               : "beside the robot") +
           ", the rig says " + mountName(cell.rig.mount);
  // Needs the mount settled above, because it decides what parentFromCamera means: the parent is
  // the world for a camera beside the robot, and the gripper for one mounted on it.
  if (cell.rig.mount == Mount::eyeToHand) {
    cell.worldFromCam = handEye.parentFromCamera;
    return "";
  }
  cell.gripperFromCam = handEye.parentFromCamera;
  // A point given on the command line wins over the tag centre in the file.
  if (o.lookingAt) {
    cell.targetInWorld = *o.lookingAt;
  } else if (handEye.hasTag) {
    cell.targetInWorld = handEye.tagInWorld;
  } else {
    return "a camera on the gripper: give --looking-at X Y Z, the target's "
           "centre on the table";
  }
  return "";
}

// Builds the whole file in memory: a # line naming the format, then a row per pose in the plan's
// order, with the fields fieldsOfPose gives for that format.
std::string poseFileText(const Plan& plan, PoseFormat format,
                         const std::string& formatName) {
  std::string text = "# calibcheck-plan: " + std::to_string(plan.poses.size()) +
                     " gripper poses in the world (R gripper to world), " +
                     formatName + "\n";
  for (const PlannedPose& pose : plan.poses) {
    const std::vector<double> fields =
        fieldsOfPose(format, pose.worldFromGripper.rotation,
                     pose.worldFromGripper.translation);
    for (size_t k = 0; k < fields.size(); ++k)
      text += (k ? " " : "") + shortestDecimal(fields[k]);
    text += "\n";
  }
  return text;
}

// Writes a transform as position and quaternion, the components in the order
// quaternionFromRotation returns them. The position carries no unit of its own; planJson states it
// once at the root.
nlohmann::ordered_json rigidJson(const Rigid3d& bFromA) {
  const cv::Vec3d& t = bFromA.translation;
  const cv::Vec4d q = quaternionFromRotation(bFromA.rotation);
  return {{"position", {t[0], t[1], t[2]}},
          {"quaternion", {q[0], q[1], q[2], q[3]}}};
}

// The ordered JSON type keeps keys in the order they are inserted, so the statements below fix the
// layout of the file.
std::string planJson(const PlanCell& cell, const Plan& plan) {
  nlohmann::ordered_json root;
  root["mount"] = mountName(cell.rig.mount);
  root["unit"] = cell.rig.unit;
  root["candidates"] = plan.candidates;
  nlohmann::ordered_json poses = nlohmann::ordered_json::array();
  for (const PlannedPose& pose : plan.poses) {
    nlohmann::ordered_json entry = {
        {"gripper", rigidJson(pose.worldFromGripper)}};
    // A camera on the gripper has a different pose for each row, found by chaining camera to
    // gripper to world. One beside the robot stays put, so its entries hold the gripper alone.
    if (cell.rig.mount == Mount::eyeInHand)
      entry["camera"] = rigidJson(pose.worldFromGripper * cell.gripperFromCam);
    poses.push_back(entry);
  }
  root["poses"] = poses;
  root["sensitivity"] = sensitivityJson(plan.expected, cell.rig.unit);
  root["randomSensitivity"] =
      sensitivityJson(plan.randomExpected, cell.rig.unit);
  root["noise"] = "a priori";
  return root.dump(4) + "\n";
}

}  // namespace

// Runs in stages that rely on each other: options, camera and rig, image size, camera pose, plan,
// files, summary. A stage that fails ends the run with its message.
int main(int argc, char** argv) {
  // Looked for ahead of parse, so that --help and --version work on a command line that is
  // otherwise incomplete or wrong.
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help") {
      std::cout << kUsage << "\n" << kHelp;
      return 0;
    }
    if (a == "--version") {
      std::cout << "calibcheck-plan " << CALIBCHECK_VERSION << "\n";
      return 0;
    }
  }
  Options o;
  const std::string problem = parse(argc, argv, o);
  if (!problem.empty()) return usageError(problem);

  CellFiles files;
  files.camera = o.camera;
  files.rig = o.rig;
  Cell loaded;
  std::string message;
  if (!loadCamera(files, loaded, message)) return cannot(message);
  // A separate copy, because placeCamera may change cell.rig.mount while it still consults
  // `loaded` for the unit and for where the mount came from.
  PlanCell cell;
  cell.camera = loaded.camera;
  cell.rig = loaded.rig;
  cell.imageSize = loaded.imageSize;
  // --image-size fills a gap and does not override: where the loaded files state a size, a
  // different one on the command line is refused.
  if (!o.imageSize.empty() && !cell.imageSize.empty() &&
      o.imageSize != cell.imageSize)
    return cannot("--image-size: " + loaded.imageSizeFrom + " says " +
                  std::to_string(cell.imageSize.width) + " x " +
                  std::to_string(cell.imageSize.height));
  if (cell.imageSize.empty()) cell.imageSize = o.imageSize;
  if (cell.imageSize.empty())
    return cannot(o.camera +
                  ": the images' size is not stated: give --image-size W H");
  const std::string placed = placeCamera(o, loaded, cell);
  if (!placed.empty()) return cannot(placed);

  Plan plan;
  if (!planPoses(cell, o.request, plan, message)) return cannot(message);
  // Indexes the names by the enum's value, so poseFormatNames must list them in the order of
  // PoseFormat.
  const std::string formatName =
      poseFormatNames()[static_cast<size_t>(o.format)];
  // Both files whole or neither: written beside their places, then renamed.
  std::vector<StagedFile> staged(1);
  std::string error;
  const std::string poseText = poseFileText(plan, o.format, formatName);
  if (!stageFile(
          o.out, [&](std::ostream& out) { out << poseText; }, staged[0], error))
    return cannot(error);
  if (!o.json.empty()) {
    // Adds the second entry only when a JSON file is wanted, so commitFiles gets no unused one;
    // staged[1] exists only after this.
    staged.emplace_back();
    const std::string jsonText = planJson(cell, plan);
    if (!stageFile(
            o.json, [&](std::ostream& out) { out << jsonText; }, staged[1],
            error)) {
      // The pose file is already staged at this point and has to be dropped too, or it would be
      // left behind without its partner.
      discardFiles(staged);
      return cannot(error);
    }
  }
  // The summary is printed only after this succeeds, so it does not announce poses that were not
  // written.
  if (!commitFiles(staged, error)) return cannot(error);
  std::cout << o.out << ": " << plan.poses.size() << " poses, chosen from "
            << plan.candidates << " in view.\n";
  const std::string canSee =
      sensitivitySentence(plan.expected, cell.rig.unit, "These poses");
  if (!canSee.empty()) std::cout << canSee << "\n";
  // The same measure for randomly drawn poses, printed as a baseline that shows what choosing the
  // poses gained. An empty sentence prints nothing.
  const std::string random = sensitivitySentence(
      plan.randomExpected, cell.rig.unit,
      "As many poses drawn at random in the box and in view");
  if (!random.empty()) std::cout << random << "\n";
  return 0;
}
