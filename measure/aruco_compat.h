// The tag detector's settings, its dictionary and marker drawing: the one
// place where the OpenCV lines this tool builds on differ. Up to 4.6 the
// ArUco module lives in contrib and hands out Ptrs; from 4.7 it lives in
// objdetect, returns the dictionary by value and draws with
// generateImageMarker. The version is chosen at compile time.
#pragma once

#include <opencv2/aruco.hpp>
#include <opencv2/core.hpp>
#include <opencv2/core/version.hpp>

#define CALIBCHECK_ARUCO_IN_OBJDETECT \
  (CV_VERSION_MAJOR > 4 || (CV_VERSION_MAJOR == 4 && CV_VERSION_MINOR >= 7))

// Sub-pixel corner refinement, 30 iterations, accuracy 0.01 px, with the
// fixed 5 px half-window on every library line.
cv::Ptr<cv::aruco::DetectorParameters> makeTagDetectorParameters();

// DICT_4X4_50: calibcheck's tag dictionary.
cv::Ptr<cv::aruco::Dictionary> makeTagDictionary();
// The predefined dictionary of that cv::aruco::PredefinedDictionaryType
// value (calibcheck-report's rig and the renderer choose others).
cv::Ptr<cv::aruco::Dictionary> makeTagDictionary(int predefined);

// Marker `id` of `dictionary`, `sidePixels` square with a one-module black
// border, as an 8-bit grey image.
cv::Mat drawTagMarker(const cv::aruco::Dictionary& dictionary, int id,
                      int sidePixels);
