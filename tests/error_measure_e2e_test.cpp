// End-to-end runs of calibcheck-report's error measure: a camera that
// looks down is measured on the table plane as calibcheck measures it; one
// that looks across the cell, whose lines of sight meet the table at a few
// degrees, across its line of sight at the tag.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "tests/scene_util.h"
#include "tests/util/test_util.h"

namespace {

using testutil::runReport;
using testutil::RunResult;
using testutil::TempDir;

nlohmann::json reportOf(const TempDir& dir, const std::string& out) {
  return nlohmann::json::parse(
      testutil::readFile(dir.file(out + "/report.json")));
}

// The cautions on the cell and its measure; weak_direction, on what the
// poses can see, is tested in plan_e2e_test.
std::vector<std::string> cautionCodes(const nlohmann::json& report) {
  std::vector<std::string> codes;
  for (const nlohmann::json& caution : report.at("cautions"))
    if (caution.at("code") != "weak_direction")
      codes.push_back(caution.at("code"));
  return codes;
}

double largest(const nlohmann::json& report, const char* key) {
  double most = 0;
  for (const nlohmann::json& image : report["images"])
    most = std::max(most, image.at(key).get<double>());
  return most;
}

// A side-view cell rendered once for the suite: the table at world z 0,
// written to rig.yml.
class SideView : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    scene::render(*dir_, {"--view", "side", "--seed", "3", "--images", "20",
                          "--width", "960", "--height", "720"});
  }
  static void TearDownTestSuite() { delete dir_; }
  static TempDir* dir_;
};
TempDir* SideView::dir_ = nullptr;

TEST_F(SideView, IsMeasuredAcrossTheLineOfSightWithoutFalseOutliers) {
  const RunResult run =
      runReport(dir_->path(), {"--rig", "rig.yml", "--out", "auto"});
  ASSERT_EQ(run.exitStatus, 0) << run.out;
  const nlohmann::json report = reportOf(*dir_, "auto");
  EXPECT_EQ(report["summary"]["errorMeasure"], "sight");
  EXPECT_LT(report["summary"]["maxError"].get<double>(), 1e-3);
  EXPECT_EQ(report["summary"]["outliers"], 0);
  EXPECT_EQ(report["summary"]["maxError"].get<double>(),
            largest(report, "sightError"));
  // The plane magnifies what the tag shows to centimetres and more.
  EXPECT_GT(largest(report, "tableError"), 0.01);
  for (const nlohmann::json& image : report["images"])
    EXPECT_LT(std::abs(image["sightAngle"].get<double>()), 30);
  const std::string page = testutil::readFile(dir_->file("auto/index.html"));
  EXPECT_NE(page.find("Your camera looks across the cell (lines of sight"),
            std::string::npos);
  // The disagreement drawn as the camera sees it, not on the plane.
  EXPECT_NE(page.find("<h2>Image map</h2>"), std::string::npos);
  EXPECT_EQ(page.find("<h2>Table-plane map</h2>"), std::string::npos);
  EXPECT_EQ(cautionCodes(report), std::vector<std::string>{"shallow_sight"});
  EXPECT_NE(run.out.find("CAUTION shallow_sight: 20 of 20 lines of sight"),
            std::string::npos)
      << run.out;
  // Nothing to blame: the plane's magnification is no cause.
  ASSERT_FALSE(report["diagnosis"]["candidates"].empty());
  EXPECT_FALSE(report["diagnosis"]["candidates"][0]["significant"].get<bool>())
      << report["diagnosis"]["candidates"][0].dump();
  EXPECT_FALSE(std::filesystem::exists(dir_->file("auto/rig-fitted.yml")));
}

TEST(SideViewMount, OffByMillimetresIsNamedFittedAndCured) {
  TempDir dir;
  scene::render(dir, {"--view", "side", "--seed", "41", "--images", "20",
                      "--fault", "offset", "0.004", "-0.003", "0"});
  const RunResult run = runReport(dir.path(), {"--rig", "rig.yml"});
  ASSERT_EQ(run.exitStatus, 0) << run.out;
  const nlohmann::json report = reportOf(dir, "calibcheck-report");
  EXPECT_EQ(report["summary"]["errorMeasure"], "sight");
  const nlohmann::json& first = report["diagnosis"]["candidates"][0];
  EXPECT_EQ(first["cause"], "tag_offset") << first.dump();
  EXPECT_TRUE(first["significant"].get<bool>());
  EXPECT_NEAR(first["fitted"][0].get<double>(), 0.087 + 0.004, 5e-4);
  EXPECT_NEAR(first["fitted"][1].get<double>(), 0.032 - 0.003, 5e-4);
  // The terminal says it too, after the summary line.
  EXPECT_NE(run.out.find("index.html\nlikely cause: The tag sits "),
            std::string::npos)
      << run.out;
  const RunResult cured = runReport(
      dir.path(),
      {"--rig", "calibcheck-report/rig-fitted.yml", "--out", "cured"});
  ASSERT_EQ(cured.exitStatus, 0) << cured.out;
  EXPECT_LT(reportOf(dir, "cured")["summary"]["maxError"].get<double>(), 1e-3);
}

