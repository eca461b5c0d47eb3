/*
 * Runs the stages on small synthetic records and compares their printed text and the lists they
 * fill. The tag tests write images to a temporary folder and go through the real detector, while
 * the pose and plane tests build the record by hand, as if the earlier stages had run.
 * solvedRecord sets the camera first, because addImage uses that pose to turn world points into
 * camera points. Printed blocks are checked by line number, so a line added to or removed from a
 * block shifts the indices used here.
 */
#include "app/stages.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgcodecs.hpp>
#include <sstream>

#include "check/camera_check.h"
#include "measure/aruco_compat.h"
#include "measure/camera_tag.h"
#include "measure/robot_tag.h"
#include "tests/util/test_util.h"

namespace {

// A fronto-parallel scene: markers pasted flat onto a light background and
// a distortion-free camera.
RunData detectorRun(const std::vector<std::string>& images) {
  RunData run;
  createDetector(run);
  run.imageList = images;
  // The principal point is the centre of a 640 x 480 image, (640 - 1) / 2 = 319.5 and (480 - 1) /
  // 2 = 239.5, matching the images drawn below.
  run.cameraMatrix =
      (cv::Mat_<double>(3, 3) << 800, 0, 319.5, 0, 800, 239.5, 0, 0, 1);
  run.distCoeffs = cv::Mat::zeros(1, 5, CV_64F);
  return run;
}

cv::Mat twoMarkerImage(const RunData& run, int idA, cv::Point atA, int idB,
                       cv::Point atB) {
  // The light grey leaves a bright margin around each marker's black border, which the detector
  // needs to find the square.
  cv::Mat image(480, 640, CV_8UC1, cv::Scalar(230));
  for (const auto& [id, at] : {std::pair{idA, atA}, std::pair{idB, atB}}) {
    const cv::Mat marker = drawTagMarker(*run.dictionary, id, 96);
    // image(rect) is a view of the same pixels. copyTo writes through it only while the marker has
    // the view's size and type; otherwise it would allocate a new buffer and leave the image
    // blank.
    marker.copyTo(image(cv::Rect(at, marker.size())));
  }
  return image;
}

std::string observeAndCapture(RunData& run, int i, bool& kept) {
  return testutil::captureStdout([&] { kept = observeTag(run, i); });
}

TEST(ObserveTag, TakesTheFirstMarkerTheDetectorReports) {
  testutil::TempDir dir;
  RunData run = detectorRun({dir.file("ab.png"), dir.file("ba.png")});
  // The same two markers with their places swapped: whichever comes first in
  // the detector's order is the tag, whatever its identity.
  cv::imwrite(run.imageList[0],
              twoMarkerImage(run, 3, {60, 80}, 27, {420, 260}));
  cv::imwrite(run.imageList[1],
              twoMarkerImage(run, 3, {420, 260}, 27, {60, 80}));

  for (int i = 0; i < 2; ++i) {
    std::vector<std::vector<cv::Point2f>> corners;
    std::vector<int> ids;
    // Asks the detector directly, with the run's own settings, so the expected tag is whatever it
    // lists first and the test assumes no particular order.
    cv::aruco::detectMarkers(cv::imread(run.imageList[i]), run.dictionary,
                             corners, ids, run.detectorParams);
    ASSERT_EQ(corners.size(), 2u);
    std::vector<cv::Vec3d> rvecs, tvecs;
    cv::aruco::estimatePoseSingleMarkers(
        corners, markerLength, run.cameraMatrix, run.distCoeffs, rvecs, tvecs);
    bool kept = false;
    EXPECT_EQ(observeAndCapture(run, i, kept), "");
    ASSERT_TRUE(kept);
    ASSERT_EQ(run.tagPointsCam.size(), static_cast<size_t>(i + 1));
    const cv::Point3f centre = run.tagPointsCam[i];
    EXPECT_NEAR(centre.x, tvecs[0][0], 1e-6);
    EXPECT_NEAR(centre.y, tvecs[0][1], 1e-6);
    EXPECT_NEAR(centre.z, tvecs[0][2], 1e-6);
    // The two markers lie clearly apart, so a stage that took the second one could not pass the
    // three comparisons above.
    EXPECT_GT(cv::norm(cv::Vec3d(centre.x, centre.y, centre.z) - tvecs[1]),
              0.05);

    // Without distortion the pixel is the pinhole image of the centre.
    const cv::Point2f pixel = run.tagPixels[i];
    EXPECT_NEAR(pixel.x, 800 * centre.x / centre.z + 319.5, 1e-3);
    EXPECT_NEAR(pixel.y, 800 * centre.y / centre.z + 239.5, 1e-3);
  }
  EXPECT_EQ(run.keptImages, (std::vector<int>{0, 1}));
}

TEST(ObserveTag, SkipsUnreadableImagesAndImagesWithoutATag) {
  testutil::TempDir dir;
  // This file exists but does not decode, unlike absent.png, which is not there at all; both must
  // give the same message.
  dir.write("text.png", "not an image");
  // An even grey image decodes well but has no marker, so it reaches the detector and gets the
  // other message.
  cv::imwrite(dir.file("blank.png"),
              cv::Mat(480, 640, CV_8UC3, cv::Scalar(90, 90, 90)));
  RunData run = detectorRun({dir.file("absent.png"), dir.file("text.png"), "",
                             dir.file("blank.png")});
  const std::string expected[] = {
      "SKIPPED " + run.imageList[0] + ": cannot read image\n",
      "SKIPPED " + run.imageList[1] + ": cannot read image\n",
      "SKIPPED : cannot read image\n",
      "SKIPPED " + run.imageList[3] + ": no tag detected\n",
  };
  for (int i = 0; i < 4; ++i) {
    // Starts as true so that the false expected below can only come from observeTag.
    bool kept = true;
    EXPECT_EQ(observeAndCapture(run, i, kept), expected[i]);
    EXPECT_FALSE(kept);
  }
  EXPECT_TRUE(run.keptImages.empty() && run.tagPointsCam.empty() &&
              run.tagPixels.empty());
}

// What is written to file descriptor 2 while `action` runs.
std::string captureStderr(const std::function<void()>& action) {
  // Redirects the descriptor and not a C++ stream, since image codecs are C libraries that write
  // to descriptor 2 directly. The steps are: save the old descriptor, point 2 at a file, run the
  // action, put the old one back and read the file.
  testutil::TempDir dir;
  const std::string path = dir.file("stderr");
  // Text still buffered from before must leave now, or it would land in the capture file.
  std::fflush(stderr);
  const int saved = dup(STDERR_FILENO);
  const int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  dup2(file, STDERR_FILENO);
  // Descriptor 2 now refers to the open file by itself, so the first descriptor is no longer
  // needed.
  close(file);
  action();
  // Flushed before the old descriptor returns, so that late text still goes to the file.
  std::fflush(stderr);
  dup2(saved, STDERR_FILENO);
  close(saved);
  return testutil::readFile(path);
}

TEST(ObserveTag, KeepsTheCodecsComplaintsOffStderrButNothingElse) {
  testutil::TempDir dir;
  cv::Mat noise(64, 64, CV_8UC3);
  // Noise hardly compresses, so cutting the encoded file removes real pixel data. The fixed seed
  // gives the same bytes on every run.
  cv::RNG(3).fill(noise, cv::RNG::UNIFORM, 0, 256);
  RunData run = detectorRun({dir.file("cut.png"), dir.file("cut.jpg")});
  for (const std::string& path : run.imageList) {
    std::vector<uchar> bytes;
    // The last four characters, .png or .jpg, choose the encoder.
    cv::imencode(path.substr(path.size() - 4), noise, bytes);
    // Keeps the first 70 percent of the bytes: the header stays readable and the decoder fails
    // midway. Multiplying before dividing keeps the integer division from rounding 7 / 10 down to
    // 0.
    dir.write(
        path.substr(dir.path().size() + 1),
        std::string(bytes.begin(), bytes.begin() + bytes.size() * 7 / 10));
  }
  const std::string err = captureStderr([&] {
    // The two lines written around the calls show that the capture works and that stderr is usable
    // again after observeTag; anything else in the file came from the codecs.
    std::fprintf(stderr, "before\n");
    for (int i = 0; i < 2; ++i) {
      bool kept = true;
      observeAndCapture(run, i, kept);
      EXPECT_FALSE(kept);
    }
    std::fprintf(stderr, "after\n");
  });
  EXPECT_EQ(err, "before\nafter\n");
}

std::string locateAndCapture(RunData& run, int i) {
  return testutil::captureStdout([&] { locateTagFromRobot(run, i); });
}

TEST(LocateTagFromRobot, PrintsTheBlockAndAppendsTheTag) {
  const double s = std::sqrt(0.5);
  RunData run;
  run.tagOffset = makeTagOffset();
  run.imageList = {"img/a.png", "b.png"};
  // Row 0 is no rotation. Row 1, with w = z = sqrt(0.5), turns world into gripper coordinates by
  // 90 degrees about z, so its inverse takes the offset (0.087, 0.032) to (0.032, -0.087).
  run.robotQuaternions = (cv::Mat_<double>(2, 4) << 1, 0, 0, 0, s, 0, 0, s);
  run.robotPositions = (cv::Mat_<double>(2, 3) << 1, 2, 3, 0, 0, 0);

  // Single precision shows in the expected text: floats near 2 are about 2.4e-7 apart, so 2.032 -
  // 2 prints as 0.0320001, while the same offset measured from 0 prints as 0.032.
  EXPECT_EQ(locateAndCapture(run, 0),
            "img/a.png\n"
            "locationGripper  \n[1, 2, 3]\n"
            "locationArucoTag \n[1.087, 2.032, 3]\n"
            "dx = 0.087 dy = 0.0320001 dz = 0\n"
            "distance 0.0926985\n\n");
  EXPECT_EQ(locateAndCapture(run, 1),
            "b.png\n"
            "locationGripper  \n[0, 0, 0]\n"
            "locationArucoTag \n[0.032, -0.087, 0]\n"
            "dx = 0.032 dy = -0.087 dz = 0\n"
            "distance 0.0926984\n\n");
  ASSERT_EQ(run.tagPointsRob.size(), 2u);
  EXPECT_EQ(run.tagPointsRob[0], cv::Point3f(1.087f, 2.032f, 3.0f));
}

TEST(RecordCameraPose, PrintsTheHeightOfACameraLookingDownFromTwoMetres) {
  RunData run;
  run.cameraMatrix =
      (cv::Mat_<double>(3, 3) << 1800, 0, 646, 0, 1800, 475, 0, 0, 1);
  run.distCoeffs = (cv::Mat_<double>(1, 5) << -0.1, 0.05, 0.001, -0.001, 0);
  // Half a turn about x flips y and z, so a camera at height 2 looks straight down. Tags between
  // 0.65 and 0.95 are then 1.05 to 1.35 in front of it.
  const cv::Vec3d rvec(CV_PI, 0, 0), centre(0, 0, 2);
  cv::Matx33d rotation;
  cv::Rodrigues(rvec, rotation);
  cv::RNG rng(11);
  for (int i = 0; i < 12; ++i) {
    run.imageList.push_back("img" + std::to_string(i));
    run.keptImages.push_back(i);
    const cv::Vec3d tag(rng.uniform(-0.25, 0.25), rng.uniform(-0.2, 0.2),
                        rng.uniform(0.65, 0.95));
    run.tagPointsRob.emplace_back(tag);
    const cv::Vec3d c = rotation * (tag - centre);
    run.tagPointsCam.emplace_back(c);
  }
  // The translation is -(rotation * centre), which sends the camera centre to the origin. Pixels
  // and camera points share one exact pose, so the check has no reason to refuse it.
  cv::projectPoints(run.tagPointsRob, rvec, -(rotation * centre),
                    run.cameraMatrix, run.distCoeffs, run.tagPixels);

  const PoseCheck check = checkCameraPose(keptPairs(run), keptNames(run),
                                          intrinsicsOf(run), tableHeight);
  ASSERT_EQ(check.refusal, "");
  recordCameraPose(run, check.pose);
  EXPECT_EQ(testutil::captureStdout([&] { printCameraHeight(run); }),
            "camera heigh 1.39\n");
  // The centre is compared with the true one, limited by points stored in single precision. The
  // next line only asks that the recorded doubles agree with each other, hence its far tighter
  // bound.
  EXPECT_LT(cv::norm(run.tvecRob, cv::Mat(centre)), 1e-5);
  EXPECT_LT(cv::norm(run.rotMatrix * run.tvecRob + run.tvec), 1e-12);
  // cv::Size is width then height, so this means three rows and one column.
  EXPECT_EQ(run.rvec.size(), cv::Size(1, 3));
  EXPECT_EQ(run.rotMatrix.type(), CV_64F);
}

// A record as the solve leaves it: camera centre `centre` (world) and
// world->camera rotation `rotation`, its height above calibcheck's table.
RunData solvedRecord(const cv::Mat& rotation, cv::Point3d centre) {
  RunData run;
  run.rvec = cv::Mat::zeros(3, 1, CV_64F);
  run.rotMatrix = rotation;
  run.tvecRob = (cv::Mat_<double>(3, 1) << centre.x, centre.y, centre.z);
  run.tvec = -rotation * run.tvecRob;
  run.cameraHeight = centre.z - tableHeight;
  return run;
}

// Adds image `path` as kept, with its gripper row, the robot-placed tag
// centre and the camera-measured tag centre, both given in world coordinates.
void addImage(RunData& run, const std::string& path, cv::Point3d gripper,
              cv::Point3f tagRob, cv::Point3d tagCamWorld, bool kept = true) {
  run.imageList.push_back(path);
  // Skipped images get a row too, which keeps the row number equal to the position in imageList.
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

// Copying a cv::Mat shares its buffer, so records built from this matrix must not write into
// rotMatrix.
const cv::Mat kIdentity = cv::Mat::eye(3, 3, CV_64F);

TEST(EvaluatePlaneErrors, ErrorsThreeAndFourGiveTheirMaxAndRootMeanSquare) {
  // The camera 1 above the table and the tags on it.
  RunData run = solvedRecord(kIdentity, {0, 0, 1 + tableHeight});
  const double z = tableHeight;
  const cv::Point3f tag(0, 0, static_cast<float>(z));
  addImage(run, "a.png", {0, 0, z}, tag, {3, 0, z});
  addImage(run, "b.png", {0, 0, z}, tag, {0, 4, z});
  const std::vector<std::string> lines = evaluateLines(run);
  ASSERT_EQ(lines.size(), 1 + 2 * 13 + 2u);
  EXPECT_EQ(lines[12], "error 3");
  EXPECT_EQ(lines[25], "error 4");
  EXPECT_EQ(lines[27], "maximal error:      4");
  EXPECT_EQ(lines[28], "standard deviation: 3.53553");
}

TEST(EvaluatePlaneErrors, PrintsTheWholeBlockOfAKeptImage) {
  // Image 1 was skipped: the block of image 2 carries its own path and row.
  RunData run = solvedRecord(kIdentity, {0, 0, 2});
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
  RunData run = solvedRecord(tilted, camera);
  // Stretching by 1.5 puts the measured centre at height 2 - 1.5 * 1.2 = 0.2, below the table, yet
  // on the same line.
  addImage(run, "a.png", {0, 0, 0.8}, rob,
           camera + 1.5 * (cv::Point3d(rob) - camera));
  std::vector<std::string> lines = evaluateLines(run);
  EXPECT_LT(std::abs(std::stod(lines[12].substr(6))), 1e-6) << lines[12];

  // A sideways shift of 0.01 at depth 1.8 becomes about 0.01 * 1.39 / 1.8 = 0.0077 on the table,
  // well over the bound below.
  run.tagPointsCam[0].x += 0.01f;
  lines = evaluateLines(run);
  const std::string error = lines[12].substr(6);
  EXPECT_GT(std::stod(error), 1e-3);
  EXPECT_EQ(lines[15], "standard deviation: " + error);
}

}  // namespace
