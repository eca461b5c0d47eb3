// End-to-end runs of calibcheck-report on a cell with several tags: a tag
// cube on the gripper of a camera beside the robot, or tags on the table
// below a camera on the gripper (render_scene --target tags), each tag seen
// a point of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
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

// Four tags on the table below a camera on the gripper, clean: every
// image kept with a point per tag wholly in view, each tag's place within 0.3
// mm of the truth, and the given hand-eye within its uncertainty.
TEST(TagsOnTheTable, EachTagIsPlacedAndTheHandEyeHolds) {
  TempDir dir;
  scene::render(dir, {"--target", "tags", "--mount", "eye-in-hand", "--seed",
                      "3", "--images", "20"});
  const RunResult run = runReport(
      dir.path(), {"--rig", "rig.yml", "--hand-eye", "hand_eye.yaml"});
  ASSERT_EQ(run.exitStatus, 0) << run.out;
  const nlohmann::json report =
      readReport(dir.file("calibcheck-report/report.json"));
  const std::vector<ShownFaces> shown = shownFaces(dir);
  ASSERT_EQ(shown.size(), report["images"].size());
  for (size_t i = 0; i < shown.size(); ++i) {
    const nlohmann::json& image = report["images"][i];
    ASSERT_EQ(image["status"], "kept") << image.dump();
    // Each tag wholly in view, and any other seen is one of the table's
    // (a tag's marker may be in view with its white border cut).
    std::set<int> seen;
    for (const nlohmann::json& point : image["points"])
      seen.insert(point["id"].get<int>());
    for (const int id : shown[i].ids)
      EXPECT_TRUE(seen.count(id)) << "image " << i << " tag " << id;
    for (const int id : seen) EXPECT_TRUE(id >= 0 && id < 4) << id;
  }
  cv::FileStorage truth(dir.file("truth.yml"), cv::FileStorage::READ);
  const cv::FileNode places = truth["tags_in_world"];
  ASSERT_EQ(report["tags"].size(), places.size());
  for (size_t p = 0; p < places.size(); ++p) {
    const nlohmann::json& solved = report["tags"][p];
    EXPECT_EQ(solved["id"].get<int>(), static_cast<int>(places[p]["id"]));
    cv::Mat position;
    places[p]["position"] >> position;
    EXPECT_LT(cv::norm(vectorOf(solved["position"]) - cv::Vec3d(position)),
              0.0003)
        << solved.dump();
  }
  EXPECT_EQ(report["tag"]["id"], report["tags"][0]["id"]);
  EXPECT_FALSE(report["handEye"]["moved"].get<bool>())
      << report["handEye"].dump();
  EXPECT_EQ(report["summary"]["outliers"], 0);
  EXPECT_TRUE(report["diagnosis"]["chain"].empty())
      << report["diagnosis"].dump(1);
}

// The camera 3 mm from where the hand-eye says: the camera offset is named
// with its value, and the fitted hand-eye's rerun brings every tag back.
TEST(TagsOnTheTable, AnOffsetCameraIsNamedAndTheFittedHandEyeCuresIt) {
  TempDir dir;
  scene::render(
      dir, {"--target", "tags", "--mount", "eye-in-hand", "--seed", "5",
            "--images", "20", "--fault", "camera-offset", "0.003", "0", "0"});
  const RunResult run = runReport(
      dir.path(), {"--rig", "rig.yml", "--hand-eye", "hand_eye.yaml"});
  ASSERT_EQ(run.exitStatus, 0) << run.out;
  const nlohmann::json report =
      readReport(dir.file("calibcheck-report/report.json"));
  EXPECT_TRUE(report["handEye"]["moved"].get<bool>());
  const nlohmann::json& chain = report["diagnosis"]["chain"];
  ASSERT_FALSE(chain.empty()) << report["diagnosis"].dump(1);
  EXPECT_EQ(chain[0]["cause"], "camera_offset");
  const cv::Vec3d moved =
      vectorOf(chain[0]["fitted"]) - vectorOf(chain[0]["input"]);
  EXPECT_LT(cv::norm(moved - cv::Vec3d(0.003, 0, 0)), 0.0003) << moved;
  EXPECT_LT(report["diagnosis"]["cure"]["maxError"].get<double>(), 0.0003)
      << report["diagnosis"]["cure"].dump();
  const RunResult again = runReport(
      dir.path(), {"--rig", "rig.yml", "--hand-eye",
                   "calibcheck-report/hand-eye-fitted.yaml", "--out", "again"});
  ASSERT_EQ(again.exitStatus, 0) << again.out;
  const nlohmann::json cured = readReport(dir.file("again/report.json"));
  EXPECT_LT(cured["summary"]["maxError"].get<double>(), 0.0003);
  EXPECT_FALSE(cured["handEye"]["moved"].get<bool>());
}

