// End-to-end runs of calibcheck-report on a camera that rides the gripper
// (eye-in-hand) and looks at a tag lying on the table: the renderer's cell,
// its true hand-eye as easy_handeye writes it, and the refusals of a cell
// that cannot be checked.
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
using testutil::runReport;
using testutil::RunResult;
using testutil::TempDir;

const std::vector<std::string> kCell = {
    "--mount",  "eye-in-hand", "--seed",        "7",
    "--images", "20",          "--robot-noise", "0.0002"};

// The cell of kCell with `faults` planted, checked with its rig and its
// hand-eye file; the run and its report.json.
struct Checked {
  RunResult run;
  nlohmann::json report;
};

Checked checkCell(const TempDir& dir, const std::vector<std::string>& faults,
                  const std::vector<std::string>& runOptions = {}) {
  std::vector<std::string> options = kCell;
  options.insert(options.end(), faults.begin(), faults.end());
  scene::render(dir, options);
  std::vector<std::string> args = {"--rig", "rig.yml", "--hand-eye",
                                   "hand_eye.yaml"};
  args.insert(args.end(), runOptions.begin(), runOptions.end());
  Checked checked{runReport(dir.path(), args), nlohmann::json()};
  if (checked.run.exitStatus == 0)
    checked.report = readReport(dir.file("calibcheck-report/report.json"));
  return checked;
}

// The chain's first cause of a checked cell, or "none".
std::string firstCause(const Checked& checked) {
  const nlohmann::json& chain = checked.report["diagnosis"]["chain"];
  return chain.empty() ? "none" : chain[0]["cause"].get<std::string>();
}

// The true hand-eye of a rendered cell: the tag's centre where it lies, and
// every image within a millimetre of it on the table plane.
TEST(EyeInHand, TheTrueHandEyePutsTheTagWhereItLies) {
  TempDir dir;
  const Checked checked = checkCell(dir, {});
  ASSERT_EQ(checked.run.exitStatus, 0) << checked.run.out;
  const nlohmann::json& report = checked.report;
  EXPECT_EQ(report["summary"]["mount"], "eye_in_hand");
  EXPECT_EQ(report["summary"]["errorsFrom"], "given");
  EXPECT_EQ(report["summary"]["errorMeasure"], "table");
  EXPECT_EQ(report["handEye"]["format"], "easy_handeye");
  EXPECT_EQ(report["handEye"]["mount"], "eye_in_hand");
  const cv::Vec3d tag = vectorOf(report["tag"]["position"]);
  EXPECT_LT(cv::norm(tag - truthVector(dir, "tag_in_world")), 0.0005)
      << report["tag"].dump();
  for (const auto& sigma : report["tag"]["sigma"]) {
    EXPECT_GT(sigma.get<double>(), 0);
    EXPECT_LT(sigma.get<double>(), 0.001);
  }
  EXPECT_LT(report["summary"]["maxError"].get<double>(), 0.001);
  EXPECT_EQ(report["summary"]["outliers"], 0);
  EXPECT_EQ(firstCause(checked), "none");
  EXPECT_FALSE(report.contains("camera"));
  EXPECT_NE(checked.run.out.find("puts the camera on the gripper"),
            std::string::npos)
      << checked.run.out;
}

// One row moved 10 mm: that image alone is the outlier, as for a camera
// beside the robot.
TEST(EyeInHand, AMovedRowIsTheOutlier) {
  TempDir dir;
  const Checked checked = checkCell(
      dir, {"--move-robot", "5", "0.01", "0", "0"}, {"--no-diagnosis"});
  ASSERT_EQ(checked.run.exitStatus, 0) << checked.run.out;
  const nlohmann::json& images = checked.report["images"];
  for (size_t i = 0; i < images.size(); ++i)
    EXPECT_EQ(images[i]["outlier"], i == 5 ? 1 : 0) << i;
}

