#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <regex>

#include "companion/cautions.h"
#include "report/csv_report.h"
#include "report/json_report.h"
#include "report/output_file.h"
#include "report/page.h"
#include "tests/util/test_util.h"

namespace {

// Two kept images (one an outlier without a leave-one-out error) and one
// skipped, with a path that needs quoting.
Analysis smallAnalysis() {
  Analysis analysis;
  ImageResult a;
  a.path = "images/a,\"1\".png";
  a.status = ImageStatus::kept;
  a.error = a.plane.error = 0.1 + 0.2;  // needs 17 digits to read back
  a.hasLooError = true;
  a.looError = 1.0 / 3;
  a.plane.robPlane = {-0.25, 0.5};
  a.plane.camPlane = {-0.2, 0.45};
  a.tag.tagPixel = {100.5f, 200.25f};
  a.robotPixel = {101, 199};
  a.atTag = {0.001, -0.002, 0.003, 75.5};
  ImageResult b = a;
  b.path = "b.png";
  b.hasLooError = false;
  b.outlier = true;
  ImageResult c;
  c.path = "c.png";
  c.status = ImageStatus::noTag;
  analysis.images = {a, c, b};
  analysis.measure = ErrorMeasure::table;
  Summary& summary = analysis.summary;
  summary.kept = 2;
  summary.skipped = 1;
  summary.maxError = summary.rmsError = summary.medianError = summary.p95Error =
      0.3;
  summary.outliers = 1;
  // Centre (0.04, -0.03, 2) exactly, 1.39 above the table.
  analysis.pose =
      cameraPoseOf({cv::Matx33d::eye(), {-0.04, 0.03, -2}}, 2 - 1.39);
  return analysis;
}

TEST(Csv, QuotesFieldsAsRfc4180) {
  EXPECT_EQ(csvField("plain.png"), "plain.png");
  EXPECT_EQ(csvField("a,b"), "\"a,b\"");
  EXPECT_EQ(csvField("say \"x\""), "\"say \"\"x\"\"\"");
  EXPECT_EQ(csvField("two\nlines"), "\"two\nlines\"");
}

TEST(Csv, OneRowPerImageWithEmptyCellsForSkippedOnes) {
  EXPECT_EQ(toCsv(smallAnalysis()),
            "path,status,error,loo_error,outlier,rob_x,rob_y,cam_x,cam_y,"
            "sight_error,depth_error,tag_error,sight_angle\r\n"
            "\"images/a,\"\"1\"\".png\",kept,0.30000000000000004,"
            "0.3333333333333333,0,-0.25,0.5,-0.2,0.45,0.001,-0.002,0.003,"
            "75.5\r\n"
            "c.png,no tag detected,,,,,,,,,,,\r\n"
            "b.png,kept,0.30000000000000004,,1,-0.25,0.5,-0.2,0.45,0.001,"
            "-0.002,0.003,75.5\r\n");
}

// Several tags: image a shows tags 3 and 5 (5 the worse, so the image's
// own figures are its), b none of them.
Analysis severalTagsAnalysis() {
  Analysis analysis = smallAnalysis();
  ImageResult& a = analysis.images[0];
  PointResult three = a, five = a;
  three.id = 3;
  three.error = 0.125;
  three.tag.tagPixel = {10, 20};
  five.id = 5;
  five.atTag.depthError = -0.5;
  a.points = {three, five};
  static_cast<PointResult&>(a) = five;
  return analysis;
}

TEST(Csv, SeveralTagsGiveARowPerTagWithItsId) {
  EXPECT_EQ(toCsv(severalTagsAnalysis()),
            "path,tag_id,status,error,loo_error,outlier,rob_x,rob_y,cam_x,"
            "cam_y,sight_error,depth_error,tag_error,sight_angle\r\n"
            "\"images/a,\"\"1\"\".png\",3,kept,0.125,0.3333333333333333,0,"
            "-0.25,0.5,-0.2,0.45,0.001,-0.002,0.003,75.5\r\n"
            "\"images/a,\"\"1\"\".png\",5,kept,0.30000000000000004,"
            "0.3333333333333333,0,-0.25,0.5,-0.2,0.45,0.001,-0.5,0.003,"
            "75.5\r\n"
            "c.png,,no tag detected,,,,,,,,,,,\r\n"
            "b.png,,kept,0.30000000000000004,,1,-0.25,0.5,-0.2,0.45,0.001,"
            "-0.002,0.003,75.5\r\n");
}

TEST(Json, SeveralTagsListEachPointAndTheImageItsWorst) {
  const nlohmann::json report = nlohmann::json::parse(
      toJson(severalTagsAnalysis(), "4.x", Cell{}, CellFiles{}));
  const nlohmann::json& a = report["images"][0];
  ASSERT_EQ(a["points"].size(), 2u);
  EXPECT_EQ(a["points"][0]["id"], 3);
  EXPECT_EQ(a["points"][0]["error"], 0.125);
  EXPECT_EQ(a["points"][0]["pixel"], nlohmann::json({10.0, 20.0}));
  EXPECT_EQ(a["points"][1]["id"], 5);
  EXPECT_EQ(a["points"][1]["depthError"], -0.5);
  EXPECT_EQ(a["error"], a["points"][1]["error"]);
  EXPECT_EQ(a["depthError"], -0.5);
  // A single-point image has no list.
  EXPECT_FALSE(report["images"][2].contains("points"));
}

TEST(Json, ReadsBackWithEveryDigit) {
  const std::string json = toJson(smallAnalysis(), "4.x", Cell{}, CellFiles{});
  cv::FileStorage fs(json, cv::FileStorage::READ | cv::FileStorage::MEMORY |
                               cv::FileStorage::FORMAT_JSON);
  ASSERT_TRUE(fs.isOpened());
  const cv::FileNode images = fs["images"];
  ASSERT_EQ(images.size(), 3u);
  EXPECT_EQ(images[0]["path"].string(), "images/a,\"1\".png");
  EXPECT_EQ(static_cast<double>(images[0]["error"]), 0.1 + 0.2);
  EXPECT_EQ(static_cast<double>(images[0]["looError"]), 1.0 / 3);
  EXPECT_EQ(static_cast<double>(images[0]["camPlane"][0]), -0.2);
  EXPECT_EQ(static_cast<double>(images[0]["pixel"][1]), 200.25);
  EXPECT_EQ(images[1]["status"].string(), "no tag detected");
  EXPECT_TRUE(images[1]["error"].empty());
  EXPECT_TRUE(images[2]["looError"].empty());
  EXPECT_EQ(static_cast<int>(images[2]["outlier"]), 1);
  EXPECT_EQ(static_cast<int>(fs["summary"]["skipped"]), 1);
  EXPECT_EQ(static_cast<double>(fs["camera"]["height"]), 1.39);
  EXPECT_EQ(static_cast<double>(fs["camera"]["position"][2]), 2);
  EXPECT_EQ(fs["opencv"].string(), "4.x");
}

TEST(Html, EscapesPathsAndFetchesNothing) {
  Analysis analysis = smallAnalysis();
  analysis.images[0].path = "<script>alert(1)</script>.png";
  PageInfo info;
  info.folder = "cell & co";
  const std::string page = toHtml(analysis, info);
  EXPECT_EQ(page.find("<script"), std::string::npos);
  EXPECT_NE(page.find("&lt;script&gt;"), std::string::npos);
  EXPECT_NE(page.find("cell &amp; co"), std::string::npos);
  // The only URLs are SVG namespaces, data URIs and in-page anchors.
  for (const char* fetch : {"src=\"http", "href=\"http", "url(http", "@import",
                            "src=\"//", "<link"}) {
    EXPECT_EQ(page.find(fetch), std::string::npos) << fetch;
  }
}

TEST(Verdict, PassesOnlyWhenEveryKeptErrorIsWithinTheThreshold) {
  const Analysis analysis = smallAnalysis();
  PageInfo info;
  int above = -1;
  EXPECT_TRUE(passes(analysis, info, above));
  EXPECT_EQ(above, 0);
  info.hasThreshold = true;
  info.threshold = 0.30000000000000004;
  EXPECT_TRUE(passes(analysis, info, above));
  info.threshold = 0.3;
  EXPECT_FALSE(passes(analysis, info, above));
  EXPECT_EQ(above, 2);
}

// Stages `content` for `path` and commits it alone.
bool writeStaged(const std::string& path, const std::string& content,
                 std::string& error) {
  std::vector<StagedFile> files(1);
  return stageFile(
             path,
             [&](std::ostream& out) {
               out.write(content.data(), content.size());
             },
             files[0], error) &&
         commitFiles(files, error);
}

TEST(StagedFile, ReplacesWholeOrLeavesTheOldFile) {
  testutil::TempDir dir;
  std::string error;
  ASSERT_TRUE(writeStaged(dir.file("x"), "old", error));
  ASSERT_TRUE(writeStaged(dir.file("x"), "new", error));
  EXPECT_EQ(testutil::readFile(dir.file("x")), "new");
  EXPECT_FALSE(writeStaged(dir.file("missing/x"), "y", error));
  EXPECT_FALSE(error.empty());
  // A folder in the way: the rename fails and nothing is left behind.
  std::filesystem::create_directory(dir.file("folder"));
  std::filesystem::create_directory(dir.file("folder/inside"));
  EXPECT_FALSE(writeStaged(dir.file("folder"), "y", error));
  EXPECT_TRUE(std::filesystem::is_directory(dir.file("folder")));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                          std::filesystem::directory_iterator()),
            2);
}

