#include "report/analysis.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <map>
#include <mutex>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <thread>

#include "check/evaluate.h"
#include "check/pose.h"
#include "measure/camera_tag.h"
#include "measure/robot_tag.h"

void parallelFor(int count, int threads, const std::function<void(int)>& body) {
  std::atomic<int> next{0};
  const auto work = [&] {
    for (int k = next++; k < count; k = next++) body(k);
  };
  std::vector<std::thread> pool;
  for (int t = 1; t < std::min(threads, count); ++t) pool.emplace_back(work);
  work();
  for (std::thread& thread : pool) thread.join();
}

namespace {

// A square crop around the tag, at least kThumbnailSide px of the image and
// 1.6 times the tag's extent, scaled to kThumbnailSide and JPEG-encoded.
void makeThumbnail(const cv::Mat& image, ImageResult& result) {
  const cv::Rect2f box = cv::boundingRect(result.corners);
  const float side =
      std::max<float>(kThumbnailSide, 1.6f * std::max(box.width, box.height));
  const cv::Point2f centre(box.x + box.width / 2, box.y + box.height / 2);
  result.thumbnailOrigin = centre - cv::Point2f(side / 2, side / 2);
  result.thumbnailScale = kThumbnailSide / side;
  const double s = result.thumbnailScale;
  const cv::Matx23d toThumbnail(s, 0, -s * result.thumbnailOrigin.x, 0, s,
                                -s * result.thumbnailOrigin.y);
  cv::Mat crop;
  cv::warpAffine(image, crop, toThumbnail,
                 cv::Size(kThumbnailSide, kThumbnailSide), cv::INTER_AREA,
                 cv::BORDER_CONSTANT, cv::Scalar::all(128));
  cv::imencode(".jpg", crop, result.thumbnail, {cv::IMWRITE_JPEG_QUALITY, 80});
}

std::string joined(const std::vector<int>& ids) {
  std::string text;
  for (size_t k = 0; k < ids.size(); ++k)
    text += (k ? ", " : "") + std::to_string(ids[k]);
  return text;
}

void addWarnings(ImageResult& result, int tagId) {
  if (result.markerIds.size() > 1) {
    const int used = tagId >= 0 ? tagId : result.markerIds[0];
    result.warnings.push_back(
        std::to_string(result.markerIds.size()) + " markers in view (ids " +
        joined(result.markerIds) + "); " +
        (tagId >= 0 ? "id " + std::to_string(used) + " (--tag-id) was"
                    : "the first the detector reported, id " +
                          std::to_string(used) + ", was") +
        " measured as the tag");
  }
  if (result.tagSidePixels < kMinTagSidePixels) {
    char text[160];
    std::snprintf(text, sizeof(text),
                  "tag only %.0f px wide: below %.0f px the camera was more "
                  "than 0.5 mm off in the accuracy study",
                  result.tagSidePixels, kMinTagSidePixels);
    result.warnings.push_back(text);
  }
}

}  // namespace

int likelyTagId(const std::vector<ImageResult>& images) {
  std::map<int, int> firsts;
  bool crowded = false;
  for (const ImageResult& image : images) {
    if (image.markerIds.empty()) continue;
    ++firsts[image.markerIds[0]];
    crowded = crowded || image.markerIds.size() > 1;
  }
  if (!crowded) return -1;
  return std::max_element(
             firsts.begin(), firsts.end(),
             [](const auto& a, const auto& b) { return a.second < b.second; })
      ->first;
}

std::vector<ImageResult> observeImages(
    const RunData& run, int threads, int tagId,
    const std::function<void(int done)>& progress) {
  const int count = run.imageCount;
  std::vector<ImageResult> results(count);
  std::atomic<int> done{0};
  std::mutex progressMutex;
  parallelFor(count, threads, [&](int i) {
    ImageResult& result = results[i];
    result.path = run.imageList[i];
    const cv::Mat image = loadImage(result.path);
    std::vector<std::vector<cv::Point2f>> markers;
    if (image.empty()) {
      result.status = "cannot read image";
    } else {
      detectAllMarkers(image, run.detectorParams, run.dictionary, markers,
                       result.markerIds);
      const auto& ids = result.markerIds;
      const size_t tag =
          tagId < 0 ? 0
                    : std::find(ids.begin(), ids.end(), tagId) - ids.begin();
      if (tag >= markers.size()) {
        result.status = "no tag detected";
      } else {
        result.status = "kept";
        result.corners = markers[tag];
        double perimeter = 0;
        for (int k = 0; k < 4; ++k)
          perimeter +=
              cv::norm(result.corners[k] - result.corners[(k + 1) % 4]);
        result.tagSidePixels = perimeter / 4;
        locateTagInCamera(result.corners, run.cameraMatrix, run.distCoeffs,
                          result.tagPointCam, result.pixel);
        makeThumbnail(image, result);
        addWarnings(result, tagId);
      }
    }
    const int finished = ++done;
    const std::lock_guard<std::mutex> lock(progressMutex);
    progress(finished);
  });
  return results;
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  const size_t half = values.size() / 2;
  std::nth_element(values.begin(), values.begin() + half, values.end());
  const double upper = values[half];
  if (values.size() % 2 == 1) return upper;
  const double lower = *std::max_element(values.begin(), values.begin() + half);
  return (lower + upper) / 2;
}

