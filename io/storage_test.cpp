#include "io/storage.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/util/test_util.h"

namespace {

using testutil::repeat;

// The top-level line is one block level of its own.
TEST(NestingDepth, CountsBracketsElementsAndIndentation) {
  const struct {
    const char* name;
    std::string text;
    int depth;
  } cases[] = {
      {"flat map", "a: 1\nb: 2\n", 1},
      {"closed brackets do not add up", "a: [1, [2]]\nb: [[3]]\n", 3},
      {"stray closers never go negative", "]]]]\na: [1]\n", 2},
      {"indented blocks", "a:\n  b:\n    c: 1\nd: 2\n", 3},
      {"comment lines are not levels", "a: 1\n      # note\nb: 2\n", 1},
      {"xml elements", "<?xml version=\"1.0\"?>\n<a><b><c>1</c></b></a>\n", 4},
      {"self-closing and comment tags", "<a><b/><!-- x --><c>1</c></a>\n", 3},
      {"deep flow nesting", std::string(500, '{'), 501},
  };
  for (const auto& c : cases)
    EXPECT_EQ(nestingDepth(c.text), c.depth) << c.name;
}

TEST(NestingDepth, TheToolsInputFilesAreShallow) {
  EXPECT_LE(nestingDepth(testutil::goodCameraFile()), 4);
  EXPECT_LE(nestingDepth(testutil::imageListFile({"a.png", "b.png"})), 4);
}

// Each of these overflows the library parser's stack if it gets that far.
TEST(OpenStorage, RefusesDeepNestingInEverySyntax) {
  const int n = 50000;
  const std::string cases[] = {
      "%YAML:1.0\na: " + repeat("[", n) + repeat("]", n) + "\n",
      "%YAML:1.0\na: " + repeat("{b: ", n) + repeat("}", n) + "\n",
      "<?xml version=\"1.0\"?>\n<opencv_storage>" + repeat("<a>", n),
      "{\"a\": " + repeat("[", n) + repeat("]", n) + "}\n",
  };
  for (const std::string& text : cases) {
    testutil::TempDir dir;
    dir.write("f.yml", text);
    cv::FileStorage storage;
    EXPECT_FALSE(openStorage(dir.file("f.yml"), storage)) << text.substr(0, 20);
  }
}

}  // namespace