// Stages `content` for `path` into `files`.
void stage(const std::string& path, const std::string& content,
           std::vector<StagedFile>& files) {
  StagedFile file;
  std::string error;
  ASSERT_TRUE(stageFile(
      path, [&](std::ostream& out) { out << content; }, file, error))
      << error;
  files.push_back(file);
}

size_t filesIn(const std::string& folder) {
  return static_cast<size_t>(
      std::distance(std::filesystem::directory_iterator(folder),
                    std::filesystem::directory_iterator()));
}

// A rename that fails half way through a set (here: the second file's
// temporary is gone) puts back the files the first had replaced.
TEST(StagedFile, ASetFailingHalfWayLeavesThePreviousSet) {
  testutil::TempDir dir;
  std::string error;
  ASSERT_TRUE(writeStaged(dir.file("a"), "old a", error));
  ASSERT_TRUE(writeStaged(dir.file("b"), "old b", error));
  std::vector<StagedFile> files;
  stage(dir.file("a"), "new a", files);
  stage(dir.file("b"), "new b", files);
  stage(dir.file("c"), "new c", files);
  std::remove(files[1].temporary.c_str());
  EXPECT_FALSE(commitFiles(files, error));
  EXPECT_EQ(testutil::readFile(dir.file("a")), "old a");
  EXPECT_EQ(testutil::readFile(dir.file("b")), "old b");
  EXPECT_FALSE(std::filesystem::exists(dir.file("c")));
  EXPECT_EQ(filesIn(dir.path()), 2u);  // no temporary, no backup left

  // A whole set replaces every file and leaves nothing else.
  stage(dir.file("a"), "new a", files);
  stage(dir.file("b"), "new b", files);
  ASSERT_TRUE(commitFiles(files, error)) << error;
  EXPECT_EQ(testutil::readFile(dir.file("b")), "new b");
  EXPECT_EQ(filesIn(dir.path()), 2u);
}

