#include "target/board.h"

#include <algorithm>
#include <cmath>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include "measure/aruco_compat.h"
#if CALIBCHECK_ARUCO_IN_OBJDETECT
#include <opencv2/objdetect/charuco_detector.hpp>
#else
#include <opencv2/aruco/charuco.hpp>
#endif

namespace {

// A ChArUco square (col, row) holds a marker when it is white. OpenCV 4.6
// and later make the top-left square black; the legacy layout (OpenCV
// before 4.6, and setLegacyPattern) makes it white when the board has an
// even number of rows, so that the bottom-left square is black either way.
bool charucoSquareHasMarker(const TargetSpec& target, int col, int row) {
  const bool topLeftWhite =
      target.legacyPattern && target.squares.height % 2 == 0;
  return ((col + row) % 2 == 1) != topLeftWhite;
}

cv::Ptr<cv::aruco::Dictionary> rigDictionary(const Rig& rig) {
  const int index = dictionaryIndex(rig.dictionary);
  return makeTagDictionary(index < 0 ? cv::aruco::DICT_4X4_50 : index);
}

}  // namespace

#if CALIBCHECK_ARUCO_IN_OBJDETECT
CharucoBoardOf makeCharucoBoard(const Rig& rig) {
  const TargetSpec& t = rig.target;
  cv::aruco::CharucoBoard board(t.squares, static_cast<float>(t.squareSide),
                                static_cast<float>(rig.markerSide),
                                *rigDictionary(rig));
  board.setLegacyPattern(t.legacyPattern);
  return board;
}
#else
// 4.6's CharucoBoard::create knows only the current layout. Its layout
// tables are public, so a legacy board keeps create()'s corners and gets
// its markers and each corner's nearest markers rewritten, as create()
// computes them.
CharucoBoardOf makeCharucoBoard(const Rig& rig) {
  const TargetSpec& t = rig.target;
  cv::Ptr<cv::aruco::CharucoBoard> board = cv::aruco::CharucoBoard::create(
      t.squares.width, t.squares.height, static_cast<float>(t.squareSide),
      static_cast<float>(rig.markerSide), rigDictionary(rig));
  if (!t.legacyPattern || t.squares.height % 2 == 1) return board;
  board->objPoints.clear();
  board->ids.clear();
  for (const BoardMarker& marker : boardMarkers(rig)) {
    board->objPoints.push_back(
        std::vector<cv::Point3f>(marker.corners.begin(), marker.corners.end()));
    board->ids.push_back(marker.id);
  }
  const size_t corners = board->chessboardCorners.size();
  board->nearestMarkerIdx.assign(corners, {});
  board->nearestMarkerCorners.assign(corners, {});
  const float tolerance = 0.01f * static_cast<float>(t.squareSide);
  for (size_t i = 0; i < corners; ++i) {
    const cv::Point3f corner = board->chessboardCorners[i];
    std::vector<float> distance(board->objPoints.size());
    for (size_t j = 0; j < distance.size(); ++j) {
      cv::Point3f centre(0, 0, 0);
      for (const cv::Point3f& p : board->objPoints[j]) centre += p * 0.25f;
      distance[j] = static_cast<float>(cv::norm(corner - centre));
    }
    const float nearest = *std::min_element(distance.begin(), distance.end());
    for (size_t j = 0; j < distance.size(); ++j) {
      if (distance[j] > nearest + tolerance) continue;
      board->nearestMarkerIdx[i].push_back(static_cast<int>(j));
      int closest = 0;
      for (int k = 1; k < 4; ++k)
        if (cv::norm(corner - board->objPoints[j][k]) <
            cv::norm(corner - board->objPoints[j][closest]))
          closest = k;
      board->nearestMarkerCorners[i].push_back(closest);
    }
  }
  return board;
}
#endif

