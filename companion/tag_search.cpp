/*
 * Builds the text that names the markers the images do show when the rig's tag was not found. The
 * ids already held by the image results are tallied first, under the rig's dictionary. Only when
 * that yields nothing are images loaded and searched with each dictionary in turn. Both paths
 * share one tally, which picks a single dictionary, and one formatter, which returns an empty
 * string when the tally found nothing.
 */
#include "companion/tag_search.h"

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "measure/aruco_compat.h"
#include "measure/camera_tag.h"

namespace {

// Ids named in the one line; more are counted.
constexpr size_t kNamedIds = 8;

std::string rigSays(const Rig& rig) {
  return "; the rig says " + rig.dictionary +
         (rig.tagId >= 0 ? " id " + std::to_string(rig.tagId) : "");
}

std::string shownText(const ShownDictionary& shown, const Rig& rig) {
  if (shown.dictionary < 0) return "";
  std::string text = std::string("the images show ") +
                     dictionaryName(shown.dictionary) +
                     (shown.ids.size() == 1 ? " id " : " ids ");
  // With 11 ids the first eight are listed and the text goes on with "and 3 more".
  for (size_t k = 0; k < shown.ids.size() && k < kNamedIds; ++k)
    text += (k ? ", " : "") + std::to_string(shown.ids[k]);
  if (shown.ids.size() > kNamedIds)
    text += " and " + std::to_string(shown.ids.size() - kNamedIds) + " more";
  return text + rigSays(rig);
}

}  // namespace

ShownDictionary mostShownDictionary(const std::vector<SeenMarkers>& seen) {
  // dictionary -> (images showing it, id -> images showing it)
  std::map<int, std::pair<int, std::map<int, int>>> tally;
  for (const SeenMarkers& image : seen) {
    // Indexing the tally creates an entry, so an image without markers must be skipped first or it
    // would count as showing the dictionary.
    if (image.ids.empty()) continue;
    auto& [images, ids] = tally[image.dictionary];
    ++images;
    // Each marker once per image.
    for (const int id : std::set<int>(image.ids.begin(), image.ids.end()))
      ++ids[id];
  }
  ShownDictionary best;
  // The map's order is by dictionary value: among equals the first wins.
  for (const auto& [dictionary, counts] : tally) {
    if (counts.first <= best.images) continue;
    best.dictionary = dictionary;
    best.images = counts.first;
    std::vector<std::pair<int, int>> ids(counts.second.begin(),
                                         counts.second.end());
    // The ids leave the map in ascending order and the stable sort keeps that among equal counts:
    // 7 in two images, 3 and 5 in one each, give 7, 3, 5.
    std::stable_sort(ids.begin(), ids.end(), [](const auto& a, const auto& b) {
      return a.second > b.second;
    });
    best.ids.clear();
    for (const auto& id : ids) best.ids.push_back(id.first);
  }
  return best;
}

std::string whatTheImagesShow(const std::vector<ImageResult>& images,
                              const Rig& rig, const ObserveSettings& settings) {
  // Markers of the rig's own dictionary, but not the tag's id.
  const int rigIndex = dictionaryIndex(rig.dictionary);
  std::vector<SeenMarkers> own;
  for (const ImageResult& image : images)
    own.push_back({rigIndex, image.markerIds});
  const ShownDictionary ownShown = mostShownDictionary(own);
  if (ownShown.dictionary >= 0) return shownText(ownShown, rig);

  std::vector<SeenMarkers> any;
  int searched = 0;
  for (size_t i = 0; i < images.size(); ++i) {
    const ImageResult& image = images[i];
    if (image.status != ImageStatus::noTag) continue;
    // Counted before loading, so an image that cannot be loaded still uses up one of the three
    // searches; the fourth noTag image ends the loop.
    if (searched++ == kSearchedImages) break;
    const cv::Mat pixels =
        loadListedImage(settings, static_cast<int>(i), image.path);
    if (pixels.empty()) continue;
    for (int index = 0; index < dictionaryCount(); ++index) {
      std::vector<std::vector<cv::Point2f>> corners;
      SeenMarkers markers{index, {}};
      detectAllMarkers(pixels, settings.detectorParams,
                       makeTagDictionary(index), corners, markers.ids);
      any.push_back(std::move(markers));
    }
  }
  return shownText(mostShownDictionary(any), rig);
}
