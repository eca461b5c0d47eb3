// The readers of calibcheck-report's cell files: rig, controller poses, text
// image lists and ROS camera_info files. One known-good file each, then one
// case per defect.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <opencv2/calib3d.hpp>
#include <optional>
#include <set>

#include "io/image_list.h"
#include "io/number_text.h"
#include "io/pose_file.h"
#include "io/rig.h"
#include "io/ros_camera.h"
#include "tests/util/test_util.h"

namespace {

using testutil::TempDir;

// The same rig in plain YAML, OpenCV's YAML and JSON.
class GoodRig
    : public testing::TestWithParam<std::pair<const char*, const char*>> {};

// Runs once per syntax with the same expected values, so the three texts in the list below must go
// on describing one and the same rig.
TEST_P(GoodRig, ReadsEveryKeyAndMarksItsSource) {
  TempDir dir;
  dir.write("rig", GetParam().second);
  // readRig fills in a rig that already holds defaults: a key the file leaves out keeps the value
  // set here.
  Rig rig = defaultRig();
  std::string error;
  ASSERT_TRUE(readRig(dir.file("rig"), rig, error)) << error;
  EXPECT_EQ(rig.dictionary, "DICT_APRILTAG_36h11");
  EXPECT_EQ(rig.markerSide, 40);
  EXPECT_EQ(rig.tagId, 12);
  EXPECT_EQ(rig.tagOffset, cv::Vec3d(60, -25.5, 3));
  EXPECT_EQ(rig.tableHeight, 0.61);  // not in the file: the default
  EXPECT_EQ(rig.unit, "mm");
  // A separate flag tells a stated rotation from an unstated one, since the direction field holds
  // some value either way.
  EXPECT_TRUE(rig.hasRotation);
  EXPECT_EQ(rig.rotation, RotationDirection::gripperToWorld);
  EXPECT_TRUE(rig.poseInverted);
  // The source map is keyed by the rig file's own key names, not by the names of the struct's
  // fields.
  EXPECT_EQ(rig.source["marker_side"], "rig file");
  EXPECT_EQ(rig.source["table_height"], "default");
}

// The second text writes whole reals as "40." and "60.", the way OpenCV does, and opens with its
// %YAML:1.0 line; both have to be understood. The lambda turns each pair's first string into the
// test's name, so these must be unique and hold only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Syntaxes, GoodRig,
    testing::Values(
        std::pair{
            "PlainYaml",
            "# the cell in bay 3\ndictionary: DICT_APRILTAG_36h11\n"
            "marker_side: 40\ntag_id: 12\ntag_offset: [60, -25.5, 3]\n"
            "unit: mm\nrotation: gripper_to_world\npose_inverted: true\n"},
        std::pair{
            "OpenCvYaml",
            "%YAML:1.0\n---\ndictionary: DICT_APRILTAG_36h11\n"
            "marker_side: 40.\ntag_id: 12\ntag_offset: [ 60., -25.5, 3. ]\n"
            "unit: mm\nrotation: gripper_to_world\npose_inverted: true\n"},
        std::pair{"Json",
                  "{\"dictionary\": \"DICT_APRILTAG_36h11\", \"marker_side\": "
                  "40, \"tag_id\": 12, \"tag_offset\": [60, -25.5, 3], "
                  "\"unit\": \"mm\", \"rotation\": \"gripper_to_world\", "
                  "\"pose_inverted\": true}"}),
    [](const auto& info) { return std::string(info.param.first); });

TEST(ShortestDecimal, ReadsBackExactlyInTheFewestDigits) {
  // 0.1 + 0.2 is a different double from 0.3 and needs all 17 digits to say so; 1/3 is already
  // unique after 16. The tiny value covers a sign together with an exponent, and zero has no
  // digits to shorten.
  for (const auto& [value, text] :
       {std::pair{0.05, "0.05"}, std::pair{0.1 + 0.2, "0.30000000000000004"},
        std::pair{1.0 / 3, "0.3333333333333333"}, std::pair{-2e-300, "-2e-300"},
        std::pair{0.0, "0"}}) {
    EXPECT_EQ(shortestDecimal(value), text);
    EXPECT_EQ(std::strtod(shortestDecimal(value).c_str(), nullptr), value);
  }
}

// Values are compared for exact equality, so rigFileText has to write each double with enough
// digits to restore it.
TEST(Rig, WrittenFileReadsBackAsTheSameRig) {
  Rig rig = defaultRig();
  rig.dictionary = "DICT_5X5_100";
  rig.markerSide = 0.0375;
  // The last id of a dictionary of 100, whose ids run from 0 to 99. It would be beyond the default
  // dictionary, so the id must be judged against the dictionary given in the same file.
  rig.tagId = 99;
  rig.tagOffset = {0.1, 1.0 / 3, -0.02};
  rig.unit = "m";
  rig.errorMeasure = ErrorMeasure::sight;
  rig.imageSize = {1920, 1080};
  TempDir dir;
  dir.write("rig.yml", rigFileText(rig));
  // Read into a fresh default rig, so that a key the writer forgot shows up as a default value and
  // not as the one set above.
  Rig read = defaultRig();
  std::string error;
  ASSERT_TRUE(readRig(dir.file("rig.yml"), read, error)) << error;
  EXPECT_EQ(read.dictionary, rig.dictionary);
  EXPECT_EQ(read.markerSide, rig.markerSide);
  EXPECT_EQ(read.tagId, rig.tagId);
  EXPECT_EQ(read.tagOffset, rig.tagOffset);  // every digit
  EXPECT_EQ(read.errorMeasure, ErrorMeasure::sight);
  // No rotation was stated above, and writing the file must not turn the default direction into a
  // stated one.
  EXPECT_FALSE(read.hasRotation);
  EXPECT_EQ(read.imageSize, rig.imageSize);
  // An unstated size is not written.
  EXPECT_EQ(rigFileText(defaultRig()).find("image_"), std::string::npos);
}

