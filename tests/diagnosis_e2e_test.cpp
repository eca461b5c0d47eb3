// End-to-end runs of calibcheck-report's diagnosis on rendered scenes with a
// planted fault: the fault is the first significant cause, with the right
// value, and the fitted rig cures it; clean scenes name nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <optional>
#include <set>

#include "diagnose/cause.h"
#include "tests/report_json.h"
#include "tests/scene_util.h"
#include "tests/truth.h"
#include "tests/util/test_util.h"

namespace {

using reportjson::readReport;
using testutil::runReport;
using testutil::RunResult;
using testutil::TempDir;

const std::vector<std::string> kScene = {"--images",      "30",       "--width",
                                         "960",           "--height", "720",
                                         "--focal-scale", "1.33"};

std::vector<std::string> sceneWith(const std::string& seed,
                                   const std::vector<std::string>& extra) {
  std::vector<std::string> options = {"--seed", seed};
  options.insert(options.end(), kScene.begin(), kScene.end());
  options.insert(options.end(), extra.begin(), extra.end());
  return options;
}

struct FaultCase {
  const char* name;
  std::vector<std::string> fault;  // renderer options
  std::string cause;
  // Checks the chain's first cause's fitted value against the scene's
  // truth (the chain holds every cause in the order found).
  std::function<void(const nlohmann::json& chain, const TempDir& dir)> check;
  size_t causes = 1;  // the chain's length
};

class PlantedFault : public testing::TestWithParam<FaultCase> {};

TEST_P(PlantedFault, IsTheFirstSignificantCauseWithTheRightValue) {
  const FaultCase& c = GetParam();
  TempDir dir;
  scene::render(dir, sceneWith("41", c.fault));
  const RunResult run = runReport(dir.path(), {});
  ASSERT_EQ(run.exitStatus, 0) << run.out;
  EXPECT_EQ(run.err, "");
  const nlohmann::json report =
      readReport(dir.file("calibcheck-report/report.json"));
  const nlohmann::json& diagnosis = report.at("diagnosis");
  const nlohmann::json& chain = diagnosis.at("chain");
  ASSERT_EQ(chain.size(), c.causes) << diagnosis.dump(1);
  EXPECT_EQ(chain[0]["cause"], c.cause) << chain.dump(1);
  c.check(chain, dir);
  // The causes planted are the causes claimed, the first listed first.
  const nlohmann::json& candidates = diagnosis.at("candidates");
  EXPECT_EQ(candidates[0]["cause"], c.cause);
  size_t claimed = 0;
  for (const nlohmann::json& candidate : candidates)
    claimed += candidate["significant"].get<bool>();
  EXPECT_EQ(claimed, c.causes) << candidates.dump(1);
  const std::optional<Cause> planted = causeFromName(c.cause);
  ASSERT_TRUE(planted) << c.cause;
  const bool rigSide =
      planted != Cause::focalLength && planted != Cause::cameraResolution;
  EXPECT_EQ(
      std::filesystem::exists(dir.file("calibcheck-report/rig-fitted.yml")),
      rigSide);
  const std::string page =
      testutil::readFile(dir.file("calibcheck-report/index.html"));
  EXPECT_NE(page.find("<p class=\"cause\">"), std::string::npos);
  EXPECT_NE(page.find("id=\"map-after\""), std::string::npos);
}

cv::Mat truthMatrix(const TempDir& dir, const char* key) {
  cv::FileStorage truth(dir.file("truth.yml"), cv::FileStorage::READ);
  cv::Mat value;
  truth[key] >> value;
  return value;
}

// A camera_resolution link: its ratio and sizes, and fx, fy, cx, cy the
// written file's times the ratio (the true camera's).
void expectResolution(const nlohmann::json& link, const TempDir& dir,
                      double factor, const std::vector<int>& fileSize) {
  EXPECT_DOUBLE_EQ(link["factor"].get<double>(), factor);
  EXPECT_EQ(link["imageSize"], nlohmann::json({960, 720}));
  EXPECT_EQ(link["cameraFileSize"], nlohmann::json(fileSize));
  cv::FileStorage camera(dir.file("data_camera.yml"), cv::FileStorage::READ);
  cv::Mat K;
  camera["camera_matrix"] >> K;
  const double truth[] = {
      K.at<double>(0, 0) * factor, K.at<double>(1, 1) * factor,
      K.at<double>(0, 2) * factor, K.at<double>(1, 2) * factor};
  for (int k = 0; k < 4; ++k) {
    EXPECT_DOUBLE_EQ(link["input"][k].get<double>(), truth[k] / factor) << k;
    EXPECT_NEAR(link["fitted"][k].get<double>(), truth[k],
                k < 2 ? 0.01 * truth[k] : 3)
        << k;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, PlantedFault,
    testing::Values(
        FaultCase{"TagOffset",
                  {"--fault", "offset", "0.004", "-0.003", "0"},
                  "tag_offset",
                  [](const nlohmann::json& chain, const TempDir& dir) {
                    const cv::Mat truth = truthMatrix(dir, "true_tag_offset");
                    for (int k = 0; k < 2; ++k)
                      EXPECT_NEAR(chain[0]["fitted"][k].get<double>(),
                                  truth.at<double>(k), 0.0005)
                          << k;
                  }},
        FaultCase{"QuaternionOrder",
                  {"--fault", "quaternion-order"},
                  "quaternion_order",
                  [](const nlohmann::json& chain, const TempDir&) {
                    EXPECT_EQ(chain[0]["fitted"], "xyzw");
                  }},
        FaultCase{"ConjugatedQuaternions",
                  {"--fault", "rotation-direction"},
                  "rotation_direction",
                  [](const nlohmann::json& chain, const TempDir&) {
                    EXPECT_EQ(chain[0]["fitted"], "gripper_to_world");
                  }},
        FaultCase{"InvertedPoses",
                  {"--fault", "inverted"},
                  "pose_inverted",
                  [](const nlohmann::json& chain, const TempDir&) {
                    EXPECT_EQ(chain[0]["fitted"], true);
                  }},
        FaultCase{"PositionsInMillimetres",
                  {"--fault", "unit", "mm"},
                  "position_unit",
                  [](const nlohmann::json& chain, const TempDir&) {
                    EXPECT_DOUBLE_EQ(chain[0]["fitted"].get<double>(), 0.001);
                  }},
        FaultCase{
            "InvertedWithAGuessedMount",
            {"--fault", "inverted", "--fault", "offset", "0.005", "0.004", "0"},
            "pose_inverted",
            // Both found in one cause: the reading with the offset fitted.
            [](const nlohmann::json& chain, const TempDir& dir) {
              EXPECT_EQ(chain[0]["fitted"], true);
              const cv::Mat truth = truthMatrix(dir, "true_tag_offset");
              ASSERT_TRUE(chain[0].contains("offset"));
              for (int k = 0; k < 2; ++k)
                EXPECT_NEAR(chain[0]["offset"][k].get<double>(),
                            truth.at<double>(k), 0.0005)
                    << k;
            }},
        FaultCase{"FocalLengthFivePercentLong",
                  {"--fault", "focal", "1.05"},
                  "focal_length",
                  [](const nlohmann::json& chain, const TempDir& dir) {
                    cv::FileStorage camera(dir.file("data_camera.yml"),
                                           cv::FileStorage::READ);
                    cv::Mat K;
                    camera["camera_matrix"] >> K;
                    const double trueFx = K.at<double>(0, 0) / 1.05;
                    EXPECT_NEAR(chain[0]["fitted"][0].get<double>(), trueFx,
                                0.01 * trueFx);
                  }},
        // Camera files for 1200 x 900 and 768 x 576 images on 960 x 720
        // ones: the ratio, the sizes, and the four values scaled.
        FaultCase{"CameraFileForLargerImages",
                  {"--fault", "camera-resolution", "1.25"},
                  "camera_resolution",
                  [](const nlohmann::json& chain, const TempDir& dir) {
                    expectResolution(chain[0], dir, 0.8, {1200, 900});
                  }},
        FaultCase{"CameraFileForSmallerImages",
                  {"--fault", "camera-resolution", "0.8"},
                  "camera_resolution",
                  [](const nlohmann::json& chain, const TempDir& dir) {
                    expectResolution(chain[0], dir, 1.25, {768, 576});
                  }}),
    [](const auto& info) { return std::string(info.param.name); });

// A camera file for 1200 x 900 images on 960 x 720 ones, the rig stating
// the images' size, and one image of another size in the list: that image
// is skipped with its reason, and the others name the camera file's size.
TEST(CameraFileForAnotherSize, IsNamedAndTheImageOfAnotherSizeSkipped) {
  TempDir dir;
  scene::render(dir, sceneWith("41", {"--fault", "camera-resolution", "1.25"}));
  dir.write("rig.yml", "image_width: 960\nimage_height: 720\n");
  cv::Mat image = cv::imread(dir.file(scene::imagePath(7)));
  cv::resize(image, image, cv::Size(1200, 900));
  cv::imwrite(dir.file(scene::imagePath(7)), image);
  const RunResult run = runReport(dir.path(), {"--rig", "rig.yml"});
  ASSERT_EQ(run.exitStatus, 0) << run.out;
  const nlohmann::json report =
      readReport(dir.file("calibcheck-report/report.json"));
  const nlohmann::json& images = report.at("images");
  EXPECT_EQ(images[7]["status"],
            "image is 1200 x 900, the rig is for 960 x 720");
  EXPECT_EQ(report["summary"]["kept"], 29);
  const nlohmann::json& chain = report.at("diagnosis").at("chain");
  ASSERT_EQ(chain.size(), 1u) << chain.dump(1);
  EXPECT_EQ(chain[0]["cause"], "camera_resolution");
  expectResolution(chain[0], dir, 0.8, {1200, 900});
  EXPECT_NE(run.out.find("The camera file is for 1200 x 900 images, 1.25 "
                         "times the size of these 960 x 720"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("or scale the camera file's fx, fy, cx and cy by "
                         "0.8."),
            std::string::npos)
      << run.out;
}

// Only the planted focal length is blamed: no other cause is significant.
TEST(PlantedFocalLength, IsNeverBlamedOnAnotherCause) {
  TempDir dir;
  scene::render(dir, sceneWith("42", {"--fault", "focal", "1.05"}));
  ASSERT_EQ(runReport(dir.path(), {}).exitStatus, 0);
  const nlohmann::json diagnosis = readReport(
      dir.file("calibcheck-report/report.json"))["diagnosis"]["candidates"];
  for (size_t k = 1; k < diagnosis.size(); ++k)
    EXPECT_FALSE(diagnosis[k]["significant"].get<bool>())
        << diagnosis[k]["cause"];
}

TEST(FittedRig, CuresTheOffsetFault) {
  TempDir dir;
  scene::render(dir,
                sceneWith("43", {"--fault", "offset", "0.004", "0.003", "0"}));
  ASSERT_EQ(runReport(dir.path(), {}).exitStatus, 0);
  const nlohmann::json before =
      readReport(dir.file("calibcheck-report/report.json"));
  EXPECT_GT(before["summary"]["maxError"].get<double>(), 0.003);
  std::filesystem::copy(dir.file("calibcheck-report/rig-fitted.yml"),
                        dir.file("rig-fitted.yml"));
  const RunResult cured =
      runReport(dir.path(), {"--rig", "rig-fitted.yml", "--out", "cured"});
  ASSERT_EQ(cured.exitStatus, 0) << cured.out;
  const nlohmann::json after = readReport(dir.file("cured/report.json"));
  EXPECT_LT(after["summary"]["maxError"].get<double>(), 0.001);
  EXPECT_EQ(after["rig"]["tag_offset"]["source"], "rig file");
  // The cured cell has nothing left to explain.
  EXPECT_FALSE(after["diagnosis"]["candidates"][0]["significant"].get<bool>());
  EXPECT_FALSE(std::filesystem::exists(dir.file("cured/rig-fitted.yml")));

  // Given its own output folder's rig-fitted.yml, as the README says, a run
  // neither removes nor rewrites it, however often it runs.
  const std::string fitted = "calibcheck-report/rig-fitted.yml";
  const std::string text = testutil::readFile(dir.file(fitted));
  for (int again = 0; again < 3; ++again) {
    const RunResult rerun = runReport(dir.path(), {"--rig", fitted});
    ASSERT_EQ(rerun.exitStatus, 0) << again << ": " << rerun.out;
    EXPECT_EQ(testutil::readFile(dir.file(fitted)), text) << again;
  }
}

// Two things wrong at once, as a technician may get them: both named in one
// run, each with its value, and the fitted rig cures what is the rig's.
struct TwoFaults {
  const char* name;
  std::vector<std::string> faults;  // renderer options
  std::set<std::string> causes;
};

class TwoFaultsAtOnce : public testing::TestWithParam<TwoFaults> {};

TEST_P(TwoFaultsAtOnce, AreBothInTheChainOfOneRun) {
  const TwoFaults& c = GetParam();
  TempDir dir;
  scene::render(dir, sceneWith("41", c.faults));
  const std::vector<std::string> rig = {"--rig", "rig.yml"};
  const bool hasRig = std::filesystem::exists(dir.file("rig.yml"));
  const RunResult run =
      runReport(dir.path(), hasRig ? rig : std::vector<std::string>{});
  ASSERT_EQ(run.exitStatus, 0) << run.out;
  const nlohmann::json report =
      readReport(dir.file("calibcheck-report/report.json"));
  const nlohmann::json& chain = report["diagnosis"]["chain"];
  std::set<std::string> named;
  for (const nlohmann::json& link : chain)
    named.insert(link["cause"].get<std::string>());
  EXPECT_EQ(named, c.causes) << chain.dump(1);
  const cv::Mat offset = truthMatrix(dir, "true_tag_offset");
  for (const nlohmann::json& link : chain) {
    const nlohmann::json& v = link["fitted"];
    if (link["cause"] == "tag_offset") {
      for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(v[k].get<double>(), offset.at<double>(k), 0.0005) << k;
    } else if (link["cause"] == "marker_side") {
      EXPECT_NEAR(v[0].get<double>(), 0.05, 0.0005);
    } else if (link["cause"] == "focal_length") {
      cv::FileStorage camera(dir.file("data_camera.yml"),
                             cv::FileStorage::READ);
      cv::Mat K;
      camera["camera_matrix"] >> K;
      const double trueFx = K.at<double>(0, 0) / 1.05;
      EXPECT_NEAR(v[0].get<double>(), trueFx, 0.01 * trueFx);
    }
  }
  // The page tells the chain in order.
  EXPECT_NE(run.out.find("; with that put right, "), std::string::npos)
      << run.out;
  if (c.causes.count("focal_length")) return;
  // Every cause is the rig's: a run with the fitted rig leaves the noise.
  std::filesystem::copy(dir.file("calibcheck-report/rig-fitted.yml"),
                        dir.file("rig-fitted.yml"));
  ASSERT_EQ(runReport(dir.path(), {"--rig", "rig-fitted.yml", "--out", "cured"})
                .exitStatus,
            0);
  EXPECT_LT(readReport(dir.file("cured/report.json"))["summary"]["maxError"]
                .get<double>(),
            0.001);
}

INSTANTIATE_TEST_SUITE_P(
    Pairs, TwoFaultsAtOnce,
    testing::Values(TwoFaults{"SideFivePercentLongAndOffset",
                              {"--fault", "side", "1.05", "--fault", "offset",
                               "0.004", "0.003", "0"},
                              {"marker_side", "tag_offset"}},
                    TwoFaults{"OffsetAndFocalLength",
                              {"--fault", "offset", "0.004", "0.003", "0",
                               "--fault", "focal", "1.05"},
                              {"tag_offset", "focal_length"}}),
    [](const auto& info) { return std::string(info.param.name); });

// A mount offset no longer hides a robot row that moved: once the offset is
// put right, that row is the one still disagreeing.
TEST(OutliersAfterTheFix, FlagTheMovedRowBehindAnOffset) {
  TempDir dir;
  scene::render(dir, sceneWith("41", {"--fault", "offset", "0.003", "0", "0",
                                      "--move-robot", "5", "0.01", "0", "0"}));
  const RunResult run = runReport(dir.path(), {});
  ASSERT_EQ(run.exitStatus, 0) << run.out;
  const nlohmann::json report =
      readReport(dir.file("calibcheck-report/report.json"));
  ASSERT_FALSE(report["diagnosis"]["chain"].empty());
  EXPECT_EQ(report["diagnosis"]["chain"][0]["cause"], "tag_offset");
  const nlohmann::json& images = report["images"];
  for (size_t i = 0; i < images.size(); ++i)
    EXPECT_EQ(images[i]["outlierAfterFix"].get<int>(), i == 5 ? 1 : 0) << i;
  EXPECT_NE(testutil::readFile(dir.file("calibcheck-report/index.html"))
                .find("still disagree"),
            std::string::npos);
}

// A moved row no longer buys an offset's significance away: in 12 images
// at 1920 x 1080 its squares swelled the noise the plain fits left, and a
// tag 3 mm off its rig offset was not named, or named with a wrong value.
// Weighed on the images that agree with the offset free, the offset is
// found with its true value and the row is the one still disagreeing.
struct MovedRowCase {
  const char* name;
  std::string seed;
  int row;                        // the row moved, list index
  std::vector<std::string> move;  // by this in the world, m
};

class OffsetBehindAMovedRow : public testing::TestWithParam<MovedRowCase> {};

TEST_P(OffsetBehindAMovedRow, IsFoundWithItsValueAndTheRowFlagged) {
  const MovedRowCase& c = GetParam();
  TempDir dir;
  std::vector<std::string> options = {
      "--seed", c.seed,     "--images", "12",           "--width",
      "1920",   "--height", "1080",     "--fault",      "offset",
      "0.003",  "0",        "0",        "--move-robot", std::to_string(c.row)};
  options.insert(options.end(), c.move.begin(), c.move.end());
  scene::render(dir, options);
  const RunResult run = runReport(dir.path(), {});
  ASSERT_EQ(run.exitStatus, 0) << run.out;
  const nlohmann::json report =
      readReport(dir.file("calibcheck-report/report.json"));
  const nlohmann::json& chain = report["diagnosis"]["chain"];
  ASSERT_EQ(chain.size(), 1u) << report["diagnosis"].dump(1);
  EXPECT_EQ(chain[0]["cause"], "tag_offset");
  const cv::Vec3d truth = scene::truthVector(dir, "true_tag_offset");
  // Within 0.5 mm, or 3 of its sigmas where it is known less well (along
  // the line of sight).
  for (int k = 0; k < 3; ++k)
    EXPECT_NEAR(chain[0]["fitted"][k].get<double>(), truth[k],
                std::max(0.0005, 3 * chain[0]["sigma"][k].get<double>()))
        << k;
  const nlohmann::json& images = report["images"];
  ASSERT_EQ(images.size(), 12u);
  for (int i = 0; i < 12; ++i)
    EXPECT_EQ(images[i]["outlierAfterFix"].get<int>(), i == c.row ? 1 : 0) << i;
}

INSTANTIATE_TEST_SUITE_P(
    Rows, OffsetBehindAMovedRow,
    testing::Values(
        // Unweighed: F 9.8 against 10.6, nothing named.
        MovedRowCase{"NamedNothing", "1", 5, {"0.01", "0", "0"}},
        // Unweighed: the offset named 5 mm off along z, the row not flagged.
        MovedRowCase{"NamedAWrongValue", "5", 5, {"0.01", "0", "0"}}),
    [](const auto& info) { return std::string(info.param.name); });

struct CleanCase {
  const char* name;
  std::vector<std::string> scene;
};

class CleanScene : public testing::TestWithParam<CleanCase> {};

TEST_P(CleanScene, NamesNoCause) {
  TempDir dir;
  scene::render(dir, GetParam().scene);
  ASSERT_EQ(runReport(dir.path(), {}).exitStatus, 0);
  const nlohmann::json report =
      readReport(dir.file("calibcheck-report/report.json"));
  for (const nlohmann::json& candidate : report["diagnosis"]["candidates"])
    EXPECT_FALSE(candidate["significant"].get<bool>()) << candidate.dump();
  EXPECT_FALSE(
      std::filesystem::exists(dir.file("calibcheck-report/rig-fitted.yml")));
  EXPECT_NE(testutil::readFile(dir.file("calibcheck-report/index.html"))
                .find("No cause explains the disagreement"),
            std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Scenes, CleanScene,
    testing::Values(
        CleanCase{"Seed44", {"--seed", "44", "--images", "20"}},
        CleanCase{"Seed45EightImages",
                  {"--seed", "45", "--images", "8", "--width", "800",
                   "--height", "600", "--focal-scale", "1.6"}},
        CleanCase{"Seed46RobotNoise",
                  {"--seed", "46", "--images", "30", "--robot-noise", "0.001"}},
        CleanCase{"TwoMillimetresOfRobotNoise",
                  {"--seed", "49", "--images", "20", "--robot-noise", "0.002"}},
        CleanCase{"Seed47SmallTilt",
                  {"--seed", "47", "--images", "20", "--tilt", "0.1",
                   "--robot-noise", "0.0003"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NoDiagnosis, LeavesTheDiagnosisOut) {
  TempDir dir;
  scene::render(dir, sceneWith("48", {"--fault", "unit", "mm"}));
  ASSERT_EQ(runReport(dir.path(), {"--no-diagnosis"}).exitStatus, 0);
  const nlohmann::json report =
      readReport(dir.file("calibcheck-report/report.json"));
  EXPECT_FALSE(report.contains("diagnosis"));
  EXPECT_FALSE(
      std::filesystem::exists(dir.file("calibcheck-report/rig-fitted.yml")));
  EXPECT_EQ(testutil::readFile(dir.file("calibcheck-report/index.html"))
                .find("id=\"diagnosis\""),
            std::string::npos);
}

}  // namespace
