/*
 * Turns a list of image paths into one ImageResult per image, on several threads. observeImages
 * prepares what the images share, then checks each image's declared size, decodes it and passes it
 * to one of three observers chosen by the target: a board, several listed tags or a single tag.
 * Each observer records the image size, the marker ids and a status, then stores a crop around the
 * target if it was measured, or a small picture of the whole scene if not. A worker writes only to
 * its own slot of the results, so the finished count and the progress callback are the only things
 * workers share for writing. pointsOf, statusText and likelyTagId work on finished results.
 */
#include "companion/observe.h"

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
#include "target/board.h"

namespace {

// A square crop around the target's `corners` (px), at least kThumbnailSide
// px of the image and 1.6 times their extent, scaled to kThumbnailSide and
// JPEG-encoded.
void makeThumbnail(const cv::Mat& image,
                   const std::vector<cv::Point2f>& corners,
                   ImageResult& result) {
  const cv::Rect2f box = cv::boundingRect(corners);
  // A target 100 px wide would need 160 px, so the crop takes 200 px at scale 1; one 250 px wide
  // takes 400 px at scale 0.5. The scale therefore never exceeds 1 and small tags are not blown
  // up.
  const float side =
      std::max<float>(kThumbnailSide, 1.6f * std::max(box.width, box.height));
  const cv::Point2f centre(box.x + box.width / 2, box.y + box.height / 2);
  // The origin is negative when the target lies near the left or top edge; the warp below fills
  // what falls outside the image with grey.
  result.thumbnailOrigin = centre - cv::Point2f(side / 2, side / 2);
  result.thumbnailScale = kThumbnailSide / side;
  const double s = result.thumbnailScale;
  // Maps p to s * p - s * origin, which is the (p - thumbnailOrigin) * thumbnailScale that readers
  // of the result use to draw on the crop. Changing one without the other would shift their marks.
  const cv::Matx23d toThumbnail(s, 0, -s * result.thumbnailOrigin.x, 0, s,
                                -s * result.thumbnailOrigin.y);
  cv::Mat crop;
  cv::warpAffine(image, crop, toThumbnail,
                 cv::Size(kThumbnailSide, kThumbnailSide), cv::INTER_AREA,
                 cv::BORDER_CONSTANT, cv::Scalar::all(128));
  cv::imencode(".jpg", crop, result.thumbnail, {cv::IMWRITE_JPEG_QUALITY, 80});
}

// The whole image scaled to fit kSceneThumbnailWidth x kSceneThumbnailHeight
// (never enlarged), `markers` (image px) drawn on the small image so that
// their outlines and ids stay legible.
void makeSceneThumbnail(const cv::Mat& image,
                        const std::vector<std::vector<cv::Point2f>>& markers,
                        const std::vector<int>& ids, ImageResult& result) {
  // A 1920 x 1080 image gets min(1, 0.167, 0.444) = 0.167 and becomes 320 x 180. The 1.0 is what
  // stops a small image from being enlarged.
  const double scale =
      std::min({1.0, static_cast<double>(kSceneThumbnailWidth) / image.cols,
                static_cast<double>(kSceneThumbnailHeight) / image.rows});
  // Rounds to the nearest pixel, and keeps at least 1 px a side because cv::resize rejects an
  // empty size for a very long, thin image.
  const cv::Size size(std::max(1, static_cast<int>(image.cols * scale + 0.5)),
                      std::max(1, static_cast<int>(image.rows * scale + 0.5)));
  cv::Mat small;
  cv::resize(image, small, size, 0, 0, cv::INTER_AREA);
  // As cv::aruco::drawDetectedMarkers, with 2 px lines: JPEG's halved
  // chroma would wash out its 1 px ones. Green outline, a red square on the
  // first corner, the id in blue.
  const double sx = static_cast<double>(size.width) / image.cols;
  // Each axis has its own factor, taken from the rounded size, because rounding makes the two
  // differ slightly from `scale`.
  const double sy = static_cast<double>(size.height) / image.rows;
  for (size_t m = 0; m < markers.size(); ++m) {
    std::vector<cv::Point> outline;
    cv::Point2d centre(0, 0);
    for (const cv::Point2f& p : markers[m]) {
      const cv::Point2d q(p.x * sx, p.y * sy);
      outline.push_back(cv::Point(cvRound(q.x), cvRound(q.y)));
      // Sums each corner's share, so after the loop `centre` is the mean of the corners, where the
      // id is written.
      centre += q / static_cast<double>(markers[m].size());
    }
    // Without corners there is no outline[0] for the square below.
    if (outline.empty()) continue;
    cv::polylines(small, outline, true, cv::Scalar(0, 255, 0), 2, cv::LINE_AA);
    cv::rectangle(small, outline[0] - cv::Point(2, 2),
                  outline[0] + cv::Point(2, 2), cv::Scalar(0, 0, 255),
                  cv::FILLED);
    // A marker without a matching id still gets its outline. putText takes the text's bottom left
    // corner, hence the shift left and down to bring the label near the centre.
    if (m < ids.size())
      cv::putText(small, "id=" + std::to_string(ids[m]),
                  cv::Point(cvRound(centre.x) - 16, cvRound(centre.y) + 4),
                  cv::FONT_HERSHEY_SIMPLEX, 0.45, cv::Scalar(255, 0, 0), 1,
                  cv::LINE_AA);
  }
  result.sceneThumbnailSize = size;
  cv::imencode(".jpg", small, result.sceneThumbnail,
               {cv::IMWRITE_JPEG_QUALITY, 80});
}

// Ids 3 and 7 give "3, 7"; an empty list gives an empty string.
std::string joined(const std::vector<int>& ids) {
  std::string text;
  for (size_t k = 0; k < ids.size(); ++k)
    text += (k ? ", " : "") + std::to_string(ids[k]);
  return text;
}

// `what` ("tag", "tag 3") when its black square is below kMinTagSidePixels.
void warnIfSmall(double sidePixels, const std::string& what,
                 ImageResult& result) {
  // A side of exactly kMinTagSidePixels gives no warning.
  if (sidePixels >= kMinTagSidePixels) return;
  char text[160];
  std::snprintf(text, sizeof(text),
                "%s only %.0f px wide: below %.0f px the camera was more "
                "than 0.5 mm off in the accuracy study",
                what.c_str(), sidePixels, kMinTagSidePixels);
  result.warnings.push_back(text);
}

// Call it once a tag has been measured: it reads markerIds[0] and the tag's side. With tagId -1
// the id it names is the first marker's, matching the index 0 that observeTag measures. For ids 5
// and 9 the text says that 2 markers are in view and that id 5 was measured.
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
  warnIfSmall(result.tag.markerSidePixels, "tag", result);
}

