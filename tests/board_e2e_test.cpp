// End-to-end runs of calibcheck-report on rendered cells that calibrate
// with a board: a chessboard, a ChArUco board or a grid of markers, on the
// gripper of a camera beside the robot or on the table below a camera on
// the gripper. The board's reference point stands for the tag's centre.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "io/rig.h"
#include "tests/report_json.h"
#include "tests/scene_util.h"
#include "tests/truth.h"
#include "tests/util/test_util.h"

namespace {

using reportjson::readReport;
using reportjson::vectorOf;
using scene::truthVector;
using testutil::runReport;
using testutil::RunResult;
using testutil::TempDir;

struct BoardCell {
  std::string name;
  std::vector<std::string> render;  // the renderer's options
  bool eyeInHand = false;
};

// The cell checked with its rig (and, on the gripper, its hand-eye).
struct Checked {
  RunResult run;
  nlohmann::json report;
};

Checked checkCell(const TempDir& dir, const BoardCell& cell,
                  const std::vector<std::string>& faults = {}) {
  std::vector<std::string> options = cell.render;
  options.insert(options.end(), {"--seed", "3", "--images", "20"});
  if (cell.eyeInHand) options.insert(options.end(), {"--mount", "eye-in-hand"});
  options.insert(options.end(), faults.begin(), faults.end());
  scene::render(dir, options);
  std::vector<std::string> args = {"--rig", "rig.yml"};
  if (cell.eyeInHand) args.insert(args.end(), {"--hand-eye", "hand_eye.yaml"});
  Checked checked{runReport(dir.path(), args), nlohmann::json()};
  if (checked.run.exitStatus == 0)
    checked.report = readReport(dir.file("calibcheck-report/report.json"));
  return checked;
}

// Where the images put what the check solves: the camera beside the robot,
// or the board's reference point for a camera on the gripper; and the
// truth of it.
std::pair<cv::Vec3d, cv::Vec3d> solvedAndTrue(const TempDir& dir,
                                              const BoardCell& cell,
                                              const nlohmann::json& report) {
  if (cell.eyeInHand)
    return {vectorOf(report["tag"]["position"]),
            truthVector(dir, "tag_in_world")};
  return {vectorOf(report["camera"]["position"]),
          truthVector(dir, "camera_position")};
}

const std::vector<BoardCell> kCells = {
    {"ChessboardBesideTheRobot", {"--target", "chessboard"}, false},
    {"CharucoBesideTheRobot", {"--target", "charuco"}, false},
    {"GridBesideTheRobot", {"--target", "grid"}, false},
    {"ChessboardBelowACarriedCamera", {"--target", "chessboard"}, true},
    {"CharucoBelowACarriedCamera", {"--target", "charuco"}, true},
    // A grid's corners are its markers' edges crossed: straight only
    // without the lens.
    {"GridBelowACarriedCamera", {"--target", "grid"}, true},
};

class Board : public testing::TestWithParam<BoardCell> {};

// A clean cell: every image kept with its corners, the camera (or the
// reference point) within 0.3 mm of the truth, nothing blamed.
TEST_P(Board, PutsTheCellWhereItIs) {
  TempDir dir;
  const Checked checked = checkCell(dir, GetParam());
  ASSERT_EQ(checked.run.exitStatus, 0) << checked.run.out;
  const nlohmann::json& report = checked.report;
  for (const nlohmann::json& image : report["images"]) {
    ASSERT_EQ(image["status"], "kept") << image.dump();
    EXPECT_GE(image["corners"].get<int>(), 20) << image.dump();
  }
  const auto [solved, truth] = solvedAndTrue(dir, GetParam(), report);
  EXPECT_LT(cv::norm(solved - truth), 0.0003) << solved << " " << truth;
  EXPECT_EQ(report["summary"]["outliers"], 0);
  EXPECT_TRUE(report["diagnosis"]["chain"].empty())
      << report["diagnosis"].dump(1);
}

// A mount 3 mm off: the board's offset on the gripper (or the camera's) is
// the cause, with its value.
TEST_P(Board, NamesAMountOffsetWithItsValue) {
  TempDir dir;
  const bool eyeInHand = GetParam().eyeInHand;
  const Checked checked = checkCell(
      dir, GetParam(),
      {"--fault", eyeInHand ? "camera-offset" : "offset", "0.003", "0", "0"});
  ASSERT_EQ(checked.run.exitStatus, 0) << checked.run.out;
  const nlohmann::json& chain = checked.report["diagnosis"]["chain"];
  ASSERT_FALSE(chain.empty()) << checked.report["diagnosis"].dump(1);
  EXPECT_EQ(chain[0]["cause"], eyeInHand ? "camera_offset" : "tag_offset");
  const cv::Vec3d fitted = vectorOf(chain[0]["fitted"]);
  const cv::Vec3d input = vectorOf(chain[0]["input"]);
  // The files say where the mount should be; the fit finds where it is.
  EXPECT_NEAR(cv::norm(fitted - input), 0.003, 0.0005) << chain[0].dump();
}

INSTANTIATE_TEST_SUITE_P(Cells, Board, testing::ValuesIn(kCells),
                         testutil::byName);

// A board printed 5 % larger than the rig says: its printed scale is the
// cause, and the fitted rig states the board's lengths as printed.
TEST(BoardScale, IsNamedAndTheFittedRigStatesThePrint) {
  TempDir dir;
  const Checked checked = checkCell(
      dir,
      {"chessboard", {"--target", "chessboard", "--fault", "side", "0.95"}});
  ASSERT_EQ(checked.run.exitStatus, 0) << checked.run.out;
  const nlohmann::json& chain = checked.report["diagnosis"]["chain"];
  ASSERT_FALSE(chain.empty()) << checked.report["diagnosis"].dump(1);
  EXPECT_EQ(chain[0]["cause"], "marker_side");
  // The renderer's default squares are 0.03 m; the rig states 0.0285.
  EXPECT_NEAR(chain[0]["fitted"][0].get<double>(), 0.03, 0.0003)
      << chain[0].dump();
  EXPECT_NE(
      checked.run.out.find("The board's squares measure 30 mm, not 28.5 mm"),
      std::string::npos)
      << checked.run.out;
  Rig fitted = defaultRig();
  std::string error;
  ASSERT_TRUE(
      readRig(dir.file("calibcheck-report/rig-fitted.yml"), fitted, error))
      << error;
  EXPECT_EQ(fitted.target.kind, TargetKind::chessboard);
  EXPECT_NEAR(fitted.target.squareSide, 0.03, 0.0003);
}

// A rig whose board cannot be: one line naming the key, exit 255.
TEST(BoardKeys, AnImpossibleBoardEndsTheRunNamingTheKey) {
  TempDir dir;
  scene::render(dir, {"--images", "5"});
  dir.write("board.yml",
            "target: charuco\nsquares: [7, 5]\nsquare_side: 0.03\n"
            "marker_side: 0.04\n");
  const RunResult run = runReport(dir.path(), {"--rig", "board.yml"});
  EXPECT_EQ(run.exitStatus, 255);
  EXPECT_EQ(run.out,
            "CANNOT read rig file: board.yml: marker_side: 0.04 is not smaller "
            "than square_side "
            "0.03\n");
}

// A rig for another board than the images show: each image skipped with
// why, and no check.
TEST(BoardMissing, SkipsEveryImageSayingWhy) {
  TempDir dir;
  scene::render(dir, {"--target", "charuco", "--images", "6"});
  dir.write("chess.yml",
            "target: chessboard\ninner_corners: [9, 6]\nsquare_side: 0.03\n");
  const RunResult run = runReport(dir.path(), {"--rig", "chess.yml"});
  EXPECT_EQ(run.exitStatus, 255);
  EXPECT_EQ(run.out.rfind("CANNOT solve camera pose: 0 images with a detected "
                          "board, at least 5 are needed (6 images skipped: "
                          "board not found)",
                          0),
            0u)
      << run.out;
}

// Boards half covered in every other image: still kept, with fewer corners.
TEST(BoardCovered, KeepsTheImagesWithTheirCornerCounts) {
  // Boards of 54 and 80 corners: what the defaults leave uncovered (their
  // 24 and 48) can be too few for a pose.
  const std::vector<BoardCell> cells = {
      {"charuco",
       {"--target", "charuco", "--squares", "10", "7", "--square-side", "0.03",
        "--marker-side", "0.022", "--cover", "0.4"}},
      {"grid",
       {"--target", "grid", "--markers", "5", "4", "--marker-side", "0.03",
        "--cover", "0.4"}}};
  for (const BoardCell& cell : cells) {
    const std::string& target = cell.name;
    TempDir dir;
    const Checked checked = checkCell(dir, cell);
    ASSERT_EQ(checked.run.exitStatus, 0) << target << checked.run.out;
    std::vector<int> corners;
    for (const nlohmann::json& image : checked.report["images"]) {
      ASSERT_EQ(image["status"], "kept") << target << image.dump();
      corners.push_back(image["corners"].get<int>());
    }
    // Covered and whole images alternate.
    EXPECT_LT(corners[1], corners[0]) << target;
    EXPECT_LT(corners[3], corners[2]) << target;
  }
}

}  // namespace
