// End-to-end runs of calibcheck-report on cells built otherwise than
// calibcheck's: controller pose files, conjugated and inverted poses, a ROS
// camera file and a text list named from another folder, another tag, and
// the answers to bad cell files.
#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <regex>
#include <sstream>

#include "io/pose_file.h"
#include "tests/scene_util.h"
#include "tests/util/test_util.h"

namespace {

using testutil::runReport;
using testutil::RunResult;
using testutil::TempDir;

// The numbers two runs must share: camera position and per-image errors.
struct Numbers {
  // Position in the run's own unit of length: metres for a metre cell, millimetres when the rig
  // says unit: mm.
  cv::Vec3d camera;
  // One entry per image in report order, with -1 for an image that has no error, so index k means
  // the same image here and in status.
  std::vector<double> errors;
  std::vector<std::string> status;
};

// Reads the report back through cv::FileStorage, which parses JSON as well as YAML. The open check
// is an EXPECT because gtest's ASSERT macros return without a value and so fit only void
// functions; a report that cannot be opened is recorded as a failure and the caller still gets a
// Numbers.
Numbers numbersOf(const std::string& jsonPath) {
  cv::FileStorage json(jsonPath, cv::FileStorage::READ);
  EXPECT_TRUE(json.isOpened()) << jsonPath;
  Numbers n;
  for (int k = 0; k < 3; ++k)
    n.camera[k] = static_cast<double>(json["camera"]["position"][k]);
  for (const cv::FileNode& image : json["images"]) {
    n.status.push_back(image["status"].string());
    // A skipped image must still take up a slot, or later errors would shift against the other
    // run's. With -1, an image skipped in one run and measured in the other differs by at least 1,
    // far beyond the tolerances used here.
    n.errors.push_back(
        image["error"].empty() ? -1 : static_cast<double>(image["error"]));
  }
  return n;
}

// Compares the camera as a distance and the errors image by image, all with one absolute tolerance
// in the unit of the two runs; the status texts are not compared. The ASSERT on the sizes guards
// the indexing of b below, and on failure it leaves this helper, not the test that called it.
void expectSameNumbers(const Numbers& a, const Numbers& b, double tolerance) {
  EXPECT_LT(cv::norm(a.camera - b.camera), tolerance);
  ASSERT_EQ(a.errors.size(), b.errors.size());
  for (size_t k = 0; k < a.errors.size(); ++k)
    EXPECT_NEAR(a.errors[k], b.errors[k], tolerance) << k;
}

// Seventeen significant digits bring a double back bit for bit when it is read again, so writing
// the poses as text adds no rounding of its own. The longest such text, with sign, point and a
// three-digit exponent, is 24 characters and fits the buffer.
std::string exact(double value) {
  char text[32];
  std::snprintf(text, sizeof(text), "%.17g", value);
  return text;
}

// One robot row as a controller reports it: M maps gripper into world
// coordinates (the transpose of calibcheck's R(q)), p the gripper position.
struct ControllerPose {
  // Proper rotation, built from the normalized quaternion whatever the length of q.
  Eigen::Matrix3d M;
  Eigen::Vector3d p;
  Eigen::Quaterniond q;  // calibcheck's row quaternion, as written
};

// Turns the scene's robot file into controller poses, the common source from which the tests below
// write their own pose files. It reads the rows through double pointers, so both matrices have to
// be stored as doubles.
std::vector<ControllerPose> controllerPoses(const std::string& robotFile) {
  cv::FileStorage robot(robotFile, cv::FileStorage::READ);
  cv::Mat quaternions, positions;
  robot["quaternions"] >> quaternions;
  robot["position"] >> positions;
  std::vector<ControllerPose> poses;
  for (int i = 0; i < quaternions.rows; ++i) {
    const double* q = quaternions.ptr<double>(i);
    const double* p = positions.ptr<double>(i);
    ControllerPose pose;
    // Eigen's constructor takes w first, the same order as the file's rows. The quaternion keeps
    // its length from the file; normalizing happens just for M.
    pose.q = Eigen::Quaterniond(q[0], q[1], q[2], q[3]);
    // R(q) takes world into gripper coordinates. For a rotation the transpose is the inverse, so M
    // goes the other way, gripper into world, as the controller formats need it.
    pose.M = pose.q.normalized().toRotationMatrix().transpose();
    pose.p = Eigen::Vector3d(p[0], p[1], p[2]);
    poses.push_back(pose);
  }
  return poses;
}

// The scene's poses written as one pose format (--pose-format's name): the
// fields after x y z.
std::string poseRow(const std::string& name, const ControllerPose& pose) {
  // The starting value is a placeholder that parsePoseFormat overwrites. An unknown name is
  // recorded as a failure, and an EXPECT is used since this function returns a string.
  PoseFormat format = PoseFormat::quatWxyz;
  EXPECT_TRUE(parsePoseFormat(name, format)) << name;
  std::vector<double> v = {pose.p.x(), pose.p.y(), pose.p.z()};
  const Eigen::Quaterniond& q = pose.q;  // conjugate: gripper into world
  // Angles in degrees with M = Rz(zyx[0]) * Ry(zyx[1]) * Rx(zyx[2]). A turn of 30 degrees about z
  // gives (30, 0, 0): the abc row then ends in 30, 0, 0 and the wpr row in 0, 0, 30.
  const Eigen::Vector3d zyx = pose.M.eulerAngles(2, 1, 0) * 180 / M_PI;
  switch (format) {
    case PoseFormat::quatWxyz:
      // Negating x, y and z conjugates the quaternion, which turns R(q) into its transpose M. A
      // row quaternion of (0.8, 0.6, 0, 0) is written as 0.8, -0.6, 0, 0.
      v.insert(v.end(), {q.w(), -q.x(), -q.y(), -q.z()});
      break;
    case PoseFormat::quatXyzw:
      // The same conjugate with the scalar last. Mixing up the two orders still gives seven
      // fields, so a count of fields would not notice.
      v.insert(v.end(), {-q.x(), -q.y(), -q.z(), q.w()});
      break;
    // The braces give aa and r a scope of their own; without them the later case labels would jump
    // over their initialization, which C++ rejects.
    case PoseFormat::rotvec: {
      const Eigen::AngleAxisd aa(pose.M);
      // The vector points along the axis and its length is the angle in radians: a quarter turn
      // about z becomes (0, 0, 1.5708).
      const Eigen::Vector3d r = aa.axis() * aa.angle();
      v.insert(v.end(), {r.x(), r.y(), r.z()});
      break;
    }
    case PoseFormat::abcDeg:
      // Angle about z first, then y, then x.
      v.insert(v.end(), {zyx[0], zyx[1], zyx[2]});
      break;
    case PoseFormat::wprDeg:
      // The same three angles as abc in the reverse order, x first. They describe the same
      // rotation, just listed differently.
      v.insert(v.end(), {zyx[2], zyx[1], zyx[0]});
      break;
    case PoseFormat::rpyRad:
      // Same order as wpr, but zyx was already turned into degrees above, so it goes back to
      // radians here.
      v.insert(v.end(),
               {zyx[2] * M_PI / 180, zyx[1] * M_PI / 180, zyx[0] * M_PI / 180});
      break;
    case PoseFormat::matrix:  // top three rows
      // In this format the position is the fourth column, one component at the end of each matrix
      // row, so the x y z put in at the start has to go. The result is 12 fields; leaving them in
      // would make 15.
      v.clear();
      for (int r = 0; r < 3; ++r)
        v.insert(v.end(),
                 {pose.M(r, 0), pose.M(r, 1), pose.M(r, 2), pose.p[r]});
      break;
  }
  std::string row;
  // Fields are joined by a comma and a space, with none before the first. The inverted matrices
  // further down are separated by spaces instead, so both separators are exercised.
  for (size_t k = 0; k < v.size(); ++k) row += (k ? ", " : "") + exact(v[k]);
  return row + "\n";
}

// One scene, rendered once for the suite, and its default run's numbers.
class Cell : public testing::Test {
 protected:
  // gtest calls this once for each suite that uses the fixture, so the plain Cell tests and the
  // two parameterized suites derived from it each render a folder and make a default run. The
  // tests of one suite share that folder, so each run needs its own --out name to leave the other
  // reports alone.
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    scene::render(*dir_, {"--seed", "31", "--images", "16", "--width", "960",
                          "--height", "720"});
    // This run gets no rig file, so the program's own defaults apply. Its report is the reference
    // that the other tests in the suite are held against.
    ASSERT_EQ(runReport(dir_->path(), {"--out", "default"}).exitStatus, 0);
    default_ = numbersOf(dir_->file("default/report.json"));
  }
  // The pointer is not reset, which holds because the next suite's set-up assigns a new folder
  // before a test uses it.
  static void TearDownTestSuite() { delete dir_; }
  static TempDir* dir_;
  static Numbers default_;
};
// Static members need one definition outside the class. The pointer stays null until a suite's
// set-up has run.
TempDir* Cell::dir_ = nullptr;
Numbers Cell::default_;

