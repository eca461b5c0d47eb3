// drawBoard draws each board in OpenCV's board frame: OpenCV's own
// detection finds every corner of the drawing where the drawing's mapping
// (margin + point * px per unit) puts its object point.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "measure/aruco_compat.h"
#include "target/board.h"
#include "tests/util/board_views.h"
#include "tests/util/test_util.h"

namespace {

struct DrawCase {
  const char* name;
  Rig rig;
  double pixelsPerUnit;
  int margin;
  int corners;  // every corner OpenCV should find
};

DrawCase chessboard(const char* name, cv::Size inner, double side, int margin) {
  Rig rig = defaultRig();
  rig.target.kind = TargetKind::chessboard;
  rig.target.innerCorners = inner;
  rig.target.squareSide = side;
  return {name, rig, 1000, margin, inner.area()};
}

DrawCase charuco(const char* name, cv::Size squares, double side,
                 double markerSide, bool legacyPattern = false) {
  Rig rig = defaultRig();
  rig.dictionary = "DICT_5X5_100";
  rig.markerSide = markerSide;
  rig.target.kind = TargetKind::charuco;
  rig.target.squares = squares;
  rig.target.squareSide = side;
  rig.target.legacyPattern = legacyPattern;
  return {name, rig, 1000, 20, (squares.width - 1) * (squares.height - 1)};
}

DrawCase grid(const char* name, cv::Size markers, double markerSide, double gap,
              int firstId) {
  Rig rig = defaultRig();
  rig.dictionary = "DICT_5X5_100";
  rig.markerSide = markerSide;
  rig.target.kind = TargetKind::grid;
  rig.target.markers = markers;
  rig.target.markerGap = gap;
  rig.target.firstId = firstId;
  return {name, rig, 1000, 20, 4 * markers.area()};
}

// The drawing's size: the pattern's extent in px plus the margin each side
// (a chessboard's from its first inner corner to its last).
cv::Size expectedSize(const DrawCase& c) {
  const TargetSpec& t = c.rig.target;
  cv::Size2d extent;
  if (t.kind == TargetKind::chessboard) {
    extent = cv::Size2d(t.innerCorners.width - 1, t.innerCorners.height - 1) *
             t.squareSide;
  } else if (t.kind == TargetKind::charuco) {
    extent = cv::Size2d(t.squares) * t.squareSide;
  } else {
    extent =
        cv::Size2d(t.markers) * c.rig.markerSide +
        cv::Size2d(t.markers.width - 1, t.markers.height - 1) * t.markerGap;
  }
  const auto px = [&](double length) {
    return static_cast<int>(std::ceil(length * c.pixelsPerUnit - 1e-6)) +
           2 * c.margin;
  };
  return {px(extent.width), px(extent.height)};
}

class DrawBoard : public testing::TestWithParam<DrawCase> {};

TEST_P(DrawBoard, PutsEveryCornerWhereItsObjectPointMaps) {
  const DrawCase& c = GetParam();
  const Rig& rig = c.rig;
  const cv::Mat drawn = drawBoard(rig, c.pixelsPerUnit, c.margin);
  ASSERT_EQ(drawn.type(), CV_8UC1);
  EXPECT_EQ(drawn.size(), expectedSize(c));
  // A symmetric blur moves no corner and gives the sub-pixel refinement
  // edges to work on.
  cv::Mat seen;
  cv::GaussianBlur(drawn, seen, cv::Size(0, 0), 1.0);
  const testutil::BoardView view = testutil::viewBoard(seen, rig);
  ASSERT_EQ(static_cast<int>(view.pixels.size()), c.corners);
  // Drawing coordinates have pixel centres at + 0.5, OpenCV's at whole.
  const auto expected = [&](const cv::Point3f& p) {
    return cv::Point2d(c.margin + p.x * c.pixelsPerUnit - 0.5,
                       c.margin + p.y * c.pixelsPerUnit - 0.5);
  };
  // The ArUco refinement pulls a marker's corners toward its centre (0.15
  // to 0.6 px here); the pulls cancel in the mean of its four corners. A
  // grid is checked by each marker's centre, and its corners to 1 px.
  const int group = rig.target.kind == TargetKind::grid ? 4 : 1;
  double worst = 0, worstCorner = 0;
  for (size_t k = 0; k < view.pixels.size(); k += group) {
    cv::Point2d found(0, 0), placed(0, 0);
    for (int m = 0; m < group; ++m) {
      found += cv::Point2d(view.pixels[k + m]) / group;
      placed += expected(view.points[k + m]) / group;
      worstCorner =
          std::max(worstCorner, cv::norm(cv::Point2d(view.pixels[k + m]) -
                                         expected(view.points[k + m])));
    }
    worst = std::max(worst, cv::norm(found - placed));
  }
  EXPECT_LT(worst, 0.1);
  EXPECT_LT(worstCorner, group == 1 ? 0.1 : 1.0);
}

const DrawCase kDrawCases[] = {
    chessboard("Chessboard9x6", {9, 6}, 0.03, 45),
    // Squares of 23.7 px: edges drawn by the share of each px they cover.
    chessboard("ChessboardFractionalSquares", {7, 5}, 0.0237, 40),
    charuco("Charuco7x5", {7, 5}, 0.04, 0.03),
    // Squares of 40.5 px, drawn at twice the scale and shrunk.
    charuco("CharucoHalfPixels", {5, 7}, 0.0405, 0.0285),
    charuco("CharucoEvenRows", {5, 4}, 0.04, 0.03),
#if CALIBCHECK_ARUCO_IN_OBJDETECT
    charuco("CharucoLegacyEvenRows", {5, 4}, 0.04, 0.03, true),
#endif
    grid("Grid4x3", {4, 3}, 0.04, 0.01, 0),
    // Gaps of 12.5 px, and ids from 10.
    grid("GridFirstIdHalfPixels", {3, 2}, 0.033, 0.0125, 10),
};

INSTANTIATE_TEST_SUITE_P(Kinds, DrawBoard, testing::ValuesIn(kDrawCases),
                         testutil::byName);

TEST(DrawBoard, DrawsNothingForATag) {
  EXPECT_TRUE(drawBoard(defaultRig(), 1000, 20).empty());
}

}  // namespace
