// End-to-end runs of the tool on scenes from the renderer, and on a small
// checked-in scene with its golden report.
#include <gtest/gtest.h>

#include <filesystem>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <sstream>

#include "tests/report_format.h"
#include "tests/scene_util.h"
#include "tests/util/test_util.h"

namespace {

using testutil::RunResult;
using testutil::TempDir;

RunResult runTool(const std::string& folder) {
  return testutil::runProgram(testutil::calibcheckBinary(), {}, folder);
}

using scene::imagePath;

std::vector<report::Listed> listed(int count) {
  std::vector<report::Listed> images;
  for (int i = 0; i < count; ++i) images.push_back({imagePath(i), ""});
  return images;
}

// The last three lines of a report hold tvecRob as "[x;", " y;", " z]".
cv::Vec3d parseCameraPosition(const std::vector<std::string>& lines) {
  cv::Vec3d position;
  for (int k = 0; k < 3; ++k) {
    const std::string& line = lines[lines.size() - 3 + k];
    position[k] = std::stod(line.substr(1, line.size() - 2));
  }
  return position;
}

double parseRms(const std::vector<std::string>& lines) {
  const std::string label = "standard deviation: ";
  for (const std::string& line : lines) {
    if (line.rfind(label, 0) == 0) return std::stod(line.substr(label.size()));
  }
  ADD_FAILURE() << "no standard deviation line";
  return NAN;
}

cv::Vec3d trueCameraPosition(const TempDir& dir) {
  cv::FileStorage truth(dir.file("truth.yml"), cv::FileStorage::READ);
  cv::Mat position;
  truth["camera_position"] >> position;
  return cv::Vec3d(position.ptr<double>());
}

class GroundTruth : public testing::TestWithParam<const char*> {};

// Mild blur and noise at 1280 x 960: the solve puts the camera within 2 mm
// of the truth and camera and robot agree on the table to within 1 mm.
TEST_P(GroundTruth, SolvedCameraLiesAtTheTruePosition) {
  TempDir dir;
  scene::render(dir, {"--seed", "21", "--images", "20", "--width", "1280",
                      "--height", "960", "--blur", "0.8", "--noise", "2",
                      "--distortion", GetParam()});
  const RunResult run = runTool(dir.path());
  ASSERT_EQ(run.exitStatus, 0) << run.out;
  EXPECT_EQ(run.err, "");
  const std::vector<std::string> lines = report::splitLines(run.out);
  EXPECT_EQ(report::matchPattern(lines, report::fullReportPattern(listed(20))),
            "");
  EXPECT_LT(cv::norm(parseCameraPosition(lines) - trueCameraPosition(dir)),
            0.002);
  EXPECT_LT(parseRms(lines), 0.001);
}

INSTANTIATE_TEST_SUITE_P(Distortion, GroundTruth, testing::Values("on", "off"));

// The checked-in scene was rendered with
//   render_scene --seed 7 --images 8 --width 640 --height 480 --blur 0.7
//   --noise 0
// Each OpenCV line keeps its own golden report, made by that line: detector
// changes between lines may move the measured corners.
TEST(GoldenScene, ReportMatchesTheGoldenFileOfThisOpenCVLine) {
  const std::string golden = GOLDEN_DIR;
  const std::string line =
      std::to_string(CV_VERSION_MAJOR) + "." + std::to_string(CV_VERSION_MINOR);
  const std::string goldenReport = golden + "/report-opencv-" + line + ".txt";
  if (!std::filesystem::exists(goldenReport)) {
    GTEST_SKIP() << "no golden report for OpenCV " << line << " ("
                 << goldenReport << "); the ground-truth tests still run";
  }
  const RunResult run = runTool(golden);
  ASSERT_EQ(run.exitStatus, 0) << run.out;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(report::matchPattern(report::splitLines(run.out),
                                 report::fullReportPattern(listed(8))),
            "");
  EXPECT_EQ(report::compareReports(run.out, testutil::readFile(goldenReport),
                                   1e-4, 1e-6),
            "");
}

// Quaternion rows need not be of unit length: one whose squares overflow,
// and one whose squares all underflow, still name their rotation.
TEST(GoldenScene, HugeAndTinyQuaternionRowsGiveTheSameReport) {
  TempDir dir;
  for (const char* name : {"data_camera.yml", "imageFile.xml"})
    std::filesystem::copy_file(std::string(GOLDEN_DIR) + "/" + name,
                               dir.file(name));
  std::filesystem::copy(std::string(GOLDEN_DIR) + "/images",
                        dir.file("images"));
  cv::FileStorage robot(std::string(GOLDEN_DIR) + "/data_robot.yml",
                        cv::FileStorage::READ);
  cv::Mat quaternions, positions;
  robot["quaternions"] >> quaternions;
  robot["position"] >> positions;
  quaternions.row(0) *= 1e200;
  quaternions.row(1) *= 1e-200;
  cv::FileStorage scaled(dir.file("data_robot.yml"), cv::FileStorage::WRITE);
  scaled << "quaternions" << quaternions << "position" << positions;
  scaled.release();
  const RunResult plain = runTool(GOLDEN_DIR);
  const RunResult run = runTool(dir.path());
  ASSERT_EQ(run.exitStatus, 0) << run.out;
  EXPECT_EQ(run.out, plain.out);
}

// Gripper position of robot row `row`, as the evaluation block prints it.
std::string gripperLine(const TempDir& dir, int row) {
  cv::FileStorage robot(dir.file("data_robot.yml"), cv::FileStorage::READ);
  cv::Mat positions;
  robot["position"] >> positions;
  std::ostringstream text;
  text << static_cast<float>(positions.at<double>(row, 0)) << " "
       << static_cast<float>(positions.at<double>(row, 1)) << " "
       << static_cast<float>(positions.at<double>(row, 2));
  return text.str();
}

void writeBlankImage(const TempDir& dir, int i) {
  cv::imwrite(dir.file(imagePath(i)),
              cv::Mat(480, 640, CV_8UC3, cv::Scalar::all(90)));
}

TEST(SkippedImages, KeptImagesKeepTheirOwnPathsAndRobotRows) {
  TempDir dir;
  scene::render(dir, {"--seed", "5", "--images", "8", "--width", "640",
                      "--height", "480"});
  dir.write(imagePath(2), "not a png");
  writeBlankImage(dir, 5);

  const RunResult run = runTool(dir.path());
  ASSERT_EQ(run.exitStatus, 0) << run.out;
  EXPECT_EQ(run.err, "");
  std::vector<report::Listed> images = listed(8);
  images[2].skipped = "cannot read image";
  images[5].skipped = "no tag detected";
  const std::vector<std::string> lines = report::splitLines(run.out);
  ASSERT_EQ(report::matchPattern(lines, report::fullReportPattern(images)), "");

  // Each evaluation block: "no. <path>", a label, then that image's row.
  std::vector<int> blocks;
  for (size_t k = 0; k < lines.size(); ++k) {
    if (lines[k].rfind("no. ", 0) != 0) continue;
    const int image = std::stoi(lines[k].substr(lines[k].size() - 7, 3));
    blocks.push_back(image);
    EXPECT_EQ(lines[k + 2], gripperLine(dir, image)) << lines[k];
  }
  EXPECT_EQ(blocks, (std::vector<int>{0, 1, 3, 4, 6, 7}));
}

TEST(SkippedImages, FewerThanFiveKeptImagesCannotBeSolved) {
  TempDir dir;
  scene::render(dir, {"--seed", "5", "--images", "6", "--width", "640",
                      "--height", "480"});
  writeBlankImage(dir, 0);
  dir.write(imagePath(3), "");

  const RunResult run = runTool(dir.path());
  EXPECT_EQ(run.exitStatus, 255);
  EXPECT_EQ(run.err, "");
  std::vector<report::Listed> images = listed(6);
  images[0].skipped = "no tag detected";
  images[3].skipped = "cannot read image";
  std::vector<std::string> pattern = report::fullReportPattern(images);
  pattern.resize(2 + 4 * 8);  // the SKIPPED lines and four robot blocks
  pattern.push_back(
      "CANNOT solve camera pose: 4 images with a detected tag, at least 5 are "
      "needed");
  EXPECT_EQ(report::matchPattern(report::splitLines(run.out), pattern), "");
}

}  // namespace
