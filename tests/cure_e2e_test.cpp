// The cure a run states is what the rerun it names gives: for every kind of
// finding and both mounts, the run with the fitted files (and, for a camera
// cause, the camera file the images fit) reports the figures report.json's
// diagnosis.cure promised, in the same measure.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <nlohmann/json.hpp>
#include <optional>

#include "diagnose/cause.h"
#include "tests/report_json.h"
#include "tests/scene_util.h"
#include "tests/util/test_util.h"

namespace {

using reportjson::readReport;
using testutil::runReport;
using testutil::RunResult;
using testutil::TempDir;

struct CureCase {
  std::string name;
  std::vector<std::string> scene;    // renderer options
  std::vector<std::string> options;  // the first run's
  std::string cause;                 // the chain's first
};

void PrintTo(const CureCase& c, std::ostream* out) { *out << c.name; }

// The first fitted hand-eye file in `folder`, or empty.
std::string fittedHandEyeIn(const std::string& folder) {
  if (!std::filesystem::is_directory(folder)) return "";
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("hand-eye-fitted", 0) == 0) return entry.path().string();
  }
  return "";
}

// The camera file with the focal length and principal point the chain
// fitted, every digit kept.
void writeFittedCamera(const TempDir& dir, const nlohmann::json& chain) {
  cv::FileStorage in(dir.file("data_camera.yml"), cv::FileStorage::READ);
  cv::Mat camera, distortion;
  in["camera_matrix"] >> camera;
  in["distortion_coefficients"] >> distortion;
  for (const nlohmann::json& c : chain) {
    const std::vector<double> fitted = c["fitted"].get<std::vector<double>>();
    if (c["cause"] == "focal_length") {
      camera.at<double>(0, 0) = fitted[0];
      camera.at<double>(1, 1) = fitted[1];
    } else if (c["cause"] == "principal_point") {
      camera.at<double>(0, 2) = fitted[0];
      camera.at<double>(1, 2) = fitted[1];
    } else if (c["cause"] == "camera_resolution") {
      camera.at<double>(0, 0) = fitted[0];
      camera.at<double>(1, 1) = fitted[1];
      camera.at<double>(0, 2) = fitted[2];
      camera.at<double>(1, 2) = fitted[3];
    }
  }
  cv::FileStorage out(dir.file("recalibrated.yml"), cv::FileStorage::WRITE);
  out << "camera_matrix" << camera << "distortion_coefficients" << distortion;
}

class StatedCure : public testing::TestWithParam<CureCase> {};

TEST_P(StatedCure, IsWhatTheRerunGives) {
  const CureCase& c = GetParam();
  TempDir dir;
  scene::render(dir, c.scene);
  const RunResult run = runReport(dir.path(), c.options);
  ASSERT_EQ(run.exitStatus, 0) << run.out;
  const nlohmann::json report =
      readReport(dir.file("calibcheck-report/report.json"));
  const nlohmann::json& chain = report["diagnosis"]["chain"];
  ASSERT_FALSE(chain.empty()) << report["diagnosis"].dump(1);
  EXPECT_EQ(chain[0]["cause"], c.cause) << chain.dump(1);
  const nlohmann::json& cure = report["diagnosis"]["cure"];
  ASSERT_TRUE(cure["checked"].get<bool>()) << cure.dump();
  // Each finding names the file that holds its cure.
  const size_t line = run.out.find("likely cause: ");
  ASSERT_NE(line, std::string::npos) << run.out;
  const std::string sentence =
      run.out.substr(line, run.out.find('\n', line) - line);
  for (const nlohmann::json& found : chain) {
    const std::string name = found["cause"];
    const std::optional<Cause> cause = causeFromName(name);
    ASSERT_TRUE(cause) << name;
    const std::string file = cause == Cause::focalLength ||
                                     cause == Cause::principalPoint ||
                                     cause == Cause::cameraResolution
                                 ? "(data_camera.yml)"
                             : isHandEyeCause(*cause) ? "use hand-eye-fitted"
                                                      : "rig-fitted.yml";
    EXPECT_NE(sentence.find(file), std::string::npos)
        << name << ": " << sentence;
  }

  // The rerun as the sentence names it.
  std::vector<std::string> rerun = c.options;
  const std::string rig = dir.file("calibcheck-report/rig-fitted.yml");
  if (std::filesystem::exists(rig)) {
    rerun.insert(rerun.end(), {"--rig", rig});
    EXPECT_NE(cure["run"].get<std::string>().find("rig-fitted.yml"),
              std::string::npos);
  }
  const std::string handEye = fittedHandEyeIn(dir.file("calibcheck-report"));
  const std::string said = cure["run"];
  if (said.find(" without --hand-eye") != std::string::npos) {
    const auto given = std::find(rerun.begin(), rerun.end(), "--hand-eye");
    ASSERT_NE(given, rerun.end());
    rerun.erase(given, given + 2);
  } else if (!handEye.empty() && said.find("hand-eye-fitted") != said.npos) {
    const auto given = std::find(rerun.begin(), rerun.end(), "--hand-eye");
    if (given != rerun.end()) rerun.erase(given, given + 2);
    rerun.insert(rerun.end(), {"--hand-eye", handEye});
  }
  if (said.find("the camera recalibrated") != std::string::npos) {
    writeFittedCamera(dir, chain);
    rerun.insert(rerun.end(), {"--camera", "recalibrated.yml"});
  }
  rerun.insert(rerun.end(), {"--out", "rerun"});
  const RunResult again = runReport(dir.path(), rerun);
  ASSERT_EQ(again.exitStatus, 0) << again.out;
  const nlohmann::json cured = readReport(dir.file("rerun/report.json"));
  const nlohmann::json& summary = cured["summary"];
  EXPECT_EQ(summary["errorMeasure"], cure["errorMeasure"]);
  EXPECT_EQ(cured["rig"]["unit"]["value"], cure["unit"]);
  // The same files and corners: the same figures, to the last digits a
  // camera file written with 17 digits can change.
  const double stated = cure["maxError"], measured = summary["maxError"];
  EXPECT_NEAR(measured, stated, 1e-9 * std::max(1.0, stated)) << run.out << "\n"
                                                              << again.out;
  EXPECT_NEAR(summary["rmsError"].get<double>(), cure["rmsError"].get<double>(),
              1e-9)
      << again.out;
  EXPECT_EQ(summary["outliers"], cure["outliers"]);
}

