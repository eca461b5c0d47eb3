// End-to-end runs of calibcheck-report checking a hand-eye calibration the
// user has (--hand-eye), for a camera beside the robot: the scene's true
// camera pose written as the field's tools write it, the same moved, and an
// earlier run's report.json.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>

#include "geometry/rotation.h"
#include "io/hand_eye.h"
#include "tests/report_json.h"
#include "tests/scene_util.h"
#include "tests/util/test_util.h"

namespace {

using reportjson::readReport;
using reportjson::vectorOf;
using testutil::runReport;
using testutil::RunResult;
using testutil::TempDir;

std::string exact(double value) {
  char text[32];
  std::snprintf(text, sizeof(text), "%.17g", value);
  return text;
}

// The scene's true camera: its centre in the world, and the rotation vector
// and quaternion (w x y z) of worldFromCam.
struct TrueCamera {
  cv::Vec3d centre, rotationVector;
  cv::Vec4d quaternion;
};

TrueCamera trueCameraOf(const TempDir& dir) {
  cv::FileStorage truth(dir.file("truth.yml"), cv::FileStorage::READ);
  cv::Mat rvec, centre;
  truth["rvec"] >> rvec;  // camFromWorld
  truth["camera_position"] >> centre;
  TrueCamera camera;
  camera.centre = cv::Vec3d(centre);
  camera.rotationVector = -cv::Vec3d(rvec);
  camera.quaternion =
      quaternionFromRotation(rotationFromRotationVector(camera.rotationVector));
  return camera;
}

struct Written {
  const char* name;
  std::string format;
  std::function<std::string(const TrueCamera&, const cv::Vec3d& centre)> text;
};

std::vector<Written> formats() {
  return {
      {"plainRotationVector", "plain",
       [](const TrueCamera& c, const cv::Vec3d& t) {
         const cv::Vec3d& r = c.rotationVector;
         return "translation: [" + exact(t[0]) + ", " + exact(t[1]) + ", " +
                exact(t[2]) + "]\nrotation_vector: [" + exact(r[0]) + ", " +
                exact(r[1]) + ", " + exact(r[2]) + "]\n";
       }},
      {"easyHandeye", "easy_handeye",
       [](const TrueCamera& c, const cv::Vec3d& t) {
         const cv::Vec4d& q = c.quaternion;
         return "parameters:\n  eye_on_hand: false\ntransformation:\n  x: " +
                exact(t[0]) + "\n  y: " + exact(t[1]) +
                "\n  z: " + exact(t[2]) + "\n  qx: " + exact(q[1]) +
                "\n  qy: " + exact(q[2]) + "\n  qz: " + exact(q[3]) +
                "\n  qw: " + exact(q[0]) + "\n";
       }},
      {"moveitLaunchXml", "moveit_launch_xml",
       [](const TrueCamera& c, const cv::Vec3d& t) {
         const cv::Vec4d& q = c.quaternion;
         return "<launch><node pkg=\"tf2_ros\" "
                "type=\"static_transform_publisher\" name=\"cam\" args=\"" +
                exact(t[0]) + " " + exact(t[1]) + " " + exact(t[2]) + " " +
                exact(q[1]) + " " + exact(q[2]) + " " + exact(q[3]) + " " +
                exact(q[0]) + " base_link camera_optical\"/></launch>\n";
       }},
      {"visp", "visp",
       [](const TrueCamera& c, const cv::Vec3d& t) {
         const cv::Vec3d& r = c.rotationVector;
         return "rows: 6\ncols: 1\ndata: [" + exact(t[0]) + ", " + exact(t[1]) +
                ", " + exact(t[2]) + ", " + exact(r[0]) + ", " + exact(r[1]) +
                ", " + exact(r[2]) + "]\n";
       }},
  };
}

class GivenTruth : public testing::TestWithParam<Written> {};

// Given the true camera pose, the difference to the solved pose is the
// solve's own error against the truth, within the solve's 3 sigma; moved
// 5 mm, it is moved and its errors larger.
TEST_P(GivenTruth, DiffersFromTheSolveByTheSolvesOwnError) {
  const Written& w = GetParam();
  TempDir dir;
  scene::render(dir,
                {"--seed", "7", "--images", "20", "--robot-noise", "0.0002"});
  const TrueCamera truth = trueCameraOf(dir);
  dir.write("hand_eye", w.text(truth, truth.centre));
  const RunResult run = runReport(dir.path(), {"--hand-eye", "hand_eye"});
  ASSERT_EQ(run.exitStatus, 0) << run.out;
  const nlohmann::json report =
      readReport(dir.file("calibcheck-report/report.json"));
  const nlohmann::json& handEye = report.at("handEye");
  EXPECT_EQ(handEye["format"], w.format);
  EXPECT_EQ(report["summary"]["errorsFrom"], "given");
  const cv::Vec3d solved = vectorOf(handEye["solved"]["position"]);
  EXPECT_LT(cv::norm(vectorOf(handEye["given"]["position"]) - truth.centre),
            1e-9);
  EXPECT_NEAR(handEye["positionDifference"].get<double>(),
              cv::norm(solved - truth.centre), 1e-6);
  EXPECT_FALSE(handEye["moved"].get<bool>()) << handEye.dump(1);
  EXPECT_EQ(handEye["cameraFrame"], "optical");

  dir.write("moved.txt", w.text(truth, truth.centre + cv::Vec3d(0.005, 0, 0)));
  const RunResult moved =
      runReport(dir.path(), {"--hand-eye", "moved.txt", "--out", "moved"});
  ASSERT_EQ(moved.exitStatus, 0) << moved.out;
  const nlohmann::json after = readReport(dir.file("moved/report.json"));
  EXPECT_TRUE(after["handEye"]["moved"].get<bool>());
  EXPECT_GT(after["summary"]["maxError"].get<double>(),
            report["summary"]["maxError"].get<double>() + 0.003);
  EXPECT_NE(moved.out.find("it moved"), std::string::npos) << moved.out;

  // The pose the images give, written in the format read: given back, it
  // is where the images put the camera.
  std::string fitted;
  for (const auto& entry :
       std::filesystem::directory_iterator(dir.file("moved")))
    if (entry.path().filename().string().rfind("hand-eye-fitted", 0) == 0)
      fitted = "moved/" + entry.path().filename().string();
  ASSERT_FALSE(fitted.empty());
  EXPECT_NE(
      moved.out.find(fitted.substr(6) + " holds the pose the images give"),
      std::string::npos)
      << moved.out;
  const RunResult again =
      runReport(dir.path(), {"--hand-eye", fitted, "--out", "again"});
  ASSERT_EQ(again.exitStatus, 0) << again.out;
  const nlohmann::json cured = readReport(dir.file("again/report.json"));
  EXPECT_EQ(cured["handEye"]["format"], w.format);
  EXPECT_FALSE(cured["handEye"]["moved"].get<bool>());
  EXPECT_LT(cured["handEye"]["positionDifference"].get<double>(), 1e-6);
}

INSTANTIATE_TEST_SUITE_P(Formats, GivenTruth, testing::ValuesIn(formats()),
                         [](const auto& info) {
                           return std::string(info.param.name);
                         });

class RenderedHandEye : public testing::TestWithParam<std::string> {};

// The renderer's true camera pose in each hand-eye format it writes: read
// back to the truth, and not moved against the solve.
TEST_P(RenderedHandEye, IsTheTruth) {
  TempDir dir;
  scene::render(dir, {"--seed", "7", "--images", "20", "--robot-noise",
                      "0.0002", "--write-hand-eye", GetParam()});
  std::string file;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    if (entry.path().filename().string().rfind("hand_eye", 0) == 0)
      file = entry.path().filename().string();
  ASSERT_FALSE(file.empty());
  const RunResult run =
      runReport(dir.path(), {"--hand-eye", file, "--no-diagnosis"});
  ASSERT_EQ(run.exitStatus, 0) << run.out;
  const nlohmann::json handEye =
      readReport(dir.file("calibcheck-report/report.json"))["handEye"];
  EXPECT_EQ(handEye["format"], GetParam());
  const TrueCamera truth = trueCameraOf(dir);
  EXPECT_LT(cv::norm(vectorOf(handEye["given"]["position"]) - truth.centre),
            1e-9);
  EXPECT_NEAR(handEye["positionDifference"].get<double>(),
              cv::norm(vectorOf(handEye["solved"]["position"]) - truth.centre),
              1e-6);
  EXPECT_FALSE(handEye["moved"].get<bool>());
}

INSTANTIATE_TEST_SUITE_P(Formats, RenderedHandEye,
                         testing::Values("easy_handeye", "easy_handeye2",
                                         "moveit_launch_xml",
                                         "moveit_launch_py", "visp",
                                         "industrial_calibration", "plain"),
                         [](const auto& info) { return info.param; });

// A real arm's absolute accuracy leaves millimetres, which a camera close to
// the tag sees as pixels: 1 mm of robot noise at three times the focal
// length puts the true pose's tag centres about 5 px from the images'. That
// is the robot's noise, not another mount: the true pose fits the images and
// has not moved, as ViSP's published Panda pose does on its own captures.
TEST(GivenTruth, FitsTheImagesOfANoisyArmSeenClose) {
  TempDir dir;
  scene::render(dir, {"--seed", "3", "--images", "8", "--robot-noise", "0.001",
                      "--focal-scale", "3", "--spread", "0.5",
                      "--write-hand-eye", "visp"});
  const RunResult run = runReport(
      dir.path(), {"--hand-eye", "hand_eye_visp.yaml", "--no-diagnosis"});
  ASSERT_EQ(run.exitStatus, 0) << run.out;
  const nlohmann::json handEye =
      readReport(dir.file("calibcheck-report/report.json"))["handEye"];
  EXPECT_GT(handEye["givenPixelRms"].get<double>(), 3) << handEye.dump(1);
  EXPECT_TRUE(handEye["fits"].get<bool>()) << handEye.dump(1);
  EXPECT_FALSE(handEye["moved"].get<bool>()) << handEye.dump(1);
  EXPECT_TRUE(handEye["positionSigma"].is_number());
  EXPECT_EQ(run.out.find("does not fit"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("(within its uncertainty)"), std::string::npos)
      << run.out;
}

// A hand-eye given for camera_link (x forward, y left, z up), as
// easy_handeye's own example calibrates: read as that body frame, checked
// turned into the optical frame, not moved. Moved 5 mm, its fitted file
// keeps the frame's name and holds that frame's pose: given back, it
// reads the same way and has not moved.
TEST(GivenCameraLink, IsReadAsABodyFrame) {
  TempDir dir;
  scene::render(dir,
                {"--seed", "7", "--images", "20", "--robot-noise", "0.0002"});
  const TrueCamera truth = trueCameraOf(dir);
  // worldFromLink = worldFromOptical * opticalFromLink.
  const cv::Matx33d opticalFromLink(0, -1, 0, 0, 0, -1, 1, 0, 0);
  TrueCamera link = truth;
  const cv::Matx33d worldFromLink =
      rotationFromRotationVector(truth.rotationVector) * opticalFromLink;
  link.rotationVector = rotationVectorFromRotation(worldFromLink);
  link.quaternion = quaternionFromRotation(worldFromLink);
  const auto easyHandeye = [&](const cv::Vec3d& centre) {
    std::string text = formats()[1].text(link, centre);
    return text.replace(text.find("eye_on_hand: false"), 18,
                        "eye_on_hand: false\n  robot_base_frame: base_link"
                        "\n  tracking_base_frame: camera_link");
  };
  dir.write("link.yaml", easyHandeye(truth.centre));
  const RunResult run = runReport(dir.path(), {"--hand-eye", "link.yaml"});
  ASSERT_EQ(run.exitStatus, 0) << run.out;
  const nlohmann::json report =
      readReport(dir.file("calibcheck-report/report.json"));
  EXPECT_EQ(report["handEye"]["cameraFrame"], "camera_link")
      << report["handEye"].dump(1);
  EXPECT_FALSE(report["handEye"]["moved"].get<bool>());
  EXPECT_LT(report["summary"]["maxError"].get<double>(), 0.002);
  EXPECT_NE(run.out.find("is for a body frame"), std::string::npos) << run.out;

  dir.write("moved.yaml", easyHandeye(truth.centre + cv::Vec3d(0.005, 0, 0)));
  const RunResult moved =
      runReport(dir.path(), {"--hand-eye", "moved.yaml", "--out", "moved"});
  ASSERT_EQ(moved.exitStatus, 0) << moved.out;
  EXPECT_TRUE(readReport(dir.file("moved/report.json"))["handEye"]["moved"]
                  .get<bool>());
  HandEye fitted;
  std::string error;
  ASSERT_TRUE(
      readHandEye(dir.file("moved/hand-eye-fitted.yaml"), fitted, error))
      << error;
  EXPECT_EQ(fitted.childFrame, "camera_link");
  EXPECT_LT(
      cv::norm(fitted.parentFromCamera.rotation - worldFromLink, cv::NORM_INF),
      1e-3);
  const RunResult again =
      runReport(dir.path(),
                {"--hand-eye", "moved/hand-eye-fitted.yaml", "--out", "again"});
  ASSERT_EQ(again.exitStatus, 0) << again.out;
  const nlohmann::json cured = readReport(dir.file("again/report.json"));
  EXPECT_EQ(cured["handEye"]["cameraFrame"], "camera_link");
  EXPECT_FALSE(cured["handEye"]["moved"].get<bool>());
}

// The drift check: an earlier run's report.json of the same cell with
// other poses; the difference is that of the two runs' solves.
TEST(DriftCheck, AnEarlierRunOfTheSameCellHasNotMoved) {
  TempDir first, second;
  scene::render(first,
                {"--seed", "7", "--images", "20", "--robot-noise", "0.0002"});
  scene::render(second,
                {"--seed", "8", "--images", "20", "--robot-noise", "0.0002"});
  ASSERT_EQ(runReport(first.path(), {}).exitStatus, 0);
  second.write("earlier.json",
               testutil::readFile(first.file("calibcheck-report/report.json")));
  const RunResult run =
      runReport(second.path(), {"--hand-eye", "earlier.json"});
  ASSERT_EQ(run.exitStatus, 0) << run.out;
  const nlohmann::json earlier =
      readReport(first.file("calibcheck-report/report.json"));
  const nlohmann::json now =
      readReport(second.file("calibcheck-report/report.json"));
  const nlohmann::json& handEye = now.at("handEye");
  EXPECT_EQ(handEye["format"], "calibcheck_report");
  EXPECT_NEAR(handEye["positionDifference"].get<double>(),
              cv::norm(vectorOf(earlier["camera"]["refined"]["position"]) -
                       vectorOf(handEye["solved"]["position"])),
              1e-9);
  EXPECT_FALSE(handEye["moved"].get<bool>()) << handEye.dump(1);
  EXPECT_NE(run.out.find("The camera moved "), std::string::npos) << run.out;
  EXPECT_NE(
      run.out.find("since the run of " + earlier["date"].get<std::string>()),
      std::string::npos)
      << run.out;
}

// A run's own report given back compares like with like: its solve, not
// the pose its errors came from, whether that run was given a calibration
// (here one 5 mm off) or not. Identical images give no difference.
TEST(DriftCheck, TheSameImagesGiveNoDifference) {
  TempDir dir;
  scene::render(dir,
                {"--seed", "7", "--images", "20", "--robot-noise", "0.0002"});
  const TrueCamera truth = trueCameraOf(dir);
  dir.write("moved.yaml",
            formats()[0].text(truth, truth.centre + cv::Vec3d(0.005, 0, 0)));
  for (const std::vector<std::string>& first :
       {std::vector<std::string>{"--out", "first"},
        std::vector<std::string>{"--hand-eye", "moved.yaml", "--out",
                                 "first"}}) {
    SCOPED_TRACE(first.size() == 2 ? "solved" : "given");
    ASSERT_EQ(runReport(dir.path(), first).exitStatus, 0);
    dir.write("earlier.json",
              testutil::readFile(dir.file("first/report.json")));
    const RunResult again =
        runReport(dir.path(), {"--hand-eye", "earlier.json", "--out", "again"});
    ASSERT_EQ(again.exitStatus, 0) << again.out;
    const nlohmann::json report = readReport(dir.file("again/report.json"));
    const nlohmann::json& handEye = report.at("handEye");
    EXPECT_LT(handEye["positionDifference"].get<double>(), 1e-9);
    EXPECT_LT(handEye["angleDifference"].get<double>(), 1e-7);
    EXPECT_FALSE(handEye["moved"].get<bool>()) << handEye.dump(1);
  }
}

// A ROS tool's file is in metres whatever the cell's unit: in a cell of
// millimetres it gives the metre cell's difference, a thousand times, and
// its fitted file is written in metres again.
TEST(Units, RosMetresInAMillimetreCell) {
  TempDir dir;
  scene::render(dir,
                {"--seed", "7", "--images", "20", "--robot-noise", "0.0002"});
  const TrueCamera truth = trueCameraOf(dir);
  dir.write("hand_eye.yaml",
            formats()[1].text(truth, truth.centre + cv::Vec3d(0.005, 0, 0)));
  dir.write("rig_mm.yml",
            "unit: mm\nmarker_side: 50\ntag_offset: [87, 32, 0]\n"
            "table_height: 610\nposition_scale: 1000\n");
  ASSERT_EQ(runReport(dir.path(), {"--hand-eye", "hand_eye.yaml", "--out", "m"})
                .exitStatus,
            0);
  const RunResult mm = runReport(
      dir.path(),
      {"--hand-eye", "hand_eye.yaml", "--rig", "rig_mm.yml", "--out", "mm"});
  ASSERT_EQ(mm.exitStatus, 0) << mm.out;
  const nlohmann::json m = readReport(dir.file("m/report.json"));
  const nlohmann::json millimetres = readReport(dir.file("mm/report.json"));
  const double inMetres = m["handEye"]["positionDifference"].get<double>();
  // To 1e-4: OpenCV's pose of the tag, from which its centre's pixel is
  // projected, converges 4e-5 apart for a side of 50 and of 0.05.
  EXPECT_NEAR(millimetres["handEye"]["positionDifference"].get<double>() / 1000,
              inMetres, 1e-4 * inMetres);
  EXPECT_TRUE(millimetres["handEye"]["moved"].get<bool>());
  // Both fitted files hold the images' pose in metres.
  HandEye fromMetres, fromMillimetres;
  std::string error;
  ASSERT_TRUE(
      readHandEye(dir.file("m/hand-eye-fitted.yaml"), fromMetres, error))
      << error;
  ASSERT_TRUE(
      readHandEye(dir.file("mm/hand-eye-fitted.yaml"), fromMillimetres, error))
      << error;
  EXPECT_LT(cv::norm(fromMetres.parentFromCamera.translation -
                     fromMillimetres.parentFromCamera.translation),
            1e-6);
  EXPECT_LT(cv::norm(fromMetres.parentFromCamera.translation - truth.centre),
            0.003);
}

// A launch file as real ones are: an old publisher left in a comment
// 20 mm off, a world to base_link publisher first, the camera's live one
// last. The live camera publisher is the hand-eye; with a second camera
// publisher the run asks which, and --hand-eye-frames says.
TEST(GivenLaunchFile, TheLiveCameraPublisherIsTheHandEye) {
  TempDir dir;
  scene::render(dir, {"--seed", "7", "--images", "20", "--robot-noise",
                      "0.0002", "--write-hand-eye", "moveit_launch_xml"});
  const std::string written = testutil::readFile(dir.file("hand_eye.launch"));
  const size_t node = written.find("  <node");
  const std::string live =
      written.substr(node, written.find("</launch>") - node);
  std::string old = live;
  old.replace(old.find("args=\"") + 6, 4, "0.06");  // x 0.04 -> 0.06
  const std::string world =
      "  <node pkg=\"tf2_ros\" type=\"static_transform_publisher\" "
      "name=\"world\" args=\"0 0 0 0 0 0 1 world base_link\" />\n";
  dir.write("cell.launch", "<launch>\n" + world +
                               "  <!-- before the recalibration:\n" + old +
                               "  -->\n" + live + "</launch>\n");
  const RunResult run = runReport(
      dir.path(), {"--hand-eye", "cell.launch", "--max-error", "0.002"});
  ASSERT_EQ(run.exitStatus, 0) << run.out;
  const nlohmann::json report =
      readReport(dir.file("calibcheck-report/report.json"));
  EXPECT_FALSE(report["handEye"]["moved"].get<bool>())
      << report["handEye"].dump(1);
  EXPECT_TRUE(report["summary"]["passed"].get<bool>());

  std::string second = live;
  second.replace(second.find("camera_optical"), 14, "camera2_optical");
  dir.write("two.launch", "<launch>\n" + live + second + "</launch>\n");
  const RunResult asked = runReport(dir.path(), {"--hand-eye", "two.launch"});
  EXPECT_EQ(asked.exitStatus, 255);
  EXPECT_NE(asked.out.find("--hand-eye-frames"), std::string::npos)
      << asked.out;
  EXPECT_NE(asked.out.find("camera2_optical"), std::string::npos) << asked.out;
  const RunResult chosen =
      runReport(dir.path(), {"--hand-eye", "two.launch", "--hand-eye-frames",
                             "base_link", "camera_optical", "--out", "chosen"});
  ASSERT_EQ(chosen.exitStatus, 0) << chosen.out;
  EXPECT_FALSE(readReport(dir.file("chosen/report.json"))["handEye"]["moved"]
                   .get<bool>());
}

// A given pose far out (a position of 1e300, finite but beyond any cell)
// makes errors that are not numbers: the run refuses, exit 255, rather
// than report "max error inf" with a fitted file; for either mount.
TEST(GivenFarOut, IsRefusedNotReported) {
  for (const bool onTheGripper : {false, true}) {
    SCOPED_TRACE(onTheGripper ? "on the gripper" : "beside the robot");
    TempDir dir;
    std::vector<std::string> options = {"--seed", "7", "--images", "12"};
    if (onTheGripper) options.insert(options.end(), {"--mount", "eye-in-hand"});
    scene::render(dir, options);
    dir.write("far.yaml",
              "translation: [1e300, 0, 2]\nquaternion_xyzw: [0, 0, 0, 1]\n");
    std::vector<std::string> args = {"--hand-eye", "far.yaml"};
    if (onTheGripper) args.insert(args.end(), {"--rig", "rig.yml"});
    const RunResult run = runReport(dir.path(), args);
    EXPECT_EQ(run.exitStatus, 255) << run.out;
    EXPECT_EQ(run.out.rfind("CANNOT ", 0), 0u) << run.out;
    EXPECT_EQ(run.out.find("inf"), std::string::npos) << run.out;
    EXPECT_FALSE(std::filesystem::exists(
        dir.file("calibcheck-report/hand-eye-fitted.yaml")));
    EXPECT_FALSE(
        std::filesystem::exists(dir.file("calibcheck-report/report.json")));
  }
}

// The earlier report in the very folder the run would write: refused, the
// input left as it was.
TEST(DriftCheck, NeverOverwritesTheReportItCompares) {
  TempDir dir;
  scene::render(dir, {"--seed", "7", "--images", "6", "--width", "640",
                      "--height", "480"});
  ASSERT_EQ(runReport(dir.path(), {}).exitStatus, 0);
  const std::string report = "calibcheck-report/report.json";
  const std::string before = testutil::readFile(dir.file(report));
  const RunResult run = runReport(dir.path(), {"--hand-eye", report});
  EXPECT_EQ(run.exitStatus, 255);
  EXPECT_EQ(run.out,
            "CANNOT write the report: calibcheck-report/report.json "
            "is an input of this run: copy it elsewhere first\n");
  EXPECT_EQ(testutil::readFile(dir.file(report)), before);
}

// Malformed hand-eye files: one line naming the file, exit 255, no page.
TEST(HandEyeFile, ThatCannotBeReadEndsWithOneLineAndNoPage) {
  TempDir dir;
  scene::render(dir, {"--seed", "7", "--images", "6", "--width", "640",
                      "--height", "480"});
  dir.write("bad.yaml", "translation: [0, 0, 1]\n");
  const RunResult run = runReport(dir.path(), {"--hand-eye", "bad.yaml"});
  EXPECT_EQ(run.exitStatus, 255);
  EXPECT_EQ(run.out,
            "CANNOT read hand-eye calibration: bad.yaml: plain: give one of "
            "quaternion_xyzw, rotation_vector or matrix\n");
  EXPECT_FALSE(std::filesystem::exists(dir.file("calibcheck-report")));
}

}  // namespace
