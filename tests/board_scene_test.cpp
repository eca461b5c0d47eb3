// The renderer's boards: each image shows the board where truth.yml says.
// OpenCV's own detection finds the board, the homography of its corners
// puts the reference point (a board-frame point) at a pixel, and the
// reference point's true place (the robot's pose and true_tag_offset, or
// tag_in_world on the table) seen through the true camera projects to the
// same pixel. A point off the board's plane is placed by the board's pose
// from its corners (solvePnP with the true camera) instead.
#include <gtest/gtest.h>

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "tests/scene_util.h"
#include "tests/util/board_views.h"
#include "tests/util/test_util.h"

namespace {

struct BoardSceneCase {
  const char* name;
  std::vector<std::string> options;
  Rig rig;              // the board the options should give
  cv::Point3d point;    // the reference point in the board frame
  const char* rigLine;  // a line rig.yml states
};

Rig boardOf(TargetKind kind) {
  Rig rig = defaultRig();
  rig.target.kind = kind;
  return rig;
}

Rig chessboard() {
  Rig rig = boardOf(TargetKind::chessboard);
  rig.target.innerCorners = {9, 6};
  rig.target.squareSide = 0.03;
  return rig;
}

Rig charuco() {
  Rig rig = boardOf(TargetKind::charuco);
  rig.dictionary = "DICT_5X5_100";
  rig.markerSide = 0.03;
  rig.target.squares = {7, 5};
  rig.target.squareSide = 0.04;
  return rig;
}

Rig grid(int firstId) {
  Rig rig = boardOf(TargetKind::grid);
  rig.dictionary = "DICT_5X5_100";
  rig.markerSide = 0.04;
  rig.target.markers = {4, 3};
  rig.target.markerGap = 0.01;
  rig.target.firstId = firstId;
  return rig;
}

cv::Matx33d matrixOf(const cv::FileNode& node) {
  cv::Mat m;
  node >> m;
  return cv::Matx33d(m);
}

// The camera's pose in the world (camFromWorld) in image `i`, and the
// reference point in the world, from the truth and the robot's rows
// (calibcheck's: w x y z quaternions of any length, R maps world into
// gripper coordinates).
void truePlaces(const cv::FileStorage& truth, const cv::Mat& q,
                const cv::Mat& p, int i, cv::Matx33d& camFromWorldR,
                cv::Vec3d& camFromWorldT, cv::Vec3d& pointInWorld) {
  const cv::Vec4d quaternion = cv::normalize(cv::Vec4d(q.row(i)));
  const double w = quaternion[0], x = quaternion[1], y = quaternion[2],
               z = quaternion[3];
  const cv::Matx33d gripperFromWorld(
      1 - 2 * (y * y + z * z), 2 * (x * y - w * z), 2 * (x * z + w * y),
      2 * (x * y + w * z), 1 - 2 * (x * x + z * z), 2 * (y * z - w * x),
      2 * (x * z - w * y), 2 * (y * z + w * x), 1 - 2 * (x * x + y * y));
  const cv::Vec3d gripperInWorld(p.row(i));
  cv::Mat rvec, tvec;
  if (truth["mount"].empty()) {
    truth["rvec"] >> rvec;
    truth["tvec"] >> tvec;
    cv::Mat rotation;
    cv::Rodrigues(rvec, rotation);
    camFromWorldR = cv::Matx33d(rotation);
    camFromWorldT = cv::Vec3d(tvec);
    cv::Mat offset;
    truth["true_tag_offset"] >> offset;
    pointInWorld = gripperInWorld + gripperFromWorld.t() * cv::Vec3d(offset);
    return;
  }
  // A camera on the gripper: worldFromCam = worldFromGripper *
  // gripperFromCamera, the reference point on the table.
  truth["gripper_from_camera_rvec"] >> rvec;
  truth["gripper_from_camera_tvec"] >> tvec;
  cv::Mat rotation, place;
  cv::Rodrigues(rvec, rotation);
  const cv::Matx33d worldFromCam = gripperFromWorld.t() * cv::Matx33d(rotation);
  const cv::Vec3d camInWorld =
      gripperInWorld + gripperFromWorld.t() * cv::Vec3d(tvec);
  camFromWorldR = worldFromCam.t();
  camFromWorldT = -(camFromWorldR * camInWorld);
  truth["tag_in_world"] >> place;
  pointInWorld = cv::Vec3d(place);
}

class BoardScene : public testing::TestWithParam<BoardSceneCase> {};

TEST_P(BoardScene, ShowsTheReferencePointWhereTruthSays) {
  const BoardSceneCase& c = GetParam();
  testutil::TempDir dir;
  std::vector<std::string> options = {"--seed", "4", "--images", "5"};
  options.insert(options.end(), c.options.begin(), c.options.end());
  scene::render(dir, options);

  cv::FileStorage truth(dir.file("truth.yml"), cv::FileStorage::READ);
  cv::FileStorage camera(dir.file("data_camera.yml"), cv::FileStorage::READ);
  cv::FileStorage robot(dir.file("data_robot.yml"), cv::FileStorage::READ);
  ASSERT_TRUE(truth.isOpened() && camera.isOpened() && robot.isOpened());
  EXPECT_EQ(truth["options"]["target"].string(), c.options[1]);
  EXPECT_NE(testutil::readFile(dir.file("rig.yml")).find(c.rigLine),
            std::string::npos);
  const cv::Matx33d K = matrixOf(camera["camera_matrix"]);
  cv::Mat dist, q, p;
  camera["distortion_coefficients"] >> dist;
  robot["quaternions"] >> q;
  robot["position"] >> p;
  ASSERT_EQ(q.rows, 5);

  const cv::Mat noDistortion = cv::Mat::zeros(1, 5, CV_64F);
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE("image " + std::to_string(i));
    const cv::Mat image =
        cv::imread(dir.file(scene::imagePath(i)), cv::IMREAD_GRAYSCALE);
    testutil::BoardView view = testutil::viewBoard(image, c.rig);
    ASSERT_GE(view.pixels.size(), 12u);
    cv::Point2d seen;
    if (c.point.z != 0) {
      cv::Mat boardRvec, boardTvec;
      cv::solvePnP(view.points, view.pixels, K, dist, boardRvec, boardTvec);
      std::vector<cv::Point2d> onBoard;
      cv::projectPoints(std::vector<cv::Point3d>{c.point}, boardRvec, boardTvec,
                        K, noDistortion, onBoard);
      seen = onBoard[0];
    } else {
      // The homography holds between the board and undistorted pixels.
      cv::undistortPoints(view.pixels, view.pixels, K, dist, cv::noArray(), K);
      const cv::Vec3d h =
          testutil::boardToImage(view) * cv::Vec3d(c.point.x, c.point.y, 1);
      seen = cv::Point2d(h[0] / h[2], h[1] / h[2]);
    }

    cv::Matx33d rotation;
    cv::Vec3d translation, pointInWorld;
    truePlaces(truth, q, p, i, rotation, translation, pointInWorld);
    cv::Mat rvec;
    cv::Rodrigues(rotation, rvec);
    std::vector<cv::Point2d> projected;
    cv::projectPoints(std::vector<cv::Point3d>{cv::Point3d(pointInWorld)}, rvec,
                      cv::Mat(translation), K, noDistortion, projected);
    EXPECT_LT(cv::norm(seen - projected[0]), 0.5)
        << "seen " << seen << ", true " << projected[0];
  }
}

