// When no image shows the tag: what the images show instead, so that a
// wrong dictionary or id in the rig is named rather than left as "no tag
// detected".
#pragma once

#include <string>
#include <vector>

#include "io/rig.h"
#include "report/observe.h"

// Images searched for the markers of every predefined dictionary.
constexpr int kSearchedImages = 3;

// "the images show DICT_APRILTAG_36h11 id 10; the rig says
// DICT_APRILTAG_36h10 id 11": from the markers of the rig's dictionary the
// images hold, or else from up to kSearchedImages images searched for
// every predefined dictionary (the marker seen in the most images; among
// equals the first dictionary, the smallest of a family). Empty when no
// image was searched or none shows a marker.
std::string whatTheImagesShow(const std::vector<ImageResult>& images,
                              const Rig& rig, const ObserveSettings& settings);