// Cell already derives from testing::Test, so the parameter comes from WithParamInterface.
// TestWithParam would bring in a second Test base and make the fixture ambiguous.
class PoseFormatRun : public Cell,
                      public testing::WithParamInterface<std::string> {};

// Writes the suite's poses in one format, has the program read them as that format and expects the
// reference numbers again. An order, sign or angle unit handled differently by writer and reader
// would move the camera far beyond 1e-5 m, a hundredth of a millimetre, which is left for
// conversion rounding.
TEST_P(PoseFormatRun, GivesTheDefaultRunsNumbers) {
  const std::string format = GetParam();
  // Starts with a comment and a line of column names, which the reader has to pass over: a row too
  // many, or one read as numbers, would break the match between poses and images.
  std::string text = "# exported from the controller\nx y z a b c d\n";
  for (const ControllerPose& pose :
       controllerPoses(dir_->file("data_robot.yml")))
    text += poseRow(format, pose);
  dir_->write(format + ".txt", text);
  const RunResult run = runReport(
      dir_->path(),
      {"--poses", format + ".txt", "--pose-format", format, "--out", format});
  ASSERT_EQ(run.exitStatus, 0) << run.out;
  expectSameNumbers(numbersOf(dir_->file(format + "/report.json")), default_,
                    1e-5);
}

// gtest allows only letters, digits and underscores in parameter names, so the dashes are taken
// out: xyz-quat-wxyz becomes xyzquatwxyz. The names must stay distinct after that.
INSTANTIATE_TEST_SUITE_P(
    Formats, PoseFormatRun,
    testing::Values("xyz-quat-wxyz", "xyz-quat-xyzw", "xyz-rotvec",
                    "xyz-rpy-rad", "xyz-abc-deg", "xyz-wpr-deg", "matrix"),
    [](const auto& info) {
      std::string name = info.param;
      // std::remove moves the kept characters to the front and returns the new end; erase then
      // cuts off what is left behind it.
      name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
      return name;
    });

