// Leave-one-out errors and the outlier search: each image judged against
// the camera pose solved without it.
#pragma once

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
// the images at or below that median. Then each inlier is judged against the
// pose of the other inliers and every other image against the pose of all
// inliers, and the images within the outlier limit of these errors are the next
// inliers, until the set settles. On a scene without outliers the errors of the
// last round are the plain leave-one-out errors.
std::vector<int> findOutliers(const std::vector<TagPair>& pairs,
                              const Intrinsics& camera, int threads,
                              double tableZ, ErrorMeasure measure);

// The same search for any model solved from kept images: `solve` takes the
// images a model is solved from (indices 0 to count - 1) and returns each
// image's error against that model, NaN where it cannot be solved. A camera
// beside the robot solves its pose; a camera on the gripper, the tag's
// centre in the world.
using ImageErrors = std::function<double(int k)>;
using SolveFrom = std::function<ImageErrors(const std::vector<int>& from)>;

// The camera pose solved (EPnP) from kept images of `pairs`, and each
// image's error by `measure` against it; `pairs` and `camera` must outlive
// the solve.
SolveFrom cameraPoseSolve(const std::vector<TagPair>& pairs,
                          const Intrinsics& camera, double tableZ,
                          ErrorMeasure measure);

std::vector<double> looErrors(const SolveFrom& solve,
                              const std::vector<int>& set, int threads);
std::vector<int> findOutliers(int count, const SolveFrom& solve, int threads);
