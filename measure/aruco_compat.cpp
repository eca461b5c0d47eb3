#include "measure/aruco_compat.h"

cv::Ptr<cv::aruco::DetectorParameters> makeTagDetectorParameters() {
#if CALIBCHECK_ARUCO_IN_OBJDETECT
  auto params = cv::makePtr<cv::aruco::DetectorParameters>();
  // From 4.7 the half-window is min(cornerRefinementWinSize, 0.3 module
  // widths). A factor this large keeps 4.6's fixed 5 px for any tag big
  // enough to decode, so both lines measure the same corners and print the
  // same report (see README, "OpenCV lines").
  params->relativeCornerRefinmentWinSize = 100.f;
#else
  cv::Ptr<cv::aruco::DetectorParameters> params =
      cv::aruco::DetectorParameters::create();
#endif
  params->cornerRefinementMethod = cv::aruco::CORNER_REFINE_SUBPIX;
  params->cornerRefinementMaxIterations = 30;
  params->cornerRefinementMinAccuracy = 0.01;
  return params;
}

cv::Ptr<cv::aruco::Dictionary> makeTagDictionary() {
  return makeTagDictionary(cv::aruco::DICT_4X4_50);
}

cv::Ptr<cv::aruco::Dictionary> makeTagDictionary(int predefined) {
#if CALIBCHECK_ARUCO_IN_OBJDETECT
  return cv::makePtr<cv::aruco::Dictionary>(
      cv::aruco::getPredefinedDictionary(predefined));
#else
  return cv::aruco::getPredefinedDictionary(predefined);
#endif
}

cv::Mat drawTagMarker(const cv::aruco::Dictionary& dictionary, int id,
                      int sidePixels) {
  cv::Mat marker;
#if CALIBCHECK_ARUCO_IN_OBJDETECT
  dictionary.generateImageMarker(id, sidePixels, marker, 1);
#else
  dictionary.drawMarker(id, sidePixels, marker, 1);
#endif
  return marker;
}
