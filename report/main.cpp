// calibcheck-report: runs calibcheck's check on the capture folder it is
// started in and writes DIR/index.html, DIR/errors.csv and DIR/report.json,
// then prints a one-line summary.
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <opencv2/core/utils/logger.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "cell/cell.h"
#include "companion/analysis.h"
#include "companion/inputs.h"
#include "companion/recorded_cell.h"
#include "companion/tag_search.h"
#include "io/hand_eye.h"
#include "io/number_text.h"
#include "measure/aruco_compat.h"
#include "report/csv_report.h"
#include "report/json_report.h"
#include "report/output_file.h"
#include "report/page.h"
#include "report/recording_section.h"
#include "target/board.h"

namespace {

const char* kUsage =
    "usage: calibcheck-report [--out DIR] [--max-error E] [--threads N] "
    "[--tag-id ID] [--error-measure M] [--rig FILE] [--camera FILE] "
    "[--images FILE] "
    "[--robot FILE | --poses FILE --pose-format FORMAT] [--hand-eye FILE] "
    "[--hand-eye-frames PARENT CHILD] "
    "[--no-diagnosis] "
    "[--bag PATH [--image-topic T] [--camera-info-topic T] [--base-frame F] "
    "[--gripper-frame F] [--camera-frame F] [--every-image] "
    "[--still-within MM DEG] [--still-for S]] "
    "[--max-image-pixels N] [--help] [--version]";

const char* kHelp = R"(
Runs calibcheck's check in the current folder (data_camera.yml,
imageFile.xml, data_robot.yml and the listed images) and writes
  DIR/index.html   a page with the verdict, a table-plane map, an error
                   chart, a table of every image and a thumbnail per tag
  DIR/errors.csv   one row per listed image
  DIR/report.json  every number, with the solved camera pose