std::vector<std::string> scene(std::vector<std::string> extra) {
  std::vector<std::string> options = {"--seed", "41", "--images", "20"};
  options.insert(options.end(), extra.begin(), extra.end());
  return options;
}

const std::vector<std::string> kGiven = {"--hand-eye", "hand_eye.yaml"};

INSTANTIATE_TEST_SUITE_P(
    EveryFinding, StatedCure,
    testing::Values(
        CureCase{"TagOffset",
                 scene({"--fault", "offset", "0.004", "-0.003", "0"}),
                 {},
                 "tag_offset"},
        CureCase{"QuaternionOrder",
                 scene({"--fault", "quaternion-order"}),
                 {},
                 "quaternion_order"},
        CureCase{"RotationDirection",
                 scene({"--fault", "rotation-direction"}),
                 {},
                 "rotation_direction"},
        // Read inverted, the camera seems below the table and the run
        // measures across the line of sight; put right, the rerun measures
        // on the plane.
        CureCase{"InvertedPoses",
                 scene({"--fault", "inverted"}),
                 {},
                 "pose_inverted"},
        // A camera beside the robot is measured across the line of sight
        // either way.
        CureCase{"InvertedPosesSideView",
                 scene({"--view", "side", "--fault", "inverted"}),
                 {},
                 "pose_inverted"},
        CureCase{"PositionsInMillimetres",
                 scene({"--fault", "unit", "mm"}),
                 {},
                 "position_unit"},
        CureCase{"MarkerSide",
                 scene({"--fault", "side", "1.05", "--fault", "offset", "0.004",
                        "0", "0"}),
                 {},
                 "tag_offset"},
        CureCase{"FocalLength",
                 scene({"--fault", "focal", "1.05"}),
                 {},
                 "focal_length"},
        CureCase{"PrincipalPoint",
                 scene({"--fault", "principal", "20", "-12"}),
                 {},
                 "principal_point"},
        CureCase{"CameraFileForLargerImages",
                 scene({"--fault", "camera-resolution", "1.25"}),
                 {},
                 "camera_resolution"},
        CureCase{"GivenPoseMoved",
                 scene({"--write-hand-eye", "easy_handeye", "--fault", "offset",
                        "0.004", "-0.003", "0"}),
                 {"--hand-eye", "hand_eye.yaml"},
                 "tag_offset"},
        CureCase{"CameraOnTheGripperReadAsBeside",
                 scene({"--mount", "eye-in-hand"}),
                 {},
                 "mount"},
        CureCase{"CameraOffsetOnTheGripper",
                 scene({"--mount", "eye-in-hand", "--fault", "camera-offset",
                        "0.005", "0.002", "0"}),
                 kGiven, "camera_offset"},
        CureCase{
            "RotationDirectionOnTheGripper",
            scene({"--mount", "eye-in-hand", "--fault", "rotation-direction"}),
            kGiven, "rotation_direction"}),
    testutil::byName);

