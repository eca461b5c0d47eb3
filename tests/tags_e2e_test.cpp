// End-to-end runs of calibcheck-report on a cell with several tags: a tag
// cube on the gripper of a camera beside the robot (render_scene --target
// tags), each tag seen a point of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>
#include <set>
#include <sstream>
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
using testutil::runReport;
using testutil::RunResult;
using testutil::TempDir;

// Per image, the ids of the faces wholly in view and the angles (degrees)
// of their normals from the lines of sight, as the renderer drew them.
struct ShownFaces {
  std::vector<int> ids;
  std::vector<double> angles;
};

std::vector<ShownFaces> shownFaces(const TempDir& dir) {
  cv::FileStorage truth(dir.file("truth.yml"), cv::FileStorage::READ);
  std::vector<ShownFaces> shown;
  for (const cv::FileNode& image : truth["images"]) {
    ShownFaces faces;
    image["tag_ids"] >> faces.ids;
    image["tag_angles"] >> faces.angles;
    shown.push_back(faces);
  }
  return shown;
}

// A clean cube: every image kept; a point for each face seen well within
// the obliquity the check takes (45 degrees), none for a face not in view;
// the camera within 0.3 mm of the truth; errors.csv a row per point.
TEST(TagCube, GivesAPointPerTagSeenAndPutsTheCameraWhereItIs) {
  TempDir dir;
  scene::render(dir, {"--target", "tags", "--seed", "3", "--images", "20"});
  const RunResult run = runReport(dir.path(), {"--rig", "rig.yml"});
  ASSERT_EQ(run.exitStatus, 0) << run.out;
  const nlohmann::json report =
      readReport(dir.file("calibcheck-report/report.json"));
  const std::vector<ShownFaces> shown = shownFaces(dir);
  ASSERT_EQ(shown.size(), report["images"].size());
  size_t points = 0;
  for (size_t i = 0; i < shown.size(); ++i) {
    const nlohmann::json& image = report["images"][i];
    ASSERT_EQ(image["status"], "kept") << image.dump();
    std::set<int> seen;
    double worst = 0;
    for (const nlohmann::json& point : image["points"]) {
      seen.insert(point["id"].get<int>());
      worst = std::max(worst, point["error"].get<double>());
    }
    points += seen.size();
    EXPECT_EQ(image["error"].get<double>(), worst) << image.dump();
    for (size_t f = 0; f < shown[i].ids.size(); ++f) {
      if (shown[i].angles[f] < 40) {
        EXPECT_TRUE(seen.count(shown[i].ids[f]))
            << "image " << i << " face " << shown[i].ids[f];
      }
    }
    for (const int id : seen) {
      EXPECT_TRUE(std::count(shown[i].ids.begin(), shown[i].ids.end(), id))
          << "image " << i << " tag " << id;
    }
  }
  const cv::Vec3d solved = vectorOf(report["camera"]["position"]);
  const cv::Vec3d truth = scene::truthVector(dir, "camera_position");
  EXPECT_LT(cv::norm(solved - truth), 0.0003) << solved << " " << truth;
  EXPECT_EQ(report["summary"]["outliers"], 0);
  EXPECT_TRUE(report["diagnosis"]["chain"].empty())
      << report["diagnosis"].dump(1);
  // Several markers in view are the tags, not a stray marker to choose.
  EXPECT_EQ(testutil::readFile(dir.file("calibcheck-report/index.html"))
                .find("--tag-id"),
            std::string::npos);

  std::istringstream csv(
      testutil::readFile(dir.file("calibcheck-report/errors.csv")));
  std::string line;
  std::getline(csv, line);
  EXPECT_EQ(line.rfind("path,tag_id,status,", 0), 0u) << line;
  size_t rows = 0;
  while (std::getline(csv, line)) ++rows;
  EXPECT_EQ(rows, points);
}

// The cube mounted 3 mm off: the tags' offset is the cause, its value the
// first tag's true place, and the fitted rig moves every tag by it, which
// the rerun confirms.
TEST(TagCube, AMountOffsetMovesEveryTagAndTheFittedRigCuresIt) {
  TempDir dir;
  scene::render(dir, {"--target", "tags", "--seed", "3", "--images", "20",
                      "--fault", "offset", "0", "0.003", "0"});
  const RunResult run = runReport(dir.path(), {"--rig", "rig.yml"});
  ASSERT_EQ(run.exitStatus, 0) << run.out;
  const nlohmann::json report =
      readReport(dir.file("calibcheck-report/report.json"));
  const nlohmann::json& chain = report["diagnosis"]["chain"];
  ASSERT_FALSE(chain.empty()) << report["diagnosis"].dump(1);
  EXPECT_EQ(chain[0]["cause"], "tag_offset");
  const cv::Vec3d moved =
      vectorOf(chain[0]["fitted"]) - vectorOf(chain[0]["input"]);
  EXPECT_LT(cv::norm(moved - cv::Vec3d(0, 0.003, 0)), 0.0003) << moved;
  EXPECT_LT(report["diagnosis"]["cure"]["maxError"].get<double>(), 0.0003)
      << report["diagnosis"]["cure"].dump();
  Rig stated = defaultRig(), fitted = defaultRig();
  std::string error;
  ASSERT_TRUE(readRig(dir.file("rig.yml"), stated, error)) << error;
  ASSERT_TRUE(
      readRig(dir.file("calibcheck-report/rig-fitted.yml"), fitted, error))
      << error;
  ASSERT_EQ(fitted.target.tags.size(), stated.target.tags.size());
  for (size_t k = 0; k < stated.target.tags.size(); ++k)
    EXPECT_LT(cv::norm(fitted.target.tags[k].offset -
                       stated.target.tags[k].offset - moved),
              1e-9)
        << "tag " << stated.target.tags[k].id;
}

// A camera on the gripper sees tags on the table: one line, no check.
TEST(TagCube, ACameraOnTheGripperIsRefusedSayingWhy) {
  TempDir dir;
  scene::render(dir, {"--images", "5"});
  dir.write(
      "tags.yml",
      "mount: eye_in_hand\ntarget: tags\ntags:\n"
      "  - {id: 1, offset: [0, 0, 0]}\n  - {id: 2, offset: [0.1, 0, 0]}\n");
  const RunResult run = runReport(dir.path(), {"--rig", "tags.yml"});
  EXPECT_EQ(run.exitStatus, 255);
  EXPECT_EQ(run.out,
            "CANNOT check several tags with a camera on the gripper: this "
            "version solves the place of one tag on the table; give one of "
            "them as the target (target: tag with its tag_id)\n");
}

}  // namespace
