// End-to-end runs of calibcheck-report's error measure: a camera that
// looks down is measured on the table plane as calibcheck measures it; one
// that looks across the cell, whose lines of sight meet the table at a few
// degrees, across its line of sight at the tag.
#include <gtest/gtest.h>

#include <algorithm>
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
}

TEST(DownwardView, IsMeasuredOnTheTablePlaneAsCalibcheckDoes) {
  TempDir dir;
  scene::render(dir, {"--seed", "4", "--images", "12", "--width", "960",
                      "--height", "720"});
  const RunResult run = runReport(dir.path(), {"--out", "out"});
  ASSERT_EQ(run.exitStatus, 0) << run.out;
  const nlohmann::json report = reportOf(dir, "out");
  EXPECT_EQ(report["summary"]["errorMeasure"], "table");
  for (const nlohmann::json& image : report["images"]) {
    EXPECT_EQ(image["error"], image["tableError"]);
    EXPECT_GT(image["sightAngle"].get<double>(), 30);
  }
  const std::string page = testutil::readFile(dir.file("out/index.html"));
  EXPECT_NE(page.find("Errors are measured on the table plane"),
            std::string::npos);
}

}  // namespace