// A template because it prints both cv::Size and DeclaredSize, which share only the names of their
// fields.
template <typename Size>
std::string sizeText(const Size& size) {
  return std::to_string(size.width) + " x " + std::to_string(size.height);
}

// A decoded image's tag: the marker of the tag's id, or the first the
// detector reports.
void observeTag(const cv::Mat& image, int i, const Intrinsics& camera,
                const ObserveSettings& settings, ImageResult& result) {
  result.imageSize = image.size();
  std::vector<std::vector<cv::Point2f>> markers;
  detectAllMarkers(image, settings.detectorParams, settings.dictionary, markers,
                   result.markerIds);
  const auto& ids = result.markerIds;
  const int tagId = settings.tagId;
  // `ids` and `markers` run in parallel. An id that is not in view gives ids.size(), and an empty
  // view with tagId -1 gives 0; both fail the one range test that follows.
  const size_t tag =
      tagId < 0 ? 0 : std::find(ids.begin(), ids.end(), tagId) - ids.begin();
  if (tag >= markers.size()) {
    result.status = ImageStatus::noTag;
    makeSceneThumbnail(image, markers, result.markerIds, result);
    return;
  }
  result.status = ImageStatus::kept;
  // Must come before the two calls below: the crop is placed from the measured corners and the
  // warnings read the measured side.
  result.tag = measureTag(i, markers[tag], settings.markerSide, camera);
  makeThumbnail(image, result.tag.corners, result);
  addWarnings(result, tagId);
}