namespace {

// The markers' board corners and pixels, matched by id: those of ids the
// board does not have are left out.
void matchMarkers(const Rig& rig,
                  const std::vector<std::vector<cv::Point2f>>& markers,
                  const std::vector<int>& ids,
                  std::vector<cv::Point2f>& onBoard,
                  std::vector<cv::Point2f>& pixels) {
  const std::vector<BoardMarker> layout = boardMarkers(rig);
  for (size_t i = 0; i < ids.size(); ++i) {
    for (const BoardMarker& marker : layout) {
      if (marker.id != ids[i]) continue;
      for (int k = 0; k < 4; ++k) {
        onBoard.emplace_back(marker.corners[k].x, marker.corners[k].y);
        pixels.push_back(markers[i][k]);
      }
    }
  }
}

// Whether the markers seen sit where the rig's layout puts them: one
// homography from the board plane to the undistorted pixels fits all their
// corners within a tenth of the mean marker side. A wrong layout (such as
// the other ChArUco pattern, whose markers of one id sit a square apart) or
// markers of another board leave corners a good fraction of a square off.
bool markersFitLayout(const Rig& rig,
                      const std::vector<std::vector<cv::Point2f>>& markers,
                      const std::vector<int>& ids, const Intrinsics& camera) {
  std::vector<cv::Point2f> onBoard, pixels;
  matchMarkers(rig, markers, ids, onBoard, pixels);
  if (pixels.size() < 8) return true;  // one marker fits any layout
  std::vector<cv::Point2f> undistorted;
  const cv::Mat cameraMatrix(camera.cameraMatrix);
  cv::undistortPoints(pixels, undistorted, cameraMatrix, camera.distCoeffs(),
                      cv::noArray(), cameraMatrix);
  const cv::Mat boardToImage = cv::findHomography(onBoard, undistorted, 0);
  if (boardToImage.empty()) return false;
  std::vector<cv::Point2f> fitted;
  cv::perspectiveTransform(onBoard, fitted, boardToImage);
  double side = 0, worst = 0;
  for (size_t i = 0; i < fitted.size(); ++i) {
    side += cv::norm(undistorted[i] - undistorted[i / 4 * 4 + (i + 1) % 4]);
    worst = std::max(worst, cv::norm(fitted[i] - undistorted[i]));
  }
  side /= static_cast<double>(fitted.size());
  return worst < 0.1 * side;
}

cv::Mat toGrey(const cv::Mat& image) {
  if (image.channels() == 1) return image;
  cv::Mat grey;
  cv::cvtColor(
      image, grey,
      image.channels() == 4 ? cv::COLOR_BGRA2GRAY : cv::COLOR_BGR2GRAY);
  return grey;
}

double meanNeighbourDistance(const std::vector<cv::Point2f>& corners,
                             cv::Size grid) {
  double sum = 0;
  int count = 0;
  for (int r = 0; r < grid.height; ++r)
    for (int c = 0; c + 1 < grid.width; ++c, ++count)
      sum += cv::norm(corners[r * grid.width + c + 1] -
                      corners[r * grid.width + c]);
  return count > 0 ? sum / count : 0;
}

// findChessboardCorners may start at either end of the board: a board with
// an odd number of squares one way and even the other is the same turned
// half a turn only with its colours swapped, so the order is turned to
// begin at the corner whose outer square is black. Other boards look the
// same both ways and keep the detector's order.
void orientChessboard(const cv::Mat& grey, cv::Size grid,
                      std::vector<cv::Point2f>& corners) {
  if ((grid.width + grid.height) % 2 == 0) return;
  std::vector<cv::Point2f> onGrid;
  for (int r = 0; r < grid.height; ++r)
    for (int c = 0; c < grid.width; ++c)
      onGrid.emplace_back(static_cast<float>(c), static_cast<float>(r));
  const cv::Mat gridToImage = cv::findHomography(onGrid, corners, 0);
  if (gridToImage.empty()) return;
  // The outer squares diagonally beyond the first and the last corner.
  const std::vector<cv::Point2f> squareCentres{
      {-0.5f, -0.5f},
      {static_cast<float>(grid.width) - 0.5f,
       static_cast<float>(grid.height) - 0.5f}};
  std::vector<cv::Point2f> centres;
  cv::perspectiveTransform(squareCentres, centres, gridToImage);
  const double radius =
      std::max(1.0, 0.2 * meanNeighbourDistance(corners, grid));
  double mean[2];
  for (int k = 0; k < 2; ++k) {
    const cv::Rect patch(cv::Point(cvRound(centres[k].x - radius),
                                   cvRound(centres[k].y - radius)),
                         cv::Point(cvRound(centres[k].x + radius) + 1,
                                   cvRound(centres[k].y + radius) + 1));
    const cv::Rect inside = patch & cv::Rect(0, 0, grey.cols, grey.rows);
    if (inside.area() == 0) return;
    mean[k] = cv::mean(grey(inside))[0];
  }
  if (mean[0] > mean[1]) std::reverse(corners.begin(), corners.end());
}

// Corner refinement window half-sizes, px. A chessboard corner's window
// stays within 0.3 of a square, clear of the next corners. A ChArUco
// corner's stays within 0.8 of the gap between the corner and its markers'
// nearest corners, so that no marker edge enters it.
int chessboardHalfWindow(double squarePixels) {
  return std::clamp(static_cast<int>(0.3 * squarePixels), 2, 15);
}

// Whether the image at `corner` is a chessboard's crossing: around a circle
// of `radius` px the grey level goes dark, bright, dark, bright, each
// quarter clear of the mean by a quarter of the range, with a range of 40
// grey levels at least. A corner that findChessboardCornersSB extrapolated
// under something covering the board fails.
bool isCrossing(const cv::Mat& grey, cv::Point2f corner, double radius) {
  constexpr int kSamples = 32;
  std::vector<float> ring(kSamples);
  for (int i = 0; i < kSamples; ++i) {
    const double angle = 2 * CV_PI * i / kSamples;
    const float x = corner.x + static_cast<float>(radius * std::cos(angle));
    const float y = corner.y + static_cast<float>(radius * std::sin(angle));
    const int u = cvRound(x), v = cvRound(y);
    if (u < 0 || v < 0 || u >= grey.cols || v >= grey.rows) return false;
    ring[i] = grey.at<uchar>(v, u);
  }
  const auto [low, high] = std::minmax_element(ring.begin(), ring.end());
  if (*high - *low < 40) return false;
  const float mean = 0.5f * (*high + *low), margin = 0.25f * (*high - *low);
  // Count the changes between clearly dark and clearly bright.
  int changes = 0, last = 0;
  for (int i = 0; i < 2 * kSamples; ++i) {
    const float level = ring[i % kSamples];
    const int side = level > mean + margin ? 1 : level < mean - margin ? -1 : 0;
    if (side == 0) continue;
    if (last != 0 && side != last && i >= kSamples) ++changes;
    last = side;
  }
  return changes == 4;
}

bool detectChessboard(const cv::Mat& grey, const Rig& rig,
                      BoardDetection& found, std::string& why) {
  const cv::Size grid = rig.target.innerCorners;
  std::vector<cv::Point2f> corners;
  // findChessboardCornersSB finds the board in a tenth of a second, or
  // fails as fast; the classic findChessboardCorners can search for minutes
  // in an image where the board is partly covered. SB's corners are then
  // refined by cornerSubPix: the corner study (bench/BOARDS.md) finds SB
  // alone off by up to 0.19 px and refined exact to a few hundredths.
  // SB also reports corners it extrapolates under whatever covers the
  // board, so each corner must be seen as a crossing: the board is whole.
  // In a large image the search runs on the image halved first, 3.5 to 4
  // times faster, its corners refined at full size to within 0.02 px of
  // the full search's (bench/TARGETS.md); the full image where the halved
  // one shows no board.
  bool whole = false;
  if (grey.cols >= 1000) {
    cv::Mat halved;
    cv::pyrDown(grey, halved);
    whole = cv::findChessboardCornersSB(halved, grid, corners, 0);
    // pyrDown's pixel (x, y) is the full image's (2x, 2y), smoothed.
    for (cv::Point2f& p : corners) p *= 2.0f;
  }
  if (!whole) whole = cv::findChessboardCornersSB(grey, grid, corners, 0);
  if (!whole || corners.size() != static_cast<size_t>(grid.area())) {
    why = "board not found";
    return false;
  }
  const double squarePixels = meanNeighbourDistance(corners, grid);
  const int half = chessboardHalfWindow(squarePixels);
  cv::cornerSubPix(
      grey, corners, cv::Size(half, half), cv::Size(-1, -1),
      cv::TermCriteria(cv::TermCriteria::EPS + cv::TermCriteria::COUNT, 100,
                       1e-3));
  for (const cv::Point2f& corner : corners)
    if (!isCrossing(grey, corner, 0.25 * squarePixels)) {
      why = "board not found";
      return false;
    }
  orientChessboard(grey, grid, corners);
  found = BoardDetection{};
  found.cornerPixels = corners;
  for (int i = 0; i < grid.area(); ++i) found.cornerIds.push_back(i);
  return true;
}

bool enoughCorners(size_t corners, std::string& why) {
  if (corners >= static_cast<size_t>(kMinBoardCorners)) return true;
  why = std::to_string(corners) + " corners, at least " +
        std::to_string(kMinBoardCorners) + " needed";
  return false;
}

bool detectCharuco(const cv::Mat& grey, const Rig& rig,
                   const cv::Ptr<cv::aruco::DetectorParameters>& params,
                   const Intrinsics& camera, BoardDetection& found,
                   std::string& why) {
  const cv::Mat cameraMatrix(camera.cameraMatrix);
  const cv::Mat distCoeffs = camera.distCoeffs();
  std::vector<std::vector<cv::Point2f>> markers;
  std::vector<int> markerIds;
  std::vector<cv::Point2f> corners;
  std::vector<int> cornerIds;
  // The markers only place the corners. Their own sub-pixel refinement is
  // off: its window reaches the chessboard corner diagonally beside each
  // marker corner and pulls the marker corner several pixels towards it.
  const cv::Ptr<cv::aruco::DetectorParameters> markerParams =
      cv::makePtr<cv::aruco::DetectorParameters>(*params);
  markerParams->cornerRefinementMethod = cv::aruco::CORNER_REFINE_NONE;
#if CALIBCHECK_ARUCO_IN_OBJDETECT
  const cv::aruco::CharucoBoard board = makeCharucoBoard(rig);
  cv::aruco::CharucoParameters charucoParams;
  charucoParams.cameraMatrix = cameraMatrix;
  charucoParams.distCoeffs = distCoeffs;
  const cv::aruco::CharucoDetector detector(board, charucoParams,
                                            *markerParams);
  detector.detectBoard(grey, corners, cornerIds, markers, markerIds);
#else
  const cv::Ptr<cv::aruco::CharucoBoard> board = makeCharucoBoard(rig);
  detectAllMarkers(grey, markerParams, board->dictionary, markers, markerIds);
  if (!markerIds.empty())
    cv::aruco::interpolateCornersCharuco(markers, markerIds, grey, board,
                                         corners, cornerIds, cameraMatrix,
                                         distCoeffs);
#endif
  std::vector<cv::Point2f> onBoard, pixels;
  matchMarkers(rig, markers, markerIds, onBoard, pixels);
  if (pixels.empty()) {
    why = "board not found";
    return false;
  }
  if (!markersFitLayout(rig, markers, markerIds, camera)) {
    why = "markers do not fit the board's layout";
    return false;
  }
  if (!enoughCorners(corners.size(), why)) return false;
  // The interpolated corners are refined once more, each in the largest
  // window its markers leave free. The corner study (bench/BOARDS.md)
  // measures what this removes.
  const TargetSpec& t = rig.target;
  double markerPixels = 0;
  for (size_t i = 0; i < pixels.size(); ++i)
    markerPixels += cv::norm(pixels[i] - pixels[i / 4 * 4 + (i + 1) % 4]);
  markerPixels /= static_cast<double>(pixels.size());
  const double gapPixels =
      0.5 * (t.squareSide - rig.markerSide) / rig.markerSide * markerPixels;
  const int half = std::clamp(static_cast<int>(0.8 * gapPixels), 2, 15);
  cv::cornerSubPix(
      grey, corners, cv::Size(half, half), cv::Size(-1, -1),
      cv::TermCriteria(cv::TermCriteria::EPS + cv::TermCriteria::COUNT, 100,
                       1e-3));
  found = BoardDetection{};
  found.cornerIds = cornerIds;
  found.cornerPixels = corners;
  found.markers = markers;
  found.markerIds = markerIds;
  return true;
}

// Bilinear grey level at (x, y), pixel centres at whole coordinates.
float greyAt(const cv::Mat& grey, float x, float y) {
  const int x0 = static_cast<int>(std::floor(x)),
            y0 = static_cast<int>(std::floor(y));
  if (x0 < 0 || y0 < 0 || x0 + 1 >= grey.cols || y0 + 1 >= grey.rows) return -1;
  const float fx = x - static_cast<float>(x0), fy = y - static_cast<float>(y0);
  const auto at = [&](int u, int v) {
    return static_cast<float>(grey.at<uchar>(v, u));
  };
  return (1 - fy) * ((1 - fx) * at(x0, y0) + fx * at(x0 + 1, y0)) +
         fy * ((1 - fx) * at(x0, y0 + 1) + fx * at(x0 + 1, y0 + 1));
}

// A marker's corners as the crossings of its four edges. ArUco's corner
// refinement centres a window on the corner of the black square, where the
// blur rounds the corner off and draws the corner inwards (0.2 to 0.3 px on
// rendered boards, the corner study); a straight edge's blurred profile is
// symmetric, so the centroid of its gradient across the edge is the edge
// itself. Each edge is sampled across at points between 15 % and 85 % of
// its length, each sample within 0.4 module of the edge (inside the black
// border), and a line fitted to the centroids. Corners stay as detected
// when an edge has too few clean samples. A lens bends the edges: the
// samples are undistorted (to the pixels of the same camera without
// distortion) before the lines are fitted, and the crossings distorted
// back.
void refineMarkerByEdges(const cv::Mat& grey, int modules,
                         const Intrinsics& camera,
                         std::vector<cv::Point2f>& corners) {
  const cv::Mat cameraMatrix(camera.cameraMatrix);
  const cv::Mat distCoeffs = camera.distCoeffs();
  double side = 0;
  for (int k = 0; k < 4; ++k)
    side += cv::norm(corners[(k + 1) % 4] - corners[k]) / 4;
  const float reach =
      static_cast<float>(std::clamp(0.4 * side / modules, 1.0, 6.0));
  const float step = 0.25f;
  cv::Vec4f lines[4];
  for (int k = 0; k < 4; ++k) {
    const cv::Point2f a = corners[k], b = corners[(k + 1) % 4];
    const cv::Point2f along = (b - a) / static_cast<float>(cv::norm(b - a));
    const cv::Point2f across(-along.y, along.x);
    std::vector<cv::Point2f> edge;
    const int samples = std::max(4, static_cast<int>(0.7 * cv::norm(b - a)));
    for (int i = 0; i <= samples; ++i) {
      const cv::Point2f p =
          a + (b - a) * (0.15f + 0.7f * static_cast<float>(i) / samples);
      double weight = 0, offset = 0;
      float previous =
          greyAt(grey, p.x - reach * across.x, p.y - reach * across.y);
      bool inside = previous >= 0;
      for (float d = -reach + step; d <= reach + 1e-4f && inside; d += step) {
        const float level =
            greyAt(grey, p.x + d * across.x, p.y + d * across.y);
        inside = level >= 0;
        const double gradient = std::abs(level - previous);
        weight += gradient;
        offset += gradient * (d - 0.5f * step);
        previous = level;
      }
      if (inside && weight > 0)
        edge.push_back(p + across * static_cast<float>(offset / weight));
    }
    if (edge.size() < 4) return;
    std::vector<cv::Point2f> straight;
    cv::undistortPoints(edge, straight, cameraMatrix, distCoeffs, cv::noArray(),
                        cameraMatrix);
    cv::fitLine(straight, lines[k], cv::DIST_L2, 0, 0.01, 0.01);
  }
  std::vector<cv::Point2f> refined(4);
  for (int k = 0; k < 4; ++k) {
    // Corner k is where edge k - 1 (ending at it) meets edge k.
    const cv::Vec4f& l1 = lines[(k + 3) % 4];
    const cv::Vec4f& l2 = lines[k];
    const float det = l1[0] * -l2[1] + l2[0] * l1[1];
    if (std::abs(det) < 1e-6f) return;
    const float dx = l2[2] - l1[2], dy = l2[3] - l1[3];
    const float t = (dx * -l2[1] + l2[0] * dy) / det;
    refined[k] = cv::Point2f(l1[2] + t * l1[0], l1[3] + t * l1[1]);
  }
  // Back through the lens: the ideal pixel's ray, projected with it.
  std::vector<cv::Point3f> rays;
  const cv::Matx33d& K = camera.cameraMatrix;
  for (const cv::Point2f& p : refined)
    rays.emplace_back(static_cast<float>((p.x - K(0, 2)) / K(0, 0)),
                      static_cast<float>((p.y - K(1, 2)) / K(1, 1)), 1.0f);
  const cv::Mat zero = cv::Mat::zeros(1, 3, CV_64F);
  cv::projectPoints(rays, zero, zero, cameraMatrix, distCoeffs, refined);
  for (int k = 0; k < 4; ++k)
    if (cv::norm(refined[k] - corners[k]) > 0.5 * side / modules) return;
  corners = refined;
}

bool detectGrid(const cv::Mat& grey, const Rig& rig,
                const cv::Ptr<cv::aruco::DetectorParameters>& params,
                const Intrinsics& camera, BoardDetection& found,
                std::string& why) {
  std::vector<std::vector<cv::Point2f>> markers;
  std::vector<int> markerIds;
  const cv::Ptr<cv::aruco::Dictionary> dictionary = rigDictionary(rig);
  detectAllMarkers(grey, params, dictionary, markers, markerIds);
  const TargetSpec& t = rig.target;
  const int count = t.markers.area();
  BoardDetection result;
  for (size_t i = 0; i < markerIds.size(); ++i) {
    const int index = markerIds[i] - t.firstId;
    if (index < 0 || index >= count) continue;
    refineMarkerByEdges(grey, dictionary->markerSize + 2, camera, markers[i]);
    result.markers.push_back(markers[i]);
    result.markerIds.push_back(markerIds[i]);
    for (int k = 0; k < 4; ++k) {
      result.cornerIds.push_back(4 * index + k);
      result.cornerPixels.push_back(markers[i][k]);
    }
  }
  if (result.markerIds.empty()) {
    why = "board not found";
    return false;
  }
  if (!markersFitLayout(rig, result.markers, result.markerIds, camera)) {
    why = "markers do not fit the board's layout";
    return false;
  }
  if (!enoughCorners(result.cornerIds.size(), why)) return false;
  found = result;
  return true;
}

}  // namespace