then prints a one-line summary.

  --out DIR      output folder (default: calibcheck-report), created if needed
  --max-error E  fail (exit 1) when a kept image's error is above E,
                 in the robot positions' length unit
  --tag-id ID    measure only the marker with this id as the tag (an image
                 without it is skipped as "no tag detected"); without it the
                 first marker the detector reports is the tag, as in
                 calibcheck
  --error-measure table|sight|tag|auto
                 how each image's error is measured: on the table plane
                 (calibcheck's), off the camera's line of sight at the tag,
                 or the 3-D distance of the two tag centres; auto
                 (default): table when the camera looks down on the table
                 at 30 degrees or more, else sight. Wins over the rig's
                 error_measure
  --threads N    observe images on N threads (default: every core this
                 process may use; at most 4 times as many)
  --max-image-pixels N
                 skip an image larger than N pixels, read from its header
                 before decoding (default 100000000): the peak memory is
                 about threads x N x 3 bytes
  --no-diagnosis
                 skip the diagnosis (which input explains a systematic
                 disagreement; written to report.json and the page, and,
                 for a rig-side cause, the corrected rig to
                 DIR/rig-fitted.yml; for a hand-eye cause or a given
                 camera pose that moved, the corrected hand-eye to
                 DIR/hand-eye-fitted.yaml, .calib, .launch or .launch.py,
                 in the format given)

Another cell (the README's section Your own cell):
  --rig FILE     the cell's target, mount, table and pose conventions (YAML
                 or JSON keys dictionary, marker_side, tag_id, tag_offset,
                 table_height, unit, rotation, pose_inverted,
                 quaternion_order, position_scale, error_measure, mount,
                 image_width, image_height; target: tag, chessboard,
                 charuco, grid or tags, with inner_corners, squares,
                 markers, square_side, marker_gap, first_id,
                 legacy_pattern, target_point, tags; defaults:
                 calibcheck's constants, one tag, images of any size)
  --camera FILE  camera intrinsics: calibcheck's file or a ROS camera_info
                 YAML (default: data_camera.yml); an image of another size
                 than the file's or the rig's image_width, image_height is
                 skipped
  --images FILE  image list: calibcheck's XML/YAML list, or a .txt file of
                 one path per line; relative paths are taken from the
                 list's folder (default: imageFile.xml)
  --robot FILE   calibcheck's robot file (default: data_robot.yml)
  --poses FILE   a robot controller's poses instead, one row per image
  --hand-eye FILE
                 a hand-eye calibration to check (easy_handeye,
                 easy_handeye2, a MoveIt launch file, ViSP,
                 industrial_calibration, plain YAML, or an earlier
                 report.json: the drift check): the errors are its camera
                 pose's. For a camera beside the robot it is compared with
                 the pose the images give; for a camera on the gripper
                 (mount eye_in_hand, which an easy_handeye file sets) it is
                 required, and the tag's place on the table is solved
  --hand-eye-frames PARENT CHILD
                 which of a launch file's static_transform_publishers is
                 the hand-eye (default: the only one whose child is a
                 camera frame); the parent's name also suggests the mount
  --pose-format FORMAT
                 the poses' format: xyz-quat-wxyz, xyz-quat-xyzw,
                 xyz-rotvec, xyz-abc-deg, xyz-wpr-deg, xyz-rpy-rad or
                 matrix

From a ROS 2 bag:
  --bag PATH     a ROS 2 bag (a folder with metadata.yaml, or one .db3 or
                 .mcap file) in place of --images and --robot: its images,
                 the gripper's poses from /tf and /tf_static at each
                 image's stamp, and the intrinsics from camera_info unless
                 --camera FILE is given. The bag is only read.
  --image-topic T
                 the images (sensor_msgs/msg/Image or CompressedImage;
                 default: the bag's one image topic)
  --camera-info-topic T
                 the intrinsics (default: the bag's one camera_info topic)
  --base-frame F, --gripper-frame F
                 the robot's base and gripper frames (default base_link and
                 tool0); each image's pose is the gripper's in the base
  --camera-frame F
                 the camera's optical frame in the bag's tf: its fixed pose
                 in the gripper frame (a camera on the gripper) or in the
                 base frame (beside the robot) is the hand-eye to check, in
                 place of --hand-eye FILE
  --every-image  check every image, not one per stop of the robot
  --still-within MM DEG
                 the robot stood still while the gripper moved less than
                 MM millimetres and DEG degrees (default 0.2 0.05) ...
  --still-for S  ... for at least S seconds (default 0.5); the image
                 nearest each stop's middle is checked

Exit status: 0 done (and within E), 1 an error above E, 2 bad options,
255 an input that cannot be used or an output folder that cannot be written.
)";

struct Options {
  CellFiles inputs;
  std::string out = "calibcheck-report";
  bool hasThreshold = false;
  double threshold = 0;
  int threads = 0;
  bool diagnosis = true;
  double maxImagePixels = 100e6;  // larger images are skipped undecoded
  HandEyeFrames handEyeFrames;    // --hand-eye-frames
  std::string bag;                // --bag
  RecordingOptions recording;     // the other bag options
  bool cameraGiven = false;       // --camera
  std::shared_ptr<Recording> recorded = std::make_shared<Recording>();
  bool handEyeFromBag = false;  // --camera-frame: --hand-eye is the bag
};

bool parseNumber(const std::string& text, double& value) {
  try {
    size_t used = 0;
    value = std::stod(text, &used);
    return used == text.size() && std::isfinite(value);
  } catch (const std::exception&) {
    return false;
  }
}

// Cores this process may run on (taskset and cgroup cpusets narrow them),
// which hardware_concurrency() does not see.
int usableCores() {
  cpu_set_t cpus;
  if (sched_getaffinity(0, sizeof(cpus), &cpus) == 0) {
    return std::max(1, CPU_COUNT(&cpus));
  }
  return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

// `text` with its control characters written as \xNN, for a terminal.
std::string printable(const std::string& text) {
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) {
      char escaped[8];
      std::snprintf(escaped, sizeof(escaped), "\\x%02x", byte);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out;
}

// A bad option: which and why, then the usage line; exit status 2.
int usageError(const std::string& why) {
  std::cerr << printable(why) << "\n" << kUsage << "\n";
  return 2;
}

// `text` as a whole number from `lowest`, at most `highest`.
bool parseWhole(const std::string& text, double lowest, double highest,
                double& value) {
  return parseNumber(text, value) && value >= lowest && value <= highest &&
         value == std::floor(value);
}

// The bag's options checked against the others, and the bag made the
// cell's source. Returns -1 to go on, or the exit status.
int settleBagOptions(Options& options, bool robotGiven) {
  const RecordingOptions defaults;
  const RecordingOptions& r = options.recording;
  if (options.bag.empty()) {
    const bool bagOption =
        !r.imageTopic.empty() || !r.cameraInfoTopic.empty() ||
        r.baseFrame != defaults.baseFrame ||
        r.gripperFrame != defaults.gripperFrame || !r.cameraFrame.empty() ||
        r.everyImage || r.still.distance != defaults.still.distance ||
        r.still.angleDeg != defaults.still.angleDeg ||
        r.still.durationNs != defaults.still.durationNs;
    return bagOption ? usageError(
                           "--image-topic, --camera-info-topic, the frames, "
                           "--every-image and --still-* read a bag: give "
                           "--bag PATH")
                     : -1;
  }
  CellFiles defaultFiles;
  if (options.inputs.images != defaultFiles.images || robotGiven ||
      !options.inputs.poses.empty())
    return usageError(
        "--bag holds the images and the poses: give it without --images, "
        "--robot and --poses");
  if (options.cameraGiven && !r.cameraInfoTopic.empty())
    return usageError(
        "--camera and --camera-info-topic name the intrinsics twice: give "
        "one");
  if (!r.cameraFrame.empty() && !options.inputs.handEye.empty())
    return usageError(
        "--camera-frame and --hand-eye name the hand-eye twice: give one");
  if (!options.cameraGiven) options.inputs.camera.clear();
  if (!r.cameraFrame.empty()) {
    options.inputs.handEye = options.bag;
    options.handEyeFromBag = true;
  }
  options.inputs.images = options.bag;
  options.inputs.recording =
      recordingReader(options.bag, options.recording, options.recorded);
  return -1;
}

// Returns -1 to go on, or the exit status.
int parseOptions(int argc, char** argv, Options& options) {
  bool robotGiven = false;
  for (int a = 1; a < argc; ++a) {
    const std::string option = argv[a];
    if (option == "--help") {
      // Help that could not be written is no help: 255, as for the summary.
      std::cout << kUsage << "\n" << kHelp << std::flush;
      return std::cout.fail() ? 255 : 0;
    } else if (option == "--version") {
      std::cout << "calibcheck-report " << CALIBCHECK_VERSION << " (OpenCV "
                << cv::getVersionString() << ")" << std::endl;
      return std::cout.fail() ? 255 : 0;
    } else if (option == "--no-diagnosis") {
      options.diagnosis = false;
      continue;
    } else if (option == "--every-image") {
      options.recording.everyImage = true;
      continue;
    } else if (option == "--still-within") {
      double mm = 0, deg = 0;
      if (a + 2 >= argc || !parseNumber(argv[a + 1], mm) ||
          !parseNumber(argv[a + 2], deg) || !(mm > 0) || !(deg > 0))
        return usageError(
            "--still-within: expected MM DEG, two lengths above 0");
      options.recording.still.distance = mm * 1e-3;
      options.recording.still.angleDeg = deg;
      a += 2;
      continue;
    } else if (option == "--hand-eye-frames") {
      if (a + 2 >= argc)
        return usageError("--hand-eye-frames: expected PARENT CHILD");
      options.handEyeFrames = {argv[a + 1], argv[a + 2]};
      a += 2;
      if (options.handEyeFrames.parent.empty() ||
          options.handEyeFrames.child.empty())
        return usageError("--hand-eye-frames: expected two frame names");
      continue;
    }
    static const char* const valued[] = {"--out",
                                         "--rig",
                                         "--camera",
                                         "--images",
                                         "--robot",
                                         "--poses",
                                         "--pose-format",
                                         "--max-error",
                                         "--tag-id",
                                         "--threads",
                                         "--max-image-pixels",
                                         "--error-measure",
                                         "--hand-eye",
                                         "--bag",
                                         "--image-topic",
                                         "--camera-info-topic",
                                         "--base-frame",
                                         "--gripper-frame",
                                         "--camera-frame",
                                         "--still-for"};
    if (std::find(std::begin(valued), std::end(valued), option) ==
        std::end(valued)) {
      return usageError("unknown option " + option);
    }
    if (a + 1 >= argc) return usageError(option + ": expected a value");
    const std::string value = argv[++a];
    // An unset shell variable: refused, not taken as the option left out.
    if (value.empty())
      return usageError(option + ": expected a value, got an empty one");
    const std::string got = ", got \"" + value + "\"";
    double number = 0;
    if (option == "--out") {
      options.out = value;
    } else if (option == "--rig") {
      options.inputs.rig = value;
    } else if (option == "--camera") {
      options.inputs.camera = value;
      options.cameraGiven = true;
    } else if (option == "--bag") {
      options.bag = value;
    } else if (option == "--image-topic") {
      options.recording.imageTopic = value;
    } else if (option == "--camera-info-topic") {
      options.recording.cameraInfoTopic = value;
    } else if (option == "--base-frame") {
      options.recording.baseFrame = value;
    } else if (option == "--gripper-frame") {
      options.recording.gripperFrame = value;
    } else if (option == "--camera-frame") {
      options.recording.cameraFrame = value;
    } else if (option == "--still-for") {
      if (!parseNumber(value, number) || !(number > 0) || number > 3600)
        return usageError("--still-for: expected seconds above 0" + got);
      options.recording.still.durationNs =
          static_cast<int64_t>(std::llround(number * 1e9));
    } else if (option == "--images") {
      options.inputs.images = value;
    } else if (option == "--robot") {
      options.inputs.robot = value;
      robotGiven = true;
    } else if (option == "--poses") {
      options.inputs.poses = value;
    } else if (option == "--hand-eye") {
      options.inputs.handEye = value;
    } else if (option == "--pose-format") {
      if (!parsePoseFormat(value, options.inputs.poseFormat)) {
        std::string names;
        for (const std::string& name : poseFormatNames())
          names += (names.empty() ? "" : ", ") + name;
        return usageError("--pose-format: expected one of " + names + got);
      }
      options.inputs.poseFormatName = value;
    } else if (option == "--max-error") {
      if (!parseNumber(value, number) || number < 0)
        return usageError("--max-error: expected a length from 0" + got);
      options.hasThreshold = true;
      options.threshold = number;
    } else if (option == "--tag-id") {
      if (!parseWhole(value, 0, 1e6, number))
        return usageError("--tag-id: expected a whole number from 0" + got);
      options.inputs.tagIdOption = static_cast<int>(number);
    } else if (option == "--error-measure") {
      if (!parseErrorMeasure(value, options.inputs.errorMeasureOption))
        return usageError(
            "--error-measure: expected table, sight, tag or auto" + got);
      options.inputs.hasErrorMeasureOption = true;
    } else if (option == "--threads") {
      if (!parseWhole(value, 1, 1e6, number))
        return usageError("--threads: expected a whole number from 1" + got);
      options.threads = static_cast<int>(number);
    } else if (option == "--max-image-pixels") {
      if (!parseWhole(value, 1, 1e15, number))
        return usageError("--max-image-pixels: expected a whole number from 1" +
                          got);
      options.maxImagePixels = number;
    }
  }
  // Poses come from one file, and a controller's file needs its format.
  if (options.inputs.poses.empty() != options.inputs.poseFormatName.empty())
    return usageError("--poses and --pose-format go together");
  if (robotGiven && !options.inputs.poses.empty())
    return usageError("--robot and --poses name the same input: give one");
  if (!options.handEyeFrames.parent.empty() && options.inputs.handEye.empty())
    return usageError("--hand-eye-frames chooses in --hand-eye FILE: give it");
  if (int status = settleBagOptions(options, robotGiven); status >= 0)
    return status;
  // More threads than a few per core only add memory (one image each).
  const int cores = usableCores();
  if (options.threads == 0) options.threads = cores;
  if (options.threads > 4 * cores) {
    if (isatty(STDERR_FILENO)) {
      std::cerr << "--threads " << options.threads << " lowered to "
                << 4 * cores << ", 4 times the usable cores\n";
    }
    options.threads = 4 * cores;
  }
  return -1;
}

std::string localDate() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[64];
  std::strftime(text, sizeof(text), "%Y-%m-%d %H:%M %Z", &local);
  return text;
}

// The progress line, written to `progressFd` (-1: none).
void showProgress(int progressFd, int done, int total) {
  if (progressFd < 0) return;
  const std::string line = "\robserving " + std::to_string(done) + "/" +
                           std::to_string(total) + (done == total ? "\n" : "");
  if (write(progressFd, line.data(), line.size()) < 0) return;
}

// Whether `path` names a file the run reads: a rerun with
// --rig DIR/rig-fitted.yml must find it again.
bool isInput(const CellFiles& inputs, const std::string& path) {
  std::error_code error;
  for (const std::string* input :
       {&inputs.rig, &inputs.camera, &inputs.images, &inputs.robot,
        &inputs.poses, &inputs.handEye}) {
    if (!input->empty() && std::filesystem::equivalent(*input, path, error))
      return true;
  }
  return false;
}

// A fitted file's name with its number: rig-fitted.yml, rig-fitted-2.yml.
std::string numberedName(const std::string& name, int number) {
  if (number < 2) return name;
  const size_t dot = name.find('.');
  return name.substr(0, dot) + "-" + std::to_string(number) + name.substr(dot);
}

// A run reads at most this many files (rig, camera, images, robot or
// poses, hand-eye), so a fitted file finds a free number within it.
constexpr int kMaxFittedNumber = 7;

// Every file a run may write into its output folder.
const std::vector<std::string> kOutputNames = [] {
  std::vector<std::string> names = {"report.json", "errors.csv", "index.html"};
  std::vector<std::string> fitted = {"rig-fitted.yml"};
  for (const std::string& name : fittedHandEyeNames()) fitted.push_back(name);
  for (const std::string& name : fitted)
    for (int n = 1; n <= kMaxFittedNumber; ++n)
      names.push_back(numberedName(name, n));
  return names;
}();

bool isFittedName(const std::string& name) {
  return name.rfind("rig-fitted", 0) == 0 ||
         name.rfind("hand-eye-fitted", 0) == 0;
}

// Where a fitted file goes: its name, or when that is one of the run's
// inputs (a rerun with --rig DIR/rig-fitted.yml) the next number free.
std::string fittedOutputName(const Options& options, const std::string& name) {
  for (int n = 1; n <= kMaxFittedNumber; ++n) {
    const std::string numbered = numberedName(name, n);
    if (!isInput(options.inputs, options.out + "/" + numbered)) return numbered;
  }
  return "";
}

PageInfo pageInfoOf(const Options& options, const Cell& cell,
                    const Analysis& analysis) {
  PageInfo info;
  info.folder = std::filesystem::current_path().filename().string();
  info.date = localDate();
  info.opencv = cv::getVersionString();
  info.hasThreshold = options.hasThreshold;
  info.threshold = options.threshold;
  info.tagId = cell.rig.tagId;
  info.tagIdFromRig = cell.rig.source.at("tag_id") == "rig file";
  info.unit = cell.rig.unit;
  info.tableHeight = cell.rig.tableHeight;
  // A hand-eye file the run may write: the given one corrected, or the one
  // the diagnosis found for a camera on the gripper (plain YAML).
  if ((analysis.hasGiven || mountCause(analysis.diagnosis) != nullptr) &&
      options.diagnosis)
    info.fittedHandEye = fittedOutputName(
        options,
        fittedHandEyeName(analysis.hasGiven ? analysis.given.handEye.format
                                            : HandEyeFormat::plain));
  info.fittedRig = fittedOutputName(options, "rig-fitted.yml");
  info.cameraFile = options.inputs.camera;
  info.target = cell.rig.target.kind;
  info.cell = describeCell(cell, options.inputs);
  if (!options.bag.empty()) {
    info.recording = options.recorded.get();
    info.recordingOptions = options.recording;
  }
  // Only a single tag is "whichever the detector reports first".
  if (cell.rig.target.kind == TargetKind::tag)
    info.suggestedTagId = likelyTagId(analysis.images);
  return info;
}

// Prints why the report cannot be written and gives the exit status.
int cannotWrite(const std::string& what, const std::string& why) {
  std::cout << "CANNOT write the report: " << printable(what)
            << (why.empty() ? "" : ": " + why) << std::endl;
  return -1;
}

// The corrected hand-eye: the diagnosis's, or where the images put a
// given camera that moved; in the file's own unit and frame, as it was
// read (a body frame's pose turned back from the optical frame's).
HandEye fittedHandEyeOf(const Analysis& analysis) {
  HandEye fitted = analysis.given.handEye;
  fitted.parentFromCamera = analysis.diagnosis.handEyeSide
                                ? analysis.diagnosis.fittedHandEye
                                : analysis.given.fitted;
  fitted.parentFromCamera.translation /= analysis.given.toCellUnit;
  if (analysis.given.bodyFrame)
    fitted.parentFromCamera.rotation =
        fitted.parentFromCamera.rotation * kLinkFromOptical.t();
  // A camera the diagnosis found on the gripper: the file says so, and
  // without a file given it is plain YAML, in metres.
  if (mountCause(analysis.diagnosis) != nullptr) {
    fitted.mount = Mount::eyeInHand;
    fitted.parentFrame.clear();
    fitted.text.clear();
    if (!analysis.hasGiven) {
      fitted.format = HandEyeFormat::plain;
      fitted.unit = "m";
      fitted.parentFromCamera.translation *=
          metresPerUnit(analysis.diagnosis.fittedRig.unit);
    }
  }
  return fitted;
}

// One output file: its name in the folder and how to write it.
using OutputFile =
    std::pair<std::string, std::function<void(std::ostream& out)>>;

// The run's files. The page is streamed to its file: with every thumbnail
// inline it is the one output that grows with the number of images.
std::vector<OutputFile> outputFilesOf(const Options& options, const Cell& cell,
                                      const Analysis& analysis,
                                      const PageInfo& info) {
  std::vector<OutputFile> files = {
      {"report.json",
       [&](std::ostream& out) {
         out << toJson(analysis, info.opencv, cell, options.inputs,
                       options.hasThreshold, options.threshold, info.date,
                       info.recording ? recordingJson(*info.recording,
                                                      info.recordingOptions)
                                      : nullptr);
       }},
      {"errors.csv", [&](std::ostream& out) { out << toCsv(analysis); }},
      {"index.html",
       [&](std::ostream& out) { writeHtml(out, analysis, info); }}};
  // The corrected rig when a rig-side cause explains the data, under a
  // name no input of the run has: an input is never overwritten.
  const Diagnosis& diagnosis = analysis.diagnosis;
  if (diagnosis.rigSide && !info.fittedRig.empty()) {
    files.emplace_back(info.fittedRig, [&diagnosis](std::ostream& out) {
      out << rigFileText(diagnosis.fittedRig);
    });
  }
  // Likewise the corrected hand-eye, in the format it was read in, so that
  // running again with it checks the corrected calibration.
  const bool givenFitted = options.diagnosis && analysis.given.hasFitted;
  if ((diagnosis.handEyeSide || givenFitted) && !info.fittedHandEye.empty()) {
    files.emplace_back(info.fittedHandEye, [&analysis](std::ostream& out) {
      out << handEyeText(fittedHandEyeOf(analysis));
    });
  }
  return files;
}

// The output folder's list of the files its last run wrote, one name a
// line: a run removes an earlier run's file only when this list names it,
// never a file of the user's that has an output's name.
const char kManifestName[] = ".calibcheck-report-files";

// Writes the files into the output folder as one set: one run at a time,
// all of them complete before any is renamed into place, so that a failed
// run leaves the previous set as it was. Returns 0, or -1 after its line.
int writeOutputFiles(const std::string& folder,
                     const std::vector<OutputFile>& files,
                     const CellFiles& inputs) {
  std::error_code made;
  std::filesystem::create_directories(folder, made);
  if (made || !std::filesystem::is_directory(folder))
    return cannotWrite(folder, made ? made.message() : "not a folder");
  std::string error;
  const FolderLock lock(
      folder,
      [&] {
        if (isatty(STDERR_FILENO))
          std::cerr << "waiting for another calibcheck-report writing into "
                    << printable(folder) << "\n";
      },
      error);
  if (!lock.held()) return cannotWrite(folder, error);
  std::vector<std::string> sweptNames = kOutputNames;
  sweptNames.push_back(kManifestName);
  sweepStagedFiles(folder, sweptNames);
  removeStagedOnSignals();
  // A file of the last run's set that this run does not write (a corrected
  // rig whose finding is gone, the results of a run that could be solved)
  // must not outlive it; a file the run read stays.
  std::vector<std::string> obsolete;
  for (const std::string& name :
       readNameList(folder + "/" + std::string(kManifestName))) {
    const bool output = std::find(kOutputNames.begin(), kOutputNames.end(),
                                  name) != kOutputNames.end();
    const bool written =
        std::any_of(files.begin(), files.end(),
                    [&](const auto& f) { return f.first == name; });
    if (output && !written && !isInput(inputs, folder + "/" + name))
      obsolete.push_back(folder + "/" + name);
  }
  std::string manifest;
  for (const auto& file : files) manifest += file.first + "\n";
  std::vector<OutputFile> withManifest = files;
  withManifest.emplace_back(
      kManifestName, [&manifest](std::ostream& out) { out << manifest; });
  std::vector<StagedFile> staged;
  for (const auto& [name, write] : withManifest) {
    const std::string path = folder + "/" + name;
    StagedFile file;
    if (!stageFile(path, write, file, error)) {
      discardFiles(staged);
      return cannotWrite(path, error);
    }
    staged.push_back(file);
  }
  if (!commitFiles(staged, error, obsolete)) return cannotWrite(error, "");
  return 0;
}

// A bag's run says first what it took from the bag, a line each.
void printRecording(const PageInfo& info) {
  if (!info.recording) return;
  std::istringstream lines(recordingLine(*info.recording));
  for (std::string line; std::getline(lines, line);)
    std::cout << printable(line) << "\n";
}

// The one-line summary, the verdict first, so that a pass and a fail read
// apart at a glance. Returns the exit status.
int printSummary(const Options& options, const Analysis& analysis,
                 const PageInfo& info) {
  const Summary& s = analysis.summary;
  int above = 0;
  const bool pass = passes(analysis, info, above);
  printRecording(info);
  if (options.hasThreshold) {
    std::cout << (pass ? "PASS" : "FAIL") << " at --max-error "
              << options.threshold;
    if (!pass) std::cout << " (" << above << " above)";
    std::cout << ": ";
  }
  // Errors to 3 significant digits in the run's unit, and in millimetres
  // for a metre run.
  const auto error = [&](double value) {
    return readableDigits(value, 3) + " " + printable(info.unit) +
           inMillimetres(value, info.unit);
  };
  std::cout << analysis.images.size() << " images, " << s.kept << " kept, max "
            << "error " << error(s.maxError);
  // With few images the solve absorbs the noise: both figures, and which
  // one the verdict takes.
  if (s.verdictFromLoo)
    std::cout << ", " << error(s.looMaxError)
              << " leave-one-out as the verdict takes it below "
              << kLooVerdictImages << " images";
  std::cout << ", rms " << error(s.rmsError) << ", " << s.outliers
            << (s.outliers == 1 ? " outlier" : " outliers");
  if (s.outliers > 0) {
    std::cout << " (";
    bool first = true;
    for (const ImageResult& image : analysis.images) {
      if (!image.outlier) continue;
      const std::string& p = image.path;
      std::cout << (first ? "" : ", ")
                << printable(p.substr(p.find_last_of('/') + 1));
      first = false;
    }
    std::cout << ")";
  }
  std::cout << ": " << printable(options.out) << "/index.html\n";
  // After the verdict, which stays the first thing said.
  if (leadingCause(analysis.diagnosis) != nullptr)
    std::cout << "likely cause: "
              << printable(diagnosisSentence(analysis, info)) << "\n";
  if (!analysis.undecided.empty())
    std::cout << "undecided: " << printable(undecidedSentence(analysis))
              << "\n";
  if (analysis.hasGiven)
    std::cout << "hand-eye: " << printable(givenSentence(analysis, info))
              << "\n";
  const std::string canSee = sensitivitySentence(analysis, info.unit);
  if (!canSee.empty()) std::cout << "can see: " << printable(canSee) << "\n";
  for (const Caution& caution : analysis.cautions) {
    if (!caution.followsFrom)
      std::cout << "CAUTION " << cautionName(caution.kind) << ": "
                << cautionText(caution) << "\n";
    else
      std::cout << printable(followingCautionLine(caution)) << "\n";
  }
  std::cout.flush();
  return pass ? 0 : 1;
}

int writeReport(const Options& options, const Cell& cell,
                const Analysis& analysis) {
  const PageInfo info = pageInfoOf(options, cell, analysis);
  const int written = writeOutputFiles(
      options.out, outputFilesOf(options, cell, analysis, info),
      options.inputs);
  if (written != 0) return written;
  return printSummary(options, analysis, info);
}

ObserveSettings observeSettingsOf(const Options& options, const Cell& cell) {
  ObserveSettings settings;
  settings.detectorParams = makeTagDetectorParameters();
  settings.dictionary = makeTagDictionary(dictionaryIndex(cell.rig.dictionary));
  settings.maxPixels = options.maxImagePixels;
  settings.tagId = cell.rig.tagId;
  settings.markerSide = static_cast<float>(cell.rig.markerSide);
  settings.rig = cell.rig;
  settings.imageSize = cell.imageSize;
  if (!options.bag.empty()) settings.source = recordingSource(options.recorded);
  if (!cell.imageSizeFrom.empty()) settings.imageSizeFrom = cell.imageSizeFrom;
  return settings;
}

// A run whose pose cannot be solved still writes its page, every image's
// reason on it, as the set of this run; its line names the page. Returns
// the exit status.
int writeRefusal(const Options& options, const Cell& cell,
                 const Analysis& analysis, const std::string& refusal) {
  const PageInfo info = pageInfoOf(options, cell, analysis);
  const std::vector<OutputFile> page = {{"index.html", [&](std::ostream& out) {
                                           writeRefusalPage(out, analysis, info,
                                                            refusal);
                                         }}};
  const int written = writeOutputFiles(options.out, page, options.inputs);
  printRecording(info);
  std::cout << printable(refusal);
  if (written == 0)
    std::cout << " (every image's status: " << printable(options.out)
              << "/index.html)";
  std::cout << std::endl;
  return -1;
}

// Observes every listed image on the run's threads, with a progress line
// on a terminal.
std::vector<ImageResult> observeCell(const Options& options, const Cell& cell) {
  const ObserveSettings settings = observeSettingsOf(options, cell);

  // The images are spread over our threads; the library's own threads
  // inside one detection would only compete with them.
  if (options.threads > 1) cv::setNumThreads(1);
  // Progress goes to a copy of standard error taken now: decodes point
  // descriptor 2 at /dev/null while they run.
  const int progressFd =
      isatty(STDERR_FILENO) ? fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3) : -1;
  const int total = static_cast<int>(cell.imageList.size());
  std::vector<ImageResult> images =
      observeImages(cell.imageList, cell.camera, options.threads, settings,
                    [&](int done) { showProgress(progressFd, done, total); });
  if (progressFd >= 0) close(progressFd);
  return images;
}

// Why the camera file cannot be these images' (its principal point lies
// outside them), or empty.
std::string principalPointProblem(const std::vector<ImageResult>& images,
                                  const Intrinsics& camera) {
  for (const ImageResult& image : images) {
    if (image.imageSize.empty()) continue;
    const double cx = camera.cameraMatrix(0, 2), cy = camera.cameraMatrix(1, 2);
    const auto beyond = [&](const char* name, double value, int side) {
      return std::string(name) + " " + significantDigits(value, 6) +
             " px is beyond the " + std::to_string(side) + " px of " +
             image.path + ": is the camera file for another resolution?";
    };
    if (!(cx >= 0 && cx <= image.imageSize.width))
      return beyond("cx", cx, image.imageSize.width);
    if (!(cy >= 0 && cy <= image.imageSize.height))
      return beyond("cy", cy, image.imageSize.height);
  }
  return "";
}

// Reads the hand-eye calibration to check (--hand-eye) into `given`, its
// lengths in the cell's unit, and takes the mount it states into the rig.
// On failure returns false with the run's one line in `message`.
bool readGiven(const Options& options, Cell& cell, GivenCalibration& given,
               std::string& message) {
  std::string error;
  if (options.handEyeFromBag && options.inputs.handEye == options.bag) {
    given.handEye = handEyeOfRecording(*options.recorded, options.recording);
  } else if (!readHandEye(options.inputs.handEye, given.handEye, error,
                          options.handEyeFrames)) {
    message = "CANNOT read hand-eye calibration: " + error;
    return false;
  }
  // A file that says which kind of cell it calibrated sets the mount;
  // a rig that says the other is a contradiction, not a choice.
  const std::optional<Mount>& said = given.handEye.mount;
  if (said) {
    if (cell.rig.source["mount"] == "rig file" && cell.rig.mount != *said) {
      message = "CANNOT read hand-eye calibration: " + options.inputs.handEye +
                ": calibrates an " + mountName(*said) +
                " cell, but the rig's mount is " + mountName(cell.rig.mount);
      return false;
    }
    cell.rig.mount = *said;
    cell.rig.source["mount"] = "hand-eye file";
  }
  // The file's lengths in the cell's unit: a ROS tool's metres are
  // metres in a millimetre cell too. An earlier report of another unit
  // is another cell's.
  const HandEye& h = given.handEye;
  if (h.format == HandEyeFormat::calibcheckReport && h.unit != cell.rig.unit) {
    message = "CANNOT read hand-eye calibration: " + options.inputs.handEye +
              ": an earlier report of a cell in " + h.unit +
              ", but this cell's unit is " + cell.rig.unit;
    return false;
  }
  if (h.unit != cell.rig.unit) {
    const double file = metresPerUnit(h.unit),
                 ours = metresPerUnit(cell.rig.unit);
    if (file == 0 || ours == 0) {
      message = "CANNOT read hand-eye calibration: " + options.inputs.handEye +
                ": its lengths are in " + h.unit + ", which the rig's unit " +
                cell.rig.unit + " has no known size against (m, cm, mm, in)";
      return false;
    }
    given.toCellUnit = file / ours;
    given.handEye.parentFromCamera.translation *= given.toCellUnit;
    given.handEye.tagInWorld *= given.toCellUnit;
  }
  given.file = options.handEyeFromBag && options.inputs.handEye == options.bag
                   ? "tf in " + options.bag
                   : options.inputs.handEye;
  return true;
}

// Whether the images decide the mount: a hand-eye file that does not say
// it, in a rig that does not either. The parent frame's name then suggests
// the mount to try first.
bool openMount(const Options& options, const GivenCalibration& given,
               Cell& cell) {
  const bool open =
      !options.inputs.handEye.empty() && cell.rig.source["mount"] == "default";
  if (open) {
    const std::optional<Mount> hint = mountOfFrame(given.handEye.parentFrame);
    if (hint) cell.rig.mount = *hint;
  }
  return open;
}

// The check of the observed images; with the mount open, the other mount
// when the images do not fit the first. The cell's mount and its source
// end as the check's.
bool analyseCell(const Options& options,
                 const std::vector<ImageResult>& observed, bool mountOpen,
                 Cell& cell, GivenCalibration& given, Analysis& analysis,
                 std::string& message) {
  const GivenCalibration* checked =
      options.inputs.handEye.empty() ? nullptr : &given;
  bool analysed =
      analyseRun(observed, cell, options.threads, analysis, message, checked);
  if (mountOpen && !(analysed && imagesFit(analysis, cell))) {
    Cell other = cell;
    other.rig.mount = cell.rig.mount == Mount::eyeInHand ? Mount::eyeToHand
                                                         : Mount::eyeInHand;
    Analysis otherAnalysis;
    std::string otherMessage;
    if (analyseRun(observed, other, options.threads, otherAnalysis,
                   otherMessage, &given) &&
        imagesFit(otherAnalysis, other)) {
      cell = other;
      analysis = std::move(otherAnalysis);
      analysed = true;
      message.clear();
    }
  }
  if (mountOpen) cell.rig.source["mount"] = "images";
  given.mountFromImages = cell.rig.source["mount"] == "images";
  analysis.given.mountFromImages = given.mountFromImages;
  return analysed;
}

// Writes `text` to `path`; false when it cannot.
bool writeText(const std::string& path, const std::string& text) {
  std::ofstream file(path, std::ios::binary);
  file << text;
  file.close();
  return !file.fail();
}

// The rerun the diagnosis's cure stands for, as the user would start it:
// the fitted rig and hand-eye written as the run writes them into a
// private folder and read back by the run's own readers, a pose format's
// cure as its option, a camera cause's as the camera file the images fit
// (a recalibration's best outcome). The images are not decoded again:
// their corners are measured with the camera and side the cure gives.
CureRun rerunCure(const Options& options,
                  const std::vector<ImageResult>& observed,
                  const Rig& observedWith, const Analysis& analysis,
                  const PageInfo& info) {
  const Diagnosis& diagnosis = analysis.diagnosis;
  CureRun cure;
  Options rerun = options;
  bool camera = false;
  for (const Candidate& c : diagnosis.chain) {
    camera = camera || c.cause == Cause::focalLength ||
             c.cause == Cause::principalPoint ||
             c.cause == Cause::cameraResolution;
    if (c.cause == Cause::poseFormat) {
      rerun.inputs.poseFormat = c.reading.format;
      rerun.inputs.poseFormatName = readingName(c);
    }
  }
  const Candidate* mount = mountCause(diagnosis);
  const bool withoutHandEye =
      mount != nullptr && mount->reading.mount == Mount::eyeToHand;
  // What the sentence names: the files the user would run with.
  std::vector<std::string> parts;
  if (diagnosis.rigSide) parts.push_back(info.fittedRig);
  if (diagnosis.handEyeSide) parts.push_back(info.fittedHandEye);
  if (camera) parts.push_back("the camera recalibrated");
  if (!rerun.inputs.poseFormatName.empty() &&
      rerun.inputs.poseFormatName != options.inputs.poseFormatName)
    parts.push_back("--pose-format " + rerun.inputs.poseFormatName);
  for (size_t k = 0; k < parts.size(); ++k)
    cure.run += (k == 0 ? "" : " and ") + parts[k];
  if (withoutHandEye) cure.run += " without --hand-eye";

  std::string pattern =
      (std::filesystem::temp_directory_path() / "calibcheck-report-cure-XXXXXX")
          .string();
  if (mkdtemp(pattern.data()) == nullptr) {
    cure.refusal = "no private folder for its files";
    return cure;
  }
  const std::string folder = pattern;
  struct Remove {
    std::string folder;
    ~Remove() {
      std::error_code ignored;
      std::filesystem::remove_all(folder, ignored);
    }
  } remove{folder};
  if (diagnosis.rigSide) {
    rerun.inputs.rig = folder + "/" + info.fittedRig;
    if (!writeText(rerun.inputs.rig, rigFileText(diagnosis.fittedRig))) {
      cure.refusal = "its rig could not be written";
      return cure;
    }
  }
  if (diagnosis.handEyeSide) {
    rerun.inputs.handEye = folder + "/" + info.fittedHandEye;
    if (!writeText(rerun.inputs.handEye,
                   handEyeText(fittedHandEyeOf(analysis)))) {
      cure.refusal = "its hand-eye could not be written";
      return cure;
    }
  }
  if (withoutHandEye) rerun.inputs.handEye.clear();

  Cell cell;
  std::string message;
  if (!loadCell(rerun.inputs, cell, message)) {
    cure.refusal = message;
    return cure;
  }
  if (camera) {
    cell.camera = diagnosis.fittedCamera;
    cv::Mat(diagnosis.fittedCamera.cameraMatrix).copyTo(cell.cameraMatrix);
  }
  GivenCalibration given;
  if (!rerun.inputs.handEye.empty() &&
      !readGiven(rerun, cell, given, message)) {
    cure.refusal = message;
    return cure;
  }
  const bool mountOpen = openMount(rerun, given, cell);
  std::vector<ImageResult> images = observed;
  const double scale = printedLength(cell.rig) / printedLength(observedWith);
  for (ImageResult& image : images) {
    image.thumbnail.clear();
    image.sceneThumbnail.clear();
    if (image.kept())
      image.tag =
          measuredAgain(image.tag, scale, cell.rig.markerSide, cell.camera);
  }
  Analysis cured;
  if (!analyseCell(rerun, images, mountOpen, cell, given, cured, message)) {
    cure.refusal = message;
    return cure;
  }
  cure.ran = true;
  cure.unit = cell.rig.unit;
  cure.eyeInHand = cured.eyeInHand;
  cure.tagInWorld = cured.tag.tagInWorld;
  cure.measure = cured.measure;
  cure.summary = cured.summary;
  cure.cautions = cured.cautions;
  cure.images = std::move(cured.images);
  return cure;
}

int runReport(const Options& options) {
  Cell cell;
  std::string message;
  if (!loadCell(options.inputs, cell, message)) {
    std::cout << printable(message) << std::endl;
    return -1;
  }
  const int markers =
      dictionaryMarkerCount(dictionaryIndex(cell.rig.dictionary));
  if (options.inputs.tagIdOption >= markers) {
    return usageError(
        "--tag-id: " + std::to_string(options.inputs.tagIdOption) +
        " is beyond " + cell.rig.dictionary + "'s ids 0 to " +
        std::to_string(markers - 1));
  }
  // A calibration to check: the camera's pose in the world.
  GivenCalibration given;
  if (!options.inputs.handEye.empty() &&
      !readGiven(options, cell, given, message)) {
    std::cout << printable(message) << std::endl;
    return -1;
  }
  // A file that does not say its mount, in a rig that does not either: the
  // parent frame's name suggests one, and the images decide.
  const bool mountOpen = openMount(options, given, cell);
  if (cell.rig.mount == Mount::eyeInHand && options.inputs.handEye.empty()) {
    std::cout << "CANNOT check an eye-in-hand cell without its hand-eye "
                 "calibration: give the camera's pose in the gripper frame "
                 "with --hand-eye FILE"
              << (options.bag.empty()
                      ? ""
                      : ", or --camera-frame F from the bag's tf")
              << std::endl;
    return -1;
  }
  // The run's outputs must not replace one of its inputs (an earlier
  // report.json given to compare with); a corrected rig that is an input is
  // left as it is instead.
  for (const std::string& name : kOutputNames) {
    if (isFittedName(name)) continue;
    if (isInput(options.inputs, options.out + "/" + name)) {
      std::cout << printable("CANNOT write the report: " + options.out + "/" +
                             name +
                             " is an input of this run: copy it elsewhere "
                             "first")
                << std::endl;
      return -1;
    }
  }
  Analysis analysis;
  const std::vector<ImageResult> observed = observeCell(options, cell);
  // An OpenCV camera file has no image size: a principal point outside the
  // images is a file for another resolution, whose check would put the
  // camera centimetres off and pass.
  const std::string outside = principalPointProblem(observed, cell.camera);
  if (!outside.empty()) {
    std::cout << printable("CANNOT use the camera file: " + outside)
              << std::endl;
    return -1;
  }
  const bool analysed =
      analyseCell(options, observed, mountOpen, cell, given, analysis, message);
  // An earlier report is a drift reference only for a capture of its own
  // mount: compared across mounts, its numbers say nothing.
  if (analysed && given.handEye.format == HandEyeFormat::calibcheckReport &&
      !imagesFit(analysis, cell)) {
    bool otherMount = !analysis.eyeInHand && !analysis.refined.explains;
    if (analysis.eyeInHand) {
      Cell fixed = cell;
      fixed.rig.mount = Mount::eyeToHand;
      Analysis fixedAnalysis;
      std::string fixedMessage;
      otherMount = analyseRun(observed, fixed, options.threads, fixedAnalysis,
                              fixedMessage) &&
                   imagesFit(fixedAnalysis, fixed);
    }
    if (otherMount) {
      std::cout << printable("CANNOT read hand-eye calibration: " +
                             options.inputs.handEye +
                             ": an earlier report of a " +
                             (analysis.eyeInHand ? "camera on the gripper"
                                                 : "camera beside the robot") +
                             ", but these images are of a " +
                             (analysis.eyeInHand ? "camera beside the robot"
                                                 : "camera on the gripper"))
                << std::endl;
      return -1;
    }
  }
  if (!analysed) {
    // No image showed the tag: say what they show.
    const bool tagNowhere =
        std::none_of(analysis.images.begin(), analysis.images.end(),
                     [](const ImageResult& image) { return image.kept(); });
    if (tagNowhere) {
      const std::string shown = whatTheImagesShow(
          analysis.images, cell.rig, observeSettingsOf(options, cell));
      if (!shown.empty()) message += ": " + shown;
    }
    return writeRefusal(options, cell, analysis, message);
  }
  if (options.diagnosis) {
    diagnoseRun(cell, options.threads, analysis);
    if (!analysis.diagnosis.chain.empty())
      analysis.cure = rerunCure(options, observed, cell.rig, analysis,
                                pageInfoOf(options, cell, analysis));
    markFollowingCautions(analysis);
  }
  return writeReport(options, cell, analysis);
}

}  // namespace

int main(int argc, char** argv) {
  cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
  Options options;
  const int status = parseOptions(argc, argv, options);
  if (status >= 0) return status;
  int result = -1;
  try {
    result = runReport(options);
  } catch (const std::exception& error) {
    // A library error no check foresaw: one line rather than an abort.
    std::cout << unforeseenFailureLine(error) << std::endl;
  }
  // A summary that could not be written is a run that said nothing.
  std::cout.flush();
  return std::cout.fail() ? -1 : result;
}
