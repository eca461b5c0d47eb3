// Camera side of the tag: the tag centre as the camera measures it, and the
// pixel at which the camera sees that centre.
#pragma once

#include <opencv2/aruco.hpp>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "geometry/camera.h"

// One image's tag as the camera measured it.
struct TagObservation {
  int image = -1;                    // index in the image list
  std::vector<cv::Point2f> corners;  // the tag's corners, detector order, px
  // Tag centre in the camera frame, robot length units, in single precision
  // as calibcheck stores it.
  cv::Point3f tagInCam;
  // The pixel, lens distortion included, at which the camera sees tagInCam.
  cv::Point2f tagPixel;
  double markerSidePixels = 0;  // mean side of the black square, px
  // A tag's: the angle between its normal and the line of sight to its
  // centre, by its measured pose, degrees (0 seen face-on).
  double obliquity = 0;
  // Several tags (a `tags` target): where this tag sits on the gripper less
  // the rig's tag_offset (gripper frame, length unit), by which the fits
  // place it, and its black square's side; zero for one tag or a board,
  // whose rig says both.
  cv::Vec3d shiftOnGripper;
  double listedSide = 0;
  // Several tags on the table, below a camera on the gripper: which of
  // the tags' places, each solved on its own, this tag is (fit/fit.h's
  // FitData::place); 0 for one tag.
  int place = 0;
  // A board (target/board.h): each corner's place on the board, in the
  // board frame at the rig's printed scale, in `corners`' order, and the
  // reference point there (tagInCam is that point's). Empty for a tag,
  // whose corners are its black square's of side marker_side.
  std::vector<cv::Point3f> cornersOnBoard;
  cv::Point3f pointOnBoard;
};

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

// The tag of image `image` from its corners, for a black square of side
// `side` (robot length units): its centre in the camera frame by the
// library's single-marker pose, and the pixel of that centre.
TagObservation measureTag(int image, const std::vector<cv::Point2f>& corners,
                          float side, const Intrinsics& camera);
