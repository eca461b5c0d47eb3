// The verdict with few images: the solve of so few absorbs part of the
// robot's noise, so each image is judged against the pose solved without
// it, and the line gives both figures; from 12 images on, the errors
// against the pose of every image decide.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/report_json.h"
#include "tests/scene_util.h"
#include "tests/util/test_util.h"

namespace {

using reportjson::readReport;
using testutil::runReport;
using testutil::RunResult;
using testutil::TempDir;

struct FewCase {
  std::string name;
  int images;
  bool fromLoo;
};

void PrintTo(const FewCase& c, std::ostream* out) { *out << c.name; }

class FewImages : public testing::TestWithParam<FewCase> {};

// A threshold between the two figures passes the errors against every
// image's pose and fails the leave-one-out ones: which one decides shows
// in the exit status.
TEST_P(FewImages, DecideByTheLeaveOneOutErrorBelowTwelve) {
  const FewCase& c = GetParam();
  TempDir dir;
  scene::render(dir, {"--seed", "12", "--images", std::to_string(c.images),
                      "--robot-noise", "0.001"});
  ASSERT_EQ(runReport(dir.path(), {}).exitStatus, 0);
  const nlohmann::json first =
      readReport(dir.file("calibcheck-report/report.json"));
  const double solvedMax = first["summary"]["maxError"];
  const double looMax = first["summary"]["looMaxError"];
  ASSERT_GT(looMax, 1.05 * solvedMax) << first["summary"].dump();
  EXPECT_EQ(first["summary"]["verdictFrom"],
            c.fromLoo ? "leave_one_out" : "error");

  const std::string between = std::to_string((solvedMax + looMax) / 2);
  const RunResult run = runReport(dir.path(), {"--max-error", between});
  EXPECT_EQ(run.exitStatus, c.fromLoo ? 1 : 0) << run.out;
  EXPECT_EQ(run.out.find("leave-one-out as the verdict takes it") !=
                std::string::npos,
            c.fromLoo)
      << run.out;
  const std::string page =
      testutil::readFile(dir.file("calibcheck-report/index.html"));
  EXPECT_EQ(page.find("images above ") != std::string::npos &&
                page.find(" leave-one-out</h1>") != std::string::npos,
            c.fromLoo);
}

INSTANTIATE_TEST_SUITE_P(Verdict, FewImages,
                         testing::Values(FewCase{"EightImages", 8, true},
                                         FewCase{"TwentyImages", 20, false}),
                         testutil::byName);

}  // namespace
