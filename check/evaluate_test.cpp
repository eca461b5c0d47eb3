#include "check/evaluate.h"

#include <gtest/gtest.h>

#include <iostream>
#include <sstream>

#include "tests/util/test_util.h"

namespace {

// A record as the solve leaves it: camera centre `centre` (world) and
// world->camera rotation `rotation`, with `height` above the table.
RunData solvedRecord(const cv::Mat& rotation, cv::Point3d centre,
                     double height) {
  RunData run;
  run.rotMatrix = rotation;
  run.tvecRob = (cv::Mat_<double>(3, 1) << centre.x, centre.y, centre.z);
  run.tvec = -rotation * run.tvecRob;
  run.cameraHeight = height;
  return run;
}

// Adds image `path` as kept, with its gripper row, the robot-placed tag
// centre and the camera-measured tag centre, both given in world coordinates.
void addImage(RunData& run, const std::string& path, cv::Point3d gripper,
              cv::Point3f tagRob, cv::Point3d tagCamWorld, bool kept = true) {
  run.imageList.push_back(path);
  run.robotPositions.push_back(
      cv::Mat((cv::Mat_<double>(1, 3) << gripper.x, gripper.y, gripper.z)));
  if (!kept) return;
  run.keptImages.push_back(static_cast<int>(run.imageList.size()) - 1);
  run.tagPointsRob.push_back(tagRob);
  const cv::Mat w =
      (cv::Mat_<double>(3, 1) << tagCamWorld.x, tagCamWorld.y, tagCamWorld.z);
  const cv::Mat c = run.rotMatrix * w + run.tvec;
  run.tagPointsCam.emplace_back(c.at<double>(0), c.at<double>(1),
                                c.at<double>(2));
}

std::vector<std::string> evaluateLines(const RunData& run) {
  const std::string out =
      testutil::captureStdout([&] { evaluatePlaneErrors(run); });
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

const cv::Mat kIdentity = cv::Mat::eye(3, 3, CV_64F);

TEST(EvaluatePlaneErrors, ErrorsThreeAndFourGiveTheirMaxAndRootMeanSquare) {
  RunData run = solvedRecord(kIdentity, {0, 0, 2}, 1);
  addImage(run, "a.png", {0, 0, 1}, {0, 0, 1}, {3, 0, 1});
  addImage(run, "b.png", {0, 0, 1}, {0, 0, 1}, {0, 4, 1});
  const std::vector<std::string> lines = evaluateLines(run);
  ASSERT_EQ(lines.size(), 1 + 2 * 13 + 2u);
  EXPECT_EQ(lines[12], "error 3");
  EXPECT_EQ(lines[25], "error 4");
  EXPECT_EQ(lines[27], "maximal error:      4");
  EXPECT_EQ(lines[28], "standard deviation: 3.53553");
}

TEST(EvaluatePlaneErrors, PrintsTheWholeBlockOfAKeptImage) {
  // Image 1 was skipped: the block of image 2 carries its own path and row.
  RunData run = solvedRecord(kIdentity, {0, 0, 2}, 1.39);
  addImage(run, "a.png", {9, 9, 9}, {0, 0, 1}, {0, 0, 1});
  addImage(run, "skipped.png", {8, 8, 8}, {}, {}, false);
  // Binary fractions, so that the round trip through the camera frame in
  // single precision is exact.
  addImage(run, "c.png", {0.038, 0.218, 0.75}, {0.125f, 0.25f, 0.75f},
           {0.125, 0.25, 0.75});
  const std::vector<std::string> lines = evaluateLines(run);
  const std::vector<std::string> block(lines.begin() + 14, lines.begin() + 27);
  EXPECT_EQ(block,
            (std::vector<std::string>{
                "no. c.png", "ROBOT:  gripper location", "0.038 0.218 0.75",
                "ROBOT:  tag location", "[0.125, 0.25, 0.75]", "0.087 0.032 0",
                "table 1.39", "ROB to plane -0.139 -0.278",
                "CAM to plane -0.139 -0.278", "difference", "0 0", "error 0",
                "____________________________________"}));
  EXPECT_EQ(lines[0], "====================================");
  EXPECT_EQ(lines[1], "no. a.png");
  EXPECT_EQ(lines[3], "9 9 9");
  EXPECT_EQ(lines[27], "maximal error:      0");
  EXPECT_EQ(lines[28], "standard deviation: 0");
}

TEST(EvaluatePlaneErrors, CentresOnOneLineOfSightAgreeAndOneImageIsItsOwnRms) {
  // The camera-measured centre lies 1.5 times as far along the same line of
  // sight: depth disagreement does not show on the table plane.
  const double s = std::sqrt(0.5);
  const cv::Mat tilted =
      (cv::Mat_<double>(3, 3) << s, s, 0, s, -s, 0, 0, 0, -1);
  const cv::Point3d camera(0.04, -0.03, 2);
  const cv::Point3f rob(0.2f, 0.1f, 0.8f);
  RunData run = solvedRecord(tilted, camera, 1.39);
  addImage(run, "a.png", {0, 0, 0.8}, rob,
           camera + 1.5 * (cv::Point3d(rob) - camera));
  std::vector<std::string> lines = evaluateLines(run);
  EXPECT_LT(std::abs(std::stod(lines[12].substr(6))), 1e-6) << lines[12];

  run.tagPointsCam[0].x += 0.01f;
  lines = evaluateLines(run);
  const std::string error = lines[12].substr(6);
  EXPECT_GT(std::stod(error), 1e-3);
  EXPECT_EQ(lines[15], "standard deviation: " + error);
}

}  // namespace

namespace {

// A tag at the camera's own height has a horizontal line of sight: its
// offsets divide by zero. Such an error, or a height that is not finite,
// must stop the run rather than be skipped by the maximum.
TEST(EvaluationProblem, NamesTheFirstImageWhoseErrorIsNotFinite) {
  RunData run = solvedRecord(kIdentity, {0, 0, 2}, 1);
  addImage(run, "a.png", {0, 0, 1}, {0, 0, 1}, {0.01f, 0, 1});
  EXPECT_EQ(evaluationProblem(run), "");
  addImage(run, "level.png", {0, 0, 2}, {0.5, 0, 2}, {0.5, 0, 2});
  EXPECT_EQ(evaluationProblem(run), "the error of level.png is not finite");
  run.cameraHeight = NAN;
  EXPECT_EQ(evaluationProblem(run), "the camera height is not finite");
}

}  // namespace
