// loadJsonFile against files as report/json_report.cpp writes them
// (nlohmann::ordered_json, dump(4)) and against broken ones; the UTF-8
// checks it shares with the report's writer.
#include "io/json_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "io/storage.h"
#include "io/text.h"
#include "tests/util/test_util.h"

namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using testutil::TempDir;

// The whole length is reserved first, so that long inputs such as 2 * kMaxJsonValues pieces of two
// bytes (400,000 bytes) are built without the string growing step by step.
std::string repeated(const std::string& piece, size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// `name` becomes the last part of the test's name, so it has to be unique in its suite and hold
// only letters, digits and underscores.
struct Utf8Case {
  const char* name;
  std::string text;
  bool valid;
};

// GoogleTest finds this function through the argument's namespace when it reports a case. Without
// it the report would show the struct's raw bytes instead of the case's name.
void PrintTo(const Utf8Case& c, std::ostream* out) { *out << c.name; }

class IsValidUtf8 : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(IsValidUtf8, TakesOnlyWellFormedSequences) {
  EXPECT_EQ(isValidUtf8(GetParam().text), GetParam().valid);
}

// The cases sit on both sides of UTF-8's limits. F4 8F BF BF is U+10FFFF, the last code point, and
// F4 90 80 80 is one past it. C0 AF, E0 80 AF and F0 80 80 AF all spell '/' (2F) in more bytes
// than it needs, and ED A0 80 would be the surrogate U+D800. The literal of ContinuationMissing is
// in two parts because a hex escape takes every hex digit that follows: "\xC3a" would be one
// escape.
INSTANTIATE_TEST_SUITE_P(
    Sequences, IsValidUtf8,
    ::testing::Values(Utf8Case{"Empty", "", true},
                      Utf8Case{"Ascii", "images/img_000.png", true},
                      Utf8Case{"TwoBytes", "caf\xC3\xA9", true},
                      Utf8Case{"ThreeBytes", "\xE2\x82\xAC", true},
                      Utf8Case{"FourBytes", "\xF0\x9F\x98\x80", true},
                      Utf8Case{"LastCodePoint", "\xF4\x8F\xBF\xBF", true},
                      Utf8Case{"LoneContinuation", "\x80", false},
                      Utf8Case{"Latin1", "caf\xE9", false},
                      Utf8Case{"OverlongTwo", "\xC0\xAF", false},
                      Utf8Case{"OverlongThree", "\xE0\x80\xAF", false},
                      Utf8Case{"OverlongFour", "\xF0\x80\x80\xAF", false},
                      Utf8Case{"Surrogate", "\xED\xA0\x80", false},
                      Utf8Case{"PastLastCodePoint", "\xF4\x90\x80\x80", false},
                      Utf8Case{"CutShort", "a\xE2\x82", false},
                      Utf8Case{"ContinuationMissing",
                               "\xC3"
                               "a",
                               false}),
    [](const auto& info) { return std::string(info.param.name); });

// One U+FFFD (EF BF BD) stands for each bad byte, not for each bad sequence: FF gives one, and the
// cut-short E2 82 gives two. The whole sequence C3 A9 between them is copied as it is.
TEST(ValidUtf8, ReplacesEachBadByte) {
  EXPECT_EQ(validUtf8("a\xFF\xC3\xA9\xE2\x82"),
            "a\xEF\xBF\xBD\xC3\xA9\xEF\xBF\xBD\xEF\xBF\xBD");
}

// `drop` is passed on as the top-level keys to leave out, and `error` is the whole message,
// compared for equality, so a change of wording in the reader has to be made here too.
struct Refusal {
  const char* name;
  std::string text;
  std::vector<std::string> drop;
  std::string error;
};

void PrintTo(const Refusal& c, std::ostream* out) { *out << c.name; }

class JsonRefusals : public ::testing::TestWithParam<Refusal> {};

// `root` starts as a string that none of the inputs holds, so a reader that cleared it or stored a
// partly built tree before failing would be noticed.
TEST_P(JsonRefusals, OneLineAndRootUntouched) {
  TempDir dir;
  dir.write("in.json", GetParam().text);
  json root = "before";
  std::string error;
  EXPECT_FALSE(loadJsonFile(dir.file("in.json"), root, error, GetParam().drop));
  EXPECT_EQ(error, GetParam().error);
  EXPECT_EQ(root, "before");
}

// Built from the constant, so the two nesting cases follow the limit when it changes.
const std::string kTooDeep =
    "nests deeper than " + std::to_string(kMaxNestingDepth) + " levels";

// Lines and columns count from 1, bytes from 0. A cut file is reported one column past its end:
// {"a": [1, 2 has 11 characters, hence column 12. Columns count characters, so the two bytes of an
// e-acute are one column and are shown together. A sequence cut by the end of the file is reported
// as invalid UTF-8, not as an unfinished value. The object around a dropped value counts as a
// level, so kMaxNestingDepth lists inside it are one too many. The list of TooManyValues counts
// too: kMaxJsonValues + 1 zeros and itself.
INSTANTIATE_TEST_SUITE_P(
    Cases, JsonRefusals,
    ::testing::Values(
        Refusal{"Empty", "", {}, "is not JSON: it holds no value"},
        Refusal{"WhiteSpaceOnly",
                " \n\t\r\n",
                {},
                "is not JSON: it holds no value"},
        Refusal{"CutInAList",
                "{\"a\": [1, 2",
                {},
                "is not JSON: it ends inside a value, at line 1, column 12"},
        Refusal{"CutInAString",
                "{\n    \"a\": \"ab",
                {},
                "is not JSON: it ends inside a value, at line 2, column 13"},
        Refusal{"CutInALiteral",
                "[tru",
                {},
                "is not JSON: it ends inside a value, at line 1, column 5"},
        Refusal{"CutInADroppedValue",
                "{\"images\": [{\"path\": \"a",
                {"images"},
                "is not JSON: it ends inside a value, at line 1, column 24"},
        Refusal{"TextAfterTheValue",
                "{} x",
                {},
                "is not JSON: unexpected 'x' at line 1, column 4"},
        Refusal{"BareWordOnThirdLine",
                "{\n  \"\xC3\xA9\": 1,\n  \"b\": x\n}",
                {},
                "is not JSON: unexpected 'x' at line 3, column 8"},
        Refusal{"NonAsciiOutsideAString",
                "{\"a\": \xC3\xA9}",
                {},
                "is not JSON: unexpected '\xC3\xA9' at line 1, column 7"},
        Refusal{"LineBreakInAString",
                "[\"a\nb\"]",
                {},
                "is not JSON: unexpected U+000A at line 1, column 4"},
        Refusal{"NumberOutOfRange",
                "[\n  -1e400]",
                {},
                "is not JSON: the number -1e400 at line 2, column 3 is out of "
                "range"},
        Refusal{"InvalidByteInAString",
                "{\"a\": \"\xFF\"}",
                {},
                "is not valid UTF-8 (byte 7)"},
        Refusal{"InvalidByteInAKey",
                "{\"\xFF\": 1}",
                {},
                "is not valid UTF-8 (byte 2)"},
        Refusal{"Latin1Path",
                "{\"path\": \"caf\xE9\"}",
                {},
                "is not valid UTF-8 (byte 13)"},
        Refusal{
            "Overlong", "[\"\xC0\xAF\"]", {}, "is not valid UTF-8 (byte 2)"},
        Refusal{"Surrogate",
                "[\"\xED\xA0\x80\"]",
                {},
                "is not valid UTF-8 (byte 2)"},
        Refusal{"SequenceCutByTheEnd",
                "[\"\xE2\x82",
                {},
                "is not valid UTF-8 (byte 2)"},
        Refusal{"InvalidByteAfterTheValue",
                "[1]\xFF",
                {},
                "is not valid UTF-8 (byte 3)"},
        Refusal{"InvalidByteInADroppedValue",
                "{\"images\": [\"\xFF\"], \"a\": 1}",
                {"images"},
                "is not valid UTF-8 (byte 13)"},
        Refusal{"KeyGivenTwice",
                "{\"a\": 1, \"a\": 2}",
                {},
                "the key \"a\" is given twice"},
        Refusal{"NestedKeyGivenTwice",
                "{\"a\": {\"b\": 1, \"b\": 2}}",
                {},
                "the key \"b\" is given twice"},
        Refusal{"DroppedKeyGivenTwice",
                "{\"images\": [], \"images\": []}",
                {"images"},
                "the key \"images\" is given twice"},
        Refusal{"LongKeyGivenTwice",
                "{\"" + std::string(100, 'k') + "\": 1, \"" +
                    std::string(100, 'k') + "\": 2}",
                {},
                "the key \"" + std::string(35, 'k') + "...\" is given twice"},
        Refusal{"TooDeep",
                repeated("[", kMaxNestingDepth + 1) +
                    repeated("]", kMaxNestingDepth + 1),
                {},
                kTooDeep},
        Refusal{"TooDeepInADroppedValue",
                "{\"images\": " + repeated("[", kMaxNestingDepth) +
                    repeated("]", kMaxNestingDepth) + "}",
                {"images"},
                kTooDeep},
        Refusal{
            "TooManyValues",
            "[" + repeated("0,", kMaxJsonValues) + "0]",
            {},
            "holds more than " + std::to_string(kMaxJsonValues) + " values"}),
    [](const auto& info) { return std::string(info.param.name); });

struct Reading {
  const char* name;
  std::string text;
  std::vector<std::string> drop;
  std::string kept;  // the tree read, as JSON text
};

void PrintTo(const Reading& c, std::ostream* out) { *out << c.name; }

class JsonReadings : public ::testing::TestWithParam<Reading> {};

// The expected tree is parsed from text by the library itself. nlohmann::json compares objects by
// key and value, so the order of the keys in the file has no part in the result.
TEST_P(JsonReadings, KeepAllButTheDroppedKeys) {
  TempDir dir;
  dir.write("in.json", GetParam().text);
  json root;
  std::string error;
  // A fatal assertion: after a refused read `root` is still null, and comparing it would only add
  // a second, misleading failure.
  ASSERT_TRUE(loadJsonFile(dir.file("in.json"), root, error, GetParam().drop))
      << error;
  EXPECT_EQ(root, json::parse(GetParam().kept));
}

// 18446744073709551615 is 2^64 - 1, which only an unsigned 64-bit integer holds exactly. "images"
// is dropped as a whole name and only as a key of the top-level object: it stays in a nested
// object, in an object of a top-level list and as the start of "imagesHex". AsManyValuesAsKept has
// kMaxJsonValues - 1 zeros, which with their list make exactly the limit. DroppedValuesUncounted
// holds more than twice the limit, but inside a dropped key.
INSTANTIATE_TEST_SUITE_P(
    Cases, JsonReadings,
    ::testing::Values(
        Reading{
            "EveryKind",
            "{\"s\": \"caf\xC3\xA9 \\u00e9\", \"i\": -3, \"u\": "
            "18446744073709551615, \"f\": 1.5e-7, \"t\": true, \"n\": null, "
            "\"e\": [], \"o\": {}, \"l\": [1, [2, {\"x\": \"y\"}]]}",
            {},
            "{\"s\": \"caf\xC3\xA9 \xC3\xA9\", \"i\": -3, \"u\": "
            "18446744073709551615, \"f\": 1.5e-7, \"t\": true, \"n\": null, "
            "\"e\": [], \"o\": {}, \"l\": [1, [2, {\"x\": \"y\"}]]}"},
        Reading{"ByteOrderMark", "\xEF\xBB\xBF{\"a\": 1}", {}, "{\"a\": 1}"},
        Reading{
            "DroppedAtTheTopOnly",
            "{\"a\": {\"images\": 1}, \"images\": [{\"b\": [2]}], \"c\": 3}",
            {"images"},
            "{\"a\": {\"images\": 1}, \"c\": 3}"},
        Reading{"DroppedByWholeName",
                "{\"images\": 1, \"imagesHex\": 2}",
                {"images"},
                "{\"imagesHex\": 2}"},
        Reading{"SeveralDropped",
                "{\"images\": 1, \"diagnosis\": {\"x\": 2}, \"date\": \"d\"}",
                {"images", "diagnosis"},
                "{\"date\": \"d\"}"},
        Reading{"ListAtTheTop",
                "[1, {\"images\": 2}]",
                {"images"},
                "[1, {\"images\": 2}]"},
        Reading{
            "DeepestNesting",
            repeated("[", kMaxNestingDepth) + repeated("]", kMaxNestingDepth),
            {},
            repeated("[", kMaxNestingDepth) + repeated("]", kMaxNestingDepth)},
        Reading{"AsManyValuesAsKept",
                "[" + repeated("0,", kMaxJsonValues - 2) + "0]",
                {},
                "[" + repeated("0,", kMaxJsonValues - 2) + "0]"},
        Reading{"DroppedValuesUncounted",
                "{\"images\": [" + repeated("0,", 2 * kMaxJsonValues) +
                    "0], \"a\": [1]}",
                {"images"},
                "{\"a\": [1]}"}),
    [](const auto& info) { return std::string(info.param.name); });

// The stream is checked in chunks of 64 KiB: a sequence across the end of
// one is read whole, and an invalid byte there is found where it is.
TEST(JsonChunks, SequencesAcrossAChunkEnd) {
  // 65,536 bytes. It has to stay equal to the reader's chunk size, or the positions below no
  // longer straddle the end of a chunk.
  constexpr size_t kChunk = size_t{1} << 16;
  const std::string euro = "\xE2\x82\xAC";
  // Six positions, 65,532 to 65,537. The three bytes lie inside the first chunk, then end exactly
  // with it, then are split two and one, then one and two, then start the second chunk, and last
  // start one byte into it.
  for (size_t at = kChunk - 4; at <= kChunk + 1; ++at) {
    SCOPED_TRACE("sequence at " + std::to_string(at));
    const std::string pad(at - 2, 'p');  // after [" the sequence is at `at`
    TempDir dir;
    dir.write("good.json", "[\"" + pad + euro + "\"]");
    json root;
    std::string error;
    ASSERT_TRUE(loadJsonFile(dir.file("good.json"), root, error)) << error;
    EXPECT_EQ(root[0], pad + euro);
    // The sequence with its last byte missing.
    dir.write("bad.json", "[\"" + pad + euro.substr(0, 2) + "x\"]");
    EXPECT_FALSE(loadJsonFile(dir.file("bad.json"), root, error));
    // The offset is that of the sequence's first byte, not of the 'x' that breaks it. With `at`
    // 65,534 the 'x' is byte 65,536, in the next chunk, and the message still has to say 65,534.
    EXPECT_EQ(error, "is not valid UTF-8 (byte " + std::to_string(at) + ")");
  }
}

TEST(JsonFile, UnreadableOrTooLarge) {
  TempDir dir;
  json root;
  std::string error;
  EXPECT_FALSE(loadJsonFile(dir.file("missing.json"), root, error));
  EXPECT_EQ(error, "does not exist");
  EXPECT_FALSE(loadJsonFile(dir.path(), root, error));
  EXPECT_EQ(error, "is a folder, not a file");
  // Sparse: refused from its size, never read.
  dir.write("huge.json", "");
  // One byte over the limit, the smallest size refused. Resizing sets the length without writing
  // 256 MiB of data.
  std::filesystem::resize_file(dir.file("huge.json"), kMaxJsonBytes + 1);
  EXPECT_FALSE(loadJsonFile(dir.file("huge.json"), root, error));
  EXPECT_EQ(error,
            "is larger than " + std::to_string(kMaxJsonBytes >> 20) + " MiB");
}

// One image's entry as toJson writes it: a kept image, or a skipped one
// with a path that is not UTF-8 (its text, and its bytes in hex).
ordered_json imageEntry(size_t i) {
  // An ordered object keeps its keys in the order they are set here, and that order is the layout
  // of the file.
  ordered_json entry = ordered_json::object();
  const std::string name = "images/img_" + std::to_string(i) + ".png";
  // Entries 7, 57, 107 and so on are the skipped ones, 2,000 in 100,000. The report of eight
  // images has one as well, its last.
  if (i % 50 == 7) {
    entry["path"] = "images/\xEF\xBF\xBD" + std::to_string(i) + ".png";
    entry["pathHex"] = "696d616765732fe9";
    entry["status"] = "no tag detected";
    return entry;
  }
  // Dividing by 3 gives most entries errors with long decimals, which brings the file near the
  // size of a real report. The values run from 0 (i = 0, 97, ...) to 3.2e-4 (i % 97 = 96).
  const double e = 1e-5 * static_cast<double>(i % 97) / 3.0;
  entry["path"] = name;
  entry["status"] = "kept";
  entry["error"] = e;
  entry["tableError"] = e;
  entry["sightError"] = 0.9 * e;
  entry["depthError"] = 0.0057365877409436;
  entry["tagError"] = 0.0057365938758204196;
  entry["sightAngle"] = 72.92190352116113;
  entry["looError"] = 1.1 * e;
  entry["outlier"] = 0;
  entry["outlierAfterFix"] = 0;
  entry["markers"] = 1;
  entry["warnings"] = i % 10 == 3 ? ordered_json::array({"tag near the edge"})
                                  : ordered_json::array();
  entry["robPlane"] = {-0.3891644450869629, -0.17580420868511293};
  entry["camPlane"] = {-0.38917101152086864, -0.17579807127762542};
  entry["pixel"] = {1116.88720703125, 380.6197509765625};
  entry["robotPixel"] = {1116.8822021484375, 380.6095275878906};
  return entry;
}

// Writes a report.json of `images` images in dump(4)'s layout, one image
// at a time: the image entries sit at depth 2, 8 spaces in.
ordered_json writeReport(const std::string& path, size_t images) {
  // The rest of the report is dumped once with an empty images list, and the entries are then
  // streamed into the place of that list, so the whole report is never in memory. `images` has to
  // be at least 1: dump(4) writes an empty list as [] on one line, which the loop does not.
  ordered_json rest = ordered_json::object();
  rest["images"] = ordered_json::array();
  rest["summary"] = {{"errorMeasure", "table"},
                     {"kept", images},
                     {"skipped", 0},
                     {"maxError", 4.1e-5},
                     {"rmsError", 1.6e-5},
                     {"outliers", 0},
                     {"warnings", 10},
                     {"mount", "eye_to_hand"},
                     {"errorsFrom", "solved"}};
  rest["camera"] = {{"position", {0.1, -0.2, 2.0}},
                    {"height", 1.39},
                    {"rvec", {3.1, 0.01, -0.02}},
                    {"tvec", {0.05, 0.4, 1.9}}};
  rest["cautions"] = ordered_json::array(
      {{{"code", "few_images"}, {"text", "caf\xC3\xA9 \xE2\x82\xAC"}}});
  rest["inputs"] = {{"rig", ""}, {"camera", "data_camera.yml"}};
  rest["date"] = "2024-05-01T10:00:00Z";
  rest["opencv"] = "4.6.0";
  const std::string text = rest.dump(4);
  // "images" is the first key set, so the first match is the list itself and not some later text.
  const std::string marker = "\"images\": []";
  const size_t at = text.find(marker);
  std::ofstream out(path, std::ios::binary);
  out << text.substr(0, at) << "\"images\": [\n";
  for (size_t i = 0; i < images; ++i) {
    // An entry dumped on its own starts at column 0, so 8 spaces are put before its first line and
    // after each line break. A line break inside a string would be written as \n in two
    // characters, so a real one is always layout.
    const std::string entry = imageEntry(i).dump(4);
    out << "        ";
    for (const char c : entry) {
      out << c;
      if (c == '\n') out << "        ";
    }
    out << (i + 1 < images ? ",\n" : "\n");
  }
  out << "    ]" << text.substr(at + marker.size()) << "\n";
  // What is returned is the report without its images, which is what a read that drops them should
  // give.
  rest.erase("images");
  return rest;
}

TEST(JsonReport, HundredThousandImagesReadWithoutThem) {
  TempDir dir;
  const std::string path = dir.file("report.json");
  const ordered_json rest = writeReport(path, 100000);
  // Makes sure that the file is large enough (over 80 MiB) for the test to mean something, should
  // imageEntry become shorter.
  ASSERT_GT(std::filesystem::file_size(path), size_t{80} << 20);
  json root;
  std::string error;
  ASSERT_TRUE(loadJsonFile(path, root, error, {"images"})) << error;
  EXPECT_FALSE(root.contains("images"));
  // `rest` is an ordered_json and `root` a json. Going through text turns the one into the other's
  // type for the comparison.
  EXPECT_EQ(root, json::parse(rest.dump()));
  EXPECT_EQ(root["summary"]["kept"], 100000);
  // Kept whole, its images are past the cap.
  EXPECT_FALSE(loadJsonFile(path, root, error));
  EXPECT_EQ(error,
            "holds more than " + std::to_string(kMaxJsonValues) + " values");
}

// The layout above is dump(4)'s own, as a small report written whole shows;
// read whole, it keeps its images.
TEST(JsonReport, SmallReportReadWhole) {
  TempDir dir;
  const std::string path = dir.file("report.json");
  // Eight entries are enough for each kind: number 3 carries a warning and number 7 is a skipped
  // image.
  const ordered_json rest = writeReport(path, 8);
  ordered_json whole = ordered_json::object();
  whole["images"] = ordered_json::array();
  for (size_t i = 0; i < 8; ++i) whole["images"].push_back(imageEntry(i));
  for (const auto& item : rest.items()) whole[item.key()] = item.value();
  // Compares the text byte for byte. If writeReport's indentation, commas or key order drifted
  // from dump(4)'s, the large test above would no longer stand for a real report.
  EXPECT_EQ(testutil::readFile(path), whole.dump(4) + "\n");
  json root;
  std::string error;
  ASSERT_TRUE(loadJsonFile(path, root, error)) << error;
  EXPECT_EQ(root, json::parse(whole.dump()));
}

}  // namespace
