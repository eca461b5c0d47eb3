#include "report/analysis.h"

#include <algorithm>
#include <atomic>
#include <cmath>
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

}  // namespace

std::vector<ImageResult> observeImages(
    const RunData& run, int threads,
    const std::function<void(int done)>& progress) {
  const int count = run.imageCount;
  std::vector<ImageResult> results(count);
  std::atomic<int> done{0};
  std::mutex progressMutex;
  parallelFor(count, threads, [&](int i) {
    ImageResult& result = results[i];
    result.path = run.imageList[i];
    const cv::Mat image = loadImage(result.path);
    if (image.empty()) {
      result.status = "cannot read image";
    } else if (!detectTag(image, run.detectorParams, run.dictionary,
                          result.corners)) {
      result.status = "no tag detected";
    } else {
      result.status = "kept";
      locateTagInCamera(result.corners, run.cameraMatrix, run.distCoeffs,
                        result.tagPointCam, result.pixel);
      makeThumbnail(image, result);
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

std::vector<bool> flagOutliers(const std::vector<double>& looErrors) {
  const double m = median(looErrors);
  std::vector<double> deviations;
  for (const double e : looErrors) deviations.push_back(std::abs(e - m));
  // 1.4826 * MAD estimates the standard deviation of normal data. On
  // rendered scenes of 8 to 80 images the largest leave-one-out error of a
  // clean or 1 mm-noisy scene reached 3.9 times the median and 5.7 such
  // deviations; an image whose robot row moved by 10 times the median error
  // reached at least 5.9 times and 8.3 deviations (20 images and more).
  const double limit = std::max(m + 6 * 1.4826 * median(deviations), 4.5 * m);
  std::vector<bool> flags;
  for (const double e : looErrors) flags.push_back(e > limit);
  return flags;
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
    parallelFor(kept, threads, [&](int k) {
      std::vector<cv::Point3f> world = run.tagPointsRob;
      std::vector<cv::Point2f> pixels = run.tagPixels;
      world.erase(world.begin() + k);
      pixels.erase(pixels.begin() + k);
      cv::Mat rvec, tvec, rotMatrix, tvecRob;
      double height = 0;
      if (!solvePose(world, pixels, run.cameraMatrix, run.distCoeffs, rvec,
                     tvec)) {
        return;
      }
      derivePose(rvec, tvec, rotMatrix, tvecRob, height);
      ImageResult& image = analysis.images[run.keptImages[k]];
      cv::Point2d robPlane, camPlane;
      evaluateImage(run.tagPointsCam[k], run.tagPointsRob[k], rotMatrix, tvec,
                    tvecRob, height, robPlane, camPlane, image.looError);
      image.hasLooError = std::isfinite(image.looError);
    });
    std::vector<double> looErrors;
    std::vector<ImageResult*> withLoo;
    for (const int i : run.keptImages) {
      if (!analysis.images[i].hasLooError) continue;
      looErrors.push_back(analysis.images[i].looError);
      withLoo.push_back(&analysis.images[i]);
    }
    const std::vector<bool> flags = flagOutliers(looErrors);
    for (size_t j = 0; j < flags.size(); ++j) withLoo[j]->outlier = flags[j];
  }

  Summary& summary = analysis.summary;
  summary.kept = kept;
  summary.skipped = static_cast<int>(analysis.images.size()) - kept;
  summarizeErrors(errors, summary.maxError, summary.rmsError);
  summary.medianError = median(errors);
  summary.p95Error = percentile(errors, 0.95);
  for (const ImageResult& image : analysis.images)
    summary.outliers += image.outlier;
  return true;
}