// One cell written wholly in millimetres: every length of the rig and the
// positions in mm give 1000 times the metre cell's errors. Written with
// positions in mm but the rig's lengths still in metres under unit: mm, the
// diagnosis says the rig's lengths are in m, and its fitted rig (unit m,
// the positions scaled) gives the metre cell's numbers.
TEST(Units, MillimetresGiveAThousandTimesTheMetreFigures) {
  // Robot noise makes the errors a measurement's, not the solver's
  // rounding.
  TempDir dir;
  scene::render(dir, {"--seed", "32", "--images", "16", "--width", "960",
                      "--height", "720", "--robot-noise", "0.0005"});
  std::string metres, millimetres;
  // Takes each pose by value because it is scaled in place. The metre row has to be written before
  // the scaling: x = 0.5 goes into the first file as 0.5 and into the second as 500, with equal
  // rotation fields.
  for (ControllerPose pose : controllerPoses(dir.file("data_robot.yml"))) {
    metres += poseRow("xyz-quat-wxyz", pose);
    pose.p *= 1000;
    millimetres += poseRow("xyz-quat-wxyz", pose);
  }
  dir.write("poses_m.txt", metres);
  dir.write("poses_mm.txt", millimetres);
  // These lengths have to be 1000 times those the metre run uses without a rig file. If the
  // program's defaults change, this rig must change with them, or the two reports are no longer in
  // the ratio 1000.
  dir.write("rig_mm.yml",
            "unit: mm\nmarker_side: 50\ntag_offset: [87, 32, 0]\n"
            "table_height: 610\n");
  // Runs the program in this folder with one pose file and its own output folder, so that the four
  // reports stand side by side. An empty rig name leaves out --rig and keeps the defaults.
  const auto run = [&](const std::string& poses, const std::string& rig,
                       const std::string& out) {
    std::vector<std::string> args = {"--poses",       poses,   "--pose-format",
                                     "xyz-quat-wxyz", "--out", out};
    if (!rig.empty()) args.insert(args.end(), {"--rig", rig});
    return runReport(dir.path(), args);
  };
  ASSERT_EQ(run("poses_m.txt", "", "m").exitStatus, 0);
  ASSERT_EQ(run("poses_mm.txt", "rig_mm.yml", "mm").exitStatus, 0);
  const Numbers m = numbersOf(dir.file("m/report.json"));
  const Numbers mm = numbersOf(dir.file("mm/report.json"));
  // Has to stop the test here, because the loop below indexes both lists with the same k.
  ASSERT_EQ(mm.errors.size(), m.errors.size());
  // Each figure to 0.1 % of the run's largest.
  const double largest = *std::max_element(m.errors.begin(), m.errors.end());
  // The tolerance follows the run's size: with a largest error of 0.002 m each figure may differ
  // by 2e-6 m. An image without an error also fails, since its -1 becomes -0.001 after the
  // division and is compared with -1, so each image needs a measured error.
  for (size_t k = 0; k < mm.errors.size(); ++k)
    EXPECT_NEAR(mm.errors[k] / 1000, m.errors[k], 1e-3 * largest) << k;
  // The camera is held to 0.1 % of its distance from the world origin, again a relative limit.
  EXPECT_LT(cv::norm(mm.camera / 1000 - m.camera), 1e-3 * cv::norm(m.camera));

  // Under unit: mm these lengths say that the marker is 0.05 mm wide, while the positions really
  // are in millimetres.
  dir.write("rig_mixed.yml",
            "unit: mm\nmarker_side: 0.05\ntag_offset: [0.087, 0.032, 0]\n"
            "table_height: 0.61\n");
  const RunResult mixed = run("poses_mm.txt", "rig_mixed.yml", "mixed");
  // A wrong rig that can still be solved is a finding, not a failed run, so the exit status stays
  // 0 and the diagnosis is in the output.
  ASSERT_EQ(mixed.exitStatus, 0) << mixed.out;
  EXPECT_NE(mixed.out.find("rig's lengths are in m, not mm as its unit says"),
            std::string::npos)
      << mixed.out;
  // The fitted rig cures the mix by stating its lengths in metres and scaling the positions into
  // them: 500 in the pose file times 0.001 is 0.5 m.
  const std::string fitted =
      testutil::readFile(dir.file("mixed/rig-fitted.yml"));
  EXPECT_NE(fitted.find("unit: m\n"), std::string::npos) << fitted;
  EXPECT_NE(fitted.find("position_scale: 0.001\n"), std::string::npos)
      << fitted;
  // copy_file throws if the target exists; the folder is new and no earlier step here writes this
  // name.
  std::filesystem::copy_file(dir.file("mixed/rig-fitted.yml"),
                             dir.file("rig_fitted.yml"));
  const RunResult cured = run("poses_mm.txt", "rig_fitted.yml", "cured");
  ASSERT_EQ(cured.exitStatus, 0) << cured.out;
  // With the fitted rig the same millimetre poses must leave nothing to blame. Its report is in
  // metres again, so it can be compared directly with the metre run, without a factor of 1000.
  EXPECT_EQ(cured.out.find("likely cause"), std::string::npos) << cured.out;
  expectSameNumbers(numbersOf(dir.file("cured/report.json")), m, 1e-6);
}

// Rotation-vector rows read as another format of six fields: the diagnosis
// names the format the rows are in, and never a camera with a focal length
// no lens has.
class MisreadFormat : public Cell,
                      public testing::WithParamInterface<std::string> {};

