// Boards: a chessboard, a ChArUco board or a grid of markers, and several
// tags on the gripper. Their geometry in the board frame, their detection
// in an image and the board's pose from every corner detected, which puts
// the target's one reference point in the camera frame as a tag's centre
// is: everything after works on that point.
//
// The board frame, lengths in the rig's unit, seen from the printed face
// with the board upright (its first row at the top): x to the right along
// a row, y down along a column, z = x cross y into the board, away from a
// camera that sees the face. It is OpenCV's own frame for each board, on
// 4.6 and from 4.7 alike (the ChArUco corners and every marker's object
// points agree; the tests compare them), so that OpenCV's drawings and
// detections agree with ours:
// - chessboard: OpenCV has no board object; the frame is its calibration
//   samples': origin at the first inner corner, the one whose outer square
//   (diagonally beyond it) is black; inner corner (col, row) at (col, row)
//   * square_side. A board with an odd number of squares one way and even
//   the other tells its first corner by that black square; one with both
//   odd or both even is the same turned half a turn, and its first corner
//   is whichever end the detector starts from (then only a point at the
//   centre is measured the same on every image).
// - charuco: origin at the outer top-left corner of the squares; ChArUco
//   corner (col, row), 1 <= col < cols, 1 <= row < rows, at (col, row) *
//   square_side. Markers fill the white squares, ids 0, 1, ... row by row.
//   The top-left square is black (OpenCV from 4.6), except that a legacy
//   board with an even number of rows starts white (OpenCV before 4.6, and
//   setLegacyPattern from 4.7; on 4.6 the board object is built from the
//   layout): its bottom-left square is black either way.
// - grid: origin at the top-left corner of the first marker (id first_id);
//   marker (col, row) has id first_id + row * cols + col and its top-left
//   corner at (col, row) * (marker_side + marker_gap).
// A marker's corners run as ArUco reports them: top-left, top-right,
// bottom-right, bottom-left (clockwise in the image).
#pragma once

#include <array>
#include <opencv2/aruco.hpp>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "geometry/camera.h"
#include "io/rig.h"
#include "measure/aruco_compat.h"
#include "measure/camera_tag.h"
#if CALIBCHECK_ARUCO_IN_OBJDETECT
#include <opencv2/objdetect/charuco_detector.hpp>
#else
#include <opencv2/aruco/charuco.hpp>
#endif

// Below this many corners a ChArUco or grid board's pose is not solved
// (the image is skipped as "12 corners, at least 20 needed"). A chessboard
// is found whole or not at all.
constexpr int kMinBoardCorners = 20;

// Every corner of the board by its id, in the board frame: a chessboard's
// inner corners row by row (id row * cols + col), a ChArUco board's chessboard
// corners by OpenCV's ChArUco ids ((row - 1) * (cols - 1) + col - 1), a grid's
// marker corners id-major (4 * (marker id - first_id) + corner) in the marker's
// corner order. Empty for a tag or tags target.
std::vector<cv::Point3f> boardCorners(const Rig& rig);

// A ChArUco or grid board's markers: each id and its corners in the board
// frame, in the order OpenCV's board lists them. Empty for other targets.
struct BoardMarker {
  int id = 0;
  std::array<cv::Point3f, 4> corners;
};
std::vector<BoardMarker> boardMarkers(const Rig& rig);

// OpenCV's ChArUco board for the rig, in the board frame of boardCorners: a
// value from 4.7 on, a pointer before. OpenCV 4.6 knows only the current
// layout; its legacy board of an even number of rows gets the legacy
// markers, its squares still drawn as today's.
#if CALIBCHECK_ARUCO_IN_OBJDETECT
using CharucoBoardOf = cv::aruco::CharucoBoard;
#else
using CharucoBoardOf = cv::Ptr<cv::aruco::CharucoBoard>;
#endif
CharucoBoardOf makeCharucoBoard(const Rig& rig);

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
// intrinsics for ChArUco's interpolation and the layout check, and `params`
// for the markers (their corner refinement is this function's own). The
// corners, px, are exact to a few hundredths of a pixel on rendered boards
// (bench/BOARDS.md): a chessboard's by findChessboardCornersSB and
// cornerSubPix, a ChArUco board's by OpenCV's interpolation and one more
// cornerSubPix, a grid's as the crossings of its markers' edges. False,
// with the image's reason in `why`: "board not found" (no chessboard found
// whole; no marker of the board), "markers do not fit the board's layout"
// (the markers seen do not lie on one plane as the rig places them: the
// other ChArUco pattern, or another board of the same dictionary), "12
// corners, at least 20 needed"; "not a board" for a tag or tags target.
bool detectBoard(const cv::Mat& image, const Rig& rig,
                 const cv::Ptr<cv::aruco::DetectorParameters>& params,
                 const Intrinsics& camera, BoardDetection& found,
                 std::string& why);

// The target of image `image` from its corners (at least 4, not on one
// line): the board's pose by PnP on every corner (`cornersOnBoard`, the
// board frame at the rig's scale, times `scale` for the printed scale),
// refined by Levenberg-Marquardt on the reprojection error; the reference
// point `pointOnBoard` (scaled alike) in the camera frame from that pose;
// its pixel by projection, lens distortion included. markerSidePixels is
// the mean image length of the board's corner pairs `featureSide` apart
// (printedLength, rig scale). The observation keeps the corners and
// their places unscaled, so that it can be measured again at another scale
// or with another camera.
TagObservation measureBoard(int image, const std::vector<cv::Point2f>& pixels,
                            const std::vector<cv::Point3f>& cornersOnBoard,
                            const cv::Point3f& pointOnBoard, double featureSide,
                            double scale, const Intrinsics& camera);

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

// An observation measured again from its corners with another camera or
// at another printed scale: a tag's at side `tagSide`, a board's with its
// lengths `scale` times the rig's (measureBoard).
TagObservation measuredAgain(const TagObservation& seen, double scale,
                             double tagSide, const Intrinsics& camera);
