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

// Observes every listed image of `run` on `threads` threads (the library's
// own threading is left to one per observation), calling `progress` with
// the count done so far; results are in list order whatever the threads.
std::vector<ImageResult> observeImages(
    const RunData& run, int threads,
    const std::function<void(int done)>& progress);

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

// Flags, among `looErrors`, those above median + 6 * 1.4826 * MAD and above
// 4.5 times the median (MAD: median absolute deviation from the median).
std::vector<bool> flagOutliers(const std::vector<double>& looErrors);

// Runs body(k) for k in [0, count) on `threads` threads.
void parallelFor(int count, int threads, const std::function<void(int)>& body);
