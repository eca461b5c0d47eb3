// End-to-end runs of calibcheck-report on a capture checked as the other
// mount's: a camera on the gripper checked as one beside the robot, and the
// reverse. The diagnosis names the mount, the files it writes check the
// capture as what it is, and a clean capture of either mount names none.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>

#include "tests/report_json.h"
#include "tests/scene_util.h"
#include "tests/truth.h"
#include "tests/util/test_util.h"

namespace {

using reportjson::readReport;
using reportjson::vectorOf;
using scene::truthVector;
using testutil::readFile;
using testutil::runReport;
using testutil::RunResult;
using testutil::TempDir;

const std::vector<std::string> kScene = {
    "--seed", "7", "--images", "20", "--robot-noise", "0.0002"};

std::vector<std::string> onTheGripper() {
  std::vector<std::string> options = {"--mount", "eye-in-hand"};
  options.insert(options.end(), kScene.begin(), kScene.end());
  return options;
}

// A run's report.json, the run having succeeded.
nlohmann::json reportOf(const TempDir& dir, const RunResult& run,
                        const std::string& out = "calibcheck-report") {
  EXPECT_EQ(run.exitStatus, 0) << run.out;
  return readReport(dir.file(out + "/report.json"));
}

const nlohmann::json* candidate(const nlohmann::json& report,
                                const std::string& cause) {
  for (const nlohmann::json& c : report["diagnosis"]["candidates"])
    if (c["cause"] == cause) return &c;
  return nullptr;
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// A camera on the gripper checked without its mount (as one beside the
// robot): the mount is named, not inverted poses, with the hand-eye and
// the tag's centre in the world, and the two files it writes check the
// capture as a camera on the gripper.
TEST(Mount, ACameraOnTheGripperIsNamedAndItsFilesCheckIt) {
  TempDir dir;
  scene::render(dir, onTheGripper());
  const RunResult run = runReport(dir.path(), {});
  const nlohmann::json report = reportOf(dir, run);
  ASSERT_EQ(report["summary"]["mount"], "eye_to_hand");
  const nlohmann::json& chain = report["diagnosis"]["chain"];
  ASSERT_EQ(chain.size(), 1u) << report["diagnosis"].dump(1);
  const nlohmann::json& mount = chain[0];
  EXPECT_EQ(mount["cause"], "mount");
  EXPECT_EQ(mount["fitted"], "eye_in_hand");
  EXPECT_EQ(mount["camera"]["frame"], "gripper");
  // The camera's place on the gripper is fixed to about 1.1 mm (1 sigma)
  // by these 20 images with 0.2 mm of robot noise: within 4 sigma.
  EXPECT_LT(cv::norm(vectorOf(mount["camera"]["position"]) -
                     truthVector(dir, "gripper_from_camera_tvec")),
            0.0045)
      << mount.dump();
  EXPECT_LT(
      cv::norm(vectorOf(mount["offset"]) - truthVector(dir, "tag_in_world")),
      0.001)
      << mount.dump();
  EXPECT_FALSE((*candidate(report, "pose_inverted"))["significant"]);
  const std::string said =
      "This is a camera-on-the-gripper capture: set mount: eye_in_hand";
  EXPECT_TRUE(contains(run.out, said)) << run.out;
  EXPECT_TRUE(contains(run.out, "--hand-eye hand-eye-fitted.yaml")) << run.out;
  EXPECT_TRUE(
      contains(readFile(dir.file("calibcheck-report/index.html")), said));
  const std::string rig =
      readFile(dir.file("calibcheck-report/rig-fitted.yml"));
  EXPECT_TRUE(contains(rig, "mount: eye_in_hand")) << rig;
  EXPECT_TRUE(contains(rig, "pose_inverted: false")) << rig;

  const RunResult again = runReport(
      dir.path(), {"--rig", "calibcheck-report/rig-fitted.yml", "--hand-eye",
                   "calibcheck-report/hand-eye-fitted.yaml", "--out", "fixed"});
  const nlohmann::json fixed = reportOf(dir, again, "fixed");
  EXPECT_EQ(fixed["summary"]["mount"], "eye_in_hand");
  EXPECT_EQ(fixed["summary"]["errorsFrom"], "given");
  EXPECT_EQ(fixed["handEye"]["format"], "plain");
  EXPECT_LT(cv::norm(vectorOf(fixed["tag"]["position"]) -
                     truthVector(dir, "tag_in_world")),
            0.001)
      << fixed["tag"].dump();
  EXPECT_LT(fixed["summary"]["maxError"].get<double>(), 0.001);
  EXPECT_TRUE(fixed["diagnosis"]["chain"].empty())
      << fixed["diagnosis"].dump(1);
}

// A hand-eye as easy_handeye saves one for a camera on the gripper
// (yaml.dump of its to_dict: keys sorted, block style).
const char* kOnTheGripperHandEye = R"(parameters:
  eye_on_hand: true
  move_group: manipulator
  move_group_namespace: /
  namespace: /cell_eye_on_hand/
  robot_base_frame: base_link
  robot_effector_frame: tool0
  tracking_base_frame: camera_color_optical_frame
  tracking_marker_frame: aruco_marker_frame
transformation:
  qw: 0.9884621030671313
  qx: 0.02471670210418413
  qy: 0.0037355641621977884
  qz: 0.14939143548941178
  x: 0.032
  y: -0.058
  z: 0.094
)";

// A camera beside the robot checked with a hand-eye for a camera on the
// gripper: the mount is named with the tag on the gripper, and the fitted
// rig, without the hand-eye, checks the capture as it is.
TEST(Mount, ACameraBesideTheRobotIsNamedAndItsRigChecksIt) {
  TempDir dir;
  scene::render(dir, kScene);
  dir.write("hand_eye.yaml", kOnTheGripperHandEye);
  const RunResult run = runReport(dir.path(), {"--hand-eye", "hand_eye.yaml"});
  const nlohmann::json report = reportOf(dir, run);
  ASSERT_EQ(report["summary"]["mount"], "eye_in_hand");
  const nlohmann::json& chain = report["diagnosis"]["chain"];
  ASSERT_EQ(chain.size(), 1u) << report["diagnosis"].dump(1);
  const nlohmann::json& mount = chain[0];
  EXPECT_EQ(mount["cause"], "mount");
  EXPECT_EQ(mount["fitted"], "eye_to_hand");
  EXPECT_EQ(mount["camera"]["frame"], "world");
  EXPECT_LT(cv::norm(vectorOf(mount["camera"]["position"]) -
                     truthVector(dir, "camera_position")),
            0.002)
      << mount.dump();
  EXPECT_LT(
      cv::norm(vectorOf(mount["offset"]) - truthVector(dir, "true_tag_offset")),
      0.001)
      << mount.dump();
  EXPECT_TRUE(contains(run.out,
                       "This is a camera-beside-the-robot capture: set mount: "
                       "eye_to_hand and check it without --hand-eye"))
      << run.out;
  // The side's caution gives way to the cause.
  EXPECT_FALSE(contains(run.out, "CAUTION marker_side")) << run.out;
  EXPECT_FALSE(std::filesystem::exists(
      dir.file("calibcheck-report/hand-eye-fitted.yaml")));

  const RunResult again = runReport(
      dir.path(),
      {"--rig", "calibcheck-report/rig-fitted.yml", "--out", "fixed"});
  const nlohmann::json fixed = reportOf(dir, again, "fixed");
  EXPECT_EQ(fixed["summary"]["mount"], "eye_to_hand");
  EXPECT_LT(fixed["summary"]["maxError"].get<double>(), 0.001);
  EXPECT_TRUE(fixed["diagnosis"]["chain"].empty())
      << fixed["diagnosis"].dump(1);
}

// A clean capture checked as its own mount: the mount is weighed and not
// named, nor anything else.
struct CleanCase {
  std::string name;
  bool onTheGripper = false;
};

void PrintTo(const CleanCase& c, std::ostream* out) { *out << c.name; }

class CleanMount : public testing::TestWithParam<CleanCase> {};

TEST_P(CleanMount, NamesNoMount) {
  TempDir dir;
  const CleanCase& c = GetParam();
  scene::render(dir, c.onTheGripper ? onTheGripper() : kScene);
  const std::vector<std::string> args =
      c.onTheGripper ? std::vector<std::string>{"--rig", "rig.yml",
                                                "--hand-eye", "hand_eye.yaml"}
                     : std::vector<std::string>{};
  const nlohmann::json report = reportOf(dir, runReport(dir.path(), args));
  EXPECT_EQ(report["summary"]["mount"],
            c.onTheGripper ? "eye_in_hand" : "eye_to_hand");
  const nlohmann::json* mount = candidate(report, "mount");
  ASSERT_NE(mount, nullptr) << report["diagnosis"].dump(1);
  EXPECT_FALSE((*mount)["test"]["passed"]) << mount->dump();
  EXPECT_TRUE(report["diagnosis"]["chain"].empty())
      << report["diagnosis"].dump(1);
  EXPECT_FALSE(
      std::filesystem::exists(dir.file("calibcheck-report/rig-fitted.yml")));
}

INSTANTIATE_TEST_SUITE_P(Mounts, CleanMount,
                         testing::Values(CleanCase{"besideTheRobot", false},
                                         CleanCase{"onTheGripper", true}),
                         testutil::byName);

// Inverted rows of a camera beside the robot whose tag sits 0.36 m out
// from the flange: pose_inverted is named, and said to put the tag where
// no tag on a gripper is.
TEST(Mount, AnInvertedPoseWithItsTagOffTheGripperSaysSo) {
  TempDir dir;
  std::vector<std::string> options = kScene;
  for (const char* option :
       {"--tag-offset", "0.35", "0.1", "0", "--fault", "inverted"})
    options.push_back(option);
  scene::render(dir, options);
  // The rig's offset, calibcheck's, is not the tag's: it is fitted.
  const RunResult run = runReport(dir.path(), {});
  const nlohmann::json report = reportOf(dir, run);
  const nlohmann::json& chain = report["diagnosis"]["chain"];
  ASSERT_EQ(chain.size(), 1u) << report["diagnosis"].dump(1);
  EXPECT_EQ(chain[0]["cause"], "pose_inverted");
  EXPECT_TRUE(chain[0]["offsetOffGripper"].get<bool>()) << chain[0].dump();
  const std::string said =
      "is implausible for a tag on the gripper: the capture may be of a "
      "camera on the gripper";
  EXPECT_TRUE(contains(run.out, said)) << run.out;
  EXPECT_TRUE(
      contains(readFile(dir.file("calibcheck-report/index.html")), said));
  EXPECT_FALSE((*candidate(report, "mount"))["significant"]);
}

}  // namespace

