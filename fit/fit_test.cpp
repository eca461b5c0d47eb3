#include "fit/fit.h"

#include <gtest/gtest.h>

#include <string>

#include "fit/synthetic_cell.h"
#include "geometry/rotation.h"
#include "tests/util/test_util.h"

namespace {

// A file's error, planted on the exact data of a synthetic cell.
struct FitCase {
  std::string name;
  FitFree free;
  cv::Vec3d offsetError;     // the rig's offset minus the true one
  double focalFactor;        // the file's focal lengths over the true ones
  cv::Vec2d principalError;  // the file's principal point minus the true, px
  double sideFactor = 1;     // the rig's marker side over the true one
};

void PrintTo(const FitCase& c, std::ostream* out) { *out << c.name; }

class FitCamera : public testing::TestWithParam<FitCase> {};

// From a start 2 cm and 0.02 rad off, the fit of the free parameter lands
// on the truth and the pixels fit exactly, as far as the solver's stopping
// tolerances go: nanometres and millionths of a pixel.
TEST_P(FitCamera, RecoversThePlantedValueFromExactData) {
  const FitCase& c = GetParam();
  const SyntheticCell cell = makeSyntheticCell(16);
  Intrinsics file = cell.camera;
  file.cameraMatrix(0, 0) *= c.focalFactor;
  file.cameraMatrix(1, 1) *= c.focalFactor;
  file.cameraMatrix(0, 2) += c.principalError[0];
  file.cameraMatrix(1, 2) += c.principalError[1];

  FitData data;
  std::vector<int> use;
  for (int i = 0; i < 16; ++i) {
    data.baseFromTagFrame.push_back(cell.worldFromGripper[i]);
    data.pixel.push_back(tagPixelOf(cell, i));
    // The depth measured from the tag's side scales with the file's focal
    // length.
    // and with the rig's side over the true one.
    data.depth.push_back(tagInCamOf(cell, i)[2] * c.focalFactor * c.sideFactor);
    data.sidePixels.push_back(60);
    use.push_back(i);
  }
  const cv::Vec3d rvec =
      rotationVectorFromRotation(cell.camFromWorld.rotation) +
      cv::Vec3d(0.02, -0.01, 0.01);
  const cv::Vec3d tvec =
      cell.camFromWorld.translation + cv::Vec3d(0.02, 0, -0.01);
  FitValues start;
  start.rvec = rvec;
  start.tvec = tvec;
  start.offset = cell.tagInGripper + c.offsetError;
  const FitResult fit = fitCamera(data, use, file, start, c.free);
  ASSERT_TRUE(fit.solved);
  const FitValues& v = fit.value;
  EXPECT_LT(fit.reprojectionRms, 1e-5);
  EXPECT_LT(cv::norm(v.offset - cell.tagInGripper), 1e-8);
  EXPECT_NEAR(v.focalScale * c.focalFactor, 1, 1e-8);
  EXPECT_LT(cv::norm(v.principalShift + c.principalError), 1e-6);
  EXPECT_NEAR(v.sideScale * c.sideFactor, 1, 1e-8);
  const Rigid3d fitted = rigidFromRvecTvec(v.rvec, v.tvec);
  EXPECT_LT(
      cv::norm(fitted.rotation - cell.camFromWorld.rotation, cv::NORM_INF),
      1e-7);
  EXPECT_LT(cv::norm(fitted.translation - cell.camFromWorld.translation), 1e-7);
  // Exact data: every free parameter is determined; its sigma is the noise
  // model's (the residuals lie far below it): at 0.5 px a tenth of a
  // millimetre for the offset, a percent for the focal length.
  if (c.free.offset) {
    for (int a = 0; a < 3; ++a) EXPECT_LT(fit.offsetSigma[a], 1e-3) << a;
  }
  if (c.free.focal) {
    EXPECT_LT(fit.focalScaleSigma, 0.01);
  }
  if (c.free.side) {
    EXPECT_LT(fit.sideScaleSigma, 0.01);
  }
  EXPECT_LT(fit.chiSquare, 1e-6);
}

INSTANTIATE_TEST_SUITE_P(
    Planted, FitCamera,
    testing::Values(FitCase{"poseOnly", {}, {0, 0, 0}, 1, {0, 0}},
                    FitCase{"tagOffset",
                            {true, false, false, false},
                            {0.004, -0.003, 0.002},
                            1,
                            {0, 0}},
                    FitCase{"focalLength",
                            {false, true, false, false},
                            {0, 0, 0},
                            1 / 1.05,
                            {0, 0}},
                    FitCase{"principalPoint",
                            {false, false, true, false},
                            {0, 0, 0},
                            1,
                            {12, -8}},
                    FitCase{"markerSide",
                            {false, false, false, true},
                            {0, 0, 0},
                            1,
                            {0, 0},
                            1.05},
                    FitCase{"offsetAndFocal",
                            {true, true, false, false},
                            {-0.002, 0.001, 0.003},
                            1.03,
                            {0, 0}},
                    FitCase{"offsetSideAndFocal",
                            {true, true, false, true},
                            {0.004, -0.002, 0.001},
                            1.04,
                            {0, 0},
                            0.96}),
    testutil::byName);

}  // namespace