const BoardSceneCase kBoardScenes[] = {
    // Off the centre, so that an order reversed or transposed shows.
    {"Chessboard",
     {"--target", "chessboard", "--target-point", "0.06", "0.03", "0"},
     chessboard(),
     {0.06, 0.03, 0},
     "target_point: [0.06, 0.03, 0]"},
    {"Charuco",
     {"--target", "charuco"},
     charuco(),
     {0.14, 0.1, 0},
     "squares: [7, 5]"},
    {"CharucoOnTheTable",
     {"--target", "charuco", "--mount", "eye-in-hand"},
     charuco(),
     {0.14, 0.1, 0},
     "mount: eye_in_hand"},
    {"Grid",
     {"--target", "grid", "--first-id", "20", "--target-point", "0.02", "0.12",
      "0"},
     grid(20),
     {0.02, 0.12, 0},
     "first_id: 20"},
    // 2 cm behind the board's face, as a mount's pin might be.
    {"GridPointBehindTheBoard",
     {"--target", "grid", "--target-point", "0.095", "0.07", "0.02"},
     grid(0),
     {0.095, 0.07, 0.02},
     "target_point: [0.095, 0.07, 0.02]"},
    // Every other image hides a quarter of the board: what is left is
    // still where truth says.
    {"GridCovered",
     {"--target", "grid", "--cover", "0.25"},
     grid(0),
     {0.095, 0.07, 0},
     "markers: [4, 3]"},
};

INSTANTIATE_TEST_SUITE_P(Kinds, BoardScene, testing::ValuesIn(kBoardScenes),
                         testutil::byName);

// --cover hides a share of the board in every other image, from each side in
// turn, and truth.yml says which.
TEST(BoardScene, CoverHidesAShareOfEveryOtherImage) {
  testutil::TempDir dir;
  scene::render(dir, {"--seed", "4", "--images", "5", "--target", "grid",
                      "--cover", "0.25"});
  cv::FileStorage truth(dir.file("truth.yml"), cv::FileStorage::READ);
  const Rig rig = grid(0);
  const int expectedSides[] = {-1, 0, -1, 1, -1};
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE("image " + std::to_string(i));
    EXPECT_EQ(static_cast<int>(truth["images"][i]["covered_side"]),
              expectedSides[i]);
    const cv::Mat image =
        cv::imread(dir.file(scene::imagePath(i)), cv::IMREAD_GRAYSCALE);
    // A quarter of a 4 x 3 grid from the right or the bottom hides one
    // column (3 markers) or most of a row's markers (4).
    const size_t markers = testutil::viewBoard(image, rig).pixels.size() / 4;
    if (expectedSides[i] < 0) {
      EXPECT_EQ(markers, 12u);
    } else {
      EXPECT_LE(markers, 9u);
      EXPECT_GE(markers, 6u);
    }
  }
}

}  // namespace
