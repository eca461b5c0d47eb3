// The least-squares fit behind the diagnosis: the camera's pose together
// with some of the cell's parameters (the tag offset, the focal length, the
// principal point, the tag's printed side), from every used image's tag
// centre.
//
// The fit is written for a camera beside the robot: X = camFromWorld *
// worldFromGripper * tagInGripper. A camera on the gripper looking at a tag
// fixed in the world is the same chain with the roles swapped, X =
// camFromGripper * gripperFromWorld * tagInWorld: its "base" frame is the
// gripper's and the tag's frame the world's. Names below say base and tag
// frame where either reading holds.
#pragma once

#include <opencv2/core.hpp>
#include <vector>

#include "geometry/camera.h"
#include "geometry/rigid.h"
#include "io/readers.h"
#include "measure/camera_tag.h"

// What each kept image says, for one reading of the robot file.
struct FitData {
  // Per image, unrounded: worldFromGripper for a camera beside the robot,
  // gripperFromWorld for a camera on the gripper.
  std::vector<Rigid3d> baseFromTagFrame;
  std::vector<cv::Point2d> pixel;  // where the camera saw the tag centre, px
  std::vector<double> depth;       // measured tag centre z, cam frame, unit,
                                   // from the rig's marker side
  std::vector<double> sidePixels;  // the tag's side in the image, px
  // Per image, which tag's place its offset is (FitValues::offset for 0,
  // otherPlaces[p - 1] for p): several tags on the table, each solved for
  // a camera on the gripper. Empty: every image's is 0.
  std::vector<int> place;
};

// The fit's data of `observations`, each placed from its image's robot row
// (rows indexed by list image).
FitData fitDataFor(const std::vector<TagObservation>& observations,
                   const std::vector<RobotRow>& rows);
// The same for a camera on the gripper: each row's pose inverted.
FitData eyeInHandFitDataFor(const std::vector<TagObservation>& observations,
                            const std::vector<RobotRow>& rows);

// Which parameters move with the camera pose.
struct FitFree {
  bool offset = false;
  bool focal = false;      // fx and fy scaled together
  bool principal = false;  // cx and cy
  bool side = false;       // the tag's side scale, seen in the depths only
  bool pose = true;        // camFromBase; held for a hand-eye that is given
  // A correction of the camera in its own frame, after the pose: a turn
  // about its origin and a shift of it (a given hand-eye's slips).
  bool cameraTurn = false;
  bool cameraShift = false;
  // fx, fy, cx and cy scaled together, by the focal scale: a camera file
  // for another image size of the same sensor. Frees the focal scale.
  bool resolution = false;
};

struct FitValues {
  cv::Vec3d rvec, tvec;  // camFromBase: rotation vector (rad), unit
  cv::Vec3d offset;      // the tag centre in its frame, unit
  // Several tags each with a place of its own (FitData::place): the
  // centres of places 1, 2, ... in the tag frame, unit; freed with offset.
  std::vector<cv::Vec3d> otherPlaces;
  double focalScale = 1;  // true focal length over the file's; with
                          // FitFree::resolution the images' size over the
                          // camera file's
  cv::Vec2d principalShift = {0,
                              0};  // true principal point minus the file's, px
  double sideScale = 1;            // true marker side over the rig's
  cv::Vec3d cameraTurn, cameraShift;  // rotation vector (rad); unit, cam
};

// Multiples of the a priori sigmas below, per kind of residual.
struct NoiseScale {
  double pixel = 1, depth = 1;
};

// The depths weighed away: their sigmas this many times the a priori ones,
// so that a fit follows the pixels alone, as the check's pose solve does.
// The depths stay in the fit with 1e-12 of their weight (and in its chi2).
constexpr double kDepthsAway = 1e6;
inline void weighDepthsAway(NoiseScale& noise) { noise.depth = kDepthsAway; }

struct FitResult {
  bool solved = false;
  FitValues value;
  // Standard deviations from the fit's covariance, scaled by its residual
  // variance where that exceeds the noise model's, and widened for few
  // degrees of freedom (Student's t); infinite where the images cannot
  // determine a parameter.
  cv::Vec3d offsetSigma;
  std::vector<cv::Vec3d> otherPlaceSigmas;  // FitValues::otherPlaces'
  double focalScaleSigma = 0;
  cv::Vec2d principalSigma;
  double sideScaleSigma = 0;
  cv::Matx33d cameraTurnCovariance, cameraShiftCovariance;  // scaled so too
  // The camera pose's covariance, rvec (rad) then tvec (unit), scaled as the
  // sigmas are; zero when it could not be computed.
  cv::Matx66d poseCovariance = cv::Matx66d::zeros();
  // Squared residuals in units of their sigmas, and their counts for the
  // tests: residuals 3 per image, parameters 6 for the pose plus the free
  // ones.
  double chiSquare = 0, pixelChiSquare = 0, depthChiSquare = 0;
  int residuals = 0, parameters = 0;
  // The pixels' and the depths' shares of residuals - parameters, by their
  // redundancy numbers (fit.cpp); the variance components are estimated
  // over these.
  double pixelRedundancy = 0, depthRedundancy = 0;
  double reprojectionRms = 0;  // tag centres, px
};