// All three formats have six fields, so the row length gives nothing away and the mistake has to
// show in the solution. Radians are taken for degrees here: a component of 1.57, a quarter turn,
// is read as 1.57 degrees.
TEST_P(MisreadFormat, IsNamedAsThePoseFormat) {
  const std::string format = GetParam();
  std::string text;
  for (const ControllerPose& pose :
       controllerPoses(dir_->file("data_robot.yml")))
    text += poseRow("xyz-rotvec", pose);
  dir_->write("rotvec.txt", text);
  // The folder name carries the format, so the two cases keep separate reports.
  const std::string out = "misread-" + format;
  const RunResult run = runReport(
      dir_->path(),
      {"--poses", "rotvec.txt", "--pose-format", format, "--out", out});
  ASSERT_EQ(run.exitStatus, 0) << run.out;
  const nlohmann::json report = nlohmann::json::parse(
      testutil::readFile(dir_->file(out + "/report.json")));
  const nlohmann::json& chain = report["diagnosis"]["chain"];
  // Must end the test when there is no cause, because indexing an empty const JSON array is
  // undefined.
  ASSERT_FALSE(chain.empty()) << report["diagnosis"].dump(1);
  EXPECT_EQ(chain[0]["cause"], "pose_format");
  EXPECT_EQ(chain[0]["fitted"], "xyz-rotvec");
  EXPECT_NE(run.out.find("run with --pose-format xyz-rotvec"),
            std::string::npos)
      << run.out;
  // The stated cure names it too, never an empty file name.
  EXPECT_NE(run.out.find("(a run with --pose-format xyz-rotvec, over every "
                         "kept image)"),
            std::string::npos)
      << run.out;
  EXPECT_EQ(run.out.find("a run with ,"), std::string::npos) << run.out;
  // And it is what that run gives.
  const RunResult rerun =
      runReport(dir_->path(), {"--poses", "rotvec.txt", "--pose-format",
                               "xyz-rotvec", "--out", out + "-rerun"});
  ASSERT_EQ(rerun.exitStatus, 0) << rerun.out;
  const nlohmann::json cured = nlohmann::json::parse(
      testutil::readFile(dir_->file(out + "-rerun/report.json")));
  // The cure holds the figures that the diagnosis promises for the corrected run. The error
  // measure has to agree first, since two maxima of different measures could not be compared; the
  // maximum must then match to 1e-12, so both have to come from the same computation over the same
  // images.
  const nlohmann::json& cure = report["diagnosis"]["cure"];
  EXPECT_EQ(cured["summary"]["errorMeasure"], cure["errorMeasure"]);
  EXPECT_NEAR(cured["summary"]["maxError"].get<double>(),
              cure["maxError"].get<double>(), 1e-12);
  // Looks at the whole list of candidates, not just the chosen cause. If no focal length was
  // proposed the loop checks nothing, which is a valid outcome.
  for (const nlohmann::json& c : report["diagnosis"]["candidates"]) {
    if (c["cause"] != "focal_length") continue;
    EXPECT_GT(c["fitted"][0].get<double>(), 0) << c.dump();
  }
}

// Both instances read the angles as degrees, in opposite orders. The name drops its dashes, as for
// PoseFormatRun.
INSTANTIATE_TEST_SUITE_P(Formats, MisreadFormat,
                         testing::Values("xyz-abc-deg", "xyz-wpr-deg"),
                         [](const auto& info) {
                           std::string name = info.param;
                           name.erase(
                               std::remove(name.begin(), name.end(), '-'),
                               name.end());
                           return name;
                         });

// Writes the robot file with each quaternion conjugated and lets the rig say so. Two inversions
// cancel, so the reference numbers must come back; if the rotation key were ignored, each rotation
// would be used the wrong way round.
TEST_F(Cell, ConjugatedRobotFileReadGripperToWorldGivesTheDefaultNumbers) {
  // No rows yet, but column count and type are set, so that each one-row matrix pushed below
  // matches.
  cv::Mat quaternions(0, 4, CV_64F), positions(0, 3, CV_64F);
  for (const ControllerPose& pose :
       controllerPoses(dir_->file("data_robot.yml"))) {
    quaternions.push_back(cv::Mat(
        cv::Matx14d(pose.q.w(), -pose.q.x(), -pose.q.y(), -pose.q.z())));
    positions.push_back(
        cv::Mat(cv::Matx13d(pose.p.x(), pose.p.y(), pose.p.z())));
  }
  cv::FileStorage robot(dir_->file("conjugated.yml"), cv::FileStorage::WRITE);
  robot << "quaternions" << quaternions << "position" << positions;
  // Closes the file, so that its full content is on disk before the program reads it.
  robot.release();
  dir_->write("controller.yml", "rotation: gripper_to_world\n");
  const RunResult run =
      runReport(dir_->path(), {"--robot", "conjugated.yml", "--rig",
                               "controller.yml", "--out", "conjugated"});
  ASSERT_EQ(run.exitStatus, 0) << run.out;
  expectSameNumbers(numbersOf(dir_->file("conjugated/report.json")), default_,
                    1e-5);
}

// Inverts whole poses, rotation and position together, where the test above inverts the rotation
// alone.
TEST_F(Cell, InvertedMatricesReadAsInvertedGiveTheDefaultNumbers) {
  std::string text;
  for (const ControllerPose& pose :
       controllerPoses(dir_->file("data_robot.yml"))) {
    // The world's pose in the gripper frame, as a tf lookup the other way.
    const Eigen::Matrix3d Mi = pose.M.transpose();
    // The inverse of x -> M x + p is x -> Mt x - Mt p. With M the identity and p = (0, 0, 1), the
    // world's origin lies at (0, 0, -1) in the gripper frame.
    const Eigen::Vector3d pi = -Mi * pose.p;
    for (int r = 0; r < 3; ++r)
      text += exact(Mi(r, 0)) + " " + exact(Mi(r, 1)) + " " + exact(Mi(r, 2)) +
              " " + exact(pi[r]) + " ";
    // The last row of the 4 x 4 matrix goes on the same line, so a pose has 16 fields here against
    // the 12 that poseRow writes; the matrix format has to take both.
    text += "0 0 0 1\n";
  }
  dir_->write("inverted.txt", text);
  dir_->write("inverted.yml", "pose_inverted: true\n");
  const RunResult run = runReport(
      dir_->path(), {"--poses", "inverted.txt", "--pose-format", "matrix",
                     "--rig", "inverted.yml", "--out", "inverted"});
  ASSERT_EQ(run.exitStatus, 0) << run.out;
  expectSameNumbers(numbersOf(dir_->file("inverted/report.json")), default_,
                    1e-5);
}

