// When no image shows the tag: what the images show instead, so that a
// wrong dictionary or id in the rig is named rather than left as "no tag
// detected".
#pragma once

#include <string>
#include <vector>

#include "companion/observe.h"
#include "io/rig.h"

// Images searched for the markers of every predefined dictionary.
constexpr int kSearchedImages = 3;

// The markers of one dictionary the detector found in one image.
struct SeenMarkers {
  int dictionary = 0;    // cv::aruco::PredefinedDictionaryType value
  std::vector<int> ids;  // in detector order, repeats allowed
};

// The dictionary seen in the most images and its ids.
struct ShownDictionary {
  int dictionary = -1;   // -1: no marker in any image
  int images = 0;        // images showing a marker of it
  std::vector<int> ids;  // in the most images first, then the smallest
};

// The dictionary whose markers appear in the most images: counted by
// image, not by (dictionary, id), so that a stray false positive repeated
// in two images cannot beat a dictionary whose markers, another id in each
// image, show in all of them. Among equals the smallest dictionary value
// wins, the smallest of a family. `seen` holds one entry per image and
// dictionary searched.
ShownDictionary mostShownDictionary(const std::vector<SeenMarkers>& seen);

// "the images show DICT_APRILTAG_36h11 id 10; the rig says
// DICT_APRILTAG_36h10 id 11": from the markers of the rig's dictionary the
// images hold, or else from up to kSearchedImages images searched for
// every predefined dictionary (mostShownDictionary; several ids as "ids
// 10, 11, 12"). Empty when no image was searched or none shows a marker.
std::string whatTheImagesShow(const std::vector<ImageResult>& images,
                              const Rig& rig, const ObserveSettings& settings);