// SIGTERM while a file is being staged: the temporary goes with the
// process, which still ends by the signal.
TEST(StagedFile, ASignalWhileStagingRemovesTheTemporary) {
  testutil::TempDir dir;
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    removeStagedOnSignals();
    StagedFile file;
    std::string error;
    stageFile(
        dir.file("report.json"),
        [](std::ostream& out) {
          out << "half a report" << std::flush;
          std::raise(SIGTERM);
        },
        file, error);
    _exit(0);  // not reached
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
  EXPECT_EQ(filesIn(dir.path()), 0u);
}

// A signal between two renames of a set, or none.
struct CommitSignalCase {
  const char* name;
  int signal;    // 0: none
  size_t after;  // the rename it follows
};

void PrintTo(const CommitSignalCase& test, std::ostream* out) {
  *out << test.name;
}

class CommitSignal : public testing::TestWithParam<CommitSignalCase> {};

// Old set: a, b and d; new set: c (no old file), a and b, with d obsolete.
// A signal after the first rename puts the old set back whole (c removed,
// a and b restored from their backups, d kept); without one the new set is
// whole and d gone. Neither leaves a temporary or a backup.
TEST_P(CommitSignal, LeavesExactlyOneSetAndNothingElse) {
  const CommitSignalCase& test = GetParam();
  testutil::TempDir dir;
  for (const char* name : {"a", "b", "d"})
    dir.write(name, std::string("old ") + name);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    removeStagedOnSignals();
    std::vector<StagedFile> files;
    for (const char* name : {"c", "a", "b"})
      stage(dir.file(name), std::string("new ") + name, files);
    std::string error;
    const bool committed =
        files.size() == 3 &&
        commitFiles(files, error, {dir.file("d")}, [&](size_t k) {
          if (test.signal != 0 && k == test.after) std::raise(test.signal);
        });
    _exit(committed ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  std::vector<std::string> expected;
  if (test.signal != 0) {
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == test.signal)
        << status;
    expected = {"a", "b", "d"};
  } else {
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    expected = {"a", "b", "c"};
  }
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    found.push_back(entry.path().filename().string());
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, expected);
  const std::string age = test.signal != 0 ? "old " : "new ";
  for (const std::string& name : expected) {
    const std::string content = name == "d" ? "old d" : age + name;
    EXPECT_EQ(testutil::readFile(dir.file(name)), content) << name;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CommitSignal,
    testing::Values(CommitSignalCase{"SigtermAfterTheNewFile", SIGTERM, 0},
                    CommitSignalCase{"SigintAfterAReplacedFile", SIGINT, 1},
                    CommitSignalCase{"SigtermAfterAReplacedFile", SIGTERM, 1},
                    CommitSignalCase{"NoSignal", 0, 0}),
    [](const testing::TestParamInfo<CommitSignalCase>& info) {
      return std::string(info.param.name);
    });