// The scene's camera file as the ROS camera calibrator writes it.
std::string rosCameraFile(const std::string& cameraFile, cv::Size size) {
  cv::FileStorage camera(cameraFile, cv::FileStorage::READ);
  cv::Mat K, dist;
  camera["camera_matrix"] >> K;
  camera["distortion_coefficients"] >> dist;
  // Writes a matrix as one bracketed list in row order; at with a single index counts through the
  // rows, so index 3 of K is the start of its second row.
  const auto data = [](const cv::Mat& m) {
    std::string text;
    for (int k = 0; k < static_cast<int>(m.total()); ++k)
      text += (k ? ", " : "") + exact(m.at<double>(k));
    return "[" + text + "]";
  };
  // The size comes from the caller, as the scene's own camera file does not supply it here. The
  // header states five coefficients in one row, so dist must hold exactly five.
  return "image_width: " + std::to_string(size.width) +
         "\nimage_height: " + std::to_string(size.height) +
         "\ncamera_name: cell\ncamera_matrix:\n  rows: 3\n  cols: 3\n  data: " +
         data(K) +
         "\ndistortion_model: plumb_bob\ndistortion_coefficients:\n  rows: 1\n"
         "  cols: 5\n  data: " +
         data(dist) + "\n";
}

// The program runs in an empty folder and gets its inputs by full path, while the list holds paths
// relative to the cell. The images can be found only if those entries are resolved against the
// list's own folder.
TEST_F(Cell, RosCameraAndTextListFromAnotherFolderGiveTheDefaultNumbers) {
  // The stated size must be the one the suite renders, 960 x 720; images of another size would be
  // skipped.
  dir_->write("ost.yaml",
              rosCameraFile(dir_->file("data_camera.yml"), cv::Size(960, 720)));
  std::string list = "# images of the default run\n\n";
  // The count has to match the suite's --images 16, one image for each robot row.
  for (int i = 0; i < 16; ++i) list += scene::imagePath(i) + "\n";
  dir_->write("images.txt", list);
  TempDir elsewhere;
  const std::string cell = dir_->path() + "/";
  const RunResult run =
      runReport(elsewhere.path(),
                {"--camera", cell + "ost.yaml", "--images", cell + "images.txt",
                 "--robot", cell + "data_robot.yml"});
  ASSERT_EQ(run.exitStatus, 0) << run.out;
  const Numbers numbers =
      numbersOf(elsewhere.file("calibcheck-report/report.json"));
  // Much tighter than for the pose formats: the robot file is the same and the camera's numbers
  // were written with 17 digits, so no conversion comes in between.
  expectSameNumbers(numbers, default_, 1e-9);
}

// A rig length far off the positions' scale is refused at load, naming the
// key and the scale (which the rendered poses set).
TEST(RigLengths, OffThePositionsScaleAreRefusedNamingTheKey) {
  TempDir dir;
  scene::render(dir, {"--seed", "4", "--images", "6", "--width", "640",
                      "--height", "480"});
  // std::pair deduces two const char pointers for both entries, which gives the list a single
  // element type. The expected texts stop at "0." because the digits that follow depend on the
  // rendered poses.
  for (const auto& [rig, start] :
       {std::pair{"marker_side: 1e-30\n",
                  "CANNOT read rig file: rig.yml: marker_side: 1e-30 is not "
                  "within 1e+06 times the robot positions' median distance "
                  "from the world origin, 0."},
        std::pair{"table_height: 1e300\n",
                  "CANNOT read rig file: rig.yml: table_height: 1e+300 is more "
                  "than 1e+06 times the robot positions' median distance from "
                  "the world origin, 0."}}) {
    // Replaces the rig with a single key, so the other lengths keep their defaults and cannot be
    // the reason for the refusal.
    dir.write("rig.yml", rig);
    const RunResult run = runReport(dir.path(), {"--rig", "rig.yml"});
    EXPECT_EQ(run.exitStatus, 255);
    // rfind with position 0 can match just at the start, so this asks whether the output begins
    // with the text. The line count below then makes sure that nothing follows the one message.
    EXPECT_EQ(run.out.rfind(start, 0), 0u) << run.out;
    EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 1);
  }
}