// Each target's keys read back from the rig file written for it.
TEST(Rig, WrittenBoardsReadBackAsTheSameTarget) {
  Rig chessboard = defaultRig();
  chessboard.target.kind = TargetKind::chessboard;
  chessboard.target.innerCorners = {9, 6};
  chessboard.target.squareSide = 0.025;
  // Half the corner pattern's extent in x and y: 8 steps of 0.025 over two is 0.1, and 5 steps
  // over two is 0.0625. The third value puts the point off the board's plane.
  chessboard.target.point = cv::Vec3d(0.1, 0.0625, -0.01);
  Rig charuco = defaultRig();
  charuco.target.kind = TargetKind::charuco;
  charuco.target.squares = {7, 5};
  charuco.target.squareSide = 0.04;
  // Marker side and dictionary are kept on the rig itself and shared by the target kinds, so they
  // are not set through target.
  charuco.markerSide = 0.03;
  charuco.target.legacyPattern = true;
  Rig grid = defaultRig();
  grid.target.kind = TargetKind::grid;
  grid.target.markers = {4, 3};
  grid.markerSide = 0.04;
  grid.target.markerGap = 0.01;
  // Twelve markers from id 5 use ids 5 to 16, which the default dictionary of 50 still holds.
  grid.target.firstId = 5;
  Rig tags = defaultRig();
  tags.target.kind = TargetKind::tags;
  // Each entry is id, offset and side. The sides differ from each other, so one side written for
  // the whole list would be noticed.
  tags.target.tags = {{3, {0.05, 0, 0.1}, 0.04}, {8, {0, 0.05, 1.0 / 3}, 0.05}};
  // Every field is compared for every kind, so this also checks that fields belonging to the other
  // kinds come back at their defaults.
  for (const Rig& rig : {chessboard, charuco, grid, tags}) {
    const std::string name = targetName(rig.target.kind);
    TempDir dir;
    dir.write("rig.yml", rigFileText(rig));
    Rig read = defaultRig();
    std::string error;
    ASSERT_TRUE(readRig(dir.file("rig.yml"), read, error)) << name << error;
    const TargetSpec& a = rig.target;
    const TargetSpec& b = read.target;
    EXPECT_EQ(b.kind, a.kind) << name;
    EXPECT_EQ(b.innerCorners, a.innerCorners) << name;
    EXPECT_EQ(b.squares, a.squares) << name;
    EXPECT_EQ(b.markers, a.markers) << name;
    EXPECT_EQ(b.squareSide, a.squareSide) << name;
    EXPECT_EQ(b.markerGap, a.markerGap) << name;
    EXPECT_EQ(b.firstId, a.firstId) << name;
    EXPECT_EQ(b.legacyPattern, a.legacyPattern) << name;
    EXPECT_EQ(b.point, a.point) << name;
    // Must stop the test when the sizes differ, because the loop below indexes both lists with one
    // counter.
    ASSERT_EQ(b.tags.size(), a.tags.size()) << name;
    for (size_t k = 0; k < a.tags.size(); ++k) {
      EXPECT_EQ(b.tags[k].id, a.tags[k].id) << name;
      EXPECT_EQ(b.tags[k].offset, a.tags[k].offset) << name;  // every digit
      EXPECT_EQ(b.tags[k].side, a.tags[k].side) << name;
    }
    EXPECT_EQ(read.markerSide, rig.markerSide) << name;
  }
  // The single tag writes none of them.
  EXPECT_EQ(rigFileText(defaultRig()).find("target"), std::string::npos);
}

// A board's rig as OpenCV's FileStorage writes it (its YAML header, flow
// lists, 17-digit numbers) reads as the values written.
TEST(Rig, ABoardWrittenByOpenCvReadsBack) {
  TempDir dir;
  {
    // The enclosing block matters: FileStorage finishes and closes the file in its destructor,
    // which has to run before readRig opens it.
    cv::FileStorage out(dir.file("rig.yml"), cv::FileStorage::WRITE);
    out << "target"
        << "charuco"
        << "squares" << std::vector<int>{7, 5} << "square_side" << 0.04
        << "marker_side" << 0.03 << "dictionary"
        << "DICT_5X5_100"
        << "target_point" << std::vector<double>{0.14, 0.1, 1.0 / 3};
  }
  Rig rig = defaultRig();
  std::string error;
  ASSERT_TRUE(readRig(dir.file("rig.yml"), rig, error)) << error;
  EXPECT_EQ(rig.target.kind, TargetKind::charuco);
  EXPECT_EQ(rig.target.squares, cv::Size(7, 5));
  EXPECT_EQ(rig.target.squareSide, 0.04);
  EXPECT_EQ(rig.markerSide, 0.03);
  EXPECT_EQ(rig.dictionary, "DICT_5X5_100");
  // An assertion that ends the test, because the next line dereferences the optional.
  ASSERT_TRUE(rig.target.point.has_value());
  EXPECT_EQ(*rig.target.point, cv::Vec3d(0.14, 0.1, 1.0 / 3));  // every digit
}

// A listed tag without a side takes marker_side's.
TEST(Rig, ListedTagsTakeTheMarkerSide) {
  TempDir dir;
  // The first tag leaves its side out and the second gives one, so a single file shows both the
  // fallback and that a tag's own side wins over marker_side.
  dir.write("rig.yml",
            "target: tags\nmarker_side: 0.03\ntags:\n"
            "  - {id: 1, offset: [0, 0, 0.05]}\n"
            "  - {id: 2, offset: [0.05, 0, 0], side: 0.02}\n");
  Rig rig = defaultRig();
  std::string error;
  ASSERT_TRUE(readRig(dir.file("rig.yml"), rig, error)) << error;
  ASSERT_EQ(rig.target.tags.size(), 2u);
  EXPECT_EQ(rig.target.tags[0].side, 0.03);
  EXPECT_EQ(rig.target.tags[1].side, 0.02);
}