std::vector<BoardMarker> boardMarkers(const Rig& rig) {
  const TargetSpec& t = rig.target;
  std::vector<BoardMarker> markers;
  const auto add = [&](int id, float x, float y) {
    const float m = static_cast<float>(rig.markerSide);
    markers.push_back(
        BoardMarker{id,
                    {cv::Point3f(x, y, 0), cv::Point3f(x + m, y, 0),
                     cv::Point3f(x + m, y + m, 0), cv::Point3f(x, y + m, 0)}});
  };
  if (t.kind == TargetKind::charuco) {
    const float inset =
        static_cast<float>(0.5 * (t.squareSide - rig.markerSide));
    const float side = static_cast<float>(t.squareSide);
    int id = 0;
    for (int row = 0; row < t.squares.height; ++row)
      for (int col = 0; col < t.squares.width; ++col)
        if (charucoSquareHasMarker(t, col, row))
          add(id++, static_cast<float>(col) * side + inset,
              static_cast<float>(row) * side + inset);
  } else if (t.kind == TargetKind::grid) {
    const float pitch = static_cast<float>(rig.markerSide + t.markerGap);
    for (int row = 0; row < t.markers.height; ++row)
      for (int col = 0; col < t.markers.width; ++col)
        add(t.firstId + row * t.markers.width + col,
            static_cast<float>(col) * pitch, static_cast<float>(row) * pitch);
  }
  return markers;
}