TEST(NameList, ReadsOneNameALineAndNeverFollowsALink) {
  testutil::TempDir dir;
  dir.write("list", "report.json\n\nrig-fitted.yml\n");
  EXPECT_EQ(readNameList(dir.file("list")),
            (std::vector<std::string>{"report.json", "rig-fitted.yml"}));
  std::filesystem::create_symlink(dir.file("list"), dir.file("link"));
  EXPECT_TRUE(readNameList(dir.file("link")).empty());
  EXPECT_TRUE(readNameList(dir.file("missing")).empty());
}

TEST(StagedFile, SweepRemovesWhatAStoppedRunLeftAndNothingElse) {
  testutil::TempDir dir;
  for (const char* name :
       {".report.json.AbC123", ".report.json.AbC123.old", ".errors.csv.x9y8z7",
        "report.json", ".keep", ".report.json.toolongname"})
    dir.write(name, "x");
  sweepStagedFiles(dir.path(), {"report.json", "errors.csv"});
  EXPECT_FALSE(std::filesystem::exists(dir.file(".report.json.AbC123")));
  EXPECT_FALSE(std::filesystem::exists(dir.file(".report.json.AbC123.old")));
  EXPECT_FALSE(std::filesystem::exists(dir.file(".errors.csv.x9y8z7")));
  EXPECT_EQ(filesIn(dir.path()), 3u);
}

// A diagnosis of smallAnalysis's two kept images (list indices 0 and 2)
// with one cause, and its rerun.
Analysis diagnosedAnalysis(const Candidate& cause) {
  Analysis analysis = smallAnalysis();
  analysis.diagnosed = true;
  Diagnosis& d = analysis.diagnosis;
  d.chain = {cause};
  d.candidates = {cause};
  d.rigSide = true;
  analysis.summary.maxError = cause.maxBefore;
  // Its rerun: a.png 3 mm off the plane, b.png 20 mm and an outlier.
  CureRun& cure = analysis.cure;
  cure.ran = true;
  cure.run = "rig-fitted.yml";
  cure.unit = "m";
  cure.images = analysis.images;
  cure.images[0].error = 0.003;
  cure.images[0].outlier = false;
  cure.images[2].error = 0.02;
  cure.images[2].outlier = true;
  cure.measure = ErrorMeasure::table;
  cure.summary.maxError = 0.02;
  return analysis;
}

Candidate tagOffsetCause() {
  Candidate c;
  c.cause = Cause::tagOffset;
  c.continuous = c.significant = c.strong = c.rigSide = true;
  c.fitted = {0.0229, 0.031, -0.0559};
  c.sigma = {0.00199, 0.0005, 0.0004};
  c.input = {0.025, 0.031, -0.05};
  c.maxBefore = 0.05;
  c.maxAfter = 0.02;
  return c;
}

struct ComponentCase {
  std::string name;
  Cause cause;
  std::string whose;
};

class CauseComponents : public testing::TestWithParam<ComponentCase> {};