// Below a camera on the gripper each tag's place is solved: the rig may
// leave the offsets out, and writes none back.
TEST(Rig, TagsOnTheTableNeedNoOffset) {
  // The same list without mount: eye_in_hand is refused, as the ListedTagWithoutOffset case below
  // shows.
  TempDir dir;
  dir.write("rig.yml",
            "mount: eye_in_hand\ntarget: tags\ntags: [{id: 1}, {id: 2}]\n");
  Rig rig = defaultRig();
  std::string error;
  ASSERT_TRUE(readRig(dir.file("rig.yml"), rig, error)) << error;
  ASSERT_EQ(rig.target.tags.size(), 2u);
  // A missing offset is marked by this flag; the offset's own numbers cannot tell "not given" from
  // a tag that really sits at zero.
  EXPECT_FALSE(rig.target.tags[0].hasOffset);
  const std::string text = rigFileText(rig);
  // Searches for an offset the way rigFileText spells it inside a tag's braces. If that spelling
  // changes, this search has to change with it, or it will find nothing and pass for the wrong
  // reason.
  EXPECT_EQ(text.find(", offset:"), std::string::npos) << text;
  dir.write("again.yml", text);
  Rig again = defaultRig();
  // The written text has to be acceptable as well: it must carry the mount along, since without it
  // the missing offsets would be an error.
  ASSERT_TRUE(readRig(dir.file("again.yml"), again, error)) << error;
  EXPECT_EQ(again.target.tags.size(), 2u);
}

// A tags rig as OpenCV's FileStorage writes it: a block list of maps, its
// numbers with 17 digits and whole ones as "0.".
TEST(Rig, ListedTagsWrittenByOpenCvReadBack) {
  TempDir dir;
  {
    // As in the charuco test, the file is complete only once this object is destroyed at the end
    // of the block.
    cv::FileStorage out(dir.file("rig.yml"), cv::FileStorage::WRITE);
    out << "target"
        << "tags"
        << "tags"
        << "[";
    out << "{"
        << "id" << 3 << "offset" << std::vector<double>{0.05, 0, 1.0 / 3}
        << "side" << 0.04 << "}";
    // This entry has no side on purpose, and the file has no marker_side either.
    out << "{"
        << "id" << 8 << "offset" << std::vector<double>{0, -0.05, 0.1} << "}";
    out << "]";
  }
  Rig rig = defaultRig();
  std::string error;
  // The file's text goes into the failure message because OpenCV, not this test, decides its
  // layout.
  ASSERT_TRUE(readRig(dir.file("rig.yml"), rig, error))
      << error << "\n"
      << testutil::readFile(dir.file("rig.yml"));
  ASSERT_EQ(rig.target.tags.size(), 2u);
  EXPECT_EQ(rig.target.tags[0].id, 3);
  EXPECT_EQ(rig.target.tags[0].offset, cv::Vec3d(0.05, 0, 1.0 / 3));
  EXPECT_EQ(rig.target.tags[0].side, 0.04);
  EXPECT_EQ(rig.target.tags[1].offset, cv::Vec3d(0, -0.05, 0.1));
  // With no marker_side in the file, the fallback ends at the default rig's marker side.
  EXPECT_EQ(rig.target.tags[1].side, rig.markerSide);
}

// Every value is written under a name of its own that reads back as it;
// other names, and a name's other spellings, are refused.
TEST(RigNames, ReadBackAsTheirValues) {
  for (const Mount mount : {Mount::eyeToHand, Mount::eyeInHand}) {
    // Starts from the other mount, so a parser that reports success without storing anything fails
    // the comparison below.
    Mount read =
        mount == Mount::eyeToHand ? Mount::eyeInHand : Mount::eyeToHand;
    EXPECT_TRUE(parseMount(mountName(mount), read)) << mountName(mount);
    EXPECT_EQ(read, mount) << mountName(mount);
  }
  EXPECT_NE(mountName(Mount::eyeToHand), mountName(Mount::eyeInHand));
  // nullopt is a value in its own right here: it is what the name "auto" stands for.
  const std::optional<ErrorMeasure> measures[] = {
      ErrorMeasure::table, ErrorMeasure::sight, ErrorMeasure::tag,
      std::nullopt};
  std::set<std::string> names;
  for (const std::optional<ErrorMeasure>& measure : measures) {
    const std::string name = errorMeasureName(measure);
    names.insert(name);
    // Starts from something other than the expected value: nothing for a named measure, and tag
    // for the "auto" case, which has to clear it.
    std::optional<ErrorMeasure> read =
        measure ? std::nullopt : std::optional(ErrorMeasure::tag);
    // The returned bool alone tells success, because after "auto" the optional is empty although
    // the name was good.
    EXPECT_TRUE(parseErrorMeasure(name, read)) << name;
    EXPECT_EQ(read, measure) << name;
  }
  // The set drops repeats, so two measures sharing a name would leave fewer than four entries.
  EXPECT_EQ(names.size(), std::size(measures));
  EXPECT_EQ(errorMeasureName(ErrorMeasure::sight), "sight");
  EXPECT_EQ(errorMeasureName(std::nullopt), "auto");
  Mount mount = Mount::eyeToHand;
  std::optional<ErrorMeasure> measure;
  // Names are matched exactly: hyphens for underscores, capitals and the empty string are all
  // refused.
  for (const char* other : {"", "eye-in-hand", "Eye_In_Hand", "eye_on_base"})
    EXPECT_FALSE(parseMount(other, mount)) << other;
  for (const char* other : {"", "Table", "plane", "automatic"})
    EXPECT_FALSE(parseErrorMeasure(other, measure)) << other;
}

