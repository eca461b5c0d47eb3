/*
 * Names the marker the images show most, beside what the rig expects. The first pass tallies
 * marker ids already stored in the image results under the rig's dictionary; if it finds none,
 * images without a detected tag are loaded again and searched in every dictionary. Both passes
 * count images, not detections, and share mostShown to pick the winner.
 */
#include "report/tag_search.h"

#include <map>
#include <set>
#include <utility>

#include "measure/aruco_compat.h"
#include "measure/camera_tag.h"

namespace {

// A negative tagId means that the rig has no id to quote, so the dictionary stands alone.
std::string rigSays(const Rig& rig) {
  return "; the rig says " + rig.dictionary +
         (rig.tagId >= 0 ? " id " + std::to_string(rig.tagId) : "");
}

// (dictionary index, id) -> the images showing it.
using Tally = std::map<std::pair<int, int>, int>;

std::string mostShown(const Tally& tally, const Rig& rig) {
  const std::pair<int, int>* best = nullptr;
  int most = 0;
  // The map's order is by dictionary index: among equals the first wins.
  for (const auto& [marker, images] : tally) {
    if (images > most) {
      best = &marker;
      most = images;
    }
  }
  if (best == nullptr) return "";
  return std::string("the images show ") + dictionaryName(best->first) +
         " id " + std::to_string(best->second) + rigSays(rig);
}

}  // namespace

std::string whatTheImagesShow(const std::vector<ImageResult>& images,
                              const Rig& rig, const ObserveSettings& settings) {
  // Markers of the rig's own dictionary, but not the tag's id.
  const int rigIndex = dictionaryIndex(rig.dictionary);
  Tally own;
  for (const ImageResult& image : images)
    for (const int id :
         std::set<int>(image.markerIds.begin(), image.markerIds.end()))
      ++own[{rigIndex, id}];
  if (!own.empty()) return mostShown(own, rig);

  Tally any;
  int searched = 0;
  for (const ImageResult& image : images) {
    if (image.status != "no tag detected") continue;
    // Counted before loading, so an image that cannot be read still uses one of the
    // kSearchedImages tries; with 3, the fourth undetected image ends the search.
    if (searched++ == kSearchedImages) break;
    const cv::Mat pixels = loadImage(image.path);
    if (pixels.empty()) continue;
    for (int index = 0; index < dictionaryCount(); ++index) {
      std::vector<std::vector<cv::Point2f>> corners;
      std::vector<int> ids;
      detectAllMarkers(pixels, settings.detectorParams,
                       makeTagDictionary(index), corners, ids);
      // Each marker once per image.
      for (const int id : std::set<int>(ids.begin(), ids.end()))
        ++any[{index, id}];
    }
  }
  return mostShown(any, rig);
}
