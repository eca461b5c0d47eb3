// Inputs that once gave garbage reported as success, run through both
// programs on a rendered scene: each must end with one line and status 255,
// never with a summary, and a report that cannot be written is a failure.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <regex>

#include "tests/scene_util.h"
#include "tests/util/test_util.h"

namespace {

using testutil::RunResult;
using testutil::TempDir;

// Replaces the first element of the `key` matrix's data in an OpenCV YAML
// file written by the renderer.
void replaceFirstElement(const std::string& path, const std::string& key,
                         int index, const std::string& value) {
  std::string text = testutil::readFile(path);
  size_t at = text.find("data: [", text.find(key)) + 7;
  for (int k = 0; k < index; ++k) at = text.find(',', at) + 1;
  const size_t end = text.find_first_of(",]", at);
  text.replace(at, end - at, " " + value);
  testutil::writeFile(path, text);
}

struct Garbage {
  const char* name;
  std::function<void(const TempDir&)> plant;
  std::string line;  // the last line both programs print
};

class NonFinite : public testing::TestWithParam<Garbage> {};

TEST_P(NonFinite, EndsWithOneLineAndNoSummary) {
  TempDir dir;
  scene::render(dir, {"--seed", "2", "--images", "8", "--width", "640",
                      "--height", "480"});
  GetParam().plant(dir);
  const RunResult tool =
      testutil::runProgram(testutil::calibcheckBinary(), {}, dir.path());
  EXPECT_EQ(tool.exitStatus, 255);
  EXPECT_EQ(tool.out.find("maximal error"), std::string::npos);
  EXPECT_EQ(tool.out.find("camera heigh"), std::string::npos);
  EXPECT_TRUE(std::regex_search(tool.out,
                                std::regex("(^|\n)" + GetParam().line + "\n$")))
      << tool.out.substr(tool.out.size() > 300 ? tool.out.size() - 300 : 0);
  const RunResult report =
      testutil::runProgram(testutil::reportBinary(), {}, dir.path());
  EXPECT_EQ(report.exitStatus, 255);
  EXPECT_TRUE(std::regex_match(report.out, std::regex(GetParam().line + "\n")))
      << report.out;
  EXPECT_FALSE(std::filesystem::exists(dir.file("calibcheck-report")));
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, NonFinite,
    testing::Values(
        Garbage{"GripperAt1e30",
                [](const TempDir& dir) {
                  replaceFirstElement(dir.file("data_robot.yml"), "position", 3,
                                      "1e30");
                },
                // Refused at load, naming its row: its error would otherwise
                // name whichever image the skewed pose spoils.
                "CANNOT read robot information: position row 1 lies 1e\\+30 "
                "from the world origin, more than 1e\\+06 times the robot "
                "positions' median distance from the world origin, [0-9.]+"},
        Garbage{"PrincipalPointFarOutside",
                [](const TempDir& dir) {
                  replaceFirstElement(dir.file("data_camera.yml"),
                                      "camera_matrix", 2, "1e6");
                },
                "CANNOT read camera information: camera_matrix element \\(0, "
                "2\\) \\(cx\\) is 1e\\+06, more than 10 focal lengths "
                "from the image origin"}),
    [](const auto& info) { return std::string(info.param.name); });

// /dev/full takes nothing: the report is lost, and the status must say so.
TEST(LostReport, ExitsWithFailureWhenStandardOutputCannotBeWritten) {
  TempDir dir;
  scene::render(dir, {"--seed", "3", "--images", "6", "--width", "640",
                      "--height", "480"});
  const std::string report = testutil::reportBinary();
  for (const std::string& binary :
       {testutil::calibcheckBinary(), report, report + "' '--help",
        report + "' '--version"}) {
    const std::string command =
        "cd '" + dir.path() + "' && '" + binary + "' > /dev/full; echo $?";
    FILE* shell = popen(command.c_str(), "r");
    ASSERT_NE(shell, nullptr);
    char status[16] = {};
    ASSERT_NE(fgets(status, sizeof(status), shell), nullptr);
    pclose(shell);
    EXPECT_EQ(std::string(status), "255\n") << binary;
  }
}

}  // namespace