// Renders a tag that differs from the defaults in dictionary, id, side and offset, so the rig file
// has to carry all four through to the solution. The truth file gives the camera's real place for
// comparison.
TEST(AprilTagRig, PlacesTheCameraWithinHalfAMillimetreOfTheTruth) {
  TempDir dir;
  scene::render(dir, {"--seed", "21", "--images", "20", "--dictionary",
                      "DICT_APRILTAG_36h11", "--tag-id", "11", "--marker-side",
                      "0.04", "--tag-offset", "0.06", "-0.025", "0.01"});
  // Without the rig no marker of calibcheck's dictionary is found.
  EXPECT_EQ(runReport(dir.path(), {}).exitStatus, 255);
  const RunResult run = runReport(dir.path(), {"--rig", "rig.yml"});
  ASSERT_EQ(run.exitStatus, 0) << run.out;
  cv::FileStorage truth(dir.file("truth.yml"), cv::FileStorage::READ);
  cv::Mat position;
  truth["camera_position"] >> position;
  const Numbers numbers = numbersOf(dir.file("calibcheck-report/report.json"));
  EXPECT_LT(cv::norm(numbers.camera - cv::Vec3d(position)), 0.0005);
  cv::FileStorage json(dir.file("calibcheck-report/report.json"),
                       cv::FileStorage::READ);
  // The report states where a rig value came from next to the value itself; these lines hold both
  // that and the page's wording to the file that was given.
  EXPECT_EQ(json["rig"]["dictionary"]["value"].string(), "DICT_APRILTAG_36h11");
  EXPECT_EQ(json["rig"]["dictionary"]["source"].string(), "rig file");
  EXPECT_EQ(json["rig"]["table_height"]["source"].string(), "rig file");
  EXPECT_EQ(json["inputs"]["rig"].string(), "rig.yml");
  const std::string page =
      testutil::readFile(dir.file("calibcheck-report/index.html"));
  EXPECT_NE(
      page.find("<th>tag</th><td>DICT_APRILTAG_36h11, id 11, side 0.04 m"),
      std::string::npos);
}

// Where the images' size is stated: a ROS camera_info, an OpenCV camera
// file as OpenCV's calibration samples write it, or the rig.
struct StatedSize {
  const char* name;
  std::vector<std::string> args;
  std::string status;  // the image of another size's
};

// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of StatedSize.
// Without it a failing case would be shown as the raw bytes of the struct.
void PrintTo(const StatedSize& c, std::ostream* os) { *os << c.name; }

class CameraImageSize : public testing::TestWithParam<StatedSize> {};

// Writes all three kinds of file that state a size, and the case's arguments choose which of them
// the run reads. One image is then enlarged and must be skipped for its size, while the others
// stay kept.
TEST_P(CameraImageSize, ImageOfAnotherSizeIsSkippedWithTheReason) {
  TempDir dir;
  scene::render(dir, {"--seed", "32", "--images", "7", "--width", "640",
                      "--height", "480"});
  dir.write("ost.yaml",
            rosCameraFile(dir.file("data_camera.yml"), cv::Size(640, 480)));
  const std::string camera = testutil::readFile(dir.file("data_camera.yml"));
  dir.write("sized.yml", camera + "image_width: 640\nimage_height: 480\n");
  dir.write("rig.yml", "image_width: 640\nimage_height: 480\n");
  cv::Mat image = cv::imread(dir.file(scene::imagePath(3)));
  // Adds 20 rows at the bottom and 40 columns at the right, so 640 x 480 becomes 680 x 500.
  // Nothing is added at the top or left, so the tag keeps its pixel coordinates and the size is
  // the sole reason to skip the image.
  cv::copyMakeBorder(image, image, 0, 20, 0, 40, cv::BORDER_REPLICATE);
  cv::imwrite(dir.file(scene::imagePath(3)), image);
  const RunResult run = runReport(dir.path(), GetParam().args);
  ASSERT_EQ(run.exitStatus, 0) << run.out;
  const Numbers numbers = numbersOf(dir.file("calibcheck-report/report.json"));
  EXPECT_EQ(numbers.status[3], GetParam().status);
  // Six images remain, one more than the five that a solution needs, so the run still succeeds.
  for (const int kept : {0, 1, 2, 4, 5, 6})
    EXPECT_EQ(numbers.status[kept], "kept") << kept;
}

// When the rig and the camera file both state the size and agree, the reason names the rig; the
// last case holds that choice.
INSTANTIATE_TEST_SUITE_P(
    Sources, CameraImageSize,
    testing::Values(
        StatedSize{"RosCameraInfo",
                   {"--camera", "ost.yaml"},
                   "image is 680 x 500, the camera file is for 640 x 480"},
        StatedSize{"OpenCvCameraFile",
                   {"--camera", "sized.yml"},
                   "image is 680 x 500, the camera file is for 640 x 480"},
        StatedSize{"Rig",
                   {"--rig", "rig.yml"},
                   "image is 680 x 500, the rig is for 640 x 480"},
        StatedSize{"RigAndCameraFileAgreeing",
                   {"--rig", "rig.yml", "--camera", "sized.yml"},
                   "image is 680 x 500, the rig is for 640 x 480"}),
    [](const auto& info) { return std::string(info.param.name); });

// calibcheck reads its camera file's two matrices only: a stated size
// changes nothing of what it says.
TEST(CameraImageSize, CalibcheckIgnoresTheCameraFilesStatedSize) {
  TempDir dir;
  scene::render(dir, {"--seed", "32", "--images", "7", "--width", "640",
                      "--height", "480"});
  // The reference run comes first, while the camera file is still as rendered.
  const RunResult plain =
      testutil::runProgram(testutil::calibcheckBinary(), {}, dir.path());
  const std::string camera = testutil::readFile(dir.file("data_camera.yml"));
  for (const char* size :
       {"image_width: 1280\nimage_height: 960\n", "image_width: 0\n"}) {
    // Starts again from the original text each time, so the second size replaces the first instead
    // of following it.
    dir.write("data_camera.yml", camera + size);
    const RunResult sized =
        testutil::runProgram(testutil::calibcheckBinary(), {}, dir.path());
    EXPECT_EQ(sized.out, plain.out) << size;
    EXPECT_EQ(sized.exitStatus, plain.exitStatus) << size;
  }
}

