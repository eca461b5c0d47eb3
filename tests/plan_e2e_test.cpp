// End-to-end runs of calibcheck-plan: bad requests each refused in one
// line, and a planned capture of the sample cell rendered and checked
// against the renderer's random poses of the same box.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "io/number_text.h"
#include "io/storage.h"
#include "tests/report_json.h"
#include "tests/scene_util.h"
#include "tests/util/test_util.h"

namespace {

using testutil::runProgram;
using testutil::RunResult;
using testutil::TempDir;

const std::string kPlan = PLAN_BINARY;

// The sample cell's report and the box its gripper reached.
struct Sample {
  TempDir dir;
  std::vector<std::string> box;
};

void renderSample(Sample& s, int images) {
  scene::render(s.dir, {"--seed", "1", "--images", std::to_string(images)});
  ASSERT_EQ(testutil::runReport(s.dir.path(), {"--no-diagnosis"}).exitStatus,
            0);
  cv::Mat positions, quaternions;
  ASSERT_TRUE(readMatrixPair(s.dir.file("data_robot.yml"), "quaternions",
                             quaternions, "position", positions));
  for (int a = 0; a < 3; ++a) {
    double lo, hi;
    cv::minMaxLoc(positions.col(a), &lo, &hi);
    s.box.push_back(std::to_string(lo));
    s.box.push_back(std::to_string(hi));
  }
}

std::vector<std::string> planArgs(const Sample& s, const std::string& count) {
  std::vector<std::string> args = {
      "--camera",     "data_camera.yml",
      "--from",       "calibcheck-report/report.json",
      "--image-size", "1280",
      "960",          "--count",
      count,          "--out",
      "planned.txt",  "--json",
      "planned.json", "--box"};
  args.insert(args.end(), s.box.begin(), s.box.end());
  return args;
}

struct BadRequest {
  const char* name;
  std::vector<std::string> replace;  // option, then its new values
  int status;
  const char* says;
};

class PlanRefuses : public ::testing::TestWithParam<BadRequest> {};

// Each bad request ends with its status and one line saying what to
// change, and writes no pose file.
TEST_P(PlanRefuses, InOneLineSayingWhatToChange) {
  static Sample sample;
  if (sample.box.empty()) renderSample(sample, 8);
  std::vector<std::string> args = planArgs(sample, "12");
  const std::vector<std::string>& r = GetParam().replace;
  const auto at = std::find(args.begin(), args.end(), r[0]);
  // The option's values replaced where it is given, else the option added.
  if (at == args.end())
    args.insert(args.end(), r.begin(), r.end());
  else
    std::copy(r.begin() + 1, r.end(), at + 1);
  std::filesystem::remove(sample.dir.file("planned.txt"));
  const RunResult run = runProgram(kPlan, args, sample.dir.path());
  EXPECT_EQ(run.exitStatus, GetParam().status) << run.err;
  EXPECT_EQ(run.err.rfind("calibcheck-plan: ", 0), 0u) << run.err;
  EXPECT_NE(run.err.find(GetParam().says), std::string::npos) << run.err;
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  EXPECT_FALSE(std::filesystem::exists(sample.dir.file("planned.txt")));
}

INSTANTIATE_TEST_SUITE_P(
    BadRequests, PlanRefuses,
    ::testing::Values(
        BadRequest{"EmptyBox",
                   {"--box", "0.4", "0.1", "-0.3", "0.2", "0.7", "0.9"},
                   2,
                   "--box: the box is empty: its xmin exceeds its xmax"},
        BadRequest{"TiltBeyond90", {"--max-tilt", "95"}, 2, "--max-tilt"},
        BadRequest{"NoPoses", {"--count", "0"}, 2, "--count: give 6 to 500"},
        BadRequest{"TenMillionPoses", {"--count", "10000000"}, 2, "--count"},
        BadRequest{"BoxOutOfView",
                   {"--box", "5", "6", "5", "6", "0.7", "0.9"},
                   255,
                   "no pose in the box keeps the target in view"},
        BadRequest{"BoxBelowTheTable",
                   {"--box", "-0.2", "0.2", "-0.2", "0.2", "0.1", "0.5"},
                   255,
                   "no pose in the box keeps the target in view"},
        BadRequest{"NotAReport",
                   {"--from", "data_camera.yml"},
                   255,
                   "data_camera.yml"},
        BadRequest{"TwoCameraPoses",
                   {"--hand-eye", "hand_eye.yaml"},
                   2,
                   "give the camera's pose once"}),
    testutil::byName);

double largest(const nlohmann::json& detectable) {
  double m = 0;
  for (const nlohmann::json& v : detectable) m = std::max(m, v.get<double>());
  return m;
}

// 12 planned poses of the sample cell, rendered and checked: every image
// kept, no cause named, and the tag offset along the line of sight seen
// from a smaller size than the renderer's 12 random poses of the same box.
TEST(PlannedCapture, IsCheckedCleanAndSeesTheOffsetAlongTheLineOfSight) {
  Sample random;
  renderSample(random, 12);
  ASSERT_FALSE(HasFatalFailure());
  const RunResult plan =
      runProgram(kPlan, planArgs(random, "12"), random.dir.path());
  ASSERT_EQ(plan.exitStatus, 0) << plan.err;
  EXPECT_EQ(plan.out.rfind("planned.txt: 12 poses, chosen from ", 0), 0u)
      << plan.out;
  EXPECT_NE(plan.out.find("These poses would find, from about these sizes, a "
                          "tag offset from "),
            std::string::npos)
      << plan.out;
  const nlohmann::json stated = nlohmann::json::parse(
      testutil::readFile(random.dir.file("planned.json")));
  ASSERT_EQ(stated["poses"].size(), 12u);
  ASSERT_EQ(stated["sensitivity"]["tag_offset"]["detectable"].size(), 3u);

  TempDir planned;
  const RunResult render =
      runProgram(testutil::renderBinary(),
                 {"--out", planned.path(), "--seed", "1", "--images", "12",
                  "--poses", random.dir.file("planned.txt")},
                 planned.path());
  ASSERT_EQ(render.exitStatus, 0) << render.err;
  ASSERT_EQ(testutil::runReport(planned.path(), {}).exitStatus, 0);
  const nlohmann::json checked =
      reportjson::readReport(planned.file("calibcheck-report/report.json"));
  EXPECT_EQ(checked["summary"]["kept"], 12);
  EXPECT_EQ(checked["diagnosis"]["chain"].size(), 0u)
      << checked["diagnosis"].dump(1);
  ASSERT_EQ(
      testutil::runReport(random.dir.path(), {"--out", "diagnosed"}).exitStatus,
      0);
  const nlohmann::json drawn =
      reportjson::readReport(random.dir.file("diagnosed/report.json"));
  const double alongPlanned =
      checked["sensitivity"]["tag_offset"]["detectable"][2].get<double>();
  const double alongRandom =
      drawn["sensitivity"]["tag_offset"]["detectable"][2].get<double>();
  EXPECT_LT(alongPlanned, alongRandom / 3)
      << alongPlanned << " against " << alongRandom;
  // Nor is any direction given up for it.
  EXPECT_LT(largest(checked["sensitivity"]["tag_offset"]["detectable"]),
            largest(drawn["sensitivity"]["tag_offset"]["detectable"]));
}

// A capture that sees the tag offset along the line of sight from far
// more than across it is cautioned, with four tilted images whose size
// the rerun with them bears out.
TEST(WeakDirection, AdvisesImagesThatTheRerunBearsOut) {
  Sample random;
  renderSample(random, 12);
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_EQ(
      testutil::runReport(random.dir.path(), {"--out", "diagnosed"}).exitStatus,
      0);
  const nlohmann::json report =
      reportjson::readReport(random.dir.file("diagnosed/report.json"));
  const nlohmann::json* weak = nullptr;
  for (const nlohmann::json& c : report["cautions"])
    if (c["code"] == "weak_direction") weak = &c;
  ASSERT_NE(weak, nullptr) << report["cautions"].dump(1);
  EXPECT_EQ((*weak)["cause"], "tag_offset");
  EXPECT_EQ((*weak)["axis"], 2);  // the gripper's z faces the camera
  EXPECT_GT((*weak)["detectable"].get<double>(),
            5 * (*weak)["bestDetectable"].get<double>());
  ASSERT_TRUE(weak->contains("advice")) << weak->dump(1);
  const nlohmann::json& advice = (*weak)["advice"];
  ASSERT_EQ(advice["gripperPoses"].size(), 4u);

  // The capture's rows, then the four, as a controller writes them: the
  // gripper in the world (calibcheck's quaternion is its inverse turn).
  cv::Mat positions, quaternions;
  ASSERT_TRUE(readMatrixPair(random.dir.file("data_robot.yml"), "quaternions",
                             quaternions, "position", positions));
  std::string rows;
  const auto row = [&](const cv::Vec3d& p, const cv::Vec4d& q) {
    for (int k = 0; k < 3; ++k) rows += shortestDecimal(p[k]) + " ";
    for (int k = 0; k < 4; ++k)
      rows += shortestDecimal(q[k]) + (k < 3 ? " " : "\n");
  };
  for (int i = 0; i < positions.rows; ++i)
    row(cv::Vec3d(positions.row(i)),
        cv::Vec4d(quaternions.at<double>(i, 0), -quaternions.at<double>(i, 1),
                  -quaternions.at<double>(i, 2),
                  -quaternions.at<double>(i, 3)));
  for (const nlohmann::json& pose : advice["gripperPoses"]) {
    const nlohmann::json& q = pose["quaternion"];
    row(reportjson::vectorOf(pose["position"]),
        cv::Vec4d(q[0].get<double>(), q[1].get<double>(), q[2].get<double>(),
                  q[3].get<double>()));
  }
  TempDir more;
  more.write("poses.txt", rows);
  const RunResult render =
      runProgram(testutil::renderBinary(),
                 {"--out", more.path(), "--seed", "1", "--images", "16",
                  "--poses", more.file("poses.txt")},
                 more.path());
  ASSERT_EQ(render.exitStatus, 0) << render.err;
  ASSERT_EQ(testutil::runReport(more.path(), {}).exitStatus, 0);
  const nlohmann::json rerun =
      reportjson::readReport(more.file("calibcheck-report/report.json"));
  EXPECT_EQ(rerun["summary"]["kept"], 16);
  const double seen =
      rerun["sensitivity"]["tag_offset"]["detectable"][2].get<double>();
  const double promised = advice["detectable"].get<double>();
  // The rerun states its size under the noise its own images estimate,
  // which varies by some 13 % at these degrees of freedom: "about" is a
  // third either way, and below what the capture saw without them by the
  // gain the advice needs.
  EXPECT_NEAR(seen, promised, promised / 3);
  EXPECT_LT(seen, 0.8 * (*weak)["detectable"].get<double>());
}

}  // namespace