TEST(Rig, ReadsTheImagesSize) {
  TempDir dir;
  // The height is written as 960.0 to show that a whole number in decimal notation is accepted;
  // 640.5 is refused in the FractionalWidth case.
  dir.write("rig.yml", "image_width: 1280\nimage_height: 960.0\n");
  Rig rig = defaultRig();
  // An empty size means that the rig states none. Both keys are needed to state one, so a width
  // alone or a height alone is an error.
  EXPECT_TRUE(rig.imageSize.empty());
  std::string error;
  ASSERT_TRUE(readRig(dir.file("rig.yml"), rig, error)) << error;
  EXPECT_EQ(rig.imageSize, cv::Size(1280, 960));
  EXPECT_EQ(rig.source["image_width"], "rig file");
  EXPECT_EQ(rig.source["image_height"], "rig file");
}

// Shared by the rig and the pose tests. They differ in how much of the message `error` holds: for
// a rig it starts after the path and ": ", for poses right after the path.
struct BadFile {
  // Doubles as the test's name, and in the pose tests its beginning also picks the format the file
  // is read in.
  const char* name;
  std::string content;
  std::string error;  // what the one line says after the file's path
};

class BadRig : public testing::TestWithParam<BadFile> {};

// Each file holds one defect, and the whole message is compared, so rewording an error in the
// reader means changing it in the list below too.
TEST_P(BadRig, IsRefusedNamingTheKey) {
  TempDir dir;
  dir.write("rig.yml", GetParam().content);
  Rig rig = defaultRig();
  // Kept to show that a refused file changes nothing: a file can hold a readable marker_side next
  // to its defect, as UnknownKey does, and the caller must not be left with half a rig.
  const Rig before = rig;
  std::string error;
  EXPECT_FALSE(readRig(dir.file("rig.yml"), rig, error));
  EXPECT_EQ(error, dir.file("rig.yml") + ": " + GetParam().error);
  EXPECT_EQ(rig.markerSide, before.markerSide);  // untouched
}