// The hand-eye's translation 5 mm off: camera_offset is the first cause,
// fitted where the camera sits, and the fitted hand-eye file, given back,
// checks within a millimetre.
TEST(EyeInHand, AnOffsetHandEyeIsNamedAndTheFittedFileCuresIt) {
  TempDir dir;
  const Checked checked =
      checkCell(dir, {"--fault", "camera-offset", "0.005", "0.002", "0"});
  ASSERT_EQ(checked.run.exitStatus, 0) << checked.run.out;
  ASSERT_EQ(firstCause(checked), "camera_offset")
      << checked.report["diagnosis"].dump(1);
  const cv::Vec3d truth = truthVector(dir, "gripper_from_camera_tvec");
  const cv::Vec3d fitted =
      vectorOf(checked.report["diagnosis"]["chain"][0]["fitted"]);
  EXPECT_NEAR(fitted[0], truth[0], 0.0005);
  EXPECT_NEAR(fitted[1], truth[1], 0.0005);
  EXPECT_GT(checked.report["summary"]["maxError"].get<double>(), 0.004);
  EXPECT_NE(checked.run.out.find("use hand-eye-fitted.yaml"), std::string::npos)
      << checked.run.out;

  const RunResult again = runReport(
      dir.path(), {"--rig", "rig.yml", "--hand-eye",
                   "calibcheck-report/hand-eye-fitted.yaml", "--out", "fixed"});
  ASSERT_EQ(again.exitStatus, 0) << again.out;
  const nlohmann::json fixed = readReport(dir.file("fixed/report.json"));
  EXPECT_EQ(fixed["handEye"]["format"], "easy_handeye");
  EXPECT_LT(fixed["summary"]["maxError"].get<double>(), 0.001);
  EXPECT_TRUE(fixed["diagnosis"]["chain"].empty())
      << fixed["diagnosis"].dump(1);
}

// The hand-eye given for ROS's camera_link, a body frame: read as such,
// the check as good as the optical frame's, and no cause found.
TEST(EyeInHand, AHandEyeOfCameraLinkIsReadAsABodyFrame) {
  TempDir dir;
  const Checked checked = checkCell(dir, {"--fault", "camera-frame"});
  ASSERT_EQ(checked.run.exitStatus, 0) << checked.run.out;
  EXPECT_EQ(checked.report["handEye"]["cameraFrame"], "camera_link");
  EXPECT_EQ(firstCause(checked), "none") << checked.report["diagnosis"].dump(1);
  EXPECT_LT(checked.report["summary"]["maxError"].get<double>(), 0.001);
  EXPECT_NE(checked.run.out.find("for a body frame"), std::string::npos)
      << checked.run.out;
}

// The given hand-eye against the one the images give, the tag's place
// free: the true one within 4 sigma of it (the difference of a 3-D
// position, along itself, exceeds 3 sigma in 3 % of clean cells: one
// renderer's noise put seed 7 at 3.03), one 5 mm off moved by 5 mm to
// within 4 sigma (about 1.1 mm here, with 0.2 mm of robot noise).
TEST(EyeInHand, TheGivenHandEyeIsComparedWithTheImages) {
  for (const double off : {0.0, 0.005}) {
    SCOPED_TRACE(off > 0 ? "5 mm off" : "true");
    TempDir dir;
    const Checked checked = checkCell(
        dir, off > 0 ? std::vector<std::string>{"--fault", "camera-offset",
                                                "0.005", "0", "0"}
                     : std::vector<std::string>{});
    ASSERT_EQ(checked.run.exitStatus, 0) << checked.run.out;
    const nlohmann::json& handEye = checked.report["handEye"];
    EXPECT_TRUE(handEye["fits"].get<bool>()) << handEye.dump(1);
    if (off > 0) {
      EXPECT_TRUE(handEye["moved"].get<bool>()) << handEye.dump(1);
    }
    const double sigma = handEye["positionSigma"].get<double>();
    EXPECT_LT(sigma, 0.002);
    EXPECT_NEAR(handEye["positionDifference"].get<double>(), off, 4 * sigma)
        << handEye.dump(1);
  }
}

// A table height left at its default while the tag lies on a table at
// 0.61 m: cautioned, with the height the tag gives; the rendered rig's own
// height gives no such caution.
TEST(EyeInHand, ATagOffTheTablePlaneIsCautioned) {
  TempDir dir;
  const Checked right = checkCell(dir, {});
  ASSERT_EQ(right.run.exitStatus, 0) << right.run.out;
  EXPECT_EQ(right.run.out.find("tag_off_table"), std::string::npos)
      << right.run.out;
  std::string rig = testutil::readFile(dir.file("rig.yml"));
  rig.replace(rig.find("table_height: 0.61"), 18, "table_height: 0");
  dir.write("rig.yml", rig);
  const RunResult run = runReport(
      dir.path(), {"--rig", "rig.yml", "--hand-eye", "hand_eye.yaml"});
  EXPECT_NE(run.out.find("CAUTION tag_off_table: The tag's centre lies at "
                         "world z "),
            std::string::npos)
      << run.out;
  const std::string advice = "set table_height to ";
  const size_t at = run.out.find(advice);
  ASSERT_NE(at, std::string::npos) << run.out;
  EXPECT_NEAR(std::stod(run.out.substr(at + advice.size())), 0.61, 0.002);
}