std::vector<cv::Point3f> boardCorners(const Rig& rig) {
  const TargetSpec& t = rig.target;
  std::vector<cv::Point3f> corners;
  switch (t.kind) {
    case TargetKind::chessboard:
      for (int row = 0; row < t.innerCorners.height; ++row)
        for (int col = 0; col < t.innerCorners.width; ++col)
          corners.emplace_back(static_cast<float>(col * t.squareSide),
                               static_cast<float>(row * t.squareSide), 0.f);
      break;
    case TargetKind::charuco:
      for (int row = 1; row < t.squares.height; ++row)
        for (int col = 1; col < t.squares.width; ++col)
          corners.emplace_back(static_cast<float>(col * t.squareSide),
                               static_cast<float>(row * t.squareSide), 0.f);
      break;
    case TargetKind::grid:
      for (const BoardMarker& marker : boardMarkers(rig))
        corners.insert(corners.end(), marker.corners.begin(),
                       marker.corners.end());
      break;
    case TargetKind::tag:
    case TargetKind::tags:
      break;
  }
  return corners;
}

cv::Point3f boardCentre(const Rig& rig) {
  const TargetSpec& t = rig.target;
  switch (t.kind) {
    case TargetKind::chessboard:
      return cv::Point3f(
          static_cast<float>(0.5 * (t.innerCorners.width - 1) * t.squareSide),
          static_cast<float>(0.5 * (t.innerCorners.height - 1) * t.squareSide),
          0.f);
    case TargetKind::charuco:
      return cv::Point3f(
          static_cast<float>(0.5 * t.squares.width * t.squareSide),
          static_cast<float>(0.5 * t.squares.height * t.squareSide), 0.f);
    case TargetKind::grid: {
      const double pitch = rig.markerSide + t.markerGap;
      return cv::Point3f(
          static_cast<float>(0.5 * (t.markers.width * pitch - t.markerGap)),
          static_cast<float>(0.5 * (t.markers.height * pitch - t.markerGap)),
          0.f);
    }
    case TargetKind::tag:
    case TargetKind::tags:
      break;
  }
  return cv::Point3f(0, 0, 0);
}