double percentile(std::vector<double> values, double fraction) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t rank = static_cast<size_t>(std::ceil(fraction * values.size()));
  return values[std::clamp<size_t>(rank, 1, values.size()) - 1];
}

double outlierLimit(const std::vector<double>& looErrors) {
  const double m = median(looErrors);
  std::vector<double> deviations;
  for (const double e : looErrors) deviations.push_back(std::abs(e - m));
  // 1.4826 * MAD estimates the standard deviation of normal data. On
  // rendered scenes of 20 to 80 images with exact or 1 mm-noisy robot
  // poses, no image of the final inliers came above 5.3 times their median
  // error; an image whose robot row moved by 10 times the median error came
  // at 8.7 times or more.
  return std::max(m + 6 * 1.4826 * median(deviations), 7 * m);
}

namespace {

// A pose solved from some of the kept images.
struct SolvedPose {
  bool finite = false;
  cv::Mat tvec, rotMatrix, tvecRob;
  double height = 0;
};

// The pose solved (EPnP) from the kept images `from` (indices into run's
// per-image lists).
SolvedPose poseFrom(const RunData& run, const std::vector<int>& from) {
  std::vector<cv::Point3f> world;
  std::vector<cv::Point2f> pixels;
  for (const int j : from) {
    world.push_back(run.tagPointsRob[j]);
    pixels.push_back(run.tagPixels[j]);
  }
  SolvedPose pose;
  cv::Mat rvec;
  pose.finite = solvePose(world, pixels, run.cameraMatrix, run.distCoeffs, rvec,
                          pose.tvec);
  if (pose.finite)
    derivePose(rvec, pose.tvec, pose.rotMatrix, pose.tvecRob, pose.height);
  return pose;
}

// Error of kept image k against `pose`; NaN when the pose is not finite.
double errorOf(const RunData& run, const SolvedPose& pose, int k) {
  if (!pose.finite) return NAN;
  cv::Point2d robPlane, camPlane;
  double error = NAN;
  evaluateImage(run.tagPointsCam[k], run.tagPointsRob[k], pose.rotMatrix,
                pose.tvec, pose.tvecRob, pose.height, robPlane, camPlane,
                error);
  return error;
}

double errorAgainst(const RunData& run, const std::vector<int>& from, int k) {
  return errorOf(run, poseFrom(run, from), k);
}

// The least-median start: of `trials` poses, each solved from a random
// 6-image sample (a fixed seed: every run draws the same samples), the one
// whose median error over all images is least; returned are the images at
// or below that median. Up to half the images may be wrong.
std::vector<int> leastMedianHalf(const RunData& run, int threads, int trials) {
  const int kept = static_cast<int>(run.tagPointsRob.size());
  cv::RNG rng(0x5eed);
  std::vector<std::vector<int>> samples(trials);
  for (std::vector<int>& sample : samples) {
    while (static_cast<int>(sample.size()) < kMinLooImages) {
      const int k = rng.uniform(0, kept);
      if (std::find(sample.begin(), sample.end(), k) == sample.end())
        sample.push_back(k);
    }
  }
  std::vector<std::vector<double>> errors(trials, std::vector<double>(kept));
  std::vector<double> medians(trials, INFINITY);
  parallelFor(trials, threads, [&](int t) {
    const SolvedPose pose = poseFrom(run, samples[t]);
    if (!pose.finite) return;
    for (int k = 0; k < kept; ++k) errors[t][k] = errorOf(run, pose, k);
    std::vector<double> finite;
    for (const double e : errors[t])
      finite.push_back(std::isfinite(e) ? e : INFINITY);
    medians[t] = median(finite);
  });
  const int best = static_cast<int>(
      std::min_element(medians.begin(), medians.end()) - medians.begin());
  std::vector<int> half;
  for (int k = 0; k < kept; ++k)
    if (errors[best][k] <= medians[best]) half.push_back(k);
  return half;
}

}  // namespace

std::vector<double> looErrors(const RunData& run, const std::vector<int>& set,
                              int threads) {
  std::vector<double> errors(set.size(), NAN);
  parallelFor(static_cast<int>(set.size()), threads, [&](int n) {
    std::vector<int> others = set;
    others.erase(others.begin() + n);
    errors[n] = errorAgainst(run, others, set[n]);
  });
  return errors;
}

