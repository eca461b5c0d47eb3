// Boards: a chessboard, a ChArUco board or a grid of markers, and several
// tags on the gripper. Their geometry in the board frame, their detection
// in an image and the board's pose from every corner detected, which puts
// the target's one reference point in the camera frame as a tag's centre
// is: everything after works on that point.
//
// The board frame is OpenCV's own for each board, so that its drawings and
// detections agree with ours: origin at the board's first corner, x along
// its columns, y along its rows, z into the board (away from the camera
// that sees its face). Lengths in the rig's unit.
#pragma once

#include <opencv2/aruco.hpp>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "geometry/camera.h"
#include "io/rig.h"
#include "measure/camera_tag.h"

// Below this many corners a ChArUco or grid board's pose is not solved
// (the image is skipped as "12 corners, at least 20 needed"). A chessboard
// is found whole or not at all.
constexpr int kMinBoardCorners = 20;

// Every corner of the board by its id, in the board frame: a chessboard's
// inner corners row by row as cv::findChessboardCorners orders them, a
// ChArUco board's chessboard corners by OpenCV's ChArUco ids, a grid's
// marker corners as id-major (4 * (marker id - first_id) + corner) in the
// marker's corner order. Empty for a tag or tags target.
std::vector<cv::Point3f> boardCorners(const Rig& rig);

// The board's centre in the board frame: the middle of its corners' extent
// (a chessboard's inner corners; a ChArUco board's squares; a grid's
// markers).
cv::Point3f boardCentre(const Rig& rig);

// The reference point in the board frame: the rig's target_point, or the
// centre.
cv::Point3f referencePoint(const Rig& rig);

// One image's board as detected: the corners found (ids into
// boardCorners, their pixels) and every marker seen (for the page).
struct BoardDetection {
  std::vector<int> cornerIds;
  std::vector<cv::Point2f> cornerPixels;
  std::vector<std::vector<cv::Point2f>> markers;
  std::vector<int> markerIds;
};

// Detects the rig's board in `image` (BGR or grey), with the camera's
// intrinsics for ChArUco's interpolation. False, with the image's reason in
// `why` ("board not found", "12 corners, at least 20 needed"), when there
// are too few corners for a pose.
bool detectBoard(const cv::Mat& image, const Rig& rig,
                 const cv::Ptr<cv::aruco::DetectorParameters>& params,
                 const Intrinsics& camera, BoardDetection& found,
                 std::string& why);

// The target of image `image` from its corners: the board's pose by PnP on
// every corner (`cornersOnBoard`, the board frame, at the printed scale
// `scale` times the rig's), refined by Levenberg-Marquardt on the
// reprojection error; the reference point `pointOnBoard` (scaled alike) in
// the camera frame from that pose; its pixel by projection. The
// observation keeps the corners and their places so that it can be
// measured again at another scale or with another camera.
TagObservation measureBoard(int image, const std::vector<cv::Point2f>& pixels,
                            const std::vector<cv::Point3f>& cornersOnBoard,
                            const cv::Point3f& pointOnBoard, double scale,
                            const Intrinsics& camera);

// The board as printed, 8-bit grey, `pixelsPerUnit` px per rig unit, with a
// white margin of `margin` px: board point (x, y, 0) is at pixel
// (margin + x * pixelsPerUnit, margin + y * pixelsPerUnit), pixel centres at
// whole coordinates + 0.5 as OpenCV draws them. A chessboard's outer
// squares reach one square beyond its inner corners, into the margin, which
// must be at least a square wide. ChArUco and grid boards are OpenCV's own
// drawings, made at a whole multiple (up to 8) of the scale that puts their
// lengths on whole px and shrunk by area; lengths that fit none are placed
// to 1/16 px. Empty for a tag or tags target.
cv::Mat drawBoard(const Rig& rig, double pixelsPerUnit, int margin);
