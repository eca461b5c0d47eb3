// End-to-end runs of the built tool on input folders that fail to load: one
// row per message. Every row must print exactly one line, exit with 255 and
// leave standard error empty.
#include "tests/e2e_case.h"

namespace {

using namespace e2e;
using testutil::yamlMatrix;

// Three rows of four numbers, each row 1, 0, 0, 0. QuaternionsFloat declares them as a 3 x 4
// matrix of type "f", so the values are sound and only the element type is wrong.
// PositionTooFewRows appends ",1,0,0,0,1,0,0,0" to reach 5 x 4 = 20 numbers. The string must
// therefore keep exactly twelve numbers and no trailing comma, or the data would no longer fit the
// declared sizes.
const std::string kIdentityRows = "1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0";

// Empty because a row carries all that a run needs, so cases share no state through the fixture.
// Both instantiations below use this one suite, and their prefixes, Messages and Checks, keep the
// test names apart. Within one instantiation, the suffixes that byName returns must be unique and
// hold only letters, digits or underscores, as googletest requires.
class LoadFailure : public testing::TestWithParam<Case> {};

// A new failure needs only a new row, not a new test body. Most rows start from goodFiles() and
// spoil one thing, so the expected text can only come from that fault. Rows that spoil two things
// do so to fix which one is reported first.
TEST_P(LoadFailure, PrintsOneLineAndExits255) { runCase(GetParam()); }

// Expected alone when data_camera.yml is absent or cannot be parsed. Once the file parses, a colon
// and the detail follow. A missing key counts as an empty matrix, hence "0 x 0". Size and type are
// separate checks: the 2 x 4 distortion matrix holds eight numbers, an allowed count, yet fails
// because it is neither one row nor one column. The "2d" matrix needs 3 x 3 x 2 = 18 numbers,
// since each element has two channels.
const std::string kCam = "CANNOT read camera information";
// Follows the same pattern for data_robot.yml, but the type rule is stricter: the camera messages
// allow CV_32FC1, while here only CV_64FC1 will do. Row numbers in the messages count from 0, so
// the .nan in the second quaternion is reported as row 1, and the all-zero third one as row 2. Row
// counts are compared with the image list. PositionTooFewRows lists five images and supplies five
// quaternions, leaving the three-row position as the only short matrix.
const std::string kRob = "CANNOT read robot information";

// These rows also fix the load order: camera, image list, robot. With no files at all the camera
// message wins, and with both the list and the robot file gone the list message wins. The
// "garbage" row repeats that with a robot file present but malformed. A list that is a plain
// string counts as unreadable, whereas an empty sequence is readable and gets its own message.
// Changing the load order would break these expectations, as well as CameraCheckedBeforeRobot in
// the second group.
INSTANTIATE_TEST_SUITE_P(
    Messages, LoadFailure,
    testing::Values(
        Case{"NoInputFiles", {}, kCam},
        Case{"ListMissing",
             without(without(goodFiles(), "imageFile.xml"), "data_robot.yml"),
             "CANNOT read image list"},
        Case{"ListFailsBeforeRobotIsOpened",
             with(without(goodFiles(), "imageFile.xml"), "data_robot.yml",
                  "garbage"),
             "CANNOT read image list"},
        Case{"ListIsAString",
             with(goodFiles(), "imageFile.xml", kHeader + "images: a.png\n"),
             "CANNOT read image list"},
        Case{"ListIsEmpty",
             with(goodFiles(), "imageFile.xml", kHeader + "images: []\n"),
             "image list is empty"},
        Case{"RobotMissing", without(goodFiles(), "data_robot.yml"), kRob},
        Case{"CameraFileMalformed",
             with(goodFiles(), "data_camera.yml",
                  kHeader + "camera_matrix: [\n"),
             kCam}),
    testutil::byName);

// Load checks: each names the key, what it holds and what the run needs.
INSTANTIATE_TEST_SUITE_P(
    Checks, LoadFailure,
    testing::Values(
        Case{"CameraMatrixMissing",
             with(goodFiles(), "data_camera.yml", camera("", kGoodDist)),
             kCam + ": camera_matrix is 0 x 0, expected 3 x 3"},
        Case{"CameraMatrixShape",
             with(goodFiles(), "data_camera.yml",
                  camera(yamlMatrix("camera_matrix", 2, 3, "d",
                                    "1, 0, 1, 0, 1, 1"),
                         kGoodDist)),
             kCam + ": camera_matrix is 2 x 3, expected 3 x 3"},
        Case{"CameraMatrixIntegers",
             with(goodFiles(), "data_camera.yml",
                  camera(yamlMatrix("camera_matrix", 3, 3, "i",
                                    "9, 0, 3, 0, 9, 2, 0, 0, 1"),
                         kGoodDist)),
             kCam + ": camera_matrix has type CV_32SC1, expected CV_32FC1 or "
                    "CV_64FC1"},
        Case{"CameraMatrixTwoChannels",
             with(goodFiles(), "data_camera.yml",
                  camera(yamlMatrix("camera_matrix", 3, 3, "\"2d\"",
                                    "1,1,0,0,3,3,0,0,1,1,2,2,0,0,0,0,1,1"),
                         kGoodDist)),
             kCam + ": camera_matrix has type CV_64FC2, expected CV_32FC1 or "
                    "CV_64FC1"},
        Case{"DistortionMissing",
             with(goodFiles(), "data_camera.yml", camera(kGoodMatrix, "")),
             kCam + ": distortion_coefficients is 0 x 0, expected 4, 5, 8, 12 "
                    "or 14 "
                    "numbers in one row or one column"},
        Case{"DistortionCount",
             with(goodFiles(), "data_camera.yml",
                  camera(kGoodMatrix, yamlMatrix("distortion_coefficients", 1,
                                                 3, "d", "0, 0, 0"))),
             kCam + ": distortion_coefficients is 1 x 3, expected 4, 5, 8, 12 "
                    "or 14 "
                    "numbers in one row or one column"},
        Case{"DistortionNotOneLine",
             with(goodFiles(), "data_camera.yml",
                  camera(kGoodMatrix, yamlMatrix("distortion_coefficients", 2,
                                                 4, "d", "0,0,0,0,0,0,0,0"))),
             kCam + ": distortion_coefficients is 2 x 4, expected 4, 5, 8, 12 "
                    "or 14 "
                    "numbers in one row or one column"},
        Case{"DistortionIntegers",
             with(goodFiles(), "data_camera.yml",
                  camera(kGoodMatrix, yamlMatrix("distortion_coefficients", 4,
                                                 1, "i", "0, 0, 0, 0"))),
             kCam + ": distortion_coefficients has type CV_32SC1, expected "
                    "CV_32FC1 or "
                    "CV_64FC1"},
        Case{"QuaternionsMissing",
             with(goodFiles(), "data_robot.yml", robot("", kGoodPosition)),
             kRob + ": quaternions is 0 x 0, expected 4 columns"},
        Case{"QuaternionColumns",
             with(goodFiles(), "data_robot.yml",
                  robot(yamlMatrix("quaternions", 3, 3, "d",
                                   "1,0,0,1,0,0,1,0,0"),
                        kGoodPosition)),
             kRob + ": quaternions is 3 x 3, expected 4 columns"},
        Case{"QuaternionsFloat",
             with(goodFiles(), "data_robot.yml",
                  robot(yamlMatrix("quaternions", 3, 4, "f", kIdentityRows),
                        kGoodPosition)),
             kRob + ": quaternions has type CV_32FC1, expected CV_64FC1"},
        Case{"QuaternionsTooFewRows",
             with(goodFiles(), "data_robot.yml",
                  robot(yamlMatrix("quaternions", 2, 4, "d", "1,0,0,0,1,0,0,0"),
                        kGoodPosition)),
             kRob + ": quaternions has 2 rows, the image list has 3 images"},
        Case{"QuaternionNaN",
             with(goodFiles(), "data_robot.yml",
                  robot(yamlMatrix("quaternions", 3, 4, "d",
                                   "1,0,0,0,1,.nan,0,0,1,0,0,0"),
                        kGoodPosition)),
             kRob + ": quaternions row 1 is not finite: 1 -nan 0 0"},
        Case{"QuaternionZero",
             with(goodFiles(), "data_robot.yml",
                  robot(yamlMatrix("quaternions", 3, 4, "d",
                                   "1,0,0,0,1,0,0,0,0,0,0,0"),
                        kGoodPosition)),
             kRob + ": quaternions row 2 has zero length: 0 0 0 0"},
        Case{"PositionMissing",
             with(goodFiles(), "data_robot.yml", robot(kGoodQuaternions, "")),
             kRob + ": position is 0 x 0, expected 3 columns"},
        Case{"PositionIntegers",
             with(goodFiles(), "data_robot.yml",
                  robot(kGoodQuaternions,
                        yamlMatrix("position", 3, 3, "i",
                                   "0, 0, 1, 0, 0, 1, 0, 0, 1"))),
             kRob + ": position has type CV_32SC1, expected CV_64FC1"},
        Case{"PositionTooFewRows",
             with(with(goodFiles(), "imageFile.xml",
                       testutil::imageListFile({"a", "b", "c", "d", "e"})),
                  "data_robot.yml",
                  robot(yamlMatrix("quaternions", 5, 4, "d",
                                   kIdentityRows + ",1,0,0,0,1,0,0,0"),
                        kGoodPosition)),
             kRob + ": position has 3 rows, the image list has 5 images"},
        Case{"PositionInfinite",
             with(goodFiles(), "data_robot.yml",
                  robot(kGoodQuaternions,
                        yamlMatrix("position", 3, 3, "d",
                                   "0, 0, 0.7, -.inf, 0, 0.7, 0, 0, 0.7"))),
             kRob + ": position row 1 is not finite: -inf 0 0.7"},
        Case{"CameraCheckedBeforeRobot",
             with(with(goodFiles(), "data_camera.yml", camera("", kGoodDist)),
                  "data_robot.yml", robot("", "")),
             kCam + ": camera_matrix is 0 x 0, expected 3 x 3"}),
    testutil::byName);

}  // namespace