std::vector<int> findOutliers(const RunData& run, int threads) {
  const int kept = static_cast<int>(run.tagPointsRob.size());
  std::vector<int> all(kept);
  for (int k = 0; k < kept; ++k) all[k] = k;
  // Start from the least-median half: one wrong correspondence pulls every
  // pose it takes part in, so with several of them a plain leave-one-out
  // pass lets each hide the others.
  std::vector<int> inliers = leastMedianHalf(run, threads, 300);
  if (static_cast<int>(inliers.size()) < kMinLooImages) inliers = all;

  // Then: each inlier against the pose of the other inliers, every other
  // image against the pose of all inliers; the inliers are those within the
  // outlier limit of these errors. Repeat until the set settles.
  for (int round = 0; round < 20; ++round) {
    std::vector<double> errors(kept);
    parallelFor(kept, threads, [&](int k) {
      std::vector<int> from = inliers;
      from.erase(std::remove(from.begin(), from.end(), k), from.end());
      errors[k] = errorAgainst(run, from, k);
    });
    std::vector<double> finite;
    for (const double e : errors)
      if (std::isfinite(e)) finite.push_back(e);
    const double limit = outlierLimit(finite);
    std::vector<int> next;
    for (int k = 0; k < kept; ++k)
      if (errors[k] <= limit) next.push_back(k);
    if (next == inliers || static_cast<int>(next.size()) < kMinLooImages) break;
    inliers = next;
  }
  std::vector<int> outliers;
  std::set_difference(all.begin(), all.end(), inliers.begin(), inliers.end(),
                      std::back_inserter(outliers));
  return outliers;
}

bool analyseRun(RunData& run, std::vector<ImageResult> images, int threads,
                Analysis& analysis, std::string& message) {
  for (size_t i = 0; i < images.size(); ++i) {
    ImageResult& image = images[i];
    if (!image.kept()) continue;
    cv::Point3f position;
    placeTagFromRobot(run, static_cast<int>(i), position, image.tagPointRob);
    run.keptImages.push_back(static_cast<int>(i));
    run.tagPointsCam.push_back(image.tagPointCam);
    run.tagPixels.push_back(image.pixel);
    run.tagPointsRob.push_back(image.tagPointRob);
  }
  analysis.images = std::move(images);
  const int kept = static_cast<int>(run.keptImages.size());
  if (kept < minPoseImages) {
    message = "CANNOT solve camera pose: " + std::to_string(kept) +
              " images with a detected tag, at least " +
              std::to_string(minPoseImages) + " are needed";
    return false;
  }
  if (!computeCameraPose(run)) {
    message =
        "CANNOT solve camera pose: the solver returned a pose that is not "
        "finite";
    return false;
  }
  analysis.rvec = run.rvec;
  analysis.tvec = run.tvec;
  analysis.tvecRob = run.tvecRob;
  analysis.cameraHeight = run.cameraHeight;

  std::vector<cv::Point2f> robotPixels;
  cv::projectPoints(run.tagPointsRob, run.rvec, run.tvec, run.cameraMatrix,
                    run.distCoeffs, robotPixels);
  std::vector<double> errors;
  for (int k = 0; k < kept; ++k) {
    ImageResult& image = analysis.images[run.keptImages[k]];
    evaluateImage(run.tagPointsCam[k], run.tagPointsRob[k], run.rotMatrix,
                  run.tvec, run.tvecRob, run.cameraHeight, image.robPlane,
                  image.camPlane, image.error);
    image.robotPixel = robotPixels[k];
    errors.push_back(image.error);
  }

  // Leave-one-out: image k against the pose of all the others.
  if (kept >= kMinLooImages) {
    std::vector<int> all(kept);
    for (int k = 0; k < kept; ++k) all[k] = k;
    const std::vector<double> loo = looErrors(run, all, threads);
    for (int k = 0; k < kept; ++k) {
      ImageResult& image = analysis.images[run.keptImages[k]];
      image.hasLooError = std::isfinite(loo[k]);
      image.looError = loo[k];
    }
    for (const int k : findOutliers(run, threads))
      analysis.images[run.keptImages[k]].outlier = true;
  }

  Summary& summary = analysis.summary;
  summary.kept = kept;
  summary.skipped = static_cast<int>(analysis.images.size()) - kept;
  summarizeErrors(errors, summary.maxError, summary.rmsError);
  summary.medianError = median(errors);
  summary.p95Error = percentile(errors, 0.95);
  for (const ImageResult& image : analysis.images) {
    summary.outliers += image.outlier;
    summary.warnings += static_cast<int>(image.warnings.size());
    summary.imagesWithWarnings += !image.warnings.empty();
  }
  return true;
}
