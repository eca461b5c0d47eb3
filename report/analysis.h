// calibcheck-report's analysis: the same check as calibcheck, through the
// same stages (io/, measure/, check/), plus leave-one-out errors and outlier
// flags (check/outliers.h). Nothing here prints.
#pragma once

#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "app/run_data.h"
#include "check/pose.h"
#include "diagnose/diagnosis.h"
#include "report/observe.h"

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
  bool diagnosed = false;            // the diagnosis ran
  std::vector<Candidate> diagnosis;  // the most convincing first
};

// How many kept images have an error above `threshold` (or not finite).
int imagesAbove(const Analysis& analysis, double threshold);

// Places the kept images' tags from the robot rows, fills run's per-image
// lists in list order, solves the pose and evaluates every kept image, with
// leave-one-out errors and outlier flags. Returns false when the pose
// cannot be solved; `message` is then calibcheck's line for it. The table
// plane lies at world z `tableZ`.
bool analyseRun(RunData& run, std::vector<ImageResult> images, int threads,
                Analysis& analysis, std::string& message,
                double tableZ = tableHeight);