// The component off is what the reader must fix: it comes first, with its
// fitted value, its uncertainty and the value it replaces.
TEST_P(CauseComponents, NamesTheComponentOffFirstThenThoseThatAgree) {
  Candidate c = tagOffsetCause();
  c.cause = GetParam().cause;
  const std::string text = diagnosisSentence(diagnosedAnalysis(c), PageInfo{});
  const std::string& whose = GetParam().whose;
  const size_t off =
      text.find("(z -55.9 mm ± 0.4 mm, not " + whose + " -50 mm; ");
  const size_t x =
      text.find("x 22.9 mm ± 1.99 mm, " + whose + " 25 mm is within 3σ");
  const size_t y = text.find("y 31 mm ± 0.5 mm, " + whose + " 31 mm is within");
  ASSERT_NE(off, std::string::npos) << text;
  ASSERT_NE(x, std::string::npos) << text;
  ASSERT_NE(y, std::string::npos) << text;
  EXPECT_LT(off, x);
  EXPECT_LT(x, y);
}

INSTANTIATE_TEST_SUITE_P(
    Diagnosis, CauseComponents,
    testing::Values(ComponentCase{"TagOffset", Cause::tagOffset, "the rig's"},
                    ComponentCase{"CameraOffset", Cause::cameraOffset,
                                  "the hand-eye's"}),
    testutil::byName);

TEST(CauseComponents, EveryComponentOffLeavesTheDistanceAlone) {
  Candidate c = tagOffsetCause();
  c.fitted = {0.04, 0.05, -0.0559};
  const std::string text = diagnosisSentence(diagnosedAnalysis(c), PageInfo{});
  EXPECT_NE(text.find("-0.0559) m on the gripper: measure the mount"),
            std::string::npos)
      << text;
}

// A camera file for another image size: the sizes, the ratio as people
// write it, and both cures.
struct ResolutionCase {
  std::string name;
  double factor;  // images' size over the file's
  cv::Size images, file;
  std::string says;
};

class ResolutionSentence : public testing::TestWithParam<ResolutionCase> {};

TEST_P(ResolutionSentence, NamesTheSizesAndTheScale) {
  const ResolutionCase& r = GetParam();
  Candidate c;
  c.cause = Cause::cameraResolution;
  c.continuous = c.significant = c.strong = true;
  c.factor = r.factor;
  c.imageSize = r.images;
  c.cameraFileSize = r.file;
  c.input = {2000, 2001, 700, 500};
  c.fitted = {2000 * r.factor, 2001 * r.factor, 700 * r.factor, 500 * r.factor};
  c.sigma = {10, 10, 3, 2};
  c.maxBefore = 0.05;
  c.maxAfter = 0.001;
  Analysis analysis = diagnosedAnalysis(c);
  analysis.diagnosis.rigSide = false;
  analysis.cure.run = "the camera recalibrated";
  const std::string text = diagnosisSentence(analysis, PageInfo{});
  EXPECT_EQ(text.rfind(r.says, 0), 0u) << text;
  EXPECT_NE(text.find("(a run with the camera recalibrated,"),
            std::string::npos)
      << text;
}

INSTANTIATE_TEST_SUITE_P(
    Diagnosis, ResolutionSentence,
    testing::Values(
        ResolutionCase{"Larger",
                       0.8,
                       {960, 720},
                       {1200, 900},
                       "The camera file is for 1200 x 900 images, 1.25 times "
                       "the size of these 960 x 720 (the images fit fx, fy, "
                       "cx, cy (1600, 1600.8, 560, 400) px; the file: (2000, "
                       "2001, 700, 500)): calibrate the camera "
                       "(data_camera.yml) at 960 x 720, "
                       "or scale the camera file's fx, fy, cx and cy by 0.8."},
        ResolutionCase{"ThreeHalves",
                       2.0 / 3,
                       {1280, 720},
                       {1920, 1080},
                       "The camera file is for 1920 x 1080 images, 1.5 times "
                       "the size of these 1280 x 720 (the images fit fx, fy, "
                       "cx, cy (1333.3, 1334, 466.67, 333.33) px; the file: "
                       "(2000, 2001, 700, 500)): calibrate the camera "
                       "(data_camera.yml) at 1280 x 720, or scale the camera "
                       "file's fx, fy, cx and cy "
                       "by 2/3."},
        ResolutionCase{"SizesUnknown",
                       2,
                       {},
                       {},
                       "The camera file is for images 0.5 times the size of "
                       "these (the images fit fx, fy, cx, cy (4000, 4002, "
                       "1400, 1000) px; the file: (2000, 2001, 700, 500)): "
                       "calibrate the camera (data_camera.yml) at the images' "
                       "size, or scale "
                       "the camera file's fx, fy, cx and cy by 2."}),
    testutil::byName);