// A decoded image's listed tags, each a point of its own measured from its
// corners, in the rig's order; the image's own point is the first until
// the analysis puts the worst there.
void observeTags(const cv::Mat& image, int i, const Intrinsics& camera,
                 const ObserveSettings& settings, ImageResult& result) {
  result.imageSize = image.size();
  std::vector<std::vector<cv::Point2f>> markers;
  detectAllMarkers(image, settings.detectorParams, settings.dictionary, markers,
                   result.markerIds);
  const std::vector<int>& ids = result.markerIds;
  std::vector<cv::Point2f> corners;
  std::string oblique;
  for (const ListedTag& listed : settings.rig.target.tags) {
    // If an id shows twice in the image, the first one reported is used.
    const size_t m = std::find(ids.begin(), ids.end(), listed.id) - ids.begin();
    if (m >= markers.size()) continue;
    PointResult point;
    point.id = listed.id;
    point.tag =
        measureTag(i, markers[m], static_cast<float>(listed.side), camera);
    // A tag at exactly kMaxTagObliquity is kept. One beyond it adds no point, no corners to the
    // crop and no size warning, only its line in `oblique`.
    if (point.tag.obliquity > kMaxTagObliquity) {
      char text[96];
      std::snprintf(text, sizeof(text),
                    "tag %d seen %.0f degrees from face-on, beyond %.0f",
                    listed.id, point.tag.obliquity, kMaxTagObliquity);
      oblique += (oblique.empty() ? "" : "; ") + std::string(text);
      continue;
    }
    result.points.push_back(point);
    // Gathers the corners of the tags that are kept, so that the crop made at the end covers them
    // together.
    corners.insert(corners.end(), markers[m].begin(), markers[m].end());
    warnIfSmall(point.tag.markerSidePixels, "tag " + std::to_string(listed.id),
                result);
  }
  if (result.points.empty()) {
    // Separates an image showing none of the listed tags from one where those found were all too
    // oblique; only the second has a reason to give.
    result.status =
        oblique.empty() ? ImageStatus::noTag : ImageStatus::unusable;
    result.unusableWhy = oblique;
    makeSceneThumbnail(image, markers, result.markerIds, result);
    return;
  }
  result.status = ImageStatus::kept;
  result.leftOut = oblique;
  // Assigns only the PointResult base, so the path, status, warnings and `points` stay as they
  // are. The first point is then held twice, in the base and in `points`, and a later change to
  // one does not reach the other.
  static_cast<PointResult&>(result) = result.points.front();
  makeThumbnail(image, corners, result);
}

// A decoded image's board, its reference point from every corner found;
// `corners` are the board's (boardCorners), `point` its reference point.
void observeBoard(const cv::Mat& image, int i, const Intrinsics& camera,
                  const ObserveSettings& settings,
                  const std::vector<cv::Point3f>& corners,
                  const cv::Point3f& point, ImageResult& result) {
  result.imageSize = image.size();
  BoardDetection found;
  // On failure the reason goes straight into unusableWhy, which statusText returns as the image's
  // status.
  const bool seen = detectBoard(image, settings.rig, settings.detectorParams,
                                camera, found, result.unusableWhy);
  result.markerIds = found.markerIds;
  if (!seen) {
    result.status = ImageStatus::unusable;
    makeSceneThumbnail(image, found.markers, found.markerIds, result);
    return;
  }
  result.status = ImageStatus::kept;
  std::vector<cv::Point3f> onBoard;
  // A corner's id is its index in `corners`, so ids 4 and 9 pick corners[4] and corners[9]. The
  // order follows cornerIds, to pair each board point with its pixel.
  for (const int id : found.cornerIds) onBoard.push_back(corners[id]);
  result.tag = measureBoard(i, found.cornerPixels, onBoard, point,
                            printedLength(settings.rig), 1, camera);
  makeThumbnail(image, result.tag.corners, result);
}

}  // namespace

// The list is never empty: with no `points` it holds the image's own point. The pointers lead into
// `image`, so they last only while it lives and its `points` vector is not changed.
std::vector<const PointResult*> pointsOf(const ImageResult& image) {
  if (image.points.empty()) return {&image};
  std::vector<const PointResult*> points;
  for (const PointResult& point : image.points) points.push_back(&point);
  return points;
}

// For a wrong size this gives, for example, "image is 640 x 480, the camera file is for 1280 x
// 720".
std::string statusText(const ImageResult& image) {
  switch (image.status) {
    case ImageStatus::kept:
      return "kept";
    case ImageStatus::cannotRead:
      return "cannot read image";
    case ImageStatus::noTag:
      return "no tag detected";
    case ImageStatus::unusable:
      return image.unusableWhy;
    case ImageStatus::wrongSize:
      return "image is " + sizeText(image.skippedSize) + ", " +
             image.statedSizeFrom + " is for " + sizeText(image.statedSize);
    case ImageStatus::tooLarge:
      return "image too large (" + sizeText(image.skippedSize) + ")";
  }
  return "";
}