// A priori noise: a tag centre's pixel, and the depth measured from the
// tag's side, whose relative noise grows as the tag shrinks in the image
// (the side's pixels set the scale): kDepthSigmaAtOnePixel / side px, 0.2 %
// at 75 px.
constexpr double kPixelSigma = 0.5;             // px
constexpr double kDepthSigmaAtOnePixel = 0.15;  // relative, times px

// Fits over the images `use` (indices into `data`), from `start`, with the
// free parameters of `free` moving. Per image, with the tag centre
// X = Turn (camFromBase * baseFromTagFrame * offset) + shift in the cam
// frame:
//
//   pixel  (s fx xd + r cx + dcx - u, s fy yd + r cy + dcy - v) / (kPixelSigma
//   a) depth  (X.z - s k depth) / (depth sigma(side px) depth b)
//
// (xd, yd) the distorted normalised point of X (geometry/camera.h, which
// leaves tilt out), s the focal scale, r = s with FitFree::resolution and
// 1 without (distortion is in normalised terms, the same at any image
// size), (dcx, dcy) the principal point
// shift, k the side scale and (a, b) the noise scale. The measured depth
// scales with the focal length and with the tag's true side over the
// rig's. Parameter blocks: pose[6] = rvec (angle axis, rad) then tvec;
// offset[3], one per place (FitData::place); focal[1] = s; principal[2] = (dcx,
// dcy) px; side[1] = k; turn[3] (angle axis, rad); shift[3]; the blocks not
// free are held constant. `withPoseCovariance` adds the pose's covariance (more
// work).
FitResult fitCamera(const FitData& data, const std::vector<int>& use,
                    const Intrinsics& camera, const FitValues& start,
                    const FitFree& free, const NoiseScale& noise = {},
                    bool withPoseCovariance = false);

// The factor that turns a covariance of fitCamera with the depths weighed
// away (NoiseScale::depth huge) into the pixels' own. The fit's variance
// divides the squared residuals by its 3n - p degrees of freedom, counting
// 3 residuals an image (2 pixel coordinates and the depth) for `images`
// images and `parameters` free parameters; with the depths weighed away
// only the 2 pixels of each image carry residuals, over 2n - p degrees of
// freedom, so the variance is rescaled by (3n - p) / (2n - p) (the
// denominator at least 1). A sigma takes its square root.
double pixelsOnlyVarianceFactor(int images, int parameters);

// The noise of each kind of residual, as fits with `free` moving leave it:
// a fit, each kind's squared residuals over its share of the degrees of
// freedom, and again with those scales (variance components), three times.
NoiseScale estimateNoise(const FitData& data, const std::vector<int>& use,
                         const Intrinsics& camera, const FitValues& start,
                         const FitFree& free);

// What the images know of the parameters `cause` frees, with every block
// `free` frees fitted beside them: the Schur complement of the whitened
// residuals' J^T J (under `noise`) at `values`,
//
//   S = Jc^T Jc - Jc^T Jn (Jn^T Jn)^+ Jn^T Jc,
//
// Jc the cause's columns (`cause`'s pose flag aside: the camera pose is
// never a cause), Jn the others'. A fault d in the cause's
// parameters adds d^T S d to the chi-square of a fit without them (the
// noncentrality of its test), to first order; S^-1 is their covariance
// with them free. Rows in the blocks' order (fit.h), the free blocks of
// `cause` only. Empty when the fit cannot be evaluated.
cv::Mat causeInformation(const FitData& data, const std::vector<int>& use,
                         const Intrinsics& camera, const FitValues& values,
                         const FitFree& free, const FitFree& cause,
                         const NoiseScale& noise = {});

// The same information image by image: each image's whitened Jacobian
// J_i (3 rows: its pixel's two, its depth) over the parameters of `free`
// and `cause` together (columns in the blocks' order; the pose's among
// them when `free` frees it). The information J_i^T J_i adds up over
// images; `causeColumn` marks the cause's columns, and schurOnto of a sum
// is causeInformation of those images. Empty when the fit cannot be
// evaluated. A planner weighs candidate images with it.
struct ImageInformation {
  std::vector<cv::Mat> perImage;  // 3 x columns each
  std::vector<bool> causeColumn;
};
ImageInformation imageInformation(const FitData& data,
                                  const std::vector<int>& use,
                                  const Intrinsics& camera,
                                  const FitValues& values, const FitFree& free,
                                  const FitFree& cause,
                                  const NoiseScale& noise = {});
// S of an information matrix: its Schur complement onto the columns
// `causeColumn` marks (the others fitted beside them). Empty when none is
// marked.
cv::Mat schurOnto(const cv::Mat& information,
                  const std::vector<bool>& causeColumn);

// Each image's squared residuals at `values` (its pixel's two and its
// depth's, in units of their sigmas under `noise`), one per entry of `use`;
// `resolution` as FitFree's: the principal point scaled with the focal
// length.
std::vector<double> imageChiSquares(const FitData& data,
                                    const std::vector<int>& use,
                                    const Intrinsics& camera,
                                    const FitValues& values,
                                    const NoiseScale& noise = {},
                                    bool resolution = false);