cv::Point3f referencePoint(const Rig& rig) {
  if (!rig.target.point) return boardCentre(rig);
  const cv::Vec3d& p = *rig.target.point;
  return cv::Point3f(static_cast<float>(p[0]), static_cast<float>(p[1]),
                     static_cast<float>(p[2]));
}

bool detectBoard(const cv::Mat& image, const Rig& rig,
                 const cv::Ptr<cv::aruco::DetectorParameters>& params,
                 const Intrinsics& camera, BoardDetection& found,
                 std::string& why) {
  const cv::Mat grey = toGrey(image);
  switch (rig.target.kind) {
    case TargetKind::chessboard:
      return detectChessboard(grey, rig, found, why);
    case TargetKind::charuco:
      return detectCharuco(grey, rig, params, camera, found, why);
    case TargetKind::grid:
      return detectGrid(grey, rig, params, camera, found, why);
    case TargetKind::tag:
    case TargetKind::tags:
      break;
  }
  why = "not a board";
  return false;
}

TagObservation measureBoard(int image, const std::vector<cv::Point2f>& pixels,
                            const std::vector<cv::Point3f>& cornersOnBoard,
                            const cv::Point3f& pointOnBoard, double featureSide,
                            double scale, const Intrinsics& camera) {
  TagObservation tag;
  tag.image = image;
  tag.corners = pixels;
  tag.cornersOnBoard = cornersOnBoard;
  tag.pointOnBoard = pointOnBoard;

  std::vector<cv::Point3f> scaled;
  for (const cv::Point3f& p : cornersOnBoard)
    scaled.push_back(p * static_cast<float>(scale));
  const cv::Mat cameraMatrix(camera.cameraMatrix);
  const cv::Mat distCoeffs = camera.distCoeffs();
  cv::Mat rvec, tvec;
  // IPPE gives the planar pose in closed form (of its two solutions, the
  // one with the smaller reprojection error); LM then minimises the
  // reprojection error over every corner.
  cv::solvePnP(scaled, pixels, cameraMatrix, distCoeffs, rvec, tvec, false,
               cv::SOLVEPNP_IPPE);
  cv::solvePnPRefineLM(
      scaled, pixels, cameraMatrix, distCoeffs, rvec, tvec,
      cv::TermCriteria(cv::TermCriteria::EPS + cv::TermCriteria::COUNT, 100,
                       1e-12));
  cv::Matx33d camFromBoard;
  cv::Rodrigues(rvec, camFromBoard);
  const cv::Vec3d point =
      camFromBoard *
          (cv::Vec3d(pointOnBoard.x, pointOnBoard.y, pointOnBoard.z) * scale) +
      cv::Vec3d(tvec.at<double>(0), tvec.at<double>(1), tvec.at<double>(2));
  tag.tagInCam =
      cv::Point3f(static_cast<float>(point[0]), static_cast<float>(point[1]),
                  static_cast<float>(point[2]));

  const cv::Mat zeroPose = cv::Mat::zeros(1, 3, CV_64F);
  std::vector<cv::Point2f> projected;
  cv::projectPoints(std::vector<cv::Point3f>{tag.tagInCam}, zeroPose, zeroPose,
                    cameraMatrix, distCoeffs, projected, cv::noArray(), 0);
  tag.tagPixel = projected[0];

  // The mean side of a square (a grid's marker) in the image: over every
  // pair of corners one side apart on the board.
  double sum = 0;
  int count = 0;
  const double tolerance = 1e-3 * featureSide;
  for (size_t i = 0; i < cornersOnBoard.size(); ++i)
    for (size_t j = i + 1; j < cornersOnBoard.size(); ++j)
      if (std::abs(cv::norm(cornersOnBoard[i] - cornersOnBoard[j]) -
                   featureSide) < tolerance) {
        sum += cv::norm(pixels[i] - pixels[j]);
        ++count;
      }
  tag.markerSidePixels = count > 0 ? sum / count : 0;
  return tag;
}
