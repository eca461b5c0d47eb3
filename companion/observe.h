// calibcheck-report's observation of the listed images, on threads: the
// tag's corners, its centre in the camera frame and its pixel, as calibcheck
// measures them, plus thumbnails and warnings. Nothing here prints.
#pragma once

#include <functional>
#include <memory>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "check/evaluate.h"
#include "geometry/camera.h"
#include "io/rig.h"
#include "measure/camera_tag.h"
#include "measure/image_header.h"

// What became of a listed image: kept, or why it was skipped.
enum class ImageStatus {
  kept,
  cannotRead,  // not decoded
  noTag,       // decoded, the tag not found
  unusable,    // decoded, the board not found or too little of it, or
               // every listed tag seen too obliquely (unusableWhy says)
  wrongSize,   // decoded, of another size than the cell states
  tooLarge,    // its header declares more than maxPixels: not decoded
};

// One reference point of a kept image: its tag (or its board's point) as
// the camera measured it, where the robot placed it, and how far the two
// disagree.
struct PointResult {
  int id = -1;  // a `tags` target: the listed tag's id; else -1
  // The tag as the camera measured it; for a board, its reference point
  // (tagInCam, tagPixel) from the pose of its corners.
  TagObservation tag;
  cv::Point3f tagInWorld;  // the tag centre placed by the robot
  cv::Point2f robotPixel;  // tagInWorld projected with the solved pose, px
  double error = 0;        // by the run's error measure, length unit
  PlaneError plane;        // table-plane offsets and error, length unit
  SightError atTag;        // the disagreement at the tag, length unit
};

// One listed image, in list order. Its own point (the base) is its one
// reference point, or with several tags the one of them whose error is
// largest; `points` then lists each tag seen, in the rig's order.
struct ImageResult : PointResult {
  std::string path;
  ImageStatus status = ImageStatus::cannotRead;
  // wrongSize: the image's size, px, and the size the cell states with
  // which states it ("the camera file" or "the rig"); tooLarge: the size
  // its header declares.
  DeclaredSize skippedSize;
  cv::Size statedSize;
  std::string statedSizeFrom;
  // unusable: "board not found", "12 corners, at least 20 needed", "tag 3
  // seen 71 degrees from face-on, beyond 60"
  std::string unusableWhy;

  // Kept images only.
  std::vector<PointResult> points;  // a `tags` target: each tag seen
  // A `tags` target: the tags seen beyond kMaxTagObliquity, left out
  // ("tag 0 seen 49 degrees from face-on, beyond 45"); empty for none.
  std::string leftOut;
  // A camera on the gripper: where the gripper carried it for this image;
  // tagInWorld is then the tag's solved centre.
  CameraPose camera;
  bool hasLooError = false;
  double looError = 0;  // error against the pose solved without this image
  bool outlier = false;

  cv::Size imageSize;          // decoded images only, px
  std::vector<int> markerIds;  // every marker in view, in detector order
  std::vector<std::string> warnings;

  // A small JPEG crop around the tag; a pixel p of the image shows at
  // (p - thumbnailOrigin) * thumbnailScale in it.
  std::vector<uchar> thumbnail;
  cv::Point2f thumbnailOrigin;
  double thumbnailScale = 1;

  // Skipped images that decoded: the whole image as a JPEG, at most
  // kSceneThumbnailWidth px wide, every marker the detector found outlined
  // with its id (none drawn for an image of the wrong size, which is not
  // searched).
  std::vector<uchar> sceneThumbnail;
  cv::Size sceneThumbnailSize;  // px

  bool kept() const { return status == ImageStatus::kept; }
};

// A kept image's points: its own, or each of its several tags.
std::vector<const PointResult*> pointsOf(const ImageResult& image);

// An image's status as the outputs say it: "kept", "cannot read image",
// "no tag detected", "image is W x H, the camera file is for W' x H'" or
// "image too large (W x H)".
std::string statusText(const ImageResult& image);

// Side of a thumbnail, px.
constexpr int kThumbnailSide = 200;
// Largest width and height of a skipped image's thumbnail, px.
constexpr int kSceneThumbnailWidth = 320;
constexpr int kSceneThumbnailHeight = 480;

// Beyond this angle from face-on a tag's centre is unsure: in the obliquity
// study (bench/TAG_CUBE.md) 90 % of tags seen up to 45 degrees from face-on
// had their centre within 0.09 mm across the line of sight, at 50 and 55
// degrees within 0.3 mm, from 60 degrees 0.6 to 1.2 mm. Several tags leave
// such a tag out.
constexpr double kMaxTagObliquity = 45;  // degrees

// Below this side in px a tag puts the camera more than 0.5 mm off in the
// accuracy study (bench/ACCURACY.md).
constexpr double kMinTagSidePixels = 47;

// Where the listed images come from when they are not files (a bag): the
// size the image's header declares (false when it cannot say, which leaves
// it undecoded) and the image decoded as OpenCV reads a file in colour
// (empty when it cannot be). Both are called from several threads.
struct ImageSource {
  std::function<bool(int index, DeclaredSize& size)> declaredSize;
  std::function<cv::Mat(int index)> decode;
};

// What the observation needs to know of the cell.
struct ObserveSettings {
  cv::Ptr<cv::aruco::DetectorParameters> detectorParams;
  cv::Ptr<cv::aruco::Dictionary> dictionary;
  int tagId = -1;  // the tag's id; -1: the first marker the detector reports
  float markerSide = 0;  // side of the tag's black square
  Rig rig;               // the target (target/board.h), for a board
  cv::Size imageSize;    // the images' stated size; empty: any
  std::string imageSizeFrom = "the camera file";  // or "the rig"
  double maxPixels = 100e6;  // larger images are skipped before decoding
  std::shared_ptr<const ImageSource> source;  // null: the listed files
};

// The listed image `index`, decoded from its file or its source.
cv::Mat loadListedImage(const ObserveSettings& settings, int index,
                        const std::string& path);

// Observes every image of `paths` on `threads` threads, calling
// `progress` with the count done so far; results are in list order
// whatever the threads.
// The tag is the marker with id `tagId`, or with -1 the first the detector
// reports, as in calibcheck. An image whose header declares more than
// maxPixels is skipped undecoded as "image too large (W x H)". An image of
// another size than the camera
// file's is skipped. Kept images get their warnings: more than one marker
// in view, or a tag smaller than kMinTagSidePixels.
std::vector<ImageResult> observeImages(
    const std::vector<std::string>& paths, const Intrinsics& camera,
    int threads, const ObserveSettings& settings,
    const std::function<void(int done)>& progress);

// The id most kept images show first: the tag, when a stray marker shows in
// only some of them. -1 when no image shows more than one marker.
int likelyTagId(const std::vector<ImageResult>& images);
