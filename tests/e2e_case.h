// Table-driven end-to-end runs of the built tool: each case lays out an
// input folder, runs calibcheck in it and checks the whole standard output,
// the exit status, that no signal ended it and that standard error is empty.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <ostream>
#include <string>

#include "tests/util/test_util.h"

namespace e2e {

extern const std::string kHeader;  // "%YAML:1.0\n---\n"
extern const std::string kGoodMatrix, kGoodDist, kGoodQuaternions,
    kGoodPosition;

std::string camera(const std::string& matrix, const std::string& dist);
std::string robot(const std::string& quaternions, const std::string& position);

// Robot file with `rows` identity orientations at (0, 0, 0.7).
std::string identityRobot(int rows);

using Files = std::map<std::string, std::string>;

// A camera file, a three-image list and a three-row robot file that load.
Files goodFiles();
Files with(Files files, const std::string& name, const std::string& content);
Files without(Files files, const std::string& name);

struct Case {
  const char* name;
  Files files;
  std::string out;  // all of standard output but its final line break
  int exitStatus = 255;
  // Folders, images and permissions that plain file contents cannot make.
  std::function<void(const testutil::TempDir&)> prepare = nullptr;
};
void PrintTo(const Case& c, std::ostream* os);

void runCase(const Case& c);

}  // namespace e2e
