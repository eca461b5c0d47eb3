// Camera side of the tag: the tag centre as the camera measures it, and the
// pixel at which the camera sees that centre.
#pragma once

#include "app/run_data.h"

// Side of the printed tag's black square, robot length units.
constexpr float markerLength = 0.05f;

// Detector settings and dictionary, made once before any input is read.
void createDetector(RunData& run);

// Image `path` in colour (BGR), or an empty image when it is not a regular
// file or does not decode. The decoders' own messages are kept off
// standard error. Safe to call from several threads.
cv::Mat loadImage(const std::string& path);

// Every marker of `dictionary` the detector reports in `image`, in its
// order: their corners (px) and ids.
void detectAllMarkers(const cv::Mat& image,
                      const cv::Ptr<cv::aruco::DetectorParameters>& params,
                      const cv::Ptr<cv::aruco::Dictionary>& dictionary,
                      std::vector<std::vector<cv::Point2f>>& corners,
                      std::vector<int>& ids);

// Corners (pixels) of the first marker of `dictionary` the detector reports
// in `image`: the tag. False when there is none.
bool detectTag(const cv::Mat& image,
               const cv::Ptr<cv::aruco::DetectorParameters>& params,
               const cv::Ptr<cv::aruco::Dictionary>& dictionary,
               std::vector<cv::Point2f>& corners);

// The tag centre in the camera frame from its corners, and the pixel, lens
// distortion included, at which the camera sees that centre.
void locateTagInCamera(const std::vector<cv::Point2f>& corners,
                       const cv::Mat& cameraMatrix, const cv::Mat& distCoeffs,
                       cv::Point3f& centre, cv::Point2f& pixel);
// The same for a tag whose black square has side `side`.
void locateTagInCamera(const std::vector<cv::Point2f>& corners, float side,
                       const cv::Mat& cameraMatrix, const cv::Mat& distCoeffs,
                       cv::Point3f& centre, cv::Point2f& pixel);

// Loads image i, takes the first marker the detector reports as the tag and
// appends its centre (camera frame), its pixel and i to the per-image lists.
// An image that cannot be read or shows no marker prints one SKIPPED line,
// appends nothing and returns false.
bool observeTag(RunData& run, int i);
