/*
 * Turns a list of image paths into one ImageResult per path, in the same order, spreading the
 * images over threads. An image goes through a header check, decoding, a size check, marker
 * detection and choice of the tag. The first step that fails leaves its reason in the status and
 * skips the rest. A tag that is found is measured, and its corners then drive the thumbnail and
 * its width one of the warnings. The marker ids collected here are also what the guess at the
 * likeliest tag id works from.
 */
#include "report/observe.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "check/parallel.h"
#include "measure/camera_tag.h"
#include "measure/image_header.h"

namespace {

// A square crop around the tag, at least kThumbnailSide px of the image and
// 1.6 times the tag's extent, scaled to kThumbnailSide and JPEG-encoded.
void makeThumbnail(const cv::Mat& image, ImageResult& result) {
  const cv::Rect2f box = cv::boundingRect(result.tag.corners);
  // For a 300 x 200 px box the second term is 1.6 * 300 = 480, and the larger of it and
  // kThumbnailSide wins. The scale below is therefore at most 1: a small tag gets more
  // surroundings, not enlarged pixels.
  const float side =
      std::max<float>(kThumbnailSide, 1.6f * std::max(box.width, box.height));
  const cv::Point2f centre(box.x + box.width / 2, box.y + box.height / 2);
  result.thumbnailOrigin = centre - cv::Point2f(side / 2, side / 2);
  result.thumbnailScale = kThumbnailSide / side;
  const double s = result.thumbnailScale;
  // Maps an image point p to s * (p - thumbnailOrigin). The origin may be negative when the tag is
  // near an edge; what falls outside the image is filled with grey.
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
    // Without a requested id this must name the same marker observeImages measures, the one at
    // index 0.
    const int used = tagId >= 0 ? tagId : result.markerIds[0];
    result.warnings.push_back(
        std::to_string(result.markerIds.size()) + " markers in view (ids " +
        joined(result.markerIds) + "); " +
        (tagId >= 0 ? "id " + std::to_string(used) + " (--tag-id) was"
                    : "the first the detector reported, id " +
                          std::to_string(used) + ", was") +
        " measured as the tag");
  }
  if (result.tag.markerSidePixels < kMinTagSidePixels) {
    char text[160];
    std::snprintf(text, sizeof(text),
                  "tag only %.0f px wide: below %.0f px the camera was more "
                  "than 0.5 mm off in the accuracy study",
                  result.tag.markerSidePixels, kMinTagSidePixels);
    result.warnings.push_back(text);
  }
}

}  // namespace

// Counts how often each id is the first one reported in an image and returns the commonest. First
// ids 5, 3, 5 give 5; on a tie the lowest id wins, since the map is ordered and max_element keeps
// the first maximum. Returns -1 when no image shows more than one marker, as there is nothing to
// choose between.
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
    const std::vector<std::string>& paths, const Intrinsics& camera,
    int threads, const ObserveSettings& settings,
    const std::function<void(int done)>& progress) {
  const int tagId = settings.tagId;
  const cv::Size expected = settings.imageSize;
  const int count = static_cast<int>(paths.size());
  std::vector<ImageResult> results(count);
  std::atomic<int> done{0};
  std::mutex progressMutex;
  parallelFor(count, threads, [&](int i) {
    // The vector has its full size before the loop and index i writes to its own element, so
    // results need no lock.
    ImageResult& result = results[i];
    result.path = paths[i];
    // An image is decoded only when its header says its size, and that
    // size is within the limit: nothing else bounds what decoding takes.
    cv::Size declared;
    const bool sized = readImageSize(result.path, declared);
    // Multiplied as double because the product can overflow an int: 100000 x 100000 is 10^10.
    const bool tooLarge =
        sized && static_cast<double>(declared.width) * declared.height >
                     settings.maxPixels;
    const cv::Mat image =
        sized && !tooLarge ? loadImage(result.path) : cv::Mat();
    std::vector<std::vector<cv::Point2f>> markers;
    if (tooLarge) {
      result.status = "image too large (" + std::to_string(declared.width) +
                      " x " + std::to_string(declared.height) + ")";
    } else if (image.empty()) {
      result.status = "cannot read image";
    } else if (!expected.empty() && image.size() != expected) {
      result.status = "image is " + std::to_string(image.cols) + " x " +
                      std::to_string(image.rows) + ", the camera file is for " +
                      std::to_string(expected.width) + " x " +
                      std::to_string(expected.height);
    } else {
      result.imageSize = image.size();
      detectAllMarkers(image, settings.detectorParams, settings.dictionary,
                       markers, result.markerIds);
      const auto& ids = result.markerIds;
      // An id that is not found gives ids.size(). With ids 4 and 9, asking for 9 gives 1 and
      // asking for 7 gives 2, which the check below reports as no tag, as it does index 0 with no
      // markers.
      const size_t tag =
          tagId < 0 ? 0
                    : std::find(ids.begin(), ids.end(), tagId) - ids.begin();
      if (tag >= markers.size()) {
        result.status = "no tag detected";
      } else {
        result.status = "kept";
        result.tag = measureTag(i, markers[tag], settings.markerSide, camera);
        // Both calls read result.tag, so they must follow the measurement.
        makeThumbnail(image, result);
        addWarnings(result, tagId);
      }
    }
    // Counted before the lock is taken, so progress calls run one at a time but their numbers may
    // arrive out of order.
    const int finished = ++done;
    const std::lock_guard<std::mutex> lock(progressMutex);
    progress(finished);
  });
  return results;
}
