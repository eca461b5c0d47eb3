// End-to-end runs of calibcheck-report: its numbers against calibcheck's,
// its outlier flags on rendered scenes with known faults, its files read
// back, and its answers to bad input.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <regex>
#include <sstream>

#include "tests/scene_util.h"
#include "tests/util/test_util.h"

namespace {

using testutil::runReport;
using testutil::RunResult;
using testutil::TempDir;

// As calibcheck prints a double.
std::string printed(double value) {
  // A default stream keeps six significant digits, so 0.000123456789 becomes 0.000123457.
  // Comparing these texts holds the two programs equal to the digits shown, not to the last bit of
  // the double.
  std::ostringstream text;
  text << value;
  return text.str();
}

// Returns what follows the label on the lines that start with it, in output order. The comparison
// is letter for letter, so padding inside a label counts. With no match the result is empty, and a
// caller's .at(0) then throws, which ends the test as a failure.
std::vector<std::string> linesAfter(const std::string& report,
                                    const std::string& label) {
  std::vector<std::string> values;
  std::istringstream lines(report);
  for (std::string line; std::getline(lines, line);) {
    // Searching backwards from position 0 can match only at the line's start, so "error " does not
    // pick up a line such as "maximal error: ...".
    if (line.rfind(label, 0) == 0) values.push_back(line.substr(label.size()));
  }
  return values;
}

// The nodes taken from a cv::FileStorage point into it, so a caller keeps the returned object
// alive while it reads them, or converts the value within the same expression. The check is an
// EXPECT because the ASSERT macros cannot be used in a function that returns a value.
cv::FileStorage readJson(const std::string& path) {
  cv::FileStorage json(path, cv::FileStorage::READ);
  EXPECT_TRUE(json.isOpened()) << path;
  return json;
}

// Runs both programs on the same folder and compares their numbers as text. The report goes to a
// temporary folder through --out, so the shared golden folder gains no report.
TEST(ReportNumbers, EqualCalibchecksPrintedValuesOnTheGoldenScene) {
  const std::string golden = GOLDEN_DIR;
  TempDir out;
  const RunResult tool =
      testutil::runProgram(testutil::calibcheckBinary(), {}, golden);
  ASSERT_EQ(tool.exitStatus, 0);
  const RunResult run = runReport(golden, {"--out", out.path()});
  ASSERT_EQ(run.exitStatus, 0) << run.out;
  EXPECT_EQ(run.err, "");

  cv::FileStorage json = readJson(out.file("report.json"));
  // The tool's "error " lines carry no image name and are paired with report.json's images by
  // position. That pairing needs one line per listed image, which the size check below ensures
  // before any index is used.
  const std::vector<std::string> errors = linesAfter(tool.out, "error ");
  const cv::FileNode images = json["images"];
  ASSERT_EQ(images.size(), errors.size());
  for (size_t k = 0; k < errors.size(); ++k) {
    EXPECT_EQ(printed(images[static_cast<int>(k)]["error"]), errors[k]) << k;
  }
  const cv::FileNode summary = json["summary"];
  EXPECT_EQ(printed(summary["maxError"]),
            linesAfter(tool.out, "maximal error:      ").at(0));
  EXPECT_EQ(printed(summary["rmsError"]),
            linesAfter(tool.out, "standard deviation: ").at(0));
  // The label must repeat the tool's output exactly as it is spelled there, or linesAfter finds
  // nothing and .at(0) throws.
  EXPECT_EQ(printed(json["camera"]["height"]),
            linesAfter(tool.out, "camera heigh ").at(0));
  EXPECT_EQ(static_cast<int>(summary["kept"]), 8);
  EXPECT_EQ(json["opencv"].string(), cv::getVersionString());
}

// The paths of the images report.json flags, in list order.
std::vector<std::string> flagged(const std::string& jsonPath) {
  cv::FileStorage json = readJson(jsonPath);
  std::vector<std::string> paths;
  for (const cv::FileNode& image : json["images"]) {
    if (static_cast<int>(image["outlier"]) == 1)
      paths.push_back(image["path"].string());
  }
  // The summary's own count must agree with the flags just collected, so whichever test asks for
  // the flagged paths checks this as well.
  EXPECT_EQ(static_cast<int>(json["summary"]["outliers"]),
            static_cast<int>(paths.size()));
  return paths;
}

// One scene and the row to disturb in it. With -1 only the undisturbed scene is checked, and no
// image may be flagged.
struct OutlierCase {
  // The seed's value must stay the second entry, because the suite's name function reads scene[1].
  std::vector<std::string> scene;  // renderer options
  int moved;  // robot row moved by 10 times the clean median error, or -1
};

// Robot row `row` of the scene in `dir` moved by `shift` (world, m), as the
// renderer's --move-robot writes it (truth.yml aside): the images stay those
// of the true poses, so the scene is not rendered again. The shift is
// rounded as that option's text would be.
void moveRobotRow(const TempDir& dir, int row, const cv::Vec3d& shift) {
  cv::Mat quaternions, positions;
  {
    // The inner block closes the file before it is opened again for writing below. A failed ASSERT
    // here leaves only this helper: the test that called it goes on, already marked as failed.
    cv::FileStorage robot(dir.file("data_robot.yml"), cv::FileStorage::READ);
    ASSERT_TRUE(robot.isOpened());
    robot["quaternions"] >> quaternions;
    robot["position"] >> positions;
  }
  // Checked first because at<double> does not check its indices in a release build, and a row too
  // large would write outside the matrix.
  ASSERT_LT(row, positions.rows);
  // std::to_string keeps six decimals, so a shift of 0.00123456 m is applied as 0.001235 m.
  for (int c = 0; c < 3; ++c)
    positions.at<double>(row, c) += std::stod(std::to_string(shift[c]));
  // Opening for writing replaces the whole file, so the unchanged quaternions have to be written
  // back beside the moved positions. The file is complete once this object is destroyed on return,
  // before the next report run reads it.
  cv::FileStorage robot(dir.file("data_robot.yml"), cv::FileStorage::WRITE);
  robot << "quaternions" << quaternions << "position" << positions;
}

class Outliers : public testing::TestWithParam<OutlierCase> {};

// The first run on the undisturbed scene serves both kinds of case: it is the whole check for a
// clean scene, and it supplies the scale of the error for a scene whose row is then moved.
TEST_P(Outliers, FlagExactlyTheMovedRobotRow) {
  const OutlierCase& c = GetParam();
  TempDir dir;
  scene::render(dir, c.scene);
  ASSERT_EQ(runReport(dir.path(), {}).exitStatus, 0);
  const std::string json = dir.file("calibcheck-report/report.json");
  if (c.moved < 0) {
    EXPECT_EQ(flagged(json), std::vector<std::string>{});
    return;
  }
  // Read before the second run, which writes to the same default folder and replaces this report.
  // Scaling by the scene's own median keeps the disturbance ten times the usual error whatever the
  // image size or noise.
  const double step =
      10 * static_cast<double>(readJson(json)["summary"]["medianError"]);
  // The direction (0.6, -0.8, 0) has length 1, since 0.36 + 0.64 = 1, so the row moves by exactly
  // one step before rounding. With a median of 0.0002 m the step is 0.002 m and the shift is
  // (0.0012, -0.0016, 0).
  moveRobotRow(dir, c.moved, {0.6 * step, -0.8 * step, 0});
  ASSERT_EQ(runReport(dir.path(), {}).exitStatus, 0);
  // Comparing the whole list fails both when the moved row is missed and when a sound row is
  // flagged along with it.
  EXPECT_EQ(flagged(json), std::vector<std::string>{scene::imagePath(c.moved)});
}

INSTANTIATE_TEST_SUITE_P(
    Scenes, Outliers,
    testing::Values(
        OutlierCase{{"--seed", "11", "--images", "20"}, -1},
        OutlierCase{{"--seed", "12", "--images", "40", "--width", "960",
                     "--height", "720", "--distortion", "off"},
                    -1},
        OutlierCase{
            {"--seed", "13", "--images", "30", "--robot-noise", "0.001"}, -1},
        OutlierCase{{"--seed", "14", "--images", "20"}, 7},
        OutlierCase{{"--seed", "15", "--images", "50"}, 31}),
    [](const testing::TestParamInfo<OutlierCase>& info) {
      // Gives names such as Seed11Clean and Seed14MovedRow7. GoogleTest needs them unique within
      // the suite and made of letters, digits and underscores, so two cases with the same seed
      // must differ in the moved row.
      return "Seed" + info.param.scene[1] +
             (info.param.moved < 0
                  ? "Clean"
                  : "MovedRow" + std::to_string(info.param.moved));
    });

// One scene of eight images carries two different kinds of skipped image and one awkward file
// name. The same facts are then looked for in the printed summary, report.json, errors.csv and the
// page.
TEST(ReportFiles, ReadBackWithTheirCountsAndSkipReasons) {
  TempDir dir;
  scene::render(dir, {"--seed", "5", "--images", "8", "--width", "640",
                      "--height", "480"});
  // These bytes cannot be decoded as an image, while the plain grey picture written next decodes
  // well but shows no tag. The two must be skipped for different reasons.
  dir.write(scene::imagePath(2), "not a png");
  cv::imwrite(dir.file(scene::imagePath(5)),
              cv::Mat(480, 640, CV_8UC3, cv::Scalar::all(90)));
  // A path that CSV must quote.
  std::filesystem::rename(dir.file(scene::imagePath(6)),
                          dir.file("images/img,006.png"));
  std::string list = testutil::readFile(dir.file("imageFile.xml"));
  // The 7 is the length of "img_006". The list has to follow the renamed file, or image 6 would be
  // skipped as unreadable and only five images kept.
  list.replace(list.find("img_006"), 7, "img,006");
  dir.write("imageFile.xml", list);

  const RunResult run = runReport(dir.path(), {"--out", "out"});
  ASSERT_EQ(run.exitStatus, 0) << run.out;
  EXPECT_EQ(run.err, "");
  // regex_match must cover the entire output, so an additional line or a second caution fails. The
  // leave-one-out wording and the few_images caution both come from having only six kept images,
  // below the twelve the text names.
  EXPECT_TRUE(std::regex_match(
      run.out,
      std::regex("8 images, 6 kept, max error [-0-9.e]+ m \\([-0-9.e]+ mm\\), "
                 "[-0-9.e]+ m \\([-0-9.e]+ mm\\) leave-one-out as the verdict "
                 "takes it below 12 images, "
                 "rms [-0-9.e]+ m \\([-0-9.e]+ mm\\), 0 outliers: "
                 "out/index.html\n"
                 "can see: [^\n]*\n"
                 "CAUTION few_images: Only 6 images were kept: [^\n]*\n")))
      << run.out;

  cv::FileStorage json = readJson(dir.file("out/report.json"));
  const cv::FileNode images = json["images"];
  ASSERT_EQ(images.size(), 8u);
  EXPECT_EQ(images[2]["status"].string(), "cannot read image");
  EXPECT_EQ(images[5]["status"].string(), "no tag detected");
  EXPECT_EQ(images[6]["path"].string(), "images/img,006.png");
  // A skipped image must have no error at all: a 0 here would read as a perfect measurement.
  EXPECT_TRUE(images[2]["error"].empty());
  // These are the eight indices without 2 and 5, the two images spoiled above. Image 6 is among
  // them, so its unusual name must not keep it from being measured.
  for (const int k : {0, 1, 3, 4, 6, 7}) {
    EXPECT_EQ(images[k]["status"].string(), "kept");
    EXPECT_EQ(images[k]["robotPixel"].size(), 2u);
    EXPECT_GT(static_cast<double>(images[k]["looError"]), 0);
    // A camera looking down: the plane only magnifies what the tag shows.
    const double table = images[k]["tableError"];
    // Exact equality of doubles is meant: both fields must hold the same number, not two
    // separately rounded ones.
    EXPECT_EQ(table, static_cast<double>(images[k]["error"]));
    EXPECT_LE(static_cast<double>(images[k]["sightError"]), table) << k;
    EXPECT_LE(static_cast<double>(images[k]["sightError"]),
              static_cast<double>(images[k]["tagError"]));
    // The depth error can have either sign, so its size is what must stay within the tag's whole
    // error.
    EXPECT_LE(std::abs(static_cast<double>(images[k]["depthError"])),
              static_cast<double>(images[k]["tagError"]));
    EXPECT_GT(static_cast<double>(images[k]["sightAngle"]), 45) << k;
  }
  EXPECT_EQ(static_cast<int>(json["summary"]["kept"]), 6);
  EXPECT_EQ(static_cast<int>(json["summary"]["skipped"]), 2);
  EXPECT_EQ(json["camera"]["position"].size(), 3u);

  const auto rows =
      testutil::parseCsv(testutil::readFile(dir.file("out/errors.csv")));
  // A header and eight images make nine rows, so image k stands in row k + 1: row 3 is image 2,
  // row 6 is image 5 and row 7 is image 6.
  ASSERT_EQ(rows.size(), 9u);
  EXPECT_EQ(rows[0], (std::vector<std::string>{
                         "path", "status", "error", "loo_error", "outlier",
                         "rob_x", "rob_y", "cam_x", "cam_y", "sight_error",
                         "depth_error", "tag_error", "sight_angle"}));
  // A skipped image still fills all 13 columns of the header, with empty text after its path and
  // status, so that columns stay aligned for whoever reads the table.
  std::vector<std::string> skipped(13, "");
  skipped[0] = scene::imagePath(2);
  skipped[1] = "cannot read image";
  EXPECT_EQ(rows[3], skipped);
  EXPECT_EQ(rows[6][1], "no tag detected");
  // Without quotes the comma would split the path into two fields and push the later columns one
  // place to the right, which would also spoil the two number checks below.
  EXPECT_EQ(rows[7][0], "images/img,006.png");
  EXPECT_EQ(std::stod(rows[7][2]),
            static_cast<double>(images[6]["error"]));  // every digit
  // Column 9 is sight_error in the header checked above. Inserting a column before it moves this
  // index.
  EXPECT_EQ(std::stod(rows[7][9]),
            static_cast<double>(images[6]["sightError"]));

  const std::string page = testutil::readFile(dir.file("out/index.html"));
  EXPECT_NE(page.find("skipped: cannot read image"), std::string::npos);
  EXPECT_NE(page.find("skipped: no tag detected"), std::string::npos);
  // The run was given no --max-error, and the page has to say so instead of showing a verdict.
  EXPECT_NE(page.find("No threshold given"), std::string::npos);
}

// The same scene is reported twice with only the thread count and output folder changed. Comparing
// whole files catches any dependence on the order in which threads finish, be it the order of rows
// or the last digit of a sum.
TEST(ReportThreads, OneAndEightThreadsWriteTheSameFiles) {
  TempDir dir;
  scene::render(dir, {"--seed", "8", "--images", "24", "--width", "960",
                      "--height", "720"});
  ASSERT_EQ(
      runReport(dir.path(), {"--threads", "1", "--out", "one"}).exitStatus, 0);
  ASSERT_EQ(
      runReport(dir.path(), {"--threads", "8", "--out", "eight"}).exitStatus,
      0);
  // The two runs may fall in two minutes: their dates aside.
  const std::regex date("\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d [A-Z+0-9-]*");
  for (const char* name : {"report.json", "errors.csv", "index.html"}) {
    EXPECT_EQ(std::regex_replace(
                  testutil::readFile(dir.file(std::string("one/") + name)),
                  date, "DATE"),
              std::regex_replace(
                  testutil::readFile(dir.file(std::string("eight/") + name)),
                  date, "DATE"))
        << name;
  }
}

// Three runs share one scene and the default output folder, so the files of one run must be
// checked before the next run replaces them.
TEST(ReportVerdict, ExitStatusFollowsTheThreshold) {
  TempDir dir;
  scene::render(dir, {"--seed", "9", "--images", "10", "--width", "640",
                      "--height", "480"});
  const RunResult pass = runReport(dir.path(), {"--max-error", "1"});
  EXPECT_EQ(pass.exitStatus, 0) << pass.out;
  EXPECT_NE(testutil::readFile(dir.file("calibcheck-report/index.html"))
                .find("PASS: every leave-one-out error is at most 1&nbsp;m<"),
            std::string::npos);
  EXPECT_EQ(pass.out.rfind("PASS at --max-error 1: 10 images, 10 kept", 0), 0u)
      << pass.out;
  cv::FileStorage passed = readJson(dir.file("calibcheck-report/report.json"));
  EXPECT_EQ(static_cast<double>(passed["summary"]["maxErrorAllowed"]), 1);
  EXPECT_EQ(static_cast<int>(passed["summary"]["passed"]), 1);
  // A limit of 1e-9 m lies below what all ten images can reach, so the count in the verdict is
  // known to be 10. Status 1 means the check ran and failed, unlike the 2 and 255 of the bad
  // inputs below.
  const RunResult fail = runReport(dir.path(), {"--max-error", "1e-9"});
  EXPECT_EQ(fail.exitStatus, 1) << fail.out;
  EXPECT_NE(testutil::readFile(dir.file("calibcheck-report/index.html"))
                .find("FAIL: 10 of 10 images above 1e-09&nbsp;m"),
            std::string::npos);
  EXPECT_EQ(
      fail.out.rfind("FAIL at --max-error 1e-09 (10 above): 10 images", 0), 0u)
      << fail.out;
  cv::FileStorage failed = readJson(dir.file("calibcheck-report/report.json"));
  EXPECT_EQ(static_cast<int>(failed["summary"]["passed"]), 0);
  // Without a threshold the summary line and report.json say no verdict.
  const RunResult none = runReport(dir.path(), {});
  EXPECT_EQ(none.out.rfind("10 images, 10 kept", 0), 0u) << none.out;
  // The field must be absent, not 0, because 0 is what a failed threshold writes.
  EXPECT_TRUE(
      readJson(dir.file("calibcheck-report/report.json"))["summary"]["passed"]
          .empty());
}

// Status 2 marks a usage error, which leaves standard output empty and puts reason and the usage
// text on standard error. The cases with status 255 are the reverse: one line on standard output
// and nothing on standard error.
struct BadCase {
  const char* name;
  std::vector<std::string> args;
  // Used as a regular expression for the whole output, so a dot stands for any character and ".+"
  // leaves the system's own error text open.
  std::string out;  // standard output; empty for a usage error
  int exitStatus;
  std::function<void(const TempDir&)> prepare;
  // It comes last and has a default so that the cases without a usage error can leave it out of
  // their braces.
  std::string reason = "";  // a usage error's first line on standard error
};

class ReportBadInput : public testing::TestWithParam<BadCase> {};

// Starts from a sound scene that prepare then damages, so the refusal can come only from the one
// thing the case changes or from its arguments.
TEST_P(ReportBadInput, PrintsOneLineAndWritesNoFiles) {
  const BadCase& c = GetParam();
  TempDir dir;
  scene::render(dir, {"--seed", "4", "--images", "6", "--width", "640",
                      "--height", "480"});
  c.prepare(dir);
  const RunResult run = runReport(dir.path(), c.args);
  // Checked before the status, because a program that was killed or ran out of time has no
  // meaningful one.
  ASSERT_FALSE(run.signaled || run.timedOut);
  EXPECT_EQ(run.exitStatus, c.exitStatus);
  EXPECT_TRUE(std::regex_match(run.out, std::regex(c.out))) << run.out;
  if (c.exitStatus == 2) {
    // The usage text is compared in full, so adding or rewording an option means changing this
    // string too.
    EXPECT_EQ(
        run.err,
        c.reason + "\n" +
            "usage: calibcheck-report [--out DIR] [--max-error E] "
            "[--threads N] [--tag-id ID] [--error-measure M] [--rig FILE] "
            "[--camera FILE] "
            "[--images FILE] [--robot FILE | --poses FILE --pose-format "
            "FORMAT] [--hand-eye FILE] [--hand-eye-frames PARENT CHILD] "
            "[--no-diagnosis] [--bag PATH [--image-topic T] "
            "[--camera-info-topic T] [--base-frame F] [--gripper-frame F] "
            "[--camera-frame F] [--every-image] [--still-within MM DEG] "
            "[--still-for S]] [--max-image-pixels N] [--help] [--version]\n");
  } else {
    EXPECT_EQ(run.err, "");
  }
  // No file, whole or partial, in the output folder.
  std::error_code error;
  // The error code makes a missing folder give an empty loop instead of an exception; most cases
  // never create it.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(
           dir.file("calibcheck-report"), error)) {
    // Only regular files count, since OutputFileIsAFolder itself plants folders here.
    EXPECT_FALSE(entry.is_regular_file()) << entry.path();
  }
}