// Cases that give no dictionary rely on the default DICT_4X4_50 with ids 0 to 49, so tag_id 50 is
// the first one refused. A 12 x 9 ChArUco board has 108 squares with a marker on every second one:
// 54 markers, ids 0 to 53. The 4 x 3 grid from id 40 needs 12 ids, and 40 + 12 - 1 = 51. Changing
// the default dictionary changes these messages.
INSTANTIATE_TEST_SUITE_P(
    Defects, BadRig,
    testing::Values(
        BadFile{"UnknownKey", "marker_side: 0.05\nmarker_size: 0.05\n",
                "marker_size: unknown key"},
        BadFile{"UnknownDictionary", "dictionary: DICT_9X9_50\n",
                "dictionary: unknown dictionary \"DICT_9X9_50\" "
                "(DICT_4X4_50 ... DICT_APRILTAG_36h11)"},
        BadFile{"ZeroSide", "marker_side: 0\n",
                "marker_side: expected a positive length, got 0"},
        BadFile{"NegativeSide", "marker_side: -0.05\n",
                "marker_side: expected a positive length, got -0.05"},
        BadFile{"SideNotANumber", "marker_side: five\n",
                "marker_side: expected a number"},
        BadFile{"NanTable", "table_height: .nan\n",
                "table_height: expected a number"},
        BadFile{"ShortOffset", "tag_offset: [0.087, 0.032]\n",
                "tag_offset: expected [x, y, z]"},
        BadFile{"OffsetOfStrings", "tag_offset: [a, b, c]\n",
                "tag_offset: expected [x, y, z] of numbers"},
        BadFile{"FractionalId", "tag_id: 7.5\n",
                "tag_id: expected a whole number from 0"},
        BadFile{"IdBeyondDictionary", "tag_id: 50\n",
                "tag_id: 50 is beyond DICT_4X4_50's ids 0 to 49"},
        BadFile{"UnknownRotation", "rotation: base_to_tool\n",
                "rotation: expected world_to_gripper or gripper_to_world"},
        BadFile{"InvertedNotABool", "pose_inverted: maybe\n",
                "pose_inverted: expected true or false"},
        BadFile{"UnknownErrorMeasure", "error_measure: plane\n",
                "error_measure: expected table, sight, tag or auto"},
        BadFile{"UnitWithColon", "unit: \"m: x\"\n",
                "unit: expected a short name such as m or mm (letters)"},
        BadFile{"NotAMap", "- 1\n- 2\n", "expected a map of rig keys"},
        BadFile{"ZeroWidth", "image_width: 0\nimage_height: 480\n",
                "image_width: expected a whole number of pixels from 1"},
        BadFile{"NegativeHeight", "image_width: 640\nimage_height: -480\n",
                "image_height: expected a whole number of pixels from 1"},
        BadFile{"FractionalWidth", "image_width: 640.5\nimage_height: 480\n",
                "image_width: expected a whole number of pixels from 1"},
        BadFile{"WidthNotANumber", "image_width: wide\nimage_height: 480\n",
                "image_width: expected a whole number of pixels from 1"},
        BadFile{"WidthWithoutHeight", "image_width: 640\n",
                "image_width: given without image_height"},
        BadFile{"HeightWithoutWidth", "image_height: 480\n",
                "image_height: given without image_width"},
        // Readers would disagree on which value wins.
        BadFile{"KeyGivenTwice", "marker_side: 0.05\nmarker_side: 0.06\n",
                "the key \"marker_side\" is given twice"},
        BadFile{"SecondDocument", "marker_side: 0.05\n...\nunit: mm\n",
                "holds more than one YAML document"},
        BadFile{"UnknownTarget", "target: aprilgrid\n",
                "target: expected tag, chessboard, charuco, grid or tags"},
        BadFile{"ChessboardWithoutSquares",
                "target: chessboard\ninner_corners: [9, 6]\n",
                "square_side: a chessboard target needs it"},
        BadFile{
            "OneByOneCorners",
            "target: chessboard\ninner_corners: [1, 1]\nsquare_side: 0.03\n",
            "inner_corners: expected [cols, rows], whole numbers from 3"},
        BadFile{
            "NegativeSquare",
            "target: chessboard\ninner_corners: [9, 6]\nsquare_side: -0.03\n",
            "square_side: expected a positive length, got -0.03"},
        BadFile{"MarkerLargerThanSquare",
                "target: charuco\nsquares: [7, 5]\nsquare_side: 0.03\n"
                "marker_side: 0.04\n",
                "marker_side: 0.04 is not smaller than square_side 0.03"},
        BadFile{"CharucoWithoutMarkerSide",
                "target: charuco\nsquares: [7, 5]\nsquare_side: 0.03\n",
                "marker_side: a charuco target needs it"},
        BadFile{"CharucoBeyondDictionary",
                "target: charuco\nsquares: [12, 9]\nsquare_side: 0.03\n"
                "marker_side: 0.02\n",
                "squares: a 12 x 9 board needs ids up to 53, beyond "
                "DICT_4X4_50's 0 to 49"},
        BadFile{"GridBeyondDictionary",
                "target: grid\nmarkers: [4, 3]\nmarker_side: 0.04\n"
                "marker_gap: 0.01\nfirst_id: 40\n",
                "first_id: a 4 x 3 grid from id 40 needs ids up to 51, beyond "
                "DICT_4X4_50's 0 to 49"},
        BadFile{"AnotherBoardsKey",
                "target: grid\nmarkers: [4, 3]\nmarker_side: 0.04\n"
                "marker_gap: 0.01\nsquare_side: 0.05\n",
                "square_side: not a key of a grid target"},
        BadFile{"ListedTagBeyondDictionary",
                "target: tags\ntags: [{id: 60, offset: [0, 0, 0]}]\n",
                "tags: id 60 is beyond DICT_4X4_50's ids 0 to 49"},
        BadFile{"ListedTagTwice",
                "target: tags\ntags: [{id: 6, offset: [0, 0, 0]}, "
                "{id: 6, offset: [1, 0, 0]}]\n",
                "tags: id 6 is listed twice"},
        BadFile{"ListedTagWithoutOffset", "target: tags\ntags: [{id: 6}]\n",
                "tags: tag 6: expected offset [x, y, z], where it sits on the "
                "gripper (only below a camera on the gripper, mount: "
                "eye_in_hand, are the tags' places solved)"},
        // Turned half way round, a 9 x 7 board's corners may be numbered
        // from either end: only its centre can be told.
        BadFile{"PointOffASymmetricBoard",
                "target: chessboard\ninner_corners: [9, 7]\nsquare_side: 0.03\n"
                "target_point: [0, 0, 0]\n",
                "target_point: a 9 x 7 chessboard looks the same turned half "
                "way round, so only its centre is a point the images can "
                "tell; leave target_point out"}),
    [](const auto& info) { return std::string(info.param.name); });

// Found by fuzzing: yaml-cpp's LoadAll never returned on this file.
TEST(Rig, AMalformedFileEndsTheRead) {
  TempDir dir;
  dir.write("rig.yml", "xz,qw,px,qy,qz\n# \n,0,0\n0.5 -0.25 1.5 09\n");
  Rig rig = defaultRig();
  std::string error;
  // Only the refusal is checked, not its wording; the point is that the call returns.
  EXPECT_FALSE(readRig(dir.file("rig.yml"), rig, error));
  // A "---" opening the first document is no second one.
  dir.write("rig.yml", "# cell\n---\nunit: mm\n...\n# end\n");
  // The document here is closed by "..." with just a comment after it, which is still one
  // document. The SecondDocument case has a key after the dots and is refused.
  EXPECT_TRUE(readRig(dir.file("rig.yml"), rig, error)) << error;
  EXPECT_EQ(rig.unit, "mm");
}

// The last case's parser message is yaml-cpp's own: compare its start only.
TEST(Rig, MalformedYamlNamesTheFile) {
  TempDir dir;
  // The list is opened and never closed, so the parser reaches the end of the file inside it.
  dir.write("rig.yml", "dictionary: [\n");
  Rig rig = defaultRig();
  std::string error;
  EXPECT_FALSE(readRig(dir.file("rig.yml"), rig, error));
  // rfind with position 0 can match only at the very start, which makes this a test for a prefix.
  EXPECT_EQ(error.rfind(dir.file("rig.yml") + ": is not YAML: ", 0), 0u)
      << error;
}

// A pose of known rotation in every format: R maps x to y, y to z, z to x.
const cv::Matx33d kRotation(0, 0, 1, 1, 0, 0, 0, 1, 0);

// One row per format, each describing the same pose: kRotation at position (0.5, -0.25, 1.5).
struct PoseCase {
  const char* name;
  // The format's name as a user would type it, so parsePoseFormat is exercised along with the
  // reader.
  const char* format;
  std::string row;
};

class PoseFormats : public testing::TestWithParam<PoseCase> {};