struct BadCell {
  const char* name;
  std::vector<std::string> args;
  // The name ends at the first = and the content at the next |, so content may hold line breaks
  // and further = signs but no |.
  std::string files;  // name=content pairs, one per line pair
  std::string out;    // standard output, exactly; empty for a usage error
  int exitStatus;
  // Defaults to empty, so the cases that end with 255 can leave it out.
  std::string reason = "";  // a usage error's first line, its start
};

class BadCellFiles : public testing::TestWithParam<BadCell> {};

// The output is compared in full, so a second line or a changed word fails. Usage errors leave
// standard output empty and speak on standard error instead.
TEST_P(BadCellFiles, EndWithOneLineAndNoPage) {
  const BadCell& c = GetParam();
  TempDir dir;
  scene::render(dir, {"--seed", "4", "--images", "6", "--width", "640",
                      "--height", "480"});
  std::istringstream files(c.files);
  // Splits the text into files: "rig.yml=marker_side: -1\n|" writes rig.yml with that one line and
  // its line break. An empty text ends the loop at the first read, and a file of the same name
  // from the renderer is replaced.
  for (std::string name, content;
       std::getline(files, name, '=') && std::getline(files, content, '|');)
    dir.write(name, content);
  const RunResult run = runReport(dir.path(), c.args);
  EXPECT_EQ(run.exitStatus, c.exitStatus);
  EXPECT_EQ(run.out, c.out);
  if (c.exitStatus == 2) {
    // The option and what is wrong with it, then the usage line.
    EXPECT_NE(run.err.find("\nusage: calibcheck-report"), std::string::npos)
        << run.err;
    EXPECT_EQ(run.err.rfind(c.reason, 0), 0u) << run.err;
  }
  // Bad input has to be refused before the output folder is made. A run that fails later, for want
  // of a tag, does leave a page, as TagNowhere expects.
  EXPECT_FALSE(std::filesystem::exists(dir.file("calibcheck-report")));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadCellFiles,
    testing::Values(
        BadCell{"RigUnknownKey",
                {"--rig", "rig.yml"},
                "rig.yml=marker_size: 0.05\n|",
                "CANNOT read rig file: rig.yml: marker_size: unknown key\n",
                255},
        BadCell{"RigNegativeSide",
                {"--rig", "rig.yml"},
                "rig.yml=marker_side: -1\n|",
                "CANNOT read rig file: rig.yml: marker_side: expected a "
                "positive length, got -1\n",
                255},
        BadCell{"RigImageWidthZero",
                {"--rig", "rig.yml"},
                "rig.yml=image_width: 0\nimage_height: 480\n|",
                "CANNOT read rig file: rig.yml: image_width: expected a whole "
                "number of pixels from 1\n",
                255},
        // The rig's images are not the camera file's.
        BadCell{"RigSizeNotTheCameraFiles",
                {"--rig", "rig.yml", "--camera", "c.yaml"},
                "rig.yml=image_width: 1280\nimage_height: 960\n|c.yaml=" +
                    std::string("image_width: 640\nimage_height: 480\n") +
                    "camera_matrix: {rows: 3, cols: 3, data: [900, 0, 320, 0, "
                    "900, 240, 0, 0, 1]}\ndistortion_model: plumb_bob\n"
                    "distortion_coefficients: {rows: 1, cols: 5, data: [0, 0, "
                    "0, 0, 0]}\n|",
                "CANNOT read rig file: rig.yml: image_width, image_height: "
                "1280 x 960, the camera file is for 640 x 480\n",
                255},
        BadCell{"RigMissing",
                {"--rig", "none.yml"},
                "",
                "CANNOT read rig file: none.yml: does not exist\n",
                255},
        // A path's control characters are escaped: the message stays one
        // line.
        BadCell{"RigNameWithALineBreak",
                {"--rig", "no\nsuch.yml"},
                "",
                "CANNOT read rig file: no\\x0asuch.yml: does not exist\n",
                255},
        BadCell{"PoseRowTooShort",
                {"--poses", "p.csv", "--pose-format", "xyz-quat-xyzw"},
                "p.csv=x,y,z,qx,qy,qz,qw\n0,0,1,0,0,0,1\n0,0,1,0,0,1\n|",
                "CANNOT read robot information: p.csv:3: 6 fields, expected "
                "7 (rows of 6 fields: xyz-rotvec, xyz-abc-deg, xyz-wpr-deg, "
                "xyz-rpy-rad)\n",
                255},
        BadCell{"PoseMatrixNotARotation",
                {"--poses", "p.txt", "--pose-format", "matrix"},
                "p.txt=1 0 0 0 0 1 0 0 0 0 2 0\n|",
                "CANNOT read robot information: p.txt:1: the rotation block "
                "is not a rotation\n",
                255},
        BadCell{"PosesTooFew",
                {"--poses", "p.txt", "--pose-format", "xyz-rotvec"},
                "p.txt=0 0 1 0 0 0\n|",
                "CANNOT read robot information: p.txt: 1 pose rows, the image "
                "list has 6 images\n",
                255},
        BadCell{"CameraFisheye",
                {"--camera", "c.yaml"},
                "c.yaml=distortion_model: equidistant\ncamera_matrix: {rows: "
                "3, cols: 3, data: [1, 0, 0, 0, 1, 0, 0, 0, 1]}\n|",
                "CANNOT read camera information: c.yaml: distortion_model "
                "equidistant (fisheye) is not supported: only plumb_bob and "
                "rational_polynomial are, in OpenCV's order\n",
                255},
        // A file neither reader takes: what the YAML reader found.
        BadCell{"CameraTabIndented",
                {"--camera", "c.yaml"},
                "c.yaml=image_width: 640\n\tcamera_matrix:\n  rows: 3\n|",
                "CANNOT read camera information: c.yaml: is not YAML: "
                "yaml-cpp: error at line 2, column 1: illegal tab when "
                "looking for indentation\n",
                255},
        BadCell{"CameraWithoutMatrix",
                {"--camera", "c.yaml"},
                "c.yaml=image_width: 640\ndistortion_model: plumb_bob\n|",
                "CANNOT read camera information: c.yaml: has no camera_matrix "
                "(an OpenCV camera file and a ROS camera_info both need "
                "one)\n",
                255},
        BadCell{"CameraMissing",
                {"--camera", "nope.yml"},
                "",
                "CANNOT read camera information: nope.yml: no such file; give "
                "--camera FILE\n",
                255},
        BadCell{"ListMissing",
                {"--images", "nope.txt"},
                "",
                "CANNOT read image list: nope.txt: no such file; give --images "
                "FILE\n",
                255},
        BadCell{"UnknownPoseFormat",
                {"--poses", "p.txt", "--pose-format", "xyz-euler"},
                "",
                "",
                2,
                "--pose-format: expected one of xyz-quat-wxyz, "},
        BadCell{"PosesWithoutFormat",
                {"--poses", "p.txt"},
                "",
                "",
                2,
                "--poses and --pose-format go together"},
        BadCell{"RobotAndPoses",
                {"--robot", "data_robot.yml", "--poses", "p.txt",
                 "--pose-format", "matrix"},
                "",
                "",
                2,
                "--robot and --poses name the same input"}),
    [](const auto& info) { return std::string(info.param.name); });

