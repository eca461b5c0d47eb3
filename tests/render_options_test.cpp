// Every capture effect of the renderer gives images that calibcheck reads
// and measures, and truth.yml records what was asked for.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "io/number_text.h"
#include "tests/scene_util.h"
#include "tests/util/test_util.h"

namespace {

struct OptionCase {
  const char* name;
  std::vector<std::string> options;
  const char* truthKey;  // key under "options" in truth.yml
  double truthValue;
};

class RenderOption : public testing::TestWithParam<OptionCase> {};

TEST_P(RenderOption, GivesImagesCalibcheckReads) {
  const OptionCase& c = GetParam();
  testutil::TempDir dir;
  std::vector<std::string> options = {"--seed",  "2",   "--images", "8",
                                      "--width", "800", "--height", "600"};
  options.insert(options.end(), c.options.begin(), c.options.end());
  scene::render(dir, options);
  const testutil::RunResult run =
      testutil::runProgram(testutil::calibcheckBinary(), {}, dir.path());
  EXPECT_EQ(run.exitStatus, 0) << run.out;
  EXPECT_EQ(run.out.find("cannot read image"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("maximal error:"), std::string::npos);
  EXPECT_EQ(run.err, "");

  cv::FileStorage truth(dir.file("truth.yml"), cv::FileStorage::READ);
  const cv::FileNode value = truth["options"][c.truthKey];
  if (value.isString()) {
    EXPECT_EQ(value.string(), c.options.back());
  } else {
    EXPECT_EQ(static_cast<double>(value), c.truthValue);
  }
  EXPECT_EQ(truth["images"].size(), 8u);
}

INSTANTIATE_TEST_SUITE_P(
    Effects, RenderOption,
    testing::Values(
        OptionCase{"Texture", {"--background", "texture"}, "background", 0},
        OptionCase{"Clutter", {"--background", "clutter"}, "background", 0},
        OptionCase{"Light", {"--light", "0.5"}, "light", 0.5},
        OptionCase{"Vignette", {"--vignette", "0.4"}, "vignette", 0.4},
        OptionCase{"MotionBlur", {"--motion-blur", "2"}, "motion_blur", 2},
        OptionCase{"Jpeg", {"--jpeg", "60"}, "jpeg", 60},
        OptionCase{"Occlude", {"--occlude", "0.15"}, "occlude", 0.15},
        OptionCase{"Distractors",
                   {"--tag-id", "7", "--distractors", "2"},
                   "distractors",
                   2},
        OptionCase{"FocalScale", {"--focal-scale", "1.8"}, "focal_scale", 1.8},
        OptionCase{"Spread", {"--spread", "0.3"}, "spread", 0.3}),
    testutil::byName);

// The robot rows of a capture folder: positions and quaternions.
struct Rows {
  cv::Mat positions, quaternions;
};
Rows rowsOf(const testutil::TempDir& dir) {
  cv::FileStorage robot(dir.file("data_robot.yml"), cv::FileStorage::READ);
  Rows rows;
  robot["position"] >> rows.positions;
  robot["quaternions"] >> rows.quaternions;
  return rows;
}

// A capture rendered from a pose file of another capture's rows, for
// either mount: its rows are those poses (each quaternion up to its scale
// and sign) and the check finds the cell clean.
TEST(PoseFile, RendersTheCaptureItsPosesMake) {
  for (const char* mount : {"eye-to-hand", "eye-in-hand"}) {
    testutil::TempDir drawn, read;
    const std::vector<std::string> cell = {"--seed", "3",       "--images",
                                           "8",      "--mount", mount};
    scene::render(drawn, cell);
    const Rows rows = rowsOf(drawn);
    // A controller's file: the gripper's pose in the world, the inverse
    // turn of calibcheck's gripperFromWorld quaternion.
    std::string file = "# x y z qw qx qy qz\n";
    for (int i = 0; i < rows.positions.rows; ++i) {
      for (int c = 0; c < 3; ++c)
        file += shortestDecimal(rows.positions.at<double>(i, c)) + " ";
      for (int c = 0; c < 4; ++c)
        file += shortestDecimal((c == 0 ? 1 : -1) *
                                rows.quaternions.at<double>(i, c)) +
                (c < 3 ? " " : "\n");
    }
    read.write("poses.txt", file);
    std::vector<std::string> options = cell;
    for (const std::string& o :
         {std::string("--poses"), read.file("poses.txt"),
          std::string("--pose-format"), std::string("xyz-quat-wxyz")})
      options.push_back(o);
    scene::render(read, options);
    const Rows again = rowsOf(read);
    ASSERT_EQ(again.positions.rows, rows.positions.rows) << mount;
    for (int i = 0; i < rows.positions.rows; ++i) {
      EXPECT_LT(cv::norm(again.positions.row(i) - rows.positions.row(i)), 1e-12)
          << mount << " row " << i;
      const cv::Mat a =
          rows.quaternions.row(i) / cv::norm(rows.quaternions.row(i));
      const cv::Mat b =
          again.quaternions.row(i) / cv::norm(again.quaternions.row(i));
      EXPECT_NEAR(std::abs(a.dot(b)), 1, 1e-12) << mount << " row " << i;
    }
    const std::vector<std::string> given =
        std::string(mount) == "eye-in-hand"
            ? std::vector<std::string>{"--rig", "rig.yml", "--hand-eye",
                                       "hand_eye.yaml", "--no-diagnosis"}
            : std::vector<std::string>{"--no-diagnosis"};
    const testutil::RunResult run = testutil::runReport(read.path(), given);
    EXPECT_EQ(run.exitStatus, 0) << run.out;
    EXPECT_EQ(run.out.rfind("8 images, 8 kept", 0), 0u) << mount << run.out;
    // The images show the target where the rows put it: the check agrees
    // to the renderer's noise.
    const nlohmann::json report = nlohmann::json::parse(
        testutil::readFile(read.file("calibcheck-report/report.json")));
    EXPECT_LT(report["summary"]["maxError"].get<double>(), 0.0001) << mount;
    // The pose file itself read as calibcheck-report reads a controller's:
    // the same check.
    std::vector<std::string> fromFile = given;
    for (const char* o : {"--poses", "poses.txt", "--pose-format",
                          "xyz-quat-wxyz", "--out", "from-file"})
      fromFile.push_back(o);
    const testutil::RunResult fromFileRun =
        testutil::runReport(read.path(), fromFile);
    EXPECT_EQ(fromFileRun.exitStatus, 0) << fromFileRun.out;
    const nlohmann::json fromPoses = nlohmann::json::parse(
        testutil::readFile(read.file("from-file/report.json")));
    EXPECT_NEAR(fromPoses["summary"]["maxError"].get<double>(),
                report["summary"]["maxError"].get<double>(), 1e-12)
        << mount;
  }
}

// A pose file the renderer cannot use: exit 2 with one line saying why.
TEST(PoseFile, AShortFileIsRefusedSayingWhy) {
  testutil::TempDir dir;
  dir.write("poses.txt", "0.4 0.1 0.7 1 0 0 0\n");
  const testutil::RunResult run = testutil::runProgram(
      testutil::renderBinary(),
      {"--out", ".", "--images", "3", "--poses", "poses.txt"}, dir.path());
  EXPECT_EQ(run.exitStatus, 2);
  EXPECT_EQ(run.err.rfind("cannot read --poses: ", 0), 0u) << run.err;
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
}

}  // namespace