// The capture cut to the listed images `keep`: its image list and robot
// rows.
void keepImages(const TempDir& dir, const std::vector<int>& keep) {
  cv::Mat quaternions, positions;
  {
    cv::FileStorage robot(dir.file("data_robot.yml"), cv::FileStorage::READ);
    robot["quaternions"] >> quaternions;
    robot["position"] >> positions;
  }
  cv::Mat q, p;
  std::vector<std::string> paths;
  for (const int i : keep) {
    q.push_back(quaternions.row(i));
    p.push_back(positions.row(i));
    paths.push_back(scene::imagePath(i));
  }
  cv::FileStorage robot(dir.file("data_robot.yml"), cv::FileStorage::WRITE);
  robot << "quaternions" << q << "position" << p;
  robot.release();
  dir.write("imageFile.xml", testutil::imageListFile(paths));
}

// A tag seen in fewer images than its place needs (3) is left out of them,
// saying why, and an image that shows no other is skipped.
TEST(TagsOnTheTable, ATagSeenTooRarelyIsLeftOutSayingWhy) {
  TempDir dir;
  scene::render(dir, {"--target", "tags", "--mount", "eye-in-hand", "--seed",
                      "3", "--images", "20"});
  const std::vector<std::string> options = {"--rig", "rig.yml", "--hand-eye",
                                            "hand_eye.yaml"};
  ASSERT_EQ(runReport(dir.path(), options).exitStatus, 0);
  // Which tags each image shows, as detected; then two images of tag 3
  // and every image without it.
  std::vector<std::set<int>> seen;
  const nlohmann::json first =
      readReport(dir.file("calibcheck-report/report.json"));
  for (const nlohmann::json& image : first["images"]) {
    seen.emplace_back();
    for (const nlohmann::json& point : image["points"])
      seen.back().insert(point["id"].get<int>());
  }
  std::vector<int> keep;
  int withThree = 0;
  for (size_t i = 0; i < seen.size(); ++i) {
    if (seen[i].count(3) && withThree == 2) continue;
    withThree += static_cast<int>(seen[i].count(3));
    keep.push_back(static_cast<int>(i));
  }
  ASSERT_EQ(withThree, 2);
  keepImages(dir, keep);
  const RunResult run = runReport(dir.path(), options);
  ASSERT_EQ(run.exitStatus, 0) << run.out;
  const nlohmann::json report =
      readReport(dir.file("calibcheck-report/report.json"));
  ASSERT_EQ(report["images"].size(), keep.size());
  // Tag 3, and any other tag the cut leaves in fewer than 3 images.
  std::map<int, int> count;
  for (const int k : keep)
    for (const int id : seen[k]) ++count[id];
  ASSERT_EQ(count[3], 2);
  for (size_t k = 0; k < keep.size(); ++k) {
    const nlohmann::json& image = report["images"][k];
    std::string why;
    std::vector<int> used;
    for (const int id : seen[keep[k]]) {
      if (count[id] >= 3) {
        used.push_back(id);
        continue;
      }
      why += (why.empty() ? "" : "; ") + std::string("tag ") +
             std::to_string(id) + " seen in " + std::to_string(count[id]) +
             " images, at least 3 needed";
    }
    if (used.empty()) {
      EXPECT_EQ(image["status"], "unusable") << image.dump();
      EXPECT_NE(image.dump().find(why), std::string::npos) << image.dump();
      continue;
    }
    EXPECT_EQ(image["status"], "kept") << image.dump();
    EXPECT_EQ(image.value("leftOut", ""), why) << image.dump();
    std::vector<int> points;
    for (const nlohmann::json& point : image["points"])
      points.push_back(point["id"].get<int>());
    EXPECT_EQ(points, used) << image.dump();
  }
  for (const nlohmann::json& place : report["tags"]) EXPECT_NE(place["id"], 3);
}

}  // namespace