namespace {

// The information predicts what a planted fault costs a fit without it:
// a 0.5 mm tag offset in exact data raises the chi-square of the fit with
// only the pose free by d^T S d, to first order (within 2 %), along every
// axis and together.
// The exact fit data of a synthetic cell's images, every one used, and the
// true values.
struct ExactFit {
  SyntheticCell cell;
  FitData data;
  std::vector<int> use;
  FitValues truth;
};
ExactFit exactFit(int images) {
  ExactFit f{makeSyntheticCell(images), {}, {}, {}};
  for (int i = 0; i < images; ++i) {
    f.data.baseFromTagFrame.push_back(f.cell.worldFromGripper[i]);
    f.data.pixel.push_back(tagPixelOf(f.cell, i));
    f.data.depth.push_back(tagInCamOf(f.cell, i)[2]);
    f.data.sidePixels.push_back(60);
    f.use.push_back(i);
  }
  f.truth.rvec = rotationVectorFromRotation(f.cell.camFromWorld.rotation);
  f.truth.tvec = f.cell.camFromWorld.translation;
  f.truth.offset = f.cell.tagInGripper;
  return f;
}

TEST(CauseInformation, PredictsTheChiSquareOfAnUnfittedFault) {
  const ExactFit exact = exactFit(16);
  const SyntheticCell& cell = exact.cell;
  const FitData& data = exact.data;
  const std::vector<int>& use = exact.use;
  const FitValues& truth = exact.truth;
  FitFree pose, offset;
  offset.offset = true;
  const cv::Mat s =
      causeInformation(data, use, cell.camera, truth, pose, offset);
  ASSERT_EQ(s.rows, 3);
  ASSERT_EQ(s.cols, 3);
  for (const cv::Vec3d& fault :
       {cv::Vec3d(0.0005, 0, 0), cv::Vec3d(0, 0.0005, 0),
        cv::Vec3d(0, 0, 0.0005), cv::Vec3d(0.0003, -0.0003, 0.0003)}) {
    FitValues wrong = truth;
    wrong.offset = truth.offset + fault;  // the rig's, held in the fit
    const FitResult fit = fitCamera(data, use, cell.camera, wrong, pose);
    ASSERT_TRUE(fit.solved);
    const cv::Mat d(fault);
    const double predicted = cv::Mat(d.t() * s * d).at<double>(0);
    EXPECT_NEAR(fit.chiSquare, predicted, 0.02 * predicted) << fault;
  }
}

// The planner adds images' information one by one: the sum over images,
// reduced onto the cause, must be what the images say together, for any
// subset.
TEST(ImageInformation, AddsUpToTheCauseInformationOfAnySubset) {
  const ExactFit exact = exactFit(12);
  const SyntheticCell& cell = exact.cell;
  const FitData& data = exact.data;
  const std::vector<int>& all = exact.use;
  const FitValues& truth = exact.truth;
  FitFree free, cause;
  free.side = true;
  cause.offset = true;
  cause.focal = true;
  const ImageInformation each =
      imageInformation(data, all, cell.camera, truth, free, cause);
  ASSERT_EQ(each.perImage.size(), 12u);
  for (const std::vector<int>& subset :
       {all, std::vector<int>{0, 3, 5, 6, 7, 9, 11},
        std::vector<int>{1, 2, 4, 8, 10}}) {
    const int m = each.perImage[0].cols;
    cv::Mat sum = cv::Mat::zeros(m, m, CV_64F);
    for (const int i : subset) sum += each.perImage[i].t() * each.perImage[i];
    const cv::Mat reduced = schurOnto(sum, each.causeColumn);
    const cv::Mat direct =
        causeInformation(data, subset, cell.camera, truth, free, cause);
    ASSERT_EQ(reduced.size(), cv::Size(4, 4));
    ASSERT_EQ(direct.size(), cv::Size(4, 4));
    EXPECT_LT(cv::norm(reduced - direct), 1e-9 * cv::norm(direct));
  }
}

}  // namespace