// A camera on the gripper checked with a hand-eye file that does not say
// its mount, in a rig that does not either: a MoveIt launch file whose
// parent frame (tool0) suggests the gripper, and plain YAML with no frames,
// where the images alone decide. Either way the check is an eye-in-hand
// one, with the true hand-eye found unmoved and the errors small.
TEST(MountFromFile, TheFramesSuggestAndTheImagesDecide) {
  const std::pair<std::string, std::string> formats[] = {
      {"moveit_launch_xml", "hand_eye.launch"},
      {"plain", "hand_eye_plain.yaml"}};
  for (const auto& [format, file] : formats) {
    SCOPED_TRACE(format);
    TempDir dir;
    std::vector<std::string> options = onTheGripper();
    options.insert(options.end(), {"--write-hand-eye", format});
    scene::render(dir, options);
    // The renderer's rig says the mount; this cell's does not.
    std::string rig = readFile(dir.file("rig.yml"));
    rig.erase(rig.find("mount: eye_in_hand"), 18);
    dir.write("rig.yml", rig);
    const RunResult run =
        runReport(dir.path(), {"--rig", "rig.yml", "--hand-eye", file});
    const nlohmann::json report = reportOf(dir, run);
    EXPECT_EQ(report["summary"]["mount"], "eye_in_hand") << run.out;
    EXPECT_EQ(report["rig"]["mount"]["source"], "images");
    EXPECT_LT(report["summary"]["maxError"].get<double>(), 0.001) << run.out;
    // The true hand-eye: within 4 sigma of the images' own.
    EXPECT_LT(report["handEye"]["positionDifference"].get<double>(),
              4 * report["handEye"]["positionSigma"].get<double>())
        << report["handEye"].dump(1);
    EXPECT_TRUE(report["diagnosis"]["chain"].empty())
        << report["diagnosis"].dump(1);
  }
}