// No image shows the tag the rig names: the one line says what the images
// show, another dictionary or another id, found in a few of them.
struct TagNowhereCase {
  const char* name;
  std::vector<std::string> scene;  // renderer options
  // May be empty, which leaves the program's default tag in force.
  std::vector<std::string> run;    // calibcheck-report options
  // The middle of the expected line, from what the images show to what the rig says.
  std::string says;
};

class TagNowhere : public testing::TestWithParam<TagNowhereCase> {};

// The images can be read but none can be used, so the solver is left with 0 of the 5 it needs. The
// full line is compared, including the count of skipped images, which must equal the --images 6
// given here, and the pointer to the page that this kind of failure still writes.
TEST_P(TagNowhere, NamesWhatTheImagesShow) {
  const TagNowhereCase& c = GetParam();
  TempDir dir;
  std::vector<std::string> scene = {"--seed",  "3",   "--images", "6",
                                    "--width", "640", "--height", "480"};
  scene.insert(scene.end(), c.scene.begin(), c.scene.end());
  scene::render(dir, scene);
  const RunResult run = runReport(dir.path(), c.run);
  EXPECT_EQ(run.exitStatus, 255);
  EXPECT_EQ(run.out,
            "CANNOT solve camera pose: 0 images with a detected tag, at least "
            "5 are needed (6 images skipped: no tag detected): " +
                c.says +
                " (every image's status: calibcheck-report/index.html)\n");
}

// The rig's id appears in the message in the second case, where --tag-id gives one; in the first
// no id was asked for and just the dictionary is named.
INSTANTIATE_TEST_SUITE_P(
    Rigs, TagNowhere,
    testing::Values(
        TagNowhereCase{
            "AnotherDictionary",
            {"--dictionary", "DICT_APRILTAG_36h11", "--tag-id", "10"},
            {},
            "the images show DICT_APRILTAG_36h11 id 10; the rig says "
            "DICT_4X4_50"},
        TagNowhereCase{"AnotherId",
                       {"--tag-id", "7"},
                       {"--tag-id", "3"},
                       "the images show DICT_4X4_50 id 7; the rig says "
                       "DICT_4X4_50 id 3"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CellHelp, ListsTheCellOptions) {
  TempDir dir;
  const RunResult run = runReport(dir.path(), {"--help"});
  EXPECT_EQ(run.exitStatus, 0);
  // Looks for the options with their argument names, and for two pose format names that the help
  // has to list as well.
  for (const char* option :
       {"--rig FILE", "--camera FILE", "--images FILE", "--robot FILE",
        "--poses FILE", "--pose-format FORMAT", "xyz-quat-xyzw", "matrix"})
    EXPECT_NE(run.out.find(option), std::string::npos) << option;
}

}  // namespace

namespace {

// A camera file for another resolution of the same sensor (an OpenCV
// camera file has no size): its principal point outside the images is
// refused in one line, rather than read as a focal length 87 % off that
// passes.
TEST(CameraFile, ForAnotherResolutionIsRefused) {
  // Two cells from the same seed that differ in image size: one at the renderer's default, the
  // other at 640 x 480.
  TempDir large, small;
  scene::render(large, {"--seed", "3", "--images", "8"});
  scene::render(small, {"--seed", "3", "--images", "8", "--width", "640",
                        "--height", "480"});
  // Replaces the small cell's camera file with the large one's. The test needs the default size to
  // be wide enough that its cx lies beyond 640 px; at a smaller default the principal point would
  // fall inside the small images and this refusal would not apply.
  small.write("data_camera.yml",
              testutil::readFile(large.file("data_camera.yml")));
  const RunResult run = runReport(small.path(), {});
  EXPECT_EQ(run.exitStatus, 255) << run.out;
  EXPECT_EQ(run.out.rfind("CANNOT use the camera file: cx ", 0), 0u) << run.out;
  EXPECT_NE(run.out.find("px is beyond the 640 px of images/"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("is the camera file for another resolution?"),
            std::string::npos)
      << run.out;
  // The same camera file is accepted with its own images, so the refusal above comes from the
  // pairing and not from the file.
  EXPECT_EQ(runReport(large.path(), {}).exitStatus, 0);
}

}  // namespace