// A rerun into the folder whose rig-fitted.yml it reads keeps that file and
// writes its new finding beside it, saying where; it never names the input
// as the cure.
TEST(StatedCure, AFittedFileThatIsAnInputStaysAndTheFindingGoesBeside) {
  TempDir dir;
  scene::render(dir, scene({"--fault", "offset", "0.004", "-0.003", "0"}));
  ASSERT_EQ(runReport(dir.path(), {}).exitStatus, 0);
  // The fitted rig edited by hand to the rig's first offset: the rerun with
  // it finds the offset again.
  const std::string rig = dir.file("calibcheck-report/rig-fitted.yml");
  std::string text = testutil::readFile(rig);
  const size_t line = text.find("tag_offset: ");
  ASSERT_NE(line, std::string::npos) << text;
  text.replace(line, text.find('\n', line) - line,
               "tag_offset: [0.087, 0.032, 0]");
  std::ofstream(rig) << text;

  const RunResult again =
      runReport(dir.path(), {"--rig", "calibcheck-report/rig-fitted.yml"});
  ASSERT_EQ(again.exitStatus, 0) << again.out;
  EXPECT_EQ(testutil::readFile(rig), text);
  EXPECT_TRUE(
      std::filesystem::exists(dir.file("calibcheck-report/rig-fitted-2.yml")));
  EXPECT_NE(again.out.find("or use rig-fitted-2.yml (rig-fitted.yml is an "
                           "input of this run, so the new finding is in "
                           "rig-fitted-2.yml)"),
            std::string::npos)
      << again.out;
  EXPECT_NE(again.out.find("(a run with rig-fitted-2.yml, over"),
            std::string::npos)
      << again.out;
  EXPECT_EQ(again.out.find("use rig-fitted.yml"), std::string::npos)
      << again.out;
  // Run once more with the first file fixed: the second goes as stale.
  std::filesystem::copy_file(dir.file("calibcheck-report/rig-fitted-2.yml"),
                             rig,
                             std::filesystem::copy_options::overwrite_existing);
  const RunResult third =
      runReport(dir.path(), {"--rig", "calibcheck-report/rig-fitted.yml"});
  ASSERT_EQ(third.exitStatus, 0) << third.out;
  EXPECT_EQ(third.out.find("likely cause"), std::string::npos) << third.out;
  EXPECT_FALSE(
      std::filesystem::exists(dir.file("calibcheck-report/rig-fitted-2.yml")));
}

// Eight images of a camera on the gripper with 1 mm of robot noise and the
// principal point 9 px off: a shift of the camera on the gripper explains
// them as well. Neither is named, no fitted file promises a cure, and the
// line says how to tell them apart.
TEST(Undecided, CausesTheImagesCannotTellApartAreSaidTogether) {
  TempDir dir;
  scene::render(
      dir, {"--mount", "eye-in-hand", "--images", "8", "--robot-noise", "0.001",
            "--seed", "3", "--fault", "principal", "9", "0"});
  const RunResult run = runReport(dir.path(), {"--hand-eye", "hand_eye.yaml"});
  ASSERT_EQ(run.exitStatus, 0) << run.out;
  const nlohmann::json report =
      readReport(dir.file("calibcheck-report/report.json"));
  const nlohmann::json& diagnosis = report["diagnosis"];
  EXPECT_TRUE(diagnosis["chain"].empty()) << diagnosis.dump(1);
  ASSERT_GE(diagnosis["undecided"].size(), 2u) << diagnosis.dump(1);
  // Which comes first is the noise's draw; the planted one is among them.
  const std::vector<std::string> undecided = diagnosis["undecided"];
  EXPECT_NE(std::find(undecided.begin(), undecided.end(), "principal_point"),
            undecided.end())
      << diagnosis["undecided"].dump();
  EXPECT_FALSE(diagnosis.contains("cure"));
  EXPECT_FALSE(
      std::filesystem::exists(dir.file("calibcheck-report/rig-fitted.yml")));
  EXPECT_EQ(run.out.find("likely cause"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("undecided: These images cannot tell apart "),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("principal_point (fitted"), std::string::npos);
  EXPECT_NE(run.out.find("so none is named and no fitted file is written for "
                         "any of them"),
            std::string::npos);
}

}  // namespace
