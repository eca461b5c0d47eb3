/*
 * Builds the text of input files and runs the tool on them. The constants hold valid matrices,
 * camera() and robot() join them under one YAML header, and goodFiles() makes a full set that
 * with() and without() vary by one file. runCase() writes a set to a temporary folder, runs the
 * program there and compares the outcome.
 */
#include "tests/e2e_case.h"

namespace e2e {

using testutil::yamlMatrix;

const std::string kHeader = "%YAML:1.0\n---\n";
const std::string kGoodMatrix =
    yamlMatrix("camera_matrix", 3, 3, "d", "900, 0, 320, 0, 900, 240, 0, 0, 1");
const std::string kGoodDist =
    yamlMatrix("distortion_coefficients", 1, 5, "d", "0, 0, 0, 0, 0");
const std::string kGoodQuaternions =
    yamlMatrix("quaternions", 3, 4, "d", "1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0");
const std::string kGoodPosition =
    yamlMatrix("position", 3, 3, "d", "0, 0, 0.7, 0.1, 0, 0.7, 0, 0.1, 0.7");

std::string camera(const std::string& matrix, const std::string& dist) {
  return kHeader + matrix + dist;
}

std::string robot(const std::string& quaternions, const std::string& position) {
  return kHeader + quaternions + position;
}

std::string identityRobot(int rows) {
  std::string quaternions, positions;
  for (int i = 0; i < rows; ++i) {
    // The separator goes before every row but the first, so two rows give "1, 0, 0, 0, 1, 0, 0, 0"
    // with no stray comma.
    quaternions += std::string(i ? ", " : "") + "1, 0, 0, 0";
    positions += std::string(i ? ", " : "") + "0, 0, 0.7";
  }
  return robot(yamlMatrix("quaternions", rows, 4, "d", quaternions),
               yamlMatrix("position", rows, 3, "d", positions));
}

Files goodFiles() {
  return {
      {"data_camera.yml", camera(kGoodMatrix, kGoodDist)},
      {"imageFile.xml", testutil::imageListFile({"a.png", "b.png", "c.png"})},
      {"data_robot.yml", robot(kGoodQuaternions, kGoodPosition)}};
}

// Takes the map by value, so the caller's set stays unchanged; an existing name is replaced, a new
// one added.
Files with(Files files, const std::string& name, const std::string& content) {
  files[name] = content;
  return files;
}

Files without(Files files, const std::string& name) {
  // Erasing a name that is not in the map does nothing.
  files.erase(name);
  return files;
}

// GoogleTest finds this by argument-dependent lookup and prints the name instead of the raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

void runCase(const Case& c) {
  testutil::TempDir dir;
  for (const auto& [name, content] : c.files) dir.write(name, content);
  // Runs after the files are written, so it can alter them as well as add to the folder.
  if (c.prepare) c.prepare(dir);
  const testutil::RunResult run =
      testutil::runProgram(testutil::calibcheckBinary(), {}, dir.path());
  // ASSERT returns from here at once, so a hung or killed run is not also judged on its exit
  // status and output.
  ASSERT_FALSE(run.timedOut) << "hung; output so far:\n" << run.out;
  ASSERT_FALSE(run.signaled) << "signal " << run.signal;
  EXPECT_EQ(run.exitStatus, c.exitStatus);
  EXPECT_EQ(run.out, c.out + "\n");
  EXPECT_EQ(run.err, "");
}

}  // namespace e2e
