// End-to-end runs of calibcheck-report on rendered recordings: each stop
// found and checked as the same scene read from files, and bags with the
// faults of real recordings, each said in one line or its image left out
// with the reason, never checked with a wrong pose.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "bag/bag.h"
#include "bag/mcap.h"
#include "bag/messages.h"
#include "bag/metadata.h"
#include "bag/sqlite_bag.h"
#include "tests/report_json.h"
#include "tests/scene_util.h"
#include "tests/util/test_util.h"
#include "tools/scene_bag.h"

namespace {

using testutil::RunResult;

// The renderer's recording: its start and how long it stands and moves.
constexpr int64_t kStartNs = kSceneStartNs;
// Taken from the renderer's own constants, so the stamps worked out in stopMiddleNs follow a
// change of the scene's timing. The cast drops any fraction of a nanosecond.
constexpr int64_t kStopNs = static_cast<int64_t>(kSceneStopSeconds * 1e9);
constexpr int64_t kMoveNs = static_cast<int64_t>(kSceneMoveSeconds * 1e9);
using testutil::TempDir;

// Renders a scene into dir/scene and its recording into dir/`bag`, once
// per build (the scene cache).
void renderRecording(const TempDir& dir, const std::string& bag,
                     std::vector<std::string> options) {
  // `options` is a copy, so the caller's list stays as it was. The bag's name is relative to the
  // scene folder, which is why the recording has to be moved out afterwards.
  options.insert(options.end(), {"--write-bag", bag});
  scene::render(dir.file("scene"), options);
  std::error_code moved;
  // The form with an error code turns a failed move into a test failure instead of an exception.
  // The assertion after it leaves only this helper, not the test that called it.
  std::filesystem::rename(dir.file("scene/" + bag), dir.file(bag), moved);
  ASSERT_FALSE(moved) << moved.message();
}

// Runs with `dir` as the working folder, so relative paths in `args` and in the files they name
// start there.
RunResult report(const TempDir& dir, const std::vector<std::string>& args) {
  return testutil::runReport(dir.path(), args);
}

// Row 0 holds the column names and the images start at row 1, which is why the loops over the
// result begin at 1.
std::vector<std::vector<std::string>> errorsOf(const std::string& path) {
  return testutil::parseCsv(testutil::readFile(path));
}

// Column `name` of a parsed errors.csv.
int column(const std::vector<std::vector<std::string>>& csv,
           const std::string& name) {
  for (size_t c = 0; c < csv[0].size(); ++c)
    if (csv[0][c] == name) return static_cast<int>(c);
  // A missing name fails the test but still returns a usable index, so the caller's loop does not
  // read outside its rows. The table must have its header row.
  ADD_FAILURE() << "no column " << name;
  return 0;
}

// Every image of `bag` has the status of the same file image, and errors
// within `relative` of its.
void expectSameErrors(const std::string& files, const std::string& bag,
                      double relative) {
  const auto a = errorsOf(files), b = errorsOf(bag);
  // The sizes include the header. Equal sizes are required before both tables are read with one
  // row index.
  ASSERT_EQ(a.size(), b.size());
  // Column positions are looked up in the first table and used for both, so the two reports must
  // share one layout.
  const int status = column(a, "status");
  for (size_t r = 1; r < a.size(); ++r) {
    EXPECT_EQ(a[r][status], b[r][status]) << "row " << r;
    for (const char* name : {"error", "loo_error", "cam_x", "cam_y"}) {
      const int c = column(a, name);
      // An empty field in the files' report carries no number to compare. For such an image only
      // the status is checked.
      if (a[r][c].empty()) continue;
      const double x = std::stod(a[r][c]), y = std::stod(b[r][c]);
      // The small constant keeps the tolerance above zero when x is 0. With x = 2e-4 and
      // `relative` = 1e-8 the values may differ by about 2e-12.
      EXPECT_NEAR(x, y, relative * std::abs(x) + 1e-15)
          << name << " of row " << r;
    }
  }
}

// One scene and the two ways of checking it. The paths in `files` start in the scene folder and
// those in `fromBag` one level above it. The test body counts eight stops, so `render` has to ask
// for eight images.
struct Recorded {
  const char* name;
  std::vector<std::string> render;   // renderer options
  const char* bag;                   // its file name
  bool inFolder;                     // read as a bag folder
  std::vector<std::string> files;    // the run on the files, in scene/
  std::vector<std::string> fromBag;  // the run on the bag
};

class BagRecording : public ::testing::TestWithParam<Recorded> {};

// The check finds each stop, takes its image, and says of it what the
// files of the same scene say.
TEST_P(BagRecording, FindsEachStopAndChecksItAsTheFiles) {
  const Recorded& c = GetParam();
  TempDir dir;
  renderRecording(dir, c.bag, c.render);
  std::string bag = c.bag;
  if (c.inFolder) {
    // As `ros2 bag record` leaves it: a folder with metadata.yaml.
    std::filesystem::create_directory(dir.file("recording"));
    // Only the recording moves into the folder, and the argument for --bag becomes the folder's
    // name further down.
    std::filesystem::rename(dir.file(c.bag),
                            dir.file(std::string("recording/") + c.bag));
    // Lives only in this block, so the storage is closed again before the program under test opens
    // the folder.
    std::unique_ptr<BagStorage> storage;
    std::string error;
    storage = openBag(dir.file(std::string("recording/") + c.bag), error);
    ASSERT_TRUE(storage) << error;
    BagMetadata metadata;
    // The storage name is fixed, so a row that sets `inFolder` must name a .db3 file.
    metadata.storage = "sqlite3";
    metadata.files = {c.bag};
    metadata.topics = storage->topics();
    // The vector holds a zero for each topic, and the two numbers after it are zero as well. The
    // run still has to find all eight stops.
    ASSERT_TRUE(writeBagMetadata(dir.file("recording/metadata.yaml"), metadata,
                                 std::vector<uint64_t>(metadata.topics.size()),
                                 0, 0, error))
        << error;
    bag = "recording";
  }
  std::vector<std::string> files = c.files;
  // This run works inside the scene folder, so its output goes one level up, next to that of the
  // run on the bag.
  files.insert(files.end(), {"--out", "../from-files"});
  const RunResult onFiles = testutil::runReport(dir.file("scene"), files);
  ASSERT_EQ(onFiles.exitStatus, 0) << onFiles.out;
  std::vector<std::string> args = {"--bag", bag, "--out", "from-bag"};
  args.insert(args.end(), c.fromBag.begin(), c.fromBag.end());
  const RunResult onBag = report(dir, args);
  ASSERT_EQ(onBag.exitStatus, 0) << onBag.out;
  // The text stops after "8 of ", leaving the total open.
  EXPECT_NE(onBag.out.find("bag: 8 stops found, 8 of "), std::string::npos)
      << onBag.out;

  const nlohmann::json json =
      reportjson::readReport(dir.file("from-bag/report.json"));
  const nlohmann::json& recording = json["bag"];
  // Both lengths are asserted before the loop uses fixed indices into the lists.
  ASSERT_EQ(recording["stops"].size(), 8u);
  ASSERT_EQ(recording["images"].size(), 8u);
  for (int i = 0; i < 8; ++i) {
    const nlohmann::json& image = recording["images"][i];
    // The images come in the order of the stops, one for each.
    EXPECT_EQ(image["stop"], i);
    // The image nearest the stop's middle, within its still stretch.
    const int64_t start = recording["stops"][i]["startNs"],
                  end = recording["stops"][i]["endNs"];
    const int64_t stamp = image["stampNs"];
    // Allows 50 ms on either side of the middle: for a stop from 0 to 2 s the stamp must lie
    // between 0.95 and 1.05 s.
    EXPECT_LE(std::abs(stamp - (start + end) / 2), 50'000'000) << i;
  }
  EXPECT_TRUE(recording["skipped"].empty());
  const std::vector<std::string> chain = recording["chain"];
  // The chain runs from the tool frame up to the base; the page shown below marks its first link
  // as fixed.
  EXPECT_EQ(chain, (std::vector<std::string>{"tool0", "flange", "base_link"}));
  // Poses composed through tf differ from the files' rows in their last
  // bits only.
  expectSameErrors(dir.file("from-files/errors.csv"),
                   dir.file("from-bag/errors.csv"), 1e-8);
  const std::string page = testutil::readFile(dir.file("from-bag/index.html"));
  EXPECT_NE(page.find("From the bag"), std::string::npos);
  // The page is HTML, so the arrow heads are expected in escaped form.
  EXPECT_NE(page.find("tool0 -(fixed)-&gt; flange -&gt; base_link"),
            std::string::npos);
}

// The first row gives the program nothing but the bag, so the camera's calibration has to come out
// of the recording. The second has the camera on the gripper and names the rig, the calibration
// and the camera frame. Its hand_eye.yaml needs no folder because that run starts in the scene
// folder, while the bag run has to write "scene/" before its files.
const Recorded kRecorded[] = {
    {"CameraBesideTheRobotInMcap",
     {"--seed", "3", "--images", "8"},
     "cell.mcap",
     false,
     {},
     {}},
    {"CameraOnTheGripperInADb3Folder",
     {"--seed", "4", "--images", "8", "--mount", "eye-in-hand", "--jpeg", "95"},
     "cell.db3",
     true,
     {"--hand-eye", "hand_eye.yaml"},
     {"--rig", "scene/rig.yml", "--camera", "scene/data_camera.yml",
      "--camera-frame", "camera_optical_frame"}},
};
INSTANTIATE_TEST_SUITE_P(Recordings, BagRecording,
                         ::testing::ValuesIn(kRecorded), testutil::byName);

// Read from files with the poses the bag gave, the images check to the
// last digit as they do from the bag.
TEST(BagRecording, SameNumbersGiveTheSameErrorsToTheLastDigit) {
  TempDir dir;
  renderRecording(dir, "cell.mcap", {"--seed", "5", "--images", "8"});
  ASSERT_EQ(report(dir, {"--bag", "cell.mcap", "--out", "from-bag"}).exitStatus,
            0);
  // Holds a copy of the list. The parsed report is a temporary that ends with this statement, so a
  // reference into it would dangle.
  const nlohmann::json images =
      reportjson::readReport(dir.file("from-bag/report.json"))["bag"]["images"];
  std::string poses, list;
  for (const nlohmann::json& image : images) {
    // Seven numbers of at most 24 characters, with separators and the final zero, come to 176
    // bytes, so a row fits.
    char row[256];
    const std::vector<double> t = image["translation"],
                              q = image["rotationXyzw"];
    // Seventeen significant digits bring a double back exactly when it is read. With fewer, the
    // poses would change slightly and the comparison of texts below could fail.
    std::snprintf(row, sizeof(row),
                  "%.17g %.17g %.17g %.17g %.17g %.17g %.17g\n", t[0], t[1],
                  t[2], q[0], q[1], q[2], q[3]);
    poses += row;
    // Pads the stop number to three digits: stop 7 becomes "007". Image and pose are added in the
    // same pass, so line n of the list belongs to row n of the poses. A number of more than three
    // digits would make the count of zeros wrap around.
    list +=
        "scene/images/img_" +
        std::string(3 - std::to_string(image["stop"].get<int>()).size(), '0') +
        std::to_string(image["stop"].get<int>()) + ".png\n";
  }
  dir.write("poses.txt", poses);
  dir.write("images.txt", list);
  // The run starts in `dir`, so the names in images.txt carry the scene folder.
  const RunResult onFiles =
      report(dir, {"--images", "images.txt", "--poses", "poses.txt",
                   "--pose-format", "xyz-quat-xyzw", "--camera",
                   "scene/data_camera.yml", "--out", "from-files"});
  ASSERT_EQ(onFiles.exitStatus, 0) << onFiles.out;
  const auto a = errorsOf(dir.file("from-files/errors.csv")),
             b = errorsOf(dir.file("from-bag/errors.csv"));
  // The header and eight images. Without this, two reports that were both too short would still
  // compare equal.
  ASSERT_EQ(a.size(), 9u);
  ASSERT_EQ(a.size(), b.size());
  // Compares the fields as text, leaving out the first one: it names the image, which is called
  // differently in a bag than on disk.
  for (size_t r = 1; r < a.size(); ++r)
    EXPECT_EQ(std::vector<std::string>(a[r].begin() + 1, a[r].end()),
              std::vector<std::string>(b[r].begin() + 1, b[r].end()))
        << "row " << r;
}

// A message as a copy of a bag writes it.
struct Message {
  std::string topic;
  int64_t logTimeNs;
  // A copy of the bytes, so that an edit can hold on to a message after the scan has moved on, as
  // the case of the late /tf message does.
  std::vector<uint8_t> data;
};
using Edit = std::function<std::vector<Message>(const Message&)>;

// Copies the bag `from` into the .mcap or .db3 file `to`, each message
// through `edit` (which may drop, change or add messages), as a recorder
// would have written them.
void copyBag(const std::string& from, const std::string& to, const Edit& edit,
             McapCompression compression = McapCompression::zstd) {
  std::string error;
  std::unique_ptr<BagStorage> in = openBag(from, error);
  ASSERT_TRUE(in) << error;
  McapWriteOptions options;
  options.compression = compression;
  // The length test keeps the subtraction from wrapping on short names. Any name that does not end
  // in ".mcap" gives an SQLite bag, for which `compression` has no effect.
  std::unique_ptr<BagStorageWriter> out =
      to.size() > 5 && to.substr(to.size() - 5) == ".mcap"
          ? createMcap(to, options, error)
          : createSqliteBag(to, error);
  ASSERT_TRUE(out) << error;
  std::map<std::string, int> ids;
  // The topics are all declared before the first message is written, including those an edit will
  // empty. The writer's ids are kept by name, so they need not match the positions in the source.
  for (const TopicInfo& topic : in->topics())
    ids[topic.name] = out->addTopic(topic, messageDefinition(topic.type));
  bool written = true;
  ASSERT_TRUE(in->scan(
      std::vector<size_t>(in->topics().size(), SIZE_MAX),
      [&](const StoredMessage& m, const uint8_t* data, size_t size) {
        const Message message{in->topics()[m.topic].name, m.logTimeNs,
                              std::vector<uint8_t>(data, data + size)};
        // The topic is looked up with at(), which throws on an unknown name: an edit may add
        // messages only to topics the source already has.
        for (const Message& put : edit(message))
          written =
              written && out->write(ids.at(put.topic), put.logTimeNs,
                                    put.data.data(), put.data.size(), error);
      },
      error))
      << error;
  // After the first failed write the && skips the later ones, so `error` still holds the reason of
  // the first failure. The scan itself runs on to its end.
  ASSERT_TRUE(written) << error;
  // The bag is closed and checked before the helper returns, because the callers go on to read,
  // cut or change the file on disk.
  ASSERT_TRUE(out->close(error)) << error;
}

// The edit that changes nothing, for cases that damage the file's bytes afterwards or only need
// another compression.
std::vector<Message> keep(const Message& m) { return {m}; }

// Fits image messages only; the edits test the topic first, and the && or || then keeps other
// messages from reaching it. A failed decode is recorded as a test failure, and the function still
// returns a stamp.
int64_t imageStamp(const Message& m) {
  ImageMessage image;
  std::string error;
  EXPECT_TRUE(decodeImage(m.data.data(), m.data.size(), image, error, true));
  return image.header.stampNs;
}

// The stamp of the image at the middle of stop `stop` of the scene's
// recording.
int64_t stopMiddleNs(int stop) {
  // Stops count from 0. With a stop of 2 s and a move of 1 s, stop 2 would have its middle at 2 x
  // 3 + 1 = 7 s after the start. The edits compare stamps with this for equality, so the recording
  // needs an image at exactly that time.
  return kStartNs + stop * (kStopNs + kMoveNs) + kStopNs / 2;
}

// A clean recording of eight poses, shared by the fault cases: images raw.
class BagFault : public ::testing::Test {
 protected:
  // Runs once for each test suite, so the suites derived from this fixture prepare the recording
  // again for themselves. They share one static pointer, which works because suites run one after
  // the other and each clears it at its end.
  static void SetUpTestSuite() {
    clean = new TempDir;
    renderRecording(*clean, "clean.mcap", {"--seed", "7", "--images", "8"});
    // The reference for the later comparisons. It takes the calibration from the bag while run()
    // passes the scene's camera file, and the errors are compared as text, so the two must hold
    // the same numbers.
    ASSERT_EQ(testutil::runReport(clean->path(), {"--bag", "clean.mcap",
                                                  "--out", "clean-report"})
                  .exitStatus,
              0);
  }
  static void TearDownTestSuite() {
    delete clean;
    clean = nullptr;
  }
  // The clean recording copied through `edit` into dir/`name`, then
  // checked with `args`.
  RunResult run(const std::string& name, const Edit& edit,
                const std::vector<std::string>& args = {},
                McapCompression compression = McapCompression::zstd) {
    // The ending of `name` chooses the format of the copy. The clean recording is only read, so
    // one case cannot disturb the next.
    copyBag(clean->file("clean.mcap"), dir.file(name), edit, compression);
    // The camera file is given with the clean folder's path, since the program runs in the case's
    // own folder.
    std::vector<std::string> all = {
        "--bag", name,    "--camera", clean->file("scene/data_camera.yml"),
        "--out", "report"};
    all.insert(all.end(), args.begin(), args.end());
    return report(dir, all);
  }
  nlohmann::json bagJson() const {
    // Reads what the last run left in the case's folder, so it is of use only after a run that
    // ended with status 0. The result is a copy, as the parsed report ends with the statement.
    return reportjson::readReport(dir.file("report/report.json"))["bag"];
  }
  static TempDir* clean;
  TempDir dir;
};
TempDir* BagFault::clean = nullptr;

// The lines of a run's output.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  // getline drops the line break, so a final newline adds no empty entry: "a\nb\n" gives two
  // lines.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A fault that leaves poses unsure ends the run in one line, and writes no
// report.
void expectOneLine(const RunResult& run, const std::string& says) {
  EXPECT_EQ(run.exitStatus, 255) << run.out;
  const std::vector<std::string> lines = linesOf(run.out);
  // The count is asserted before the first line is read, so a run without output fails here.
  ASSERT_EQ(lines.size(), 1u) << run.out;
  // A reverse search that may start only at 0 finds the text just at the beginning, which makes
  // this a test of the prefix.
  EXPECT_EQ(lines[0].rfind("CANNOT read bag: ", 0), 0u) << lines[0];
  EXPECT_NE(lines[0].find(says), std::string::npos) << lines[0];
}

// The errors of each image checked equal the clean recording's image of
// the same stamp.
void expectCleanErrors(const TempDir& dir, const TempDir& clean) {
  const auto errors = errorsOf(dir.file("report/errors.csv"));
  const auto cleanErrors = errorsOf(clean.file("clean-report/errors.csv"));
  std::map<std::string, std::string> byName;
  // The position found in the clean report is used for both tables.
  const int error = column(cleanErrors, "error");
  for (size_t r = 1; r < cleanErrors.size(); ++r)
    byName[cleanErrors[r][0]] = cleanErrors[r][error];
  // Without this, a report holding only its header would pass, since the loop would have nothing
  // to compare.
  ASSERT_GT(errors.size(), 1u);
  for (size_t r = 1; r < errors.size(); ++r) {
    const auto found = byName.find(errors[r][0]);
    if (found != byName.end()) {
      // Compared as text: leaving out one image must not change the errors of the others in any
      // printed digit.
      EXPECT_EQ(errors[r][error], found->second) << errors[r][0];
    } else {
      // Another image of the same stop: the same pose, the same pixels.
      EXPECT_LT(std::stod(errors[r][error]), 1e-4) << errors[r][0];
    }
  }
}

// Each image checked has the pose the clean recording gives at its stamp.
void expectCleanPoses(const nlohmann::json& bag, const TempDir& clean) {
  // A copy again, because the parsed report does not outlive the statement.
  const nlohmann::json cleanImages = reportjson::readReport(
      clean.file("clean-report/report.json"))["bag"]["images"];
  for (const nlohmann::json& image : bag["images"]) {
    // Unlike expectCleanErrors, this allows no substitute image: a stamp missing from the clean
    // report fails. An empty list would pass, so the caller checks the number of images first.
    bool found = false;
    for (const nlohmann::json& other : cleanImages) {
      if (other["stampNs"] != image["stampNs"]) continue;
      found = true;
      // Compared exactly, without a tolerance: damage elsewhere in the bag must not shift a pose
      // that is still reported.
      EXPECT_EQ(other["translation"], image["translation"]);
      EXPECT_EQ(other["rotationXyzw"], image["rotationXyzw"]);
    }
    EXPECT_TRUE(found) << image["name"];
  }
}

// Whether `reasons` (report.json's skipped) holds one with `says`.
bool skippedWith(const nlohmann::json& skipped, const std::string& says) {
  for (const nlohmann::json& image : skipped)
    if (image["reason"].get<std::string>().find(says) != std::string::npos)
      return true;
  return false;
}

// A message with a single link, of which only the frame names and the stamp are set. That is
// enough for the tree faults, which concern who is whose parent.
std::vector<uint8_t> tfMessage(const std::string& parent,
                               const std::string& child, int64_t stampNs) {
  TransformMessage t;
  t.header.stampNs = stampNs;
  t.header.frameId = parent;
  t.childFrameId = child;
  return encodeTfMessage({t});
}

TEST_F(BagFault, TfStampsGoingBackEndTheRunInOneLine) {
  // A /tf message held back and recorded after the next, as a late one.
  std::vector<Message> held;
  int tf = 0;
  // Needs `this->`, because the result being declared has the same name and hides the member
  // function.
  const RunResult run = this->run("late.mcap", [&](const Message& m) {
    if (m.topic != "/tf") return std::vector<Message>{m};
    // The 300th message is taken out and put back after the 301st, so the recording must hold at
    // least 301 messages on /tf for the fault to arise.
    if (++tf == 300) {
      held.push_back(m);
      return std::vector<Message>{};
    }
    std::vector<Message> out = {m};
    for (Message late : held) {
      // The log time goes one nanosecond past the message just written, so the recording order is
      // still ascending. The stamp inside is unchanged, and only that one goes back.
      late.logTimeNs = m.logTimeNs + 1;
      out.push_back(late);
    }
    held.clear();
    return out;
  });
  expectOneLine(run, "stamps go back");
}

TEST_F(BagFault, ImageStampsGoingBackEndTheRunInOneLine) {
  const RunResult run = this->run("clock.mcap", [&](const Message& m) {
    if (m.topic != "/camera/image_raw" || imageStamp(m) != stopMiddleNs(2))
      return std::vector<Message>{m};
    ImageMessage image;
    std::string error;
    decodeImage(m.data.data(), m.data.size(), image, error);
    // Two seconds earlier than before, while the log time stays. The image is then stamped before
    // others that were recorded ahead of it.
    image.header.stampNs -= 2'000'000'000;
    return std::vector<Message>{{m.topic, m.logTimeNs, encodeImage(image)}};
  });
  expectOneLine(run, "stamps go back");
}

// The link is given as parent and child, in the order tfMessage takes them, and `says` is the part
// of the error line that names the fault.
struct TreeFault {
  const char* name;
  std::string parent, child;  // a /tf_static link added
  const char* says;
};

class BagTreeFault : public BagFault,
                     public ::testing::WithParamInterface<TreeFault> {};

TEST_P(BagTreeFault, EndsTheRunInOneLine) {
  const TreeFault& fault = GetParam();
  // The extra link is written right after the recording's own static links, on the same topic, so
  // the frames it clashes with are already there.
  const RunResult run = this->run("tree.mcap", [&](const Message& m) {
    std::vector<Message> out = {m};
    if (m.topic == "/tf_static")
      out.push_back({m.topic, m.logTimeNs + 1,
                     tfMessage(fault.parent, fault.child, kStartNs)});
    return out;
  });
  expectOneLine(run, fault.says);
}

// In the first row tool0, which already hangs below flange, gets base_link as a second parent. In
// the second, world is put below tool0, which closes a loop.
INSTANTIATE_TEST_SUITE_P(
    Faults, BagTreeFault,
    ::testing::Values(TreeFault{"AFrameWithTwoParents", "base_link", "tool0",
                                "two parents"},
                      TreeFault{"ACycle", "tool0", "world", "cycle"}),
    testutil::byName);

TEST_F(BagFault, ADuplicatedImageIsLeftOutAndTheBagNotWritten) {
  const RunResult run = this->run("twice.db3", [&](const Message& m) {
    std::vector<Message> out = {m};
    // The same bytes again, one nanosecond later in the log, so both messages carry the same stamp
    // inside.
    if (m.topic == "/camera/image_raw" && imageStamp(m) == stopMiddleNs(2))
      out.push_back({m.topic, m.logTimeNs + 1, m.data});
    return out;
  });
  ASSERT_EQ(run.exitStatus, 0) << run.out;
  EXPECT_TRUE(skippedWith(bagJson()["skipped"], "a second image stamped"));
  // The stop with the doubled image must keep its error too, so dropping the second copy cannot
  // cost the first.
  expectCleanErrors(dir, *clean);
  // Read again: the bag and its folder as they were.
  const std::string before = testutil::readFile(dir.file("twice.db3"));
  // Listed after the first run, so the report folder is already among the entries. What the second
  // run could add is a file beside the bag, such as a journal of the database.
  std::vector<std::string> entries;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    entries.push_back(entry.path().filename().string());
  ASSERT_EQ(
      report(dir, {"--bag", "twice.db3", "--camera",
                   clean->file("scene/data_camera.yml"), "--out", "report"})
          .exitStatus,
      0);
  // Tested with == inside EXPECT_TRUE, since EXPECT_EQ would print both whole bags on a
  // difference.
  EXPECT_TRUE(testutil::readFile(dir.file("twice.db3")) == before);
  std::vector<std::string> after;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    after.push_back(entry.path().filename().string());
  // The directory iterator gives its entries in no fixed order, so both lists are sorted before
  // the comparison.
  std::sort(entries.begin(), entries.end());
  std::sort(after.begin(), after.end());
  EXPECT_EQ(entries, after);
}

// An image of another encoding or size than the first is left out with
// the reason; its stop takes the next image of the same pose.
struct ImageFault {
  const char* name;
  // Gets the decoded fields and a separate copy of the pixels. A change to the layout has to keep
  // step times height equal to the number of bytes.
  std::function<void(ImageMessage&, std::vector<uint8_t>&)> change;
  const char* says;
};

class BagImageFault : public BagFault,
                      public ::testing::WithParamInterface<ImageFault> {};

TEST_P(BagImageFault, IsLeftOutWithItsReason) {
  const RunResult run = this->run("changed.mcap", [&](const Message& m) {
    if (m.topic != "/camera/image_raw" || imageStamp(m) != stopMiddleNs(1))
      return std::vector<Message>{m};
    ImageMessage image;
    std::string error;
    decodeImage(m.data.data(), m.data.size(), image, error);
    // The pixels are copied out because the decoded image only points at its bytes, while the
    // changes need a buffer they can resize.
    std::vector<uint8_t> pixels(image.data, image.data + image.dataSize);
    GetParam().change(image, pixels);
    // Set after the change, not before: resizing or replacing the vector can move its memory and
    // would leave an earlier pointer dangling.
    image.data = pixels.data();
    image.dataSize = pixels.size();
    return std::vector<Message>{{m.topic, m.logTimeNs, encodeImage(image)}};
  });
  ASSERT_EQ(run.exitStatus, 0) << run.out;
  const nlohmann::json bag = bagJson();
  EXPECT_TRUE(skippedWith(bag["skipped"], GetParam().says)) << bag["skipped"];
  // Still eight, so stop 1 was not lost but took another of its images. expectCleanErrors then
  // finds no clean image of that name and holds it to the limit of 1e-4.
  EXPECT_EQ(bag["images"].size(), 8u);
  expectCleanErrors(dir, *clean);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, BagImageFault,
    ::testing::Values(
        ImageFault{"AnotherEncoding",
                   [](ImageMessage& image, std::vector<uint8_t>& pixels) {
                     std::vector<uint8_t> bgr;
                     // Each grey value is written three times, so the picture looks the same in
                     // colour. A row becomes three times as long, which is why the step is tripled
                     // too.
                     for (uint8_t v : pixels) bgr.insert(bgr.end(), {v, v, v});
                     pixels = bgr;
                     image.encoding = "bgr8";
                     image.step *= 3;
                   },
                   "encoding bgr8, the first image's mono8"},
        ImageFault{"AnotherSize",
                   [](ImageMessage& image, std::vector<uint8_t>& pixels) {
                     image.height /= 2;
                     // Keeps the upper half of the rows, 480 of 960. The step is widened before
                     // the product, so that is not computed in 32 bits.
                     pixels.resize(size_t{image.step} * image.height);
                   },
                   "is 1280 x 480, the first image 1280 x 960"},
        ImageFault{"AnEncodingNotRead",
                   [](ImageMessage& image, std::vector<uint8_t>&) {
                     // Only the name changes and the bytes keep their layout, so the refusal must
                     // rest on the encoding alone.
                     image.encoding = "bayer_rggb8";
                   },
                   "encoding bayer_rggb8 is not read"}),
    testutil::byName);

TEST_F(BagFault, EveryImageLeavesOutThoseWithoutATransformNearby) {
  // tf lost for 0.3 s about the middle of stop 4.
  const int64_t middle = stopMiddleNs(4);
  const RunResult run =
      this->run("gap.mcap",
                [&](const Message& m) {
                  if (m.topic != "/tf") return std::vector<Message>{m};
                  std::vector<TransformMessage> t;
                  std::string error;
                  decodeTfMessage(m.data.data(), m.data.size(), t, error);
                  // Drops the transforms less than 0.15 s from the middle. An image d seconds from
                  // the middle is then at least 0.15 - d away from the nearest one left, which
                  // exceeds the limit of 0.1 s when d is below 0.05 s.
                  if (std::abs(t.at(0).header.stampNs - middle) < 150'000'000)
                    return std::vector<Message>{};
                  return std::vector<Message>{m};
                },
                {"--every-image"});
  ASSERT_EQ(run.exitStatus, 0) << run.out;
  const nlohmann::json bag = bagJson();
  EXPECT_TRUE(skippedWith(bag["skipped"], "flange: no transform within 0.1 s"))
      << bag["skipped"];
  // Every image but those: at the stops and on the way, each with its pose.
  const size_t all = bag["imageMessages"];
  // Each image message must be either used or left out with a reason; one that vanished silently
  // would break the sum.
  EXPECT_EQ(bag["images"].size() + bag["skipped"].size(), all);
  // Three images lie close enough to the middle to be without a transform, so a wider or narrower
  // limit would change this number.
  EXPECT_EQ(bag["skipped"].size(), 3u);
  for (const auto& row : errorsOf(dir.file("report/errors.csv"))) {
    // Also passes over the header row, whose second field is the column's name. The columns are
    // taken by position here: name, status, error.
    if (row[1] != "kept") continue;
    // Wider than the 1e-4 allowed at a stop, as these images include those taken while the robot
    // moves.
    EXPECT_LT(std::stod(row[2]), 1e-3) << row[0];
  }
}

TEST_F(BagFault, ATruncatedLastChunkIsSaidAndWhatCameBeforeIsChecked) {
  // Cuts a copy, since the clean recording is shared with the other cases.
  copyBag(clean->file("clean.mcap"), dir.file("cut.mcap"), keep);
  const auto size = std::filesystem::file_size(dir.file("cut.mcap"));
  // Multiplies before dividing, so little is lost to rounding: 1001 bytes become 800. The cut also
  // takes away the end of the file, where the MCAP format keeps its summary and index.
  std::filesystem::resize_file(dir.file("cut.mcap"), size * 8 / 10);
  const RunResult run =
      report(dir, {"--bag", "cut.mcap", "--camera",
                   clean->file("scene/data_camera.yml"), "--out", "report"});
  ASSERT_EQ(run.exitStatus, 0) << run.out;
  EXPECT_NE(run.out.find("\nbag: cut.mcap"), std::string::npos) << run.out;
  const nlohmann::json bag = bagJson();
  EXPECT_LT(bag["images"].size(), 8u);
  // Some stops must be gone, but a solve needs at least five images, so fewer would end the run
  // before a report.
  EXPECT_GE(bag["images"].size(), 5u);
  EXPECT_FALSE(bag["warnings"].empty());
  // Poses are compared and not errors: with fewer images the solve gives a different result, while
  // the pose at a stamp stays the same.
  expectCleanPoses(bag, *clean);
}

TEST_F(BagFault, ACrcMismatchEndsTheRunInOneLine) {
  // Written without compression, so that the changed bit reaches the checksum; in a compressed
  // chunk the decompressor could fail first.
  copyBag(clean->file("clean.mcap"), dir.file("flipped.mcap"), keep,
          McapCompression::none);
  std::string bytes = testutil::readFile(dir.file("flipped.mcap"));
  // Flips a single bit in the middle of the file, where the bulk of the recording lies. The length
  // stays the same, so only a checksum can tell.
  bytes[bytes.size() / 2] ^= 0x10;
  testutil::writeFile(dir.file("flipped.mcap"), bytes);
  expectOneLine(report(dir, {"--bag", "flipped.mcap", "--camera",
                             clean->file("scene/data_camera.yml")}),
                "CRC");
}

TEST_F(BagFault, AnUnknownCompressionEndsTheRunInOneLine) {
  copyBag(clean->file("clean.mcap"), dir.file("brotli.mcap"), keep,
          McapCompression::lz4);
  std::string bytes = testutil::readFile(dir.file("brotli.mcap"));
  // In MCAP a string is stored as its length in four bytes, lowest first, and then its letters.
  // Searching for both avoids a chance match of the letters alone. The size 7 is needed because of
  // the zero bytes inside.
  const std::string lz4("\x03\0\0\0lz4", 7);
  const size_t at = bytes.find(lz4);
  ASSERT_NE(at, std::string::npos);
  // The new name is as long as the old one, so the record lengths and offsets in the file still
  // hold and only the name is wrong. The zeros are octal escapes because a hexadecimal one would
  // swallow the "b" after it.
  bytes.replace(at, lz4.size(), std::string("\x03\0\0\0br9", 7));
  testutil::writeFile(dir.file("brotli.mcap"), bytes);
  expectOneLine(report(dir, {"--bag", "brotli.mcap", "--camera",
                             clean->file("scene/data_camera.yml")}),
                "br9");
}

TEST_F(BagFault, AFisheyeCameraInfoIsRefusedInOneLine) {
  copyBag(clean->file("clean.mcap"), dir.file("fisheye.mcap"),
          [](const Message& m) {
            if (m.topic != "/camera/camera_info")
              return std::vector<Message>{m};
            CameraInfoMessage info;
            std::string error;
            decodeCameraInfo(m.data.data(), m.data.size(), info, error);
            info.distortionModel = "equidistant";
            // This lens model has four coefficients, so the list is cut to fit and the message is
            // refused for its model and not for a wrong count.
            info.d.resize(4);
            return std::vector<Message>{
                {m.topic, m.logTimeNs, encodeCameraInfo(info)}};
          });
  // Runs without --camera, unlike the other fault cases, so that the calibration has to be taken
  // from the changed message.
  const RunResult run = report(dir, {"--bag", "fisheye.mcap"});
  EXPECT_EQ(run.exitStatus, 255) << run.out;
  // Checked here and not through expectOneLine, which would also demand that the line begin with
  // "CANNOT read bag: ".
  EXPECT_EQ(linesOf(run.out).size(), 1u) << run.out;
  EXPECT_NE(run.out.find("equidistant (a fisheye lens) is not one this check "
                         "can model"),
            std::string::npos)
      << run.out;
}

}  // namespace