// A run whose camera pose cannot be solved still writes its page, with
// every image's reason, as the whole set: the results of an earlier run
// that could be solved do not outlive it.
TEST(UnsolvableRun, WritesThePageWithEveryImagesReason) {
  TempDir dir;
  scene::render(dir, {"--seed", "4", "--images", "6", "--width", "640",
                      "--height", "480"});
  // This good run puts report.json and errors.csv in place. Without it their absence at the end
  // would not show that the later run removed them.
  ASSERT_EQ(runReport(dir.path(), {}).exitStatus, 0);
  // Emptying two of the six images leaves four with a tag, one below the five that the solver
  // needs.
  dir.write(scene::imagePath(0), "");
  dir.write(scene::imagePath(3), "");
  const RunResult run = runReport(dir.path(), {});
  EXPECT_EQ(run.exitStatus, 255);
  EXPECT_EQ(run.out,
            "CANNOT solve camera pose: 4 images with a detected tag, at least "
            "5 are needed (2 images skipped: cannot read image) (every "
            "image's status: calibcheck-report/index.html)\n");
  const std::string page =
      testutil::readFile(dir.file("calibcheck-report/index.html"));
  size_t skipped = 0;
  // Matching the end of the status tag along with the text counts table rows, not other places
  // where the page may repeat the reason.
  const std::string row = "\"status\">skipped: cannot read image";
  for (size_t at = page.find(row); at != std::string::npos;
       at = page.find(row, at + 1))
    ++skipped;
  EXPECT_EQ(skipped, 2u);
  EXPECT_NE(page.find("4 images with a detected tag"), std::string::npos);
  EXPECT_FALSE(
      std::filesystem::exists(dir.file("calibcheck-report/report.json")));
  EXPECT_FALSE(
      std::filesystem::exists(dir.file("calibcheck-report/errors.csv")));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReportBadInput,
    testing::Values(
        // The file it tried and how to give another.
        BadCase{"MissingCameraFile",
                {},
                "CANNOT read camera information: data_camera.yml: no such "
                "file; give --camera FILE\n",
                255,
                [](const TempDir& dir) {
                  std::filesystem::remove(dir.file("data_camera.yml"));
                }},
        BadCase{"OutputUnderAFile",
                {"--out", "taken/report"},
                "CANNOT write the report: taken/report: .+\n",
                255,
                [](const TempDir& dir) { dir.write("taken", "a file"); }},
        BadCase{"OutputFileIsAFolder",
                {"--out", "calibcheck-report"},
                "CANNOT write the report: calibcheck-report/report.json: .+\n",
                255,
                [](const TempDir& dir) {
                  // A folder that is not empty stands where the file must go, so a file cannot
                  // simply be opened or renamed over it.
                  std::filesystem::create_directories(
                      dir.file("calibcheck-report/report.json/x"));
                }},
        BadCase{"UnknownOption",
                {"--colour"},
                "",
                2,
                [](const TempDir&) {},
                "unknown option --colour"},
        BadCase{"ThreadsNotANumber",
                {"--threads", "many"},
                "",
                2,
                [](const TempDir&) {},
                "--threads: expected a whole number from 1, got \"many\""},
        BadCase{"ZeroThreads",
                {"--threads", "0"},
                "",
                2,
                [](const TempDir&) {},
                "--threads: expected a whole number from 1, got \"0\""},
        BadCase{"MissingValue",
                {"--max-error"},
                "",
                2,
                [](const TempDir&) {},
                "--max-error: expected a value"},
        // An empty value (an unset shell variable) is refused, not taken
        // as the option left out.
        BadCase{"EmptyHandEye",
                {"--hand-eye", ""},
                "",
                2,
                [](const TempDir&) {},
                "--hand-eye: expected a value, got an empty one"},
        BadCase{"EmptyRig",
                {"--rig", ""},
                "",
                2,
                [](const TempDir&) {},
                "--rig: expected a value, got an empty one"},
        BadCase{"EmptyOut",
                {"--out", ""},
                "",
                2,
                [](const TempDir&) {},
                "--out: expected a value, got an empty one"},
        BadCase{"EmptyThreads",
                {"--threads", "", "--rig", "rig.yml"},
                "",
                2,
                [](const TempDir&) {},
                "--threads: expected a value, got an empty one"},
        BadCase{"TagIdBeyondTheDictionary",
                {"--tag-id", "50"},
                "",
                2,
                [](const TempDir&) {},
                "--tag-id: 50 is beyond DICT_4X4_50's ids 0 to 49"}),
    testutil::byName);

}  // namespace