// A rerun whose figure lies below the noise the fit leaves has absorbed
// part of it: the sentence promises the noise, and says so; one above it
// gives the rerun's figure.
TEST(DiagnosisSentence, SaysWhenTheFigureIsTheNoise) {
  for (const bool raised : {true, false}) {
    Candidate c = tagOffsetCause();
    c.noiseFloor = 0.0004;
    c.floored = true;  // the RMS at least was raised
    Analysis analysis = diagnosedAnalysis(c);
    analysis.cure.summary.maxError = raised ? 0.0002 : 0.0009;
    const std::string text = diagnosisSentence(analysis, PageInfo{});
    const std::string words = "falls from 50 mm to the noise the fit leaves, ";
    EXPECT_EQ(text.find(words + "0.4 mm (a run with") != std::string::npos,
              raised)
        << text;
    EXPECT_EQ(text.find("falls from 50 mm to 0.9 mm (a run with") !=
                  std::string::npos,
              !raised)
        << text;
  }
}

struct RemainingCase {
  std::string name;
  ErrorMeasure runMeasure, cureMeasure;
  std::vector<bool> afterFix;  // of a.png and b.png in the rerun
  std::string tail;            // the sentence's end
};

class RemainingOutlier : public testing::TestWithParam<RemainingCase> {};