TEST_F(SideView, TableMeasureOnRequestGivesThePlaneFigures) {
  const RunResult run = runReport(
      dir_->path(),
      {"--rig", "rig.yml", "--error-measure", "table", "--out", "table"});
  ASSERT_EQ(run.exitStatus, 0) << run.out;
  const nlohmann::json report = reportOf(*dir_, "table");
  EXPECT_EQ(report["summary"]["errorMeasure"], "table");
  EXPECT_EQ(report["rig"]["error_measure"]["source"], "option");
  EXPECT_EQ(report["summary"]["maxError"].get<double>(),
            largest(report, "tableError"));
  EXPECT_GT(report["summary"]["maxError"].get<double>(), 0.01);
  EXPECT_EQ(cautionCodes(report), std::vector<std::string>{"shallow_sight"});
  EXPECT_NE(report["cautions"][0]["text"].get<std::string>().find(
                "run with --error-measure sight"),
            std::string::npos);
}

TEST(DownwardView, IsMeasuredOnTheTablePlaneAsCalibcheckDoes) {
  TempDir dir;
  scene::render(dir, {"--seed", "4", "--images", "12", "--width", "960",
                      "--height", "720"});
  const RunResult run = runReport(dir.path(), {"--out", "out"});
  ASSERT_EQ(run.exitStatus, 0) << run.out;
  const nlohmann::json report = reportOf(dir, "out");
  EXPECT_EQ(report["summary"]["errorMeasure"], "table");
  EXPECT_EQ(cautionCodes(report), std::vector<std::string>{"few_images"});
  for (const nlohmann::json& image : report["images"]) {
    EXPECT_EQ(image["error"], image["tableError"]);
    EXPECT_GT(image["sightAngle"].get<double>(), 30);
  }
  const std::string page = testutil::readFile(dir.file("out/index.html"));
  EXPECT_NE(page.find("Errors are measured on the table plane"),
            std::string::npos);
  EXPECT_NE(page.find("<h2>Table-plane map</h2>"), std::string::npos);
}

// A capture that only translates the gripper: the offset and the unit
// cannot be seen, the caution says so, and the diagnosis names neither,
// not even with the mount off by 5 mm.
TEST(OneOrientation, IsCautionedAndNamesNoUnitNorOffset) {
  TempDir dir;
  scene::render(dir, {"--seed", "5", "--images", "20", "--tilt", "0", "--turn",
                      "0", "--robot-noise", "0.0002", "--fault", "offset",
                      "0.004", "0.003", "0"});
  const RunResult run = runReport(dir.path(), {});
  ASSERT_EQ(run.exitStatus, 0) << run.out;
  const nlohmann::json report = reportOf(dir, "calibcheck-report");
  EXPECT_EQ(cautionCodes(report),
            std::vector<std::string>{"orientation_spread"});
  EXPECT_TRUE(report["diagnosis"]["chain"].empty())
      << report["diagnosis"]["chain"].dump(1);
  EXPECT_EQ(run.out.find("likely cause"), std::string::npos) << run.out;
}

struct RigCaution {
  std::string name;
  std::string rig;   // rig.yml
  std::string code;  // the one caution it must give
  std::string says;  // in its text
};

void PrintTo(const RigCaution& c, std::ostream* out) { *out << c.name; }

class CautionOf : public testing::TestWithParam<RigCaution> {};

TEST_P(CautionOf, TheRigIsTheOneCautionGiven) {
  const RigCaution& c = GetParam();
  TempDir dir;
  scene::render(dir, {"--seed", "6", "--images", "20", "--width", "960",
                      "--height", "720"});
  dir.write("rig.yml", c.rig);
  const RunResult run =
      runReport(dir.path(), {"--rig", "rig.yml", "--no-diagnosis"});
  ASSERT_EQ(run.exitStatus, 0) << run.out;
  const nlohmann::json report = reportOf(dir, "calibcheck-report");
  const std::vector<std::string> codes = cautionCodes(report);
  if (c.code.empty()) {
    EXPECT_TRUE(codes.empty()) << report["cautions"].dump(1);
    return;
  }
  ASSERT_EQ(codes, std::vector<std::string>{c.code})
      << report["cautions"].dump(1);
  EXPECT_NE(report["cautions"][0]["text"].get<std::string>().find(c.says),
            std::string::npos)
      << report["cautions"][0]["text"];
}

INSTANTIATE_TEST_SUITE_P(
    Rigs, CautionOf,
    testing::Values(RigCaution{"calibchecksCell", "unit: m\n", "", ""},
                    // The black square printed at 0.05 m, stated 5 % larger.
                    RigCaution{"sideStatedFivePercentLarge",
                               "marker_side: 0.0525\n", "marker_side",
                               "but about 0.0"},
                    RigCaution{"tableAboveTheCamera", "table_height: 2.5\n",
                               "table_above_camera",
                               "is not below the camera"}),
    testutil::byName);

}  // namespace