namespace {

// Per listed image, the ids of the distractors truth.yml says it shows.
std::vector<std::vector<int>> distractorsShown(const TempDir& dir) {
  cv::FileStorage truth(dir.file("truth.yml"), cv::FileStorage::READ);
  std::vector<std::vector<int>> shown;
  for (const cv::FileNode& image : truth["images"]) {
    std::vector<int> ids;
    for (const cv::FileNode& id : image["distractor_ids"])
      ids.push_back(static_cast<int>(id));
    // Added even when empty, so that shown[i] keeps belonging to image i.
    shown.push_back(ids);
  }
  return shown;
}

cv::Vec3d cameraPosition(const std::string& jsonPath) {
  cv::FileStorage json = readJson(jsonPath);
  cv::Vec3d position;
  for (int k = 0; k < 3; ++k)
    position[k] = static_cast<double>(json["camera"]["position"][k]);
  return position;
}

// Marker 7 is the tag in every image; a second marker lies on the table in
// some of them. Without --tag-id the detector reports it first in some of
// those (in this scene at least one, on OpenCV 4.6 and 4.10 alike), and each
// of these is measured wrong.
TEST(Distractors, AreWarnedOnFlaggedWhenMeasuredAndCuredByTagId) {
  // Both scenes share seed, image count and tag id and differ only in the distractors, which is
  // what allows their camera positions to be compared at the end.
  const std::vector<std::string> scene = {"--seed", "3",        "--images",
                                          "20",     "--tag-id", "7"};
  TempDir clean, dir;
  scene::render(clean, scene);
  std::vector<std::string> withDistractor = scene;
  withDistractor.insert(withDistractor.end(), {"--distractors", "1"});
  scene::render(dir, withDistractor);
  ASSERT_EQ(runReport(clean.path(), {}).exitStatus, 0);
  ASSERT_EQ(runReport(dir.path(), {}).exitStatus, 0);
  // The run with --tag-id gets its own folder, because the report made without it is still read
  // below.
  ASSERT_EQ(
      runReport(dir.path(), {"--tag-id", "7", "--out", "cured"}).exitStatus, 0);

  const std::vector<std::vector<int>> shown = distractorsShown(dir);
  cv::FileStorage json = readJson(dir.file("calibcheck-report/report.json"));
  int measuredWrong = 0, showing = 0;
  for (int i = 0; i < 20; ++i) {
    const cv::FileNode image = json["images"][i];
    const bool distractor = !shown[i].empty();
    // The bool adds 0 or 1, counting the images in which a second marker shows.
    showing += distractor;
    EXPECT_EQ(static_cast<int>(image["markers"]), distractor ? 2 : 1) << i;
    EXPECT_EQ(image["warnings"].size(), distractor ? 1u : 0u) << i;
    // The warning names the marker measured; any other than 7 is wrong.
    const bool wrong =
        distractor && image["warnings"][0].string().find(
                          "id 7, was measured") == std::string::npos;
    measuredWrong += wrong;
    // Seeing a second marker is not enough for a flag: the image must be an outlier exactly when
    // the wrong marker was measured.
    EXPECT_EQ(static_cast<int>(image["outlier"]), wrong ? 1 : 0) << i;
  }
  // Keeps the loop above from passing on a scene that hardly shows a second marker.
  EXPECT_GE(showing, 3);
  EXPECT_GE(measuredWrong, 1);  // the scene shows the fault it is made for
  EXPECT_NE(testutil::readFile(dir.file("calibcheck-report/index.html"))
                .find("<code>--tag-id 7</code>"),
            std::string::npos);

  // Measuring only marker 7 gives the clean scene's camera.
  const std::string cured = dir.file("cured/report.json");
  EXPECT_EQ(static_cast<int>(readJson(cured)["summary"]["outliers"]), 0);
  // The positions are in metres, so the two cameras may differ by at most a hundredth of a
  // millimetre.
  EXPECT_LT(
      cv::norm(cameraPosition(cured) -
               cameraPosition(clean.file("calibcheck-report/report.json"))),
      1e-5);
}

}  // namespace

namespace {

// Shortening the focal length shrinks the tag in the image by the same factor: one 80 px wide at
// full scale would be 44 px at 0.55, under the 47 px limit.
TEST(SmallTags, AreWarnedAgainstTheStudysLimit) {
  TempDir dir;
  scene::render(dir, {"--seed", "6", "--images", "8", "--focal-scale", "0.55"});
  ASSERT_EQ(runReport(dir.path(), {}).exitStatus, 0);
  cv::FileStorage json = readJson(dir.file("calibcheck-report/report.json"));
  for (const cv::FileNode& image : json["images"]) {
    // Asserted before the text is read, since element 0 exists only if there is a warning; a
    // second one would also be wrong here.
    ASSERT_EQ(image["warnings"].size(), 1u) << image["path"].string();
    EXPECT_TRUE(std::regex_match(
        image["warnings"][0].string(),
        std::regex("tag only [0-9]+ px wide: below 47 px the camera was more "
                   "than 0.5 mm off in the accuracy study")))
        << image["warnings"][0].string();
  }
  // Eight images with one warning apiece must add up to the summary's total.
  EXPECT_EQ(static_cast<int>(json["summary"]["warnings"]), 8);
}

}  // namespace