// The figures are the rerun's: its largest error is the remaining
// outlier's, and what the others give is the cure's real figure; a rerun
// that measures otherwise says how.
TEST_P(RemainingOutlier, GivesTheOtherImagesFigure) {
  Analysis analysis = diagnosedAnalysis(tagOffsetCause());
  analysis.measure = GetParam().runMeasure;
  analysis.cure.measure = GetParam().cureMeasure;
  analysis.cure.images[0].outlier = GetParam().afterFix[0];
  analysis.cure.images[2].outlier = GetParam().afterFix[1];
  const std::string text = diagnosisSentence(analysis, PageInfo{});
  const std::string& tail = GetParam().tail;
  ASSERT_GE(text.size(), tail.size());
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
  // The page's sentences say the same.
  EXPECT_NE(toHtml(analysis, PageInfo{}).find(tail), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Diagnosis, RemainingOutlier,
    testing::Values(
        RemainingCase{"OneRemains",
                      ErrorMeasure::table,
                      ErrorMeasure::table,
                      {false, true},
                      "falls from 50 mm to 20 mm (a run with rig-fitted.yml, "
                      "over every kept image), 3 mm without the remaining "
                      "outlier b.png."},
        RemainingCase{"NoneRemains",
                      ErrorMeasure::table,
                      ErrorMeasure::table,
                      {false, false},
                      "(a run with rig-fitted.yml, over every kept image)."},
        RemainingCase{"AllRemain",
                      ErrorMeasure::table,
                      ErrorMeasure::table,
                      {true, true},
                      "(a run with rig-fitted.yml, over every kept image)."},
        RemainingCase{"MeasuredAtTheTag",
                      ErrorMeasure::sight,
                      ErrorMeasure::sight,
                      {false, true},
                      "(a run with rig-fitted.yml, over every kept image), "
                      "3 mm without the remaining outlier b.png."},
        RemainingCase{"RerunMeasuresOnThePlane",
                      ErrorMeasure::sight,
                      ErrorMeasure::table,
                      {false, false},
                      "(a run with rig-fitted.yml, over every kept image, "
                      "measured on the table plane as that run measures "
                      "it)."}),
    testutil::byName);

// A fitted file that is the run's input is not overwritten: the sentence
// names the file that holds the new finding, and a rerun that cannot check
// says why instead of promising a figure.
TEST(Diagnosis, NamesTheFileTheFindingIsIn) {
  Analysis analysis = diagnosedAnalysis(tagOffsetCause());
  PageInfo info;
  info.fittedRig = "rig-fitted-2.yml";
  analysis.cure.run = "rig-fitted-2.yml";
  const std::string text = diagnosisSentence(analysis, info);
  EXPECT_NE(text.find("or use rig-fitted-2.yml (rig-fitted.yml is an input of "
                      "this run, so the new finding is in rig-fitted-2.yml)"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("(a run with rig-fitted-2.yml, over"), std::string::npos);

  analysis.cure.ran = false;
  analysis.cure.refusal = "CANNOT solve the camera pose: ...";
  EXPECT_EQ(diagnosisSentence(analysis, info).find("falls"), std::string::npos);
  EXPECT_NE(diagnosisSentence(analysis, info)
                .find(". A run with rig-fitted-2.yml gives no check: CANNOT "
                      "solve the camera pose: ...."),
            std::string::npos);
}

// The header's count beside the red line that names b.png: the outliers
// as read and those left with the cause put right.
TEST(Verdict, CountsTheOutliersLeftAfterTheFix) {
  Analysis analysis = diagnosedAnalysis(tagOffsetCause());
  analysis.summary.outliers = 0;
  analysis.images[2].outlier = false;
  const std::string page = toHtml(analysis, PageInfo{});
  EXPECT_NE(page.find("<b>0 <small>1 after the fix</small></b>outliers"),
            std::string::npos);
  EXPECT_NE(page.find("check their robot pose and image: <a href="),
            std::string::npos);

  Analysis plain = smallAnalysis();
  EXPECT_NE(toHtml(plain, PageInfo{}).find("<b>1</b>outliers"),
            std::string::npos);
}

// A reading of the rig's lengths in m under unit: mm shrinks the scene a
// thousand times; its RMS after is in m and must be shown in mm.
TEST(Candidates, ComparesRmsInTheRigsUnitAsRead) {
  Candidate c;
  c.cause = Cause::positionUnit;
  c.factor = 0.001;
  c.rmsBefore = 0.02595;
  c.rmsAfter = 0.00002595;
  Analysis analysis = diagnosedAnalysis(c);
  analysis.diagnosis.chain.clear();
  PageInfo info;
  info.unit = "mm";
  analysis.diagnosis.candidates[0].lengthsUnit = "m";
  EXPECT_NE(toHtml(analysis, info).find("<td>0.02595 &rarr; 0.02595</td>"),
            std::string::npos);
  // Positions in another unit: the rig's unit is the errors' already.
  analysis.diagnosis.candidates[0].lengthsUnit.clear();
  EXPECT_NE(toHtml(analysis, info).find("<td>0.02595 &rarr; 0.00002595</td>"),
            std::string::npos);
}

// Each measure's caution on shallow sight says what that measure is.
TEST(Cautions, ShallowSightNamesTheRunsOwnMeasure) {
  const std::vector<std::pair<ErrorMeasure, std::string>> cases = {
      {ErrorMeasure::table,
       "judge by sightError, or run with --error-measure sight."},
      {ErrorMeasure::sight,
       "the errors are measured across the line of sight instead."},
      {ErrorMeasure::tag,
       "the errors are measured as the 3-D distance of the two tag centres "
       "instead."}};
  for (const auto& [measure, ending] : cases) {
    Analysis analysis = smallAnalysis();
    analysis.images[0].atTag.sightAngle = 12;
    analysis.measure = measure;
    Cell cell;
    cell.robotRows.resize(analysis.images.size());
    for (auto& row : cell.robotRows) row.gripperFromWorldWxyz = {1, 0, 0, 0};
    std::string text;
    for (const Caution& c : cautionsFor(analysis, cell))
      if (c.kind == CautionKind::shallowSight) text = cautionText(c);
    ASSERT_GE(text.size(), ending.size()) << errorMeasureName(measure);
    EXPECT_EQ(text.substr(text.size() - ending.size()), ending)
        << errorMeasureName(measure);
  }
}

// The chart's level labels share one x: close levels must not print one
// label over the other (12 px text), and a lone level's label sits just
// above its line.
TEST(ErrorChart, LevelLabelsNeverOverlap) {
  const std::regex label(
      "<line [^>]*y1=\"([-0-9.e]+)\"[^>]*class=\"(\\w+)\""
      "/><text [^>]*y=\"([-0-9.e]+)\" class=\"level\">");
  for (const double p95 : {0.3, 0.3001, 0.31, 0.6}) {
    Analysis analysis = smallAnalysis();
    analysis.summary.medianError = 0.3;
    analysis.summary.p95Error = p95;
    PageInfo info;
    info.hasThreshold = true;
    info.threshold = 0.3;
    const std::string page = toHtml(analysis, info);
    std::vector<double> lines, baselines;
    for (auto it = std::sregex_iterator(page.begin(), page.end(), label);
         it != std::sregex_iterator(); ++it) {
      lines.push_back(std::stod((*it)[1]));
      baselines.push_back(std::stod((*it)[3]));
    }
    ASSERT_EQ(baselines.size(), 3u) << p95;
    for (size_t a = 0; a < 3; ++a) {
      EXPECT_GE(baselines[a], lines[a] - 4 - 1e-6) << p95;
      for (size_t b = a + 1; b < 3; ++b)
        EXPECT_GE(std::abs(baselines[a] - baselines[b]), 12) << p95;
    }
    if (p95 == 0.6) {
      EXPECT_NEAR(baselines[1], lines[1] - 4, 1e-6);
    }
  }
}

}  // namespace

namespace {

struct SideCase {
  std::string name;
  double relativeDepthError;  // of every image: depthError / measured depth
  std::string says;
};

class SideCaution : public testing::TestWithParam<SideCase> {};

// The depths say the side is off by a print's scaling: the caution gives
// the side; beyond any print's (or a negative side), it gives none.
TEST_P(SideCaution, SuggestsOnlyASideAPrintCanHave) {
  Analysis analysis;
  for (int k = 0; k < 6; ++k) {
    ImageResult image;
    image.status = ImageStatus::kept;
    image.tag.tagInCam = {0, 0, 1.5f + 0.01f * k};
    image.atTag.depthError = GetParam().relativeDepthError * (1.5 + 0.01 * k);
    analysis.images.push_back(image);
  }
  analysis.measure = ErrorMeasure::table;
  analysis.pose = cameraPoseOf({cv::Matx33d::eye(), {0, 0, -1}}, 0);
  Cell cell;
  cell.rig.markerSide = 0.05;
  cell.robotRows.resize(analysis.images.size());
  for (RobotRow& row : cell.robotRows) row.gripperFromWorldWxyz = {1, 0, 0, 0};
  std::string text;
  for (const Caution& caution : cautionsFor(analysis, cell))
    if (caution.kind == CautionKind::markerSide) text = cautionText(caution);
  EXPECT_NE(text.find(GetParam().says), std::string::npos) << text;
  EXPECT_EQ(text.find("about -"), std::string::npos) << text;
}

INSTANTIATE_TEST_SUITE_P(
    Cautions, SideCaution,
    testing::Values(
        SideCase{"FivePercentFarther", 0.05, "but about 0.0475 m"},
        SideCase{"HalfAsNear", -1, "but about 0.1 m"},
        // The robot puts the tag behind the camera: no side is positive.
        SideCase{"BehindTheCamera", 1.8, "no printed side explains that much"},
        SideCase{"TwelveTimesFarther", 0.917,
                 "no printed side explains that much"}),
    testutil::byName);

// A caution the cure's rerun does not raise follows from the cause: it is
// said under the finding, on the page and in report.json, not in the
// verdict's list; one the rerun raises too stays a caution of its own.
TEST(Cautions, ThoseTheCureRemovesFollowFromIt) {
  Analysis analysis = diagnosedAnalysis(tagOffsetCause());
  Caution spread, few;
  spread.kind = CautionKind::orientationSpread;
  few.kind = CautionKind::fewImages;
  analysis.cautions = {spread, few};
  analysis.cure.cautions = {few};
  markFollowingCautions(analysis);
  EXPECT_EQ(analysis.cautions[0].followsFrom, Cause::tagOffset);
  EXPECT_FALSE(analysis.cautions[1].followsFrom.has_value());
  const std::string page = toHtml(analysis, PageInfo{});
  EXPECT_NE(page.find("Caution (orientation_spread), which follows from the "
                      "tag_offset above and goes with it: The gripper"),
            std::string::npos);
  EXPECT_EQ(page.find("<b>Caution</b> (orientation_spread)"),
            std::string::npos);
  EXPECT_NE(page.find("<b>Caution</b> (few_images)"), std::string::npos);
  const nlohmann::json json = nlohmann::json::parse(
      toJson(analysis, "4.6.0", Cell{}, CellFiles{}, false, 0, "2026-12-26"));
  EXPECT_EQ(json["cautions"][0]["followsFrom"], "tag_offset");
  EXPECT_FALSE(json["cautions"][1].contains("followsFrom"));
}

}  // namespace