// A robot-side slip in an eye-in-hand cell is named as for a camera beside
// the robot, and rig-fitted.yml cures it with the hand-eye as given.
TEST(EyeInHand, ARobotSlipIsNamedAndTheFittedRigCuresIt) {
  TempDir dir;
  const Checked checked = checkCell(dir, {"--fault", "rotation-direction"});
  ASSERT_EQ(checked.run.exitStatus, 0) << checked.run.out;
  EXPECT_EQ(firstCause(checked), "rotation_direction")
      << checked.report["diagnosis"].dump(1);
  const std::string rig =
      testutil::readFile(dir.file("calibcheck-report/rig-fitted.yml"));
  EXPECT_NE(rig.find("mount: eye_in_hand"), std::string::npos) << rig;
  EXPECT_EQ(rig.find("tag_offset: [0.45"), std::string::npos) << rig;
  const RunResult again =
      runReport(dir.path(), {"--rig", "calibcheck-report/rig-fitted.yml",
                             "--hand-eye", "hand_eye.yaml", "--out", "fixed"});
  ASSERT_EQ(again.exitStatus, 0) << again.out;
  EXPECT_LT(readReport(dir.file("fixed/report.json"))["summary"]["maxError"]
                .get<double>(),
            0.001);
}

// The drift check of an eye-in-hand cell: an earlier run's report.json of
// the same cell with other poses has not moved its tag; the same report with
// its tag 5 mm away has.
TEST(EyeInHand, TheDriftCheckComparesWhereTheTagLies) {
  TempDir first, second;
  ASSERT_EQ(checkCell(first, {}, {"--no-diagnosis"}).run.exitStatus, 0);
  std::vector<std::string> options = kCell;
  options[3] = "8";  // another seed: other poses
  scene::render(second, options);
  nlohmann::json earlier =
      readReport(first.file("calibcheck-report/report.json"));
  second.write("earlier.json", earlier.dump());
  const RunResult run = runReport(
      second.path(),
      {"--rig", "rig.yml", "--hand-eye", "earlier.json", "--no-diagnosis"});
  ASSERT_EQ(run.exitStatus, 0) << run.out;
  const nlohmann::json now =
      readReport(second.file("calibcheck-report/report.json"));
  EXPECT_EQ(now["handEye"]["format"], "calibcheck_report");
  EXPECT_EQ(now["summary"]["mount"], "eye_in_hand");
  EXPECT_NEAR(now["handEye"]["tagDifference"].get<double>(),
              cv::norm(vectorOf(now["tag"]["position"]) -
                       vectorOf(earlier["tag"]["position"])),
              1e-12);
  EXPECT_FALSE(now["handEye"]["moved"].get<bool>()) << now["handEye"].dump();
  EXPECT_NE(run.out.find("The tag's centre moved "), std::string::npos)
      << run.out;

  earlier["tag"]["position"][0] =
      earlier["tag"]["position"][0].get<double>() + 0.005;
  second.write("shifted.json", earlier.dump());
  const RunResult shifted = runReport(
      second.path(), {"--rig", "rig.yml", "--hand-eye", "shifted.json",
                      "--no-diagnosis", "--out", "shifted"});
  ASSERT_EQ(shifted.exitStatus, 0) << shifted.out;
  EXPECT_TRUE(readReport(second.file("shifted/report.json"))["handEye"]["moved"]
                  .get<bool>());
}

// Cells that cannot be checked end with one line and exit 255, before any
// image is read.
TEST(EyeInHand, ThatCannotBeCheckedEndsWithOneLine) {
  TempDir dir;
  scene::render(dir, {"--mount", "eye-in-hand", "--images", "6", "--width",
                      "640", "--height", "480"});
  const RunResult withoutHandEye = runReport(dir.path(), {"--rig", "rig.yml"});
  EXPECT_EQ(withoutHandEye.exitStatus, 255);
  EXPECT_EQ(withoutHandEye.out,
            "CANNOT check an eye-in-hand cell without its hand-eye "
            "calibration: give the camera's pose in the gripper frame with "
            "--hand-eye FILE\n");
  dir.write("beside.yml", "mount: eye_to_hand\n");
  const RunResult contradicted = runReport(
      dir.path(), {"--rig", "beside.yml", "--hand-eye", "hand_eye.yaml"});
  EXPECT_EQ(contradicted.exitStatus, 255);
  EXPECT_EQ(contradicted.out,
            "CANNOT read hand-eye calibration: hand_eye.yaml: calibrates an "
            "eye_in_hand cell, but the rig's mount is eye_to_hand\n");
  EXPECT_FALSE(std::filesystem::exists(dir.file("calibcheck-report")));
}

}  // namespace
