// loadPlainYaml's limits: counted while parsing, before yaml-cpp builds a
// tree, with an alias counted as the value it names.
#include "io/plain_yaml.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "io/storage.h"
#include "tests/util/test_util.h"

namespace {

using testutil::TempDir;

const std::string kTooMany = "holds more than 100000 values";
const std::string kTooDeep =
    "nests deeper than " + std::to_string(kMaxNestingDepth) + " levels";

std::string repeated(const std::string& piece, size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// A list of `count` numbers under one key: count + 3 nodes (the map, the
// key, the list).
std::string listOf(size_t count) {
  return "data:\n" + repeated("- 1.5\n", count);
}

TEST(PlainYamlSize, ThirtyMegabytesRefusedFromTheCount) {
  TempDir dir;
  const std::string text = listOf(5500000);
  ASSERT_GT(text.size(), size_t{30} << 20);
  dir.write("big.yml", text);
  YAML::Node root;
  std::string error;
  bool isYaml = false;
  EXPECT_FALSE(loadPlainYaml(dir.file("big.yml"), root, error, &isYaml));
  EXPECT_EQ(error, kTooMany);
  EXPECT_TRUE(isYaml);  // refused as YAML, not handed to another reader
}

TEST(PlainYamlSize, CapCountsEveryNode) {
  TempDir dir;
  dir.write("full.yml", listOf(100000 - 3));
  dir.write("over.yml", listOf(100000 - 2));
  YAML::Node root;
  std::string error;
  ASSERT_TRUE(loadPlainYaml(dir.file("full.yml"), root, error)) << error;
  EXPECT_EQ(root["data"].size(), 100000u - 3);
  EXPECT_FALSE(loadPlainYaml(dir.file("over.yml"), root, error));
  EXPECT_EQ(error, kTooMany);
}

struct YamlCase {
  const char* name;
  std::string text;
  std::string error;  // empty: read
};

void PrintTo(const YamlCase& c, std::ostream* out) { *out << c.name; }

class PlainYamlAliases : public ::testing::TestWithParam<YamlCase> {};

TEST_P(PlainYamlAliases, CountedAsWhatTheyName) {
  TempDir dir;
  dir.write("in.yml", GetParam().text);
  YAML::Node root;
  std::string error;
  const bool read = loadPlainYaml(dir.file("in.yml"), root, error);
  EXPECT_EQ(read, GetParam().error.empty()) << error;
  EXPECT_EQ(error, GetParam().error);
}

// Nine levels of ten aliases each: 10^9 values in a few hundred bytes.
std::string billionLaughs() {
  std::string text = "a: &a [x, x, x, x, x, x, x, x, x, x]\n";
  for (char name = 'b'; name <= 'i'; ++name) {
    const std::string previous(1, static_cast<char>(name - 1));
    text += std::string(1, name) + ": &" + name + " [" +
            repeated("*" + previous + ", ", 9) + "*" + previous + "]\n";
  }
  return text;
}

// `levels` flow lists around `inner`.
std::string nested(int levels, const std::string& inner) {
  return repeated("[", levels) + inner + repeated("]", levels);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PlainYamlAliases,
    ::testing::Values(
        YamlCase{"BillionLaughs", billionLaughs(), kTooMany},
        // 10,000 aliases of an 11-node list: 110,000 nodes from 10,000.
        YamlCase{"AliasesOfAList",
                 "a: &a [1, 2, 3, 4, 5, 6, 7, 8, 9, 10]\nb: [" +
                     repeated("*a, ", 9999) + "*a]\n",
                 kTooMany},
        YamlCase{"AFewAliases", "a: &a {x: 1, y: [2, 3]}\nb: *a\nc: [*a, *a]\n",
                 ""},
        YamlCase{"RedefinedAnchor", "a: &x [1, 2, 3]\nb: &x 1\nc: [*x, *x]\n",
                 ""},
        YamlCase{"AliasInsideItsOwnList", "a: &a [*a]\n",
                 "holds an alias inside the value it names"},
        YamlCase{"AliasInsideItsOwnMap", "a: &a\n  b: *a\n",
                 "holds an alias inside the value it names"},
        // Each anchor nests 20 levels in the text, 80 through the aliases.
        YamlCase{"NestingThroughAliases",
                 "a: &a " + nested(20, "x") + "\nb: &b " + nested(20, "*a") +
                     "\nc: &c " + nested(20, "*b") +
                     "\nd: " + nested(20, "*c") + "\n",
                 kTooDeep},
        YamlCase{"NestingThroughAliasesWithinTheLimit",
                 "a: &a " + nested(20, "x") + "\nb: " + nested(20, "*a") + "\n",
                 ""},
        // One line of compact lists: a single indentation level in the text.
        YamlCase{"CompactListsOnOneLine", repeated("- ", 70) + "x\n",
                 kTooDeep}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PlainYamlRefusals, KeepTheirMessages) {
  TempDir dir;
  YAML::Node root;
  std::string error;
  bool isYaml = true;
  dir.write("bad.yml", "a: [1, 2\n");
  EXPECT_FALSE(loadPlainYaml(dir.file("bad.yml"), root, error, &isYaml));
  EXPECT_EQ(error.rfind("is not YAML: ", 0), 0u) << error;
  EXPECT_FALSE(isYaml);
  // A repeated key far into a large map is still found.
  std::string keys;
  for (int k = 0; k < 40000; ++k) keys += "k" + std::to_string(k) + ": 1\n";
  dir.write("keys.yml", keys + "k0: 2\n");
  EXPECT_FALSE(loadPlainYaml(dir.file("keys.yml"), root, error, &isYaml));
  EXPECT_EQ(error, "the key \"k0\" is given twice");
  EXPECT_TRUE(isYaml);
  dir.write("two.yml", "a: 1\n---\nb: 2\n");
  EXPECT_FALSE(loadPlainYaml(dir.file("two.yml"), root, error));
  EXPECT_EQ(error, "holds more than one YAML document");
}

}  // namespace