// Each image with markers casts one vote, for the first marker in its list. If id 3 comes first in
// 8 images and id 7 in 2, the result is 3; on a tie the lowest id wins, since the map is in id
// order and max_element keeps the first maximum.
int likelyTagId(const std::vector<ImageResult>& images) {
  std::map<int, int> firsts;
  bool crowded = false;
  for (const ImageResult& image : images) {
    if (image.markerIds.empty()) continue;
    ++firsts[image.markerIds[0]];
    crowded = crowded || image.markerIds.size() > 1;
  }
  // Past this line at least one image has voted, so max_element has an element to return.
  if (!crowded) return -1;
  return std::max_element(
             firsts.begin(), firsts.end(),
             [](const auto& a, const auto& b) { return a.second < b.second; })
      ->first;
}

// With a source, `index` alone picks the image and `path` is not used.
cv::Mat loadListedImage(const ObserveSettings& settings, int index,
                        const std::string& path) {
  return settings.source ? settings.source->decode(index) : loadImage(path);
}

std::vector<ImageResult> observeImages(
    const std::vector<std::string>& paths, const Intrinsics& camera,
    int threads, const ObserveSettings& settings,
    const std::function<void(int done)>& progress) {
  // The board's geometry is the same for every image, so it is worked out once here and only read
  // by the workers.
  const bool board = isBoard(settings.rig.target.kind);
  const std::vector<cv::Point3f> corners =
      board ? boardCorners(settings.rig) : std::vector<cv::Point3f>();
  const cv::Point3f point =
      board ? referencePoint(settings.rig) : cv::Point3f();
  const cv::Size expected = settings.imageSize;
  // Several tags: markers on adjacent faces of a cube lie close. OpenCV
  // 4.10's detector takes two markers whose corners lie within 0.125 of
  // their size for one, 4.6's within 0.05; 0.125 lost one of two such tags
  // in 3 of 20 rendered cube images.
  ObserveSettings tagsSettings = settings;
  // Copying the settings copies just the pointer to the detector parameters. A new object is made
  // before the rate is changed, otherwise the caller's own parameters would change too.
  if (settings.rig.target.kind == TargetKind::tags) {
    tagsSettings.detectorParams =
        cv::makePtr<cv::aruco::DetectorParameters>(*settings.detectorParams);
    tagsSettings.detectorParams->minMarkerDistanceRate = 0.05;
  }
  const int count = static_cast<int>(paths.size());
  // Sized in full before the threads start: each worker fills results[i] in place, which keeps
  // list order without a lock.
  std::vector<ImageResult> results(count);
  std::atomic<int> done{0};
  std::mutex progressMutex;
  parallelFor(count, threads, [&](int i) {
    ImageResult& result = results[i];
    result.path = paths[i];
    // An image is decoded only when its header says its size, and that
    // size is within the limit: nothing else bounds what decoding takes.
    DeclaredSize declared;
    // When no size can be had, `image` stays empty and the result becomes cannotRead.
    const bool sized = settings.source
                           ? settings.source->declaredSize(i, declared)
                           : readImageSize(result.path, declared);
    const bool tooLarge = sized && declared.pixels() > settings.maxPixels;
    const cv::Mat image = sized && !tooLarge
                              ? loadListedImage(settings, i, result.path)
                              : cv::Mat();
    // Tested first, because an image that is too large was not decoded and would otherwise be
    // reported as unreadable.
    if (tooLarge) {
      result.status = ImageStatus::tooLarge;
      result.skippedSize = declared;
    } else if (image.empty()) {
      result.status = ImageStatus::cannotRead;
    } else if (!expected.empty() && image.size() != expected) {
      result.status = ImageStatus::wrongSize;
      // Here the size comes from the decoded pixels, not from the header as for tooLarge.
      result.skippedSize = {static_cast<uint64_t>(image.cols),
                            static_cast<uint64_t>(image.rows)};
      result.statedSize = expected;
      result.statedSizeFrom = settings.imageSizeFrom;
      makeSceneThumbnail(image, {}, {}, result);
    } else if (board) {
      observeBoard(image, i, camera, settings, corners, point, result);
    } else if (settings.rig.target.kind == TargetKind::tags) {
      observeTags(image, i, camera, tagsSettings, result);
    } else {
      observeTag(image, i, camera, settings, result);
    }
    const int finished = ++done;
    // Keeps two workers from being inside `progress` at once, so the callback needs no lock of its
    // own against them.
    const std::lock_guard<std::mutex> lock(progressMutex);
    progress(finished);
  });
  return results;
}