// A camera on the gripper checked, as the rig says, as one beside the
// robot with a hand-eye file: the line says the calibration does not fit,
// never "within its uncertainty", and the diagnosis names the mount.
TEST(MountFromFile, AFileOfTheOtherMountDoesNotFit) {
  TempDir dir;
  std::vector<std::string> options = onTheGripper();
  options.insert(options.end(), {"--write-hand-eye", "plain"});
  scene::render(dir, options);
  dir.write("fixed.yml", "mount: eye_to_hand\n");
  const RunResult fixed = runReport(
      dir.path(), {"--rig", "fixed.yml", "--hand-eye", "hand_eye_plain.yaml"});
  const nlohmann::json report = reportOf(dir, fixed);
  EXPECT_EQ(report["summary"]["mount"], "eye_to_hand");
  EXPECT_FALSE(report["handEye"]["fits"].get<bool>())
      << report["handEye"].dump(1);
  EXPECT_EQ(report["handEye"]["misfit"], "other_mount");
  EXPECT_TRUE(report["handEye"]["moved"].get<bool>());
  EXPECT_TRUE(contains(fixed.out, "does not fit these images")) << fixed.out;
  EXPECT_FALSE(contains(fixed.out, "within its uncertainty")) << fixed.out;
  // What the run writes is the diagnosis's cure, not the images' pose of a
  // camera beside the robot that no such camera has.
  const nlohmann::json& chain = report["diagnosis"]["chain"];
  ASSERT_FALSE(chain.empty()) << report["diagnosis"].dump(1);
  EXPECT_EQ(chain[0]["cause"], "mount");
}

// An earlier report is a drift reference only for images of its mount.
TEST(MountFromFile, AnEarlierReportOfTheOtherMountIsRefused) {
  TempDir fixedCamera, onGripper;
  scene::render(fixedCamera, kScene);
  scene::render(onGripper, onTheGripper());
  ASSERT_EQ(runReport(fixedCamera.path(), {}).exitStatus, 0);
  onGripper.write("earlier.json",
                  readFile(fixedCamera.file("calibcheck-report/report.json")));
  const RunResult run =
      runReport(onGripper.path(), {"--hand-eye", "earlier.json"});
  EXPECT_EQ(run.exitStatus, 255) << run.out;
  EXPECT_TRUE(contains(run.out,
                       "an earlier report of a camera beside the "
                       "robot, but these images are of a camera on "
                       "the gripper"))
      << run.out;
}