TEST_P(PoseFormats, GiveTheSameRotationAndPosition) {
  TempDir dir;
  // The header, the comment and the blank line must be skipped without counting as poses. The
  // header has seven names whatever the format, so it cannot be judged by its field count. The
  // last line would be an error if it were parsed.
  dir.write("poses.csv", "x,y,z,a,b,c,d\n# first pose\n\n" + GetParam().row +
                             "\n1 2 3 garbage past the last row\n");
  PoseFormat format;
  ASSERT_TRUE(parsePoseFormat(GetParam().format, format));
  std::vector<RobotPose> poses;
  std::string error;
  // The 1 is the number of images, hence of rows wanted; reading has to stop there, before the
  // garbage line.
  ASSERT_TRUE(readPoseFile(dir.file("poses.csv"), format, 1, poses, error))
      << error;
  ASSERT_EQ(poses.size(), 1u);
  // The sines and cosines of the angle formats round, so the rotation gets a small tolerance; the
  // position is only copied and must match exactly.
  EXPECT_LT(cv::norm(poses[0].rotation - kRotation, cv::NORM_INF), 1e-12);
  EXPECT_EQ(poses[0].position, cv::Vec3d(0.5, -0.25, 1.5));
}

// The rotation of kRotation: 120 degrees about (1, 1, 1); its quaternion is
// (0.5, 0.5, 0.5, 0.5); A B C = Rz(90) Ry(0) Rx(90).
std::string rotvecRow() {
  char row[128];
  // The angle of 2 pi / 3 spread over the unit axis (1, 1, 1) / sqrt(3): about 2.0944 / 1.7321 =
  // 1.2092 for each component.
  const double a = 2 * M_PI / 3 / std::sqrt(3.0);
  // Seventeen significant digits are enough for any double to read back as itself.
  std::snprintf(row, sizeof(row), "0.5 -0.25 1.5 %.17g %.17g %.17g", a, a, a);
  return row;
}

// The rows also vary their separators: commas, blanks, and both together. Quaternions 1 1 1 1 and
// 2 2 2 2 have the norms 2 and 4, so both normalise to four halves. The matrix rows hold the
// position in every fourth field; the 16-field one adds the closing row 0 0 0 1, which the
// 12-field one leaves out.
INSTANTIATE_TEST_SUITE_P(
    Formats, PoseFormats,
    testing::Values(
        PoseCase{"QuatWxyz", "xyz-quat-wxyz", "0.5, -0.25, 1.5, 1, 1, 1, 1"},
        PoseCase{"QuatXyzw", "xyz-quat-xyzw", "0.5 -0.25 1.5 2 2 2 2"},
        PoseCase{"Rotvec", "xyz-rotvec", rotvecRow()},
        PoseCase{"Abc", "xyz-abc-deg", "0.5,-0.25,1.5,90,0,90"},
        PoseCase{"Wpr", "xyz-wpr-deg", "0.5,-0.25,1.5,90,0,90"},
        PoseCase{"Matrix16", "matrix",
                 "0 0 1 0.5  1 0 0 -0.25  0 1 0 1.5  0 0 0 1"},
        PoseCase{"Matrix12", "matrix", "0 0 1 0.5 1 0 0 -0.25 0 1 0 1.5"}),
    [](const auto& info) { return std::string(info.param.name); });

class BadPoses : public testing::TestWithParam<BadFile> {};

