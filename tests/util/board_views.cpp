/*
 * Finds the rig's board in an image through OpenCV's own detectors and returns matching lists of
 * pixels and board points, which can then be fitted with a homography. The target kind picks one
 * of three finders, and each fills the two lists in step, so entry k of one belongs to entry k of
 * the other. The marker-based finders share the dictionary and marker detection of the measuring
 * code, while the board geometry comes from OpenCV's board classes. Their API differs between
 * OpenCV versions, hence the two branches of the preprocessor switch.
 */
#include "tests/util/board_views.h"

#include <opencv2/aruco.hpp>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include "measure/aruco_compat.h"
#include "measure/camera_tag.h"

#if CALIBCHECK_ARUCO_IN_OBJDETECT
#include <opencv2/objdetect/aruco_board.hpp>
#include <opencv2/objdetect/charuco_detector.hpp>
#else
#include <opencv2/aruco/charuco.hpp>
#endif

namespace testutil {

namespace {

BoardView viewChessboard(const cv::Mat& image, const TargetSpec& target) {
  BoardView view;
  std::vector<cv::Point2f> found;
  if (!cv::findChessboardCorners(
          image, target.innerCorners, found,
          cv::CALIB_CB_ADAPTIVE_THRESH | cv::CALIB_CB_NORMALIZE_IMAGE))
    return view;
  // Refines each corner within an 11 x 11 pixel window (half-size 5), stopping after 50 rounds or
  // once a step is under 1e-4 pixel.
  cv::cornerSubPix(
      image, found, cv::Size(5, 5), cv::Size(-1, -1),
      cv::TermCriteria(cv::TermCriteria::EPS | cv::TermCriteria::COUNT, 50,
                       1e-4));
  // OpenCV returns corners row by row, so j must run fastest to keep points and pixels paired.
  // With 3 inner corners per row and a side of 0.03, found[4] is i = 1, j = 1, at (0.03, 0.03, 0).
  for (int i = 0; i < target.innerCorners.height; ++i) {
    for (int j = 0; j < target.innerCorners.width; ++j)
      view.points.emplace_back(static_cast<float>(j * target.squareSide),
                               static_cast<float>(i * target.squareSide), 0.f);
  }
  view.pixels = found;
  return view;
}

BoardView viewCharuco(const cv::Mat& image, const Rig& rig) {
  const TargetSpec& target = rig.target;
  const cv::Ptr<cv::aruco::Dictionary> dictionary =
      makeTagDictionary(dictionaryIndex(rig.dictionary));
  std::vector<std::vector<cv::Point2f>> markers;
  std::vector<int> ids;
  detectAllMarkers(image, makeTagDetectorParameters(), dictionary, markers,
                   ids);
  BoardView view;
  if (ids.empty()) return view;
  std::vector<cv::Point2f> corners;
  std::vector<int> cornerIds;
  std::vector<cv::Point3f> chessboardCorners;
#if CALIBCHECK_ARUCO_IN_OBJDETECT
  cv::aruco::CharucoBoard board(
      target.squares, static_cast<float>(target.squareSide),
      static_cast<float>(rig.markerSide), *dictionary);
  // The legacy layout swaps which squares carry markers on boards with an even number of rows, so
  // a wrong flag would tie markers to the wrong squares.
  board.setLegacyPattern(target.legacyPattern);
  // The markers found above are passed in, so the detector works from them instead of searching
  // the image again.
  cv::aruco::CharucoDetector(board).detectBoard(image, corners, cornerIds,
                                                markers, ids);
  chessboardCorners = board.getChessboardCorners();
#else
  const cv::Ptr<cv::aruco::CharucoBoard> board =
      cv::aruco::CharucoBoard::create(
          target.squares.width, target.squares.height,
          static_cast<float>(target.squareSide),
          static_cast<float>(rig.markerSide), dictionary);
  cv::aruco::interpolateCornersCharuco(markers, ids, image, board, corners,
                                       cornerIds);
  chessboardCorners = board->chessboardCorners;
#endif
  // OpenCV's ChArUco refinement hands back cornerSubPix's point plus
  // (0.5, 0.5) on both lines: pixel centres at + 0.5. Every other detector
  // here, and the projection, puts them on whole coordinates.
  for (size_t k = 0; k < cornerIds.size(); ++k) {
    // A corner reported at (100.5, 200.5) is stored as (100, 200).
    view.pixels.push_back(corners[k] - cv::Point2f(0.5f, 0.5f));
    // Only the corners found are listed, so the id, not k, selects the board point.
    view.points.push_back(chessboardCorners[cornerIds[k]]);
  }
  return view;
}

BoardView viewGrid(const cv::Mat& image, const Rig& rig) {
  const TargetSpec& target = rig.target;
  const cv::Ptr<cv::aruco::Dictionary> dictionary =
      makeTagDictionary(dictionaryIndex(rig.dictionary));
  std::vector<std::vector<cv::Point2f>> markers;
  std::vector<int> ids;
  detectAllMarkers(image, makeTagDetectorParameters(), dictionary, markers,
                   ids);
  std::vector<std::vector<cv::Point3f>> objPoints;
#if CALIBCHECK_ARUCO_IN_OBJDETECT
  // This constructor takes an explicit id for each marker, so the ids are numbered on from firstId
  // in board order.
  std::vector<int> boardIds(target.markers.area());
  for (size_t k = 0; k < boardIds.size(); ++k)
    boardIds[k] = target.firstId + static_cast<int>(k);
  objPoints = cv::aruco::GridBoard(
                  target.markers, static_cast<float>(rig.markerSide),
                  static_cast<float>(target.markerGap), *dictionary, boardIds)
                  .getObjPoints();
#else
  objPoints =
      cv::aruco::GridBoard::create(target.markers.width, target.markers.height,
                                   static_cast<float>(rig.markerSide),
                                   static_cast<float>(target.markerGap),
                                   dictionary, target.firstId)
          ->objPoints;
#endif
  BoardView view;
  for (size_t m = 0; m < ids.size(); ++m) {
    // Markers that are not on the grid are skipped. With firstId 10 and 6 markers, id 12 gives
    // index 2, while ids 9 and 16 give -1 and 6 and are dropped.
    const int index = ids[m] - target.firstId;
    if (index < 0 || index >= static_cast<int>(objPoints.size())) continue;
    for (int k = 0; k < 4; ++k) {
      view.pixels.push_back(markers[m][k]);
      view.points.push_back(objPoints[index][k]);
    }
  }
  return view;
}

}  // namespace

BoardView viewBoard(const cv::Mat& image, const Rig& rig) {
  switch (rig.target.kind) {
    case TargetKind::chessboard:
      return viewChessboard(image, rig.target);
    case TargetKind::charuco:
      return viewCharuco(image, rig);
    case TargetKind::grid:
      return viewGrid(image, rig);
    // Single tags are not boards, so both kinds end in the empty view below.
    case TargetKind::tag:
    case TargetKind::tags:
      break;
  }
  return {};
}

cv::Matx33d boardToImage(const BoardView& view) {
  std::vector<cv::Point2f> onBoard;
  // Board points lie in the plane z = 0, so dropping z loses nothing.
  for (const cv::Point3f& p : view.points) onBoard.emplace_back(p.x, p.y);
  const cv::Mat h = cv::findHomography(onBoard, view.pixels, 0);
  // When no homography is found the result is all zeros, which no valid homography can be.
  return h.empty() ? cv::Matx33d::zeros() : cv::Matx33d(h);
}

}  // namespace testutil
