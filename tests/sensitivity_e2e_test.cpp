// End-to-end runs of what a capture can see: report.json's sensitivity on a
// clean rendered cell, and a tag offset planted at a multiple of the size
// it states.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/report_json.h"
#include "tests/scene_util.h"
#include "tests/util/test_util.h"

namespace {

using reportjson::readReport;
using testutil::runReport;
using testutil::TempDir;

const std::vector<std::string> kCell = {
    "--seed", "4", "--images", "20", "--robot-noise", "0.0002"};

nlohmann::json runCell(const TempDir& dir, std::vector<std::string> options,
                       const std::vector<std::string>& reportOptions = {}) {
  std::vector<std::string> all = kCell;
  all.insert(all.end(), options.begin(), options.end());
  scene::render(dir, all);
  EXPECT_EQ(runReport(dir.path(), reportOptions).exitStatus, 0);
  return readReport(dir.file("calibcheck-report/report.json"));
}

bool names(const nlohmann::json& report, const std::string& cause) {
  for (const nlohmann::json& link : report["diagnosis"]["chain"])
    if (link["cause"] == cause) return true;
  return false;
}

// A clean cell states each cause's sizes in its own frame and unit, the
// terminal says them in one line, and a tag offset of 2.5 times the size
// stated along the gripper's x is named where one of 0.3 times is not.
TEST(Sensitivity, StatesSizesThatAPlantedOffsetBearsOut) {
  TempDir clean;
  const nlohmann::json report = runCell(clean, {});
  const nlohmann::json& s = report["sensitivity"];
  ASSERT_TRUE(s.contains("tag_offset")) << report.dump(1);
  EXPECT_EQ(s["tag_offset"]["frame"], "gripper");
  EXPECT_EQ(s["tag_offset"]["unit"], "m");
  ASSERT_EQ(s["tag_offset"]["detectable"].size(), 3u);
  EXPECT_EQ(s["focal_length"]["unit"], "fraction");
  EXPECT_EQ(s["principal_point"]["unit"], "px");
  EXPECT_EQ(s["principal_point"]["detectable"].size(), 2u);
  EXPECT_FALSE(s.contains("camera_offset"));  // the camera is not carried
  const double x = s["tag_offset"]["detectable"][0].get<double>();
  // Across the view a few tenths of a millimetre; along the line of sight
  // (the gripper's z faces the camera) several times more.
  EXPECT_GT(x, 0.00005);
  EXPECT_LT(x, 0.002);
  EXPECT_GT(s["tag_offset"]["detectable"][2].get<double>(), 2 * x);

  TempDir small, large;
  EXPECT_FALSE(names(
      runCell(small, {"--fault", "offset", std::to_string(0.3 * x), "0", "0"}),
      "tag_offset"));
  EXPECT_TRUE(names(
      runCell(large, {"--fault", "offset", std::to_string(2.5 * x), "0", "0"}),
      "tag_offset"));
}

// A camera pose given as a hand-eye file: the move the comparison would
// call moved, per world axis and as a turn; a move of 2.5 times the size
// along x is called moved where one of 0.3 times is not.
TEST(Sensitivity, StatesTheMoveOfAGivenPoseThatItWouldSee) {
  const std::vector<std::string> given = {"--hand-eye", "hand_eye.yaml"};
  const std::vector<std::string> write = {"--write-hand-eye", "easy_handeye"};
  TempDir clean;
  const nlohmann::json report = runCell(clean, write, given);
  const nlohmann::json& handEye = report["sensitivity"]["hand_eye"];
  ASSERT_EQ(handEye["detectable"].size(), 4u) << report.dump(1);
  EXPECT_EQ(handEye["frame"], "world");
  EXPECT_EQ(handEye["angleUnit"], "degrees");
  const double x = handEye["detectable"][0].get<double>();
  EXPECT_GT(x, 0.0001);
  EXPECT_LT(x, 0.01);
  const auto moved = [&](double by) {
    TempDir dir;
    std::vector<std::string> options = write;
    for (const std::string& o :
         {std::string("--fault"), std::string("camera-offset"),
          std::to_string(by * x), std::string("0"), std::string("0")})
      options.push_back(o);
    return runCell(dir, options, given)["handEye"]["moved"].get<bool>();
  };
  EXPECT_FALSE(moved(0.3));
  EXPECT_TRUE(moved(2.5));
}

}  // namespace
