// Every capture effect of the renderer gives images that calibcheck reads
// and measures, and truth.yml records what was asked for.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include "tests/scene_util.h"
#include "tests/util/test_util.h"

namespace {

struct OptionCase {
  const char* name;
  std::vector<std::string> options;
  const char* truthKey;  // key under "options" in truth.yml
  double truthValue;
};

class RenderOption : public testing::TestWithParam<OptionCase> {};

TEST_P(RenderOption, GivesImagesCalibcheckReads) {
  const OptionCase& c = GetParam();
  testutil::TempDir dir;
  std::vector<std::string> options = {"--seed",  "2",   "--images", "8",
                                      "--width", "800", "--height", "600"};
  options.insert(options.end(), c.options.begin(), c.options.end());
  scene::render(dir, options);
  const testutil::RunResult run =
      testutil::runProgram(testutil::calibcheckBinary(), {}, dir.path());
  EXPECT_EQ(run.exitStatus, 0) << run.out;
  EXPECT_EQ(run.out.find("cannot read image"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("maximal error:"), std::string::npos);
  EXPECT_EQ(run.err, "");

  cv::FileStorage truth(dir.file("truth.yml"), cv::FileStorage::READ);
  const cv::FileNode value = truth["options"][c.truthKey];
  if (value.isString()) {
    EXPECT_EQ(value.string(), c.options.back());
  } else {
    EXPECT_EQ(static_cast<double>(value), c.truthValue);
  }
  EXPECT_EQ(truth["images"].size(), 8u);
}

INSTANTIATE_TEST_SUITE_P(
    Effects, RenderOption,
    testing::Values(
        OptionCase{"Texture", {"--background", "texture"}, "background", 0},
        OptionCase{"Clutter", {"--background", "clutter"}, "background", 0},
        OptionCase{"Light", {"--light", "0.5"}, "light", 0.5},
        OptionCase{"Vignette", {"--vignette", "0.4"}, "vignette", 0.4},
        OptionCase{"MotionBlur", {"--motion-blur", "2"}, "motion_blur", 2},
        OptionCase{"Jpeg", {"--jpeg", "60"}, "jpeg", 60},
        OptionCase{"Occlude", {"--occlude", "0.15"}, "occlude", 0.15},
        OptionCase{"Distractors",
                   {"--tag-id", "7", "--distractors", "2"},
                   "distractors",
                   2},
        OptionCase{"FocalScale", {"--focal-scale", "1.8"}, "focal_scale", 1.8},
        OptionCase{"Spread", {"--spread", "0.3"}, "spread", 0.3}),
    testutil::byName);

}  // namespace
