#include "tests/scene_util.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace scene {

void render(const testutil::TempDir& dir,
            const std::vector<std::string>& options) {
  std::vector<std::string> args = {"--out", dir.path()};
  args.insert(args.end(), options.begin(), options.end());
  const testutil::RunResult run =
      testutil::runProgram(testutil::renderBinary(), args, dir.path());
  ASSERT_EQ(run.exitStatus, 0) << run.err;
}

std::string imagePath(int i) {
  char name[32];
  std::snprintf(name, sizeof(name), "images/img_%03d.png", i);
  return name;
}

}  // namespace scene
