// calibcheck-report's analysis: the same check as calibcheck, through the
// same stages (io/, measure/, check/), plus leave-one-out errors, outlier
// flags, pixels and thumbnails. Nothing here prints.
#pragma once

#include <functional>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "app/run_data.h"

// One listed image, in list order.
struct ImageResult {
  std::string path;
  std::string status;  // "kept", "cannot read image" or "no tag detected"

  // Kept images only.
  std::vector<cv::Point2f> corners;  // the tag's corners, px
  cv::Point3f tagPointCam;           // tag centre, camera frame
  cv::Point3f tagPointRob;           // tag centre placed by the robot, world
  cv::Point2f pixel;       // where the camera saw the measured centre, px
  cv::Point2f robotPixel;  // robot-placed centre projected with the pose, px
  cv::Point2d robPlane, camPlane;  // table-plane offsets, length unit
  double error = 0;                // |camPlane - robPlane|, length unit
  bool hasLooError = false;
  double looError = 0;  // error against the pose solved without this image
  bool outlier = false;

  std::vector<int> markerIds;  // every marker in view, in detector order
  double tagSidePixels = 0;    // mean side of the tag's black square, px
  std::vector<std::string> warnings;

  // A small JPEG crop around the tag; a pixel p of the image shows at
  // (p - thumbnailOrigin) * thumbnailScale in it.
  std::vector<uchar> thumbnail;
  cv::Point2f thumbnailOrigin;
  double thumbnailScale = 1;

  bool kept() const { return status == "kept"; }
};

struct Summary {
  int kept = 0, skipped = 0;
  double maxError = 0, rmsError = 0, medianError = 0, p95Error = 0;
  int outliers = 0;
  int warnings = 0, imagesWithWarnings = 0;
};

struct Analysis {
  std::vector<ImageResult> images;
  Summary summary;
  cv::Mat rvec, tvec;  // world -> camera
  cv::Mat tvecRob;     // camera centre, world
  double cameraHeight = 0;
};

// Side of a thumbnail, px.
constexpr int kThumbnailSide = 200;

// Fewest kept images for leave-one-out errors: each solve then still has
// the 5 images a pose needs.
constexpr int kMinLooImages = 6;

// Below this side in px a tag puts the camera more than 0.5 mm off in the
// accuracy study (bench/ACCURACY.md).
constexpr double kMinTagSidePixels = 47;

// Observes every listed image of `run` on `threads` threads, calling
// `progress` with the count done so far; results are in list order
// whatever the threads.
// The tag is the marker with id `tagId`, or with -1 the first the detector
// reports, as in calibcheck. Kept images get their warnings: more than one
// marker in view, or a tag smaller than kMinTagSidePixels.
std::vector<ImageResult> observeImages(
    const RunData& run, int threads, int tagId,
    const std::function<void(int done)>& progress);

// The id most kept images show first: the tag, when a stray marker shows in
// only some of them. -1 when no image shows more than one marker.
int likelyTagId(const std::vector<ImageResult>& images);

// Places the kept images' tags from the robot rows, fills run's per-image
// lists in list order, solves the pose and evaluates every kept image, with
// leave-one-out errors and outlier flags. Returns false when the pose
// cannot be solved; `message` is then calibcheck's line for it.
bool analyseRun(RunData& run, std::vector<ImageResult> images, int threads,
                Analysis& analysis, std::string& message);

// Median of `values` (mean of the middle two for an even count); 0 for none.
double median(std::vector<double> values);

// Nearest-rank percentile: the smallest value at or above `fraction` of
// them; 0 for none.
double percentile(std::vector<double> values, double fraction);

// The outlier limit of a set of leave-one-out errors: the larger of
// median + 6 * 1.4826 * MAD and 7 times the median (MAD: the median
// absolute deviation from the median).
double outlierLimit(const std::vector<double>& looErrors);

// Leave-one-out errors within `set` (indices into run's per-image lists):
// each member against the pose of the others in the set.
std::vector<double> looErrors(const RunData& run, const std::vector<int>& set,
                              int threads);

// The kept images (indices into run's per-image lists) that are outliers.
// Inliers start as the least-median half: of 300 poses, each from a random
// 6-image sample, the one with the least median error over all images, and
// the images at or below that median. Then each inlier is judged against the
// pose of the other inliers and every other image against the pose of all
// inliers, and the images within the outlier limit of these errors are the next
// inliers, until the set settles. On a scene without outliers the errors of the
// last round are the plain leave-one-out errors.
std::vector<int> findOutliers(const RunData& run, int threads);

// Runs body(k) for k in [0, count) on `threads` threads.
void parallelFor(int count, int threads, const std::function<void(int)>& body);