// Line numbers in the messages count every line of the file, headers, comments and blank ones
// included, so that they match what an editor shows.
TEST_P(BadPoses, AreRefusedNamingTheLine) {
  TempDir dir;
  dir.write("poses.txt", GetParam().content);
  // The case's name starts with its format, quaternions w x y z else.
  const std::string name = GetParam().name;
  // rfind at position 0 asks whether the name starts with the prefix. Renaming a case can
  // therefore change the format its file is read in.
  const PoseFormat format = name.rfind("Matrix", 0) == 0   ? PoseFormat::matrix
                            : name.rfind("Rotvec", 0) == 0 ? PoseFormat::rotvec
                            : name.rfind("Abc", 0) == 0    ? PoseFormat::abcDeg
                                                        : PoseFormat::quatWxyz;
  std::vector<RobotPose> poses;
  std::string error;
  // Two poses are asked for, so a file whose first row is good is still read on to the second row,
  // where several of the defects sit.
  EXPECT_FALSE(readPoseFile(dir.file("poses.txt"), format, 2, poses, error));
  // The expected text brings its own colons, because a defect in a row is reported with its line
  // number and a shortage of rows without one.
  EXPECT_EQ(error, dir.file("poses.txt") + GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(
    Defects, BadPoses,
    testing::Values(BadFile{"TooFewFields", "0 0 0 1 0 0 0\n0 0 0 1 0 0\n",
                            ":2: 6 fields, expected 7 (rows of 6 "
                            "fields: xyz-rotvec, xyz-abc-deg, xyz-wpr-deg, "
                            "xyz-rpy-rad)"},
                    BadFile{"NotANumber",
                            "x y z w a b c\n0 0 0 1 0 0 0\n0 0 0 1 0 0 zero\n",
                            ":3: a field is not a finite number"},
                    BadFile{"SecondHeader", "x y z w a b c\nx y z w a b c\n",
                            ":2: a field is not a finite number"},
                    BadFile{"Infinite", "0 0 0 1 0 0 0\n0 0 inf 1 0 0 0\n",
                            ":2: a field is not a finite number"},
                    BadFile{"ZeroQuaternion", "# poses\n0 0 0 0 0 0 0\n",
                            ":2: the quaternion has zero length"},
                    BadFile{"TooFewRows", "0 0 0 1 0 0 0\n\n",
                            ": 1 pose rows, the image list has 2 images"},
                    // Beyond a million degrees a turn is rounding.
                    BadFile{"RotvecOfA1e300Turn", "0 0 0 1e300 0 0\n",
                            ":1: the rotation vector turns more than 1e6 "
                            "degrees"},
                    BadFile{"AbcBeyondAMillionDegrees",
                            "0 0 0 10 20 30\n0 0 0 0 2e6 0\n",
                            ":2: an angle is beyond 1e6 degrees"},
                    BadFile{"MatrixNotARotation", "2 0 0 0 0 1 0 0 0 0 1 0\n",
                            ":1: the rotation block is not a rotation"},
                    BadFile{"MatrixReflection", "-1 0 0 0 0 1 0 0 0 0 1 0\n",
                            ":1: the rotation block is not a rotation"},
                    BadFile{"MatrixLastRow",
                            "1 0 0 0 0 1 0 0 0 0 1 0 0 0 1 1\n",
                            ":1: the last row is not 0 0 0 1"},
                    BadFile{"MatrixFieldCount", "1 0 0 0 0 1 0 0 0 0 1\n",
                            ":1: 11 fields, expected 16 or 12"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PoseFormat, UnknownNamesAreRefused) {
  PoseFormat format;
  EXPECT_FALSE(parsePoseFormat("xyz-euler", format));
  EXPECT_FALSE(parsePoseFormat("", format));
  // Ties the list of names to the parser: a format added to one and not to the other fails here or
  // in the round trip below.
  for (const std::string& name : poseFormatNames())
    EXPECT_TRUE(parsePoseFormat(name, format)) << name;
}

// A planner writes poses in every format: each must read back as the pose
// written, through the text it writes, near gimbal lock and half turns too.
TEST(PoseFormat, WrittenRowsReadBackAsThePose) {
  const cv::Vec3d position(0.4125, -0.0731, 0.8);
  // In order: an ordinary turn, a pitch a billionth of a radian short of 90 degrees, where the z
  // and x angles can hardly be told apart, half a turn, where the axis and its opposite mean the
  // same, no turn at all, where there is no axis, and a large mixed turn.
  for (const cv::Vec3d& turn :
       {cv::Vec3d(0.3, -0.2, 1.1), cv::Vec3d(0, M_PI / 2 - 1e-9, 0),
        cv::Vec3d(M_PI, 0, 0), cv::Vec3d(0, 0, 0), cv::Vec3d(-2.5, 0.4, 0.1)}) {
    cv::Matx33d rotation;
    cv::Rodrigues(turn, rotation);
    for (const std::string& name : poseFormatNames()) {
      PoseFormat format;
      ASSERT_TRUE(parsePoseFormat(name, format));
      std::vector<double> read;
      // Every field goes through text and back. shortestDecimal loses nothing, so a difference in
      // the result comes from converting the pose to fields or back.
      for (const double v : fieldsOfPose(format, rotation, position))
        read.push_back(std::stod(shortestDecimal(v)));
      RobotPose pose;
      std::string problem;
      ASSERT_TRUE(poseFromFields(format, read, pose, problem))
          << name << ": " << problem;
      // The rotations are compared, not the fields: near the critical angles different fields can
      // describe the same turn. The bound is wider than elsewhere because digits are lost in the
      // angles there.
      EXPECT_LT(cv::norm(pose.rotation - rotation), 1e-7) << name << turn;
      // No conversion touches the position, so it has to survive to the last bit.
      EXPECT_EQ(pose.position, position) << name;
    }
  }
}

TEST(ImageList, TextListSkipsCommentsAndBlankLinesAndStartsInItsFolder) {
  TempDir dir;
  // The list lies in a subfolder so that paths resolved against the list's own folder differ from
  // paths resolved against the folder above it.
  std::filesystem::create_directories(dir.file("lists"));
  // A byte order mark, an indented comment, white space around a path.
  dir.write("lists/run.txt",
            "\xEF\xBB\xBF# bay 3\n\nimages/a.png\r\n  \n  # moved\n"
            "\t/abs/b.png \nc d.png\t\r\n");
  std::vector<std::string> list;
  ASSERT_TRUE(readImageList(dir.file("lists/run.txt"), list));
  // The relative paths gain the list's folder and the absolute one stays as it is. Blanks, tabs
  // and carriage returns at the ends are cut off, but the space inside "c d.png" belongs to the
  // name.
  EXPECT_EQ(list, (std::vector<std::string>{dir.file("lists/images/a.png"),
                                            "/abs/b.png",
                                            dir.file("lists/c d.png")}));
  // The suffix in capitals names a text list too.
  dir.write("lists/RUN.TXT", "images/a.png\n");
  ASSERT_TRUE(readImageList(dir.file("lists/RUN.TXT"), list));
  EXPECT_EQ(list, std::vector<std::string>{dir.file("lists/images/a.png")});
  // The length is given because a string built from the literal alone would end at the NUL: 6
  // bytes for the first line and 7 for the second, its NUL and newline included.
  dir.write("lists/nul.txt", std::string("a.png\nb\0.png\n", 13));
  // A NUL inside a path would cut it short in any C file function, so the whole list is refused,
  // its good first line too.
  EXPECT_FALSE(readImageList(dir.file("lists/nul.txt"), list));
  EXPECT_FALSE(readImageList(dir.file("lists/missing.txt"), list));
  // The list still held the path from the capitals case before the failing reads, so this shows
  // that a failure empties it.
  EXPECT_TRUE(list.empty());
}

TEST(ImageList, OtherNamesAreReadAsCalibchecksList) {
  TempDir dir;
  std::filesystem::create_directories(dir.file("sub"));
  // The name does not end in .txt, so the file goes to the other list format; relative paths are
  // still taken from the list's folder.
  dir.write("sub/list.xml", testutil::imageListFile({"x.png", "/y.png"}));
  std::vector<std::string> list;
  ASSERT_TRUE(readImageList(dir.file("sub/list.xml"), list));
  EXPECT_EQ(list, (std::vector<std::string>{dir.file("sub/x.png"), "/y.png"}));
}

// RosDefects edits this text by search and replace, so the snippets its cases look for must stay
// in it word for word, and the first match has to be the place they mean.
const char* kRosCamera = R"(image_width: 1280
image_height: 960
camera_name: bay3
camera_matrix:
  rows: 3
  cols: 3
  data: [1800, 0, 646.8, 0, 1800.9, 474.4, 0, 0, 1]
distortion_model: plumb_bob
distortion_coefficients:
  rows: 1
  cols: 5
  data: [-0.12, 0.09, 0.0008, -0.0005, -0.02]
rectification_matrix:
  rows: 3
  cols: 3
  data: [1, 0, 0, 0, 1, 0, 0, 0, 1]
)";

// What readRosCamera makes of `text`, written to dir/camera.yaml.
struct RosRead {
  // The outcome has three values, not two: read, refused, or not a ROS file at all, so that
  // another reader may try it.
  RosCameraRead result;
  cv::Mat camera, dist;
  cv::Size size;
  std::string error;
};

// Overwrites the same file on each call and returns everything the reader set, so that a test can
// check the outputs of a failed read as well.
RosRead readRosText(const TempDir& dir, const std::string& text) {
  dir.write("camera.yaml", text);
  RosRead read;
  read.result = readRosCamera(dir.file("camera.yaml"), read.camera, read.dist,
                              read.size, read.error);
  return read;
}

TEST(RosCamera, ReadsMatricesAndImageSize) {
  TempDir dir;
  const RosRead read = readRosText(dir, kRosCamera);
  ASSERT_EQ(read.result, RosCameraRead::read);
  // cv::Size is width first. For the square matrix it makes no difference, but the Size(5, 1)
  // below means one row of five coefficients.
  EXPECT_EQ(read.camera.size(), cv::Size(3, 3));
  // Row 1, column 2 is cy, the sixth of the nine numbers, which shows that the data is taken row
  // by row. The typed access also needs the matrix to hold doubles.
  EXPECT_EQ(read.camera.at<double>(1, 2), 474.4);
  EXPECT_EQ(read.dist.size(), cv::Size(5, 1));
  // The last of the five coefficients, k3 in OpenCV's order.
  EXPECT_EQ(read.dist.at<double>(4), -0.02);
  EXPECT_EQ(read.size, cv::Size(1280, 960));
}

struct RosCase {
  const char* name;
  // `from` is looked for as plain text and only its first occurrence is replaced; an empty `to`
  // deletes it.
  std::string from, to;  // replaced in kRosCamera
  RosCameraRead result;
  // The message after the path and ": ", or empty when no message is expected.
  std::string error;
};

class RosDefects : public testing::TestWithParam<RosCase> {};

TEST_P(RosDefects, AreRefusedOrLeftToCalibchecksReader) {
  std::string text = kRosCamera;
  // If `from` is no longer in the text, find gives npos and replace throws std::out_of_range, so a
  // stale case fails loudly instead of testing the good file.
  text.replace(text.find(GetParam().from), GetParam().from.size(),
               GetParam().to);
  TempDir dir;
  const RosRead read = readRosText(dir, text);
  EXPECT_EQ(read.result, GetParam().result);
  // The path is put in front only when a message is expected, so an empty expectation means an
  // error string that is truly empty.
  EXPECT_EQ(read.error, GetParam().error.empty() ? ""
                                                 : dir.file("camera.yaml") +
                                                       ": " + GetParam().error);
  // Holds for defects elsewhere in the file too: in NoData the camera matrix itself is good, yet
  // it must not be handed out.
  EXPECT_TRUE(read.camera.empty());
}

// ShortData first matches the end of the camera matrix, not the rectification matrix, and leaves 8
// numbers where 9 are due. NanElement hits the third number, which the message calls element 2
// because it counts from zero. Removing or misspelling camera_matrix is the one defect here that
// gives notRos; the others show a ROS file with something wrong in it, and that is refused
// outright.
INSTANTIATE_TEST_SUITE_P(
    Cases, RosDefects,
    testing::Values(
        RosCase{"Fisheye", "plumb_bob", "equidistant", RosCameraRead::refused,
                "distortion_model equidistant (fisheye) is not supported: "
                "only plumb_bob and rational_polynomial are, in OpenCV's "
                "order"},
        RosCase{"ShortData", "0, 0, 1]", "0, 0]", RosCameraRead::refused,
                "camera_matrix: data must hold rows x cols = 9 numbers"},
        RosCase{"NanElement", "646.8", ".nan", RosCameraRead::refused,
                "camera_matrix: data element 2 is not a finite number"},
        RosCase{"NoData", "  data: [-0.12", "  dat: [-0.12",
                RosCameraRead::refused,
                "distortion_coefficients: data must hold rows x cols = 5 "
                "numbers"},
        RosCase{"HalfSize", "image_height: 960\n", "", RosCameraRead::refused,
                "image_width and image_height must be whole numbers"},
        RosCase{"KeyGivenTwice", "image_width: 1280\n",
                "image_width: 1280\nimage_width: 640\n", RosCameraRead::refused,
                "the key \"image_width\" is given twice"},
        RosCase{"ModelNotAName", "distortion_model: plumb_bob",
                "distortion_model: [plumb_bob]", RosCameraRead::refused,
                "distortion_model must be a name such as plumb_bob"},
        // Left to calibcheck's reader, with what this one found.
        RosCase{"NoCameraMatrix",
                "camera_matrix:", "camera_matrx:", RosCameraRead::notRos,
                "has no camera_matrix (an OpenCV camera file and a ROS "
                "camera_info both need one)"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
