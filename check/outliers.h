// Leave-one-out errors and the outlier search: each image judged against
// the camera pose solved without it.
#pragma once

#include <cmath>
#include <functional>
#include <vector>

#include "check/evaluate.h"
#include "check/pose.h"

// Fewest kept images for leave-one-out errors: each solve then still has
// the 5 images a pose needs.
constexpr int kMinLooImages = 6;

// Leave-one-out errors by `measure` within `set` (indices into `pairs`):
// each member against the pose of the others in the set, with the table
// plane at world z `tableZ`.
std::vector<double> looErrors(const std::vector<TagPair>& pairs,
                              const Intrinsics& camera,
                              const std::vector<int>& set, int threads,
                              double tableZ, ErrorMeasure measure);

// The kept images (indices into `pairs`) that are outliers.
// Inliers start as the least-median half: of 300 poses, each from a random
// 6-image sample, the one with the least median error over all images, and
// the images at or below that median (least median of squares:
// P. J. Rousseeuw, "Least Median of Squares Regression", JASA 79(388),
// 1984). Then each inlier is judged against the pose of the other inliers
// and every other image against the pose of all inliers, and the images
// whose disagreement their noise explains (beyondNoise) are the next
// inliers, until the set settles. On a scene without outliers the errors
// of the last round are the plain leave-one-out errors.
std::vector<int> findOutliers(const std::vector<TagPair>& pairs,
                              const Intrinsics& camera, int threads,
                              double tableZ, ErrorMeasure measure);

// The same search for any model solved from kept images: `solve` takes the
// images a model is solved from (indices 0 to count - 1) and returns each
// image's error against that model (ImageError, NaN where it cannot be
// solved). A camera beside the robot solves its pose; a camera on the
// gripper, the tag's centre in the world.
//
// Besides its error by the run's measure, each image gives the figures its
// noise is judged by: the disagreement across the camera's line of sight
// at the tag, in length and as the pixel sees it, and along it.
struct ImageError {
  double error = NAN;        // by the run's measure, robot units
  double sight = NAN;        // SightError::sightError, robot units
  double sightPx = NAN;      // sight * f / distance of the measured centre, px
  double depth = NAN;        // SightError::depthError (signed), robot units
  bool depthCounts = false;  // the measure counts the depth (ErrorMeasure::tag)
};
using ImageErrors = std::function<ImageError(int k)>;
using SolveFrom = std::function<ImageErrors(const std::vector<int>& from)>;

// The camera pose solved (EPnP) from kept images of `pairs`, and each
// image's error by `measure` against it; `pairs` and `camera` must outlive
// the solve.
SolveFrom cameraPoseSolve(const std::vector<TagPair>& pairs,
                          const Intrinsics& camera, double tableZ,
                          ErrorMeasure measure);

// A solve over points seen as one over the images that hold them: an
// image's points (`pointsOfImage[k]`, indices into `perPoint`'s) are solved
// from and left out together, and an image's error is its worst point's.
// Several tags in one image share its robot pose, so leaving out one of
// them alone would let the others keep that pose's error in the solve.
SolveFrom solveByImage(SolveFrom perPoint,
                       std::vector<std::vector<int>> pointsOfImage);

// Image `pair` against `pose`: its error by `measure` and its noise
// figures, with `focalPx` the camera's focal length (px).
ImageError imageErrorBy(ErrorMeasure measure, const TagPair& pair,
                        const CameraPose& pose, double focalPx);

// The noise of a set of images, estimated from their disagreements (robust:
// medians, so that fewer than half of them being wrong does not move it).
// Two readings of the disagreement across the line of sight: all of it
// pixel noise (a fixed scatter in px, whatever the distance), or all of it
// noise at the tag (a fixed scatter in length: the robot's). An image is
// judged by the reading that explains it better, so that neither far images
// of a camera seeing the cell end-on nor near images of a noisy robot are
// flagged for what their geometry alone makes of the noise.
struct ImageNoise {
  double pixelSigma = 0;   // per image axis, px
  double lengthSigma = 0;  // per axis across the line of sight, robot units
  double depthCentre = 0;  // median depth disagreement, robot units
  double depthSigma = 0;   // its scatter (1.4826 MAD), robot units
};

// Floor of the pixel scatter, px: what the tag centre's own error makes of
// a clean image. That error is heavier tailed than normal: in the clean
// scenes of bench/outliers with exact robot poses (tags of 67 to 86 px) the
// centres scatter by about 0.013 px, yet single images reach 0.10 to
// 0.14 px, while a robot row moved by 10 times such a scene's median error
// comes at 0.14 to 0.15 px. Where the floor holds, the test flags from
// 0.13 px up.
constexpr double kMinPixelSigma = 0.025;

// The outlier test's chi-square level: the chance that a clean image is
// flagged, were its noise normal with the scatter estimated.
constexpr double kOutlierLevel = 1e-6;

ImageNoise estimateNoise(const std::vector<ImageError>& errors);

// The image's squared normalised disagreement: across the line of sight
// (2 degrees of freedom) by the reading of `noise` that explains it better,
// plus along it (1 more) where the measure counts the depth. NaN for an
// image that cannot be judged.
double normalisedSquare(const ImageError& image, const ImageNoise& noise);

// Per image: its disagreement is beyond what the noise of the set explains,
// at chi-square level kOutlierLevel (or it cannot be judged).
std::vector<bool> beyondNoise(const std::vector<ImageError>& errors);

std::vector<double> looErrors(const SolveFrom& solve,
                              const std::vector<int>& set, int threads);
std::vector<int> findOutliers(int count, const SolveFrom& solve, int threads);
