/*
 * Tests the board code in stages: corner and marker geometry against hand-worked numbers, the same
 * geometry against boards built directly with OpenCV, the pose from exactly projected corners, and
 * detection on rendered images. Small builders make the rigs, and tables of named cases feed them
 * to the parameterised tests. The pose and detection tests share one synthetic camera and derive
 * the truth from a known rotation and translation, so image, camera and truth must agree on
 * distortion. Detected corner ids index boardCorners, both to score pixel errors and to give the
 * pose its board points.
 */
#include "target/board.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <opencv2/calib3d.hpp>
#include <set>
#include <utility>

#include "measure/aruco_compat.h"
#include "target/board_view.h"
#include "tests/util/test_util.h"
#if CALIBCHECK_ARUCO_IN_OBJDETECT
#include <opencv2/objdetect/charuco_detector.hpp>
#else
#include <opencv2/aruco/charuco.hpp>
#endif

namespace {

// cols and rows count inner corners, not squares: 9 x 6 here is a printed pattern of 10 x 7
// squares with 54 corners.
Rig chessboardRig(int cols, int rows, double square) {
  Rig rig = defaultRig();
  rig.target.kind = TargetKind::chessboard;
  rig.target.innerCorners = cv::Size(cols, rows);
  rig.target.squareSide = square;
  return rig;
}

// cols and rows count squares, so the board has (cols - 1) * (rows - 1) corners. The marker is
// centred in its square: 0.03 in 0.04 leaves a rim of 0.005 on each side. The dictionary stays the
// default rig's, as in gridRig, so boards of both kinds share their marker ids.
Rig charucoRig(int cols, int rows, double square, double marker, bool legacy) {
  Rig rig = defaultRig();
  rig.target.kind = TargetKind::charuco;
  rig.target.squares = cv::Size(cols, rows);
  rig.target.squareSide = square;
  rig.markerSide = marker;
  rig.target.legacyPattern = legacy;
  return rig;
}

// Neighbouring markers start marker + gap apart: 0.04 and 0.01 give a step of 0.05. Ids run row by
// row from firstId.
Rig gridRig(int cols, int rows, double marker, double gap, int firstId) {
  Rig rig = defaultRig();
  rig.target.kind = TargetKind::grid;
  rig.target.markers = cv::Size(cols, rows);
  rig.markerSide = marker;
  rig.target.markerGap = gap;
  rig.target.firstId = firstId;
  return rig;
}

Rig tagRig() { return defaultRig(); }

void expectNear(const cv::Point3f& actual, const cv::Point3f& expected,
                double tolerance) {
  EXPECT_NEAR(actual.x, expected.x, tolerance);
  EXPECT_NEAR(actual.y, expected.y, tolerance);
  EXPECT_NEAR(actual.z, expected.z, tolerance);
}

// --- Geometry ---------------------------------------------------------

struct GeometryCase {
  std::string name;
  Rig rig;
  // Expected number of corners. When it is 0 the first and last corners below are not compared,
  // but the centre still is.
  size_t corners;
  cv::Point3f centre, first, last;
};
// GoogleTest finds this overload by argument type and prints the case's name in its messages;
// without it the struct would be shown as raw bytes. The other case types have one for the same
// reason.
void PrintTo(const GeometryCase& c, std::ostream* out) { *out << c.name; }

class BoardGeometry : public testing::TestWithParam<GeometryCase> {};

TEST_P(BoardGeometry, CornersAndCentre) {
  const GeometryCase& c = GetParam();
  const std::vector<cv::Point3f> corners = boardCorners(c.rig);
  ASSERT_EQ(corners.size(), c.corners);
  expectNear(boardCentre(c.rig), c.centre, 1e-6);
  // A tag target has no corners, and front() or back() on an empty vector is undefined.
  if (corners.empty()) return;
  expectNear(corners.front(), c.first, 1e-6);
  expectNear(corners.back(), c.last, 1e-6);
}

INSTANTIATE_TEST_SUITE_P(
    Boards, BoardGeometry,
    testing::Values(
        // 9 x 6 inner corners 25 mm apart, the first at the origin.
        GeometryCase{"chessboard",
                     chessboardRig(9, 6, 0.025),
                     54,
                     {0.1f, 0.0625f, 0},
                     {0, 0, 0},
                     {0.2f, 0.125f, 0}},
        // 5 x 4 squares of 40 mm: 4 x 3 corners, from (40, 40) mm.
        GeometryCase{"charuco",
                     charucoRig(5, 4, 0.04, 0.03, false),
                     12,
                     {0.1f, 0.08f, 0},
                     {0.04f, 0.04f, 0},
                     {0.16f, 0.12f, 0}},
        GeometryCase{"charuco_legacy",
                     charucoRig(5, 4, 0.04, 0.03, true),
                     12,
                     {0.1f, 0.08f, 0},
                     {0.04f, 0.04f, 0},
                     {0.16f, 0.12f, 0}},
        // 3 x 2 markers of 40 mm, 10 mm apart: the last corner is marker
        // 5's bottom-left one.
        GeometryCase{"grid",
                     gridRig(3, 2, 0.04, 0.01, 5),
                     24,
                     {0.07f, 0.045f, 0},
                     {0, 0, 0},
                     {0.1f, 0.09f, 0}},
        GeometryCase{"tag", tagRig(), 0, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}}),
    testutil::byName);

// A plain TEST may share the name BoardGeometry with the fixture above, because the parameterised
// suite is registered under its prefix, as Boards/BoardGeometry. The corner index is 4 * (id -
// first id) + corner, so id 9 on a grid starting at 5 begins at 4 * 4 = 16.
TEST(BoardGeometry, GridCornersAreMarkerMajorInArucoOrder) {
  const Rig rig = gridRig(3, 2, 0.04, 0.01, 5);
  const std::vector<cv::Point3f> corners = boardCorners(rig);
  // Marker id 9 is (col 1, row 1): corners 16..19 clockwise from top-left.
  expectNear(corners[16], {0.05f, 0.05f, 0}, 1e-6);
  expectNear(corners[17], {0.09f, 0.05f, 0}, 1e-6);
  expectNear(corners[18], {0.09f, 0.09f, 0}, 1e-6);
  expectNear(corners[19], {0.05f, 0.09f, 0}, 1e-6);
}

TEST(BoardGeometry, ReferencePointIsTheRigsOrTheCentre) {
  Rig rig = charucoRig(5, 4, 0.04, 0.03, false);
  // Zero tolerance: with no target point set, the reference point must be the very value that
  // boardCentre returns, not merely one close to it.
  expectNear(referencePoint(rig), boardCentre(rig), 0);
  rig.target.point = cv::Vec3d(0.01, 0.02, -0.005);
  expectNear(referencePoint(rig), {0.01f, 0.02f, -0.005f}, 1e-9);
}

// The length comes back as the double stored in the rig, so exact comparison holds. On a ChArUco
// board it is the square's 0.04, not the marker's 0.03, since its corners are those of the
// squares.
TEST(BoardGeometry, FeatureSideIsTheSquareOrTheMarker) {
  EXPECT_EQ(printedLength(chessboardRig(9, 6, 0.025)), 0.025);
  EXPECT_EQ(printedLength(charucoRig(5, 4, 0.04, 0.03, false)), 0.04);
  EXPECT_EQ(printedLength(gridRig(3, 2, 0.04, 0.01, 5)), 0.04);
}

// The squares (col, row) that hold a marker.
std::set<std::pair<int, int>> markerSquares(const Rig& rig) {
  std::set<std::pair<int, int>> squares;
  // A marker's top-left corner lies inside its square, so dividing by the side and truncating
  // gives the square. With side 1 and marker 0.7 the rim is 0.15: the marker in square (2, 1)
  // starts at (2.15, 1.15) and yields {2, 1}.
  for (const BoardMarker& marker : boardMarkers(rig))
    squares.insert(
        {static_cast<int>(marker.corners[0].x / rig.target.squareSide),
         static_cast<int>(marker.corners[0].y / rig.target.squareSide)});
  return squares;
}

TEST(BoardGeometry, LegacyLayoutIsTheCurrentOneUpsideDownForEvenRows) {
  for (const int rows : {4, 5, 8}) {
    SCOPED_TRACE(rows);
    const std::set<std::pair<int, int>> current =
        markerSquares(charucoRig(6, rows, 1, 0.7, false));
    const std::set<std::pair<int, int>> legacy =
        markerSquares(charucoRig(6, rows, 1, 0.7, true));
    EXPECT_EQ(current.count({0, 0}), 0u);  // the top-left square is black
    // Turning upside down sends row to rows - 1 - row. With 4 rows the marker square (1, 0) goes
    // to (1, 3), whose col + row is even and so black in the current layout. With 5 rows it goes
    // to (1, 4), where the sum is odd and a marker already sits.
    std::set<std::pair<int, int>> flipped;
    for (const auto& [col, row] : current)
      flipped.insert({col, rows - 1 - row});
    EXPECT_EQ(legacy, flipped);
    // Odd rows: one layout, which turned upside down is itself.
    if (rows % 2 == 1)
      EXPECT_EQ(flipped, current);
    else
      EXPECT_NE(flipped, current);
  }
}

// --- OpenCV's own board objects agree -----------------------------------

struct OpenCvBoard {
  // Stays empty for a grid, which has no chessboard corners.
  std::vector<cv::Point3f> chessboardCorners;
  std::vector<std::vector<cv::Point3f>> objPoints;
  std::vector<int> ids;
};

// Builds the board with OpenCV's own constructors, not makeCharucoBoard, so that the expected
// values do not come from the code under test. The rig must be a ChArUco board or a grid: any
// other kind would fall into the grid branch and read marker counts it never set.
OpenCvBoard openCvBoard(const Rig& rig) {
  const TargetSpec& t = rig.target;
  const auto dictionary = makeTagDictionary(dictionaryIndex(rig.dictionary));
  OpenCvBoard board;
#if CALIBCHECK_ARUCO_IN_OBJDETECT
  if (t.kind == TargetKind::charuco) {
    cv::aruco::CharucoBoard charuco(t.squares, static_cast<float>(t.squareSide),
                                    static_cast<float>(rig.markerSide),
                                    *dictionary);
    // Must come before the getters: changing the pattern lays the markers out anew, so object
    // points read earlier would belong to the other layout.
    charuco.setLegacyPattern(t.legacyPattern);
    board.chessboardCorners = charuco.getChessboardCorners();
    board.objPoints = charuco.getObjPoints();
    board.ids = charuco.getIds();
  } else {
    std::vector<int> ids;
    for (int i = 0; i < t.markers.area(); ++i) ids.push_back(t.firstId + i);
    const cv::aruco::GridBoard grid(
        t.markers, static_cast<float>(rig.markerSide),
        static_cast<float>(t.markerGap), *dictionary, ids);
    board.objPoints = grid.getObjPoints();
    board.ids = grid.getIds();
  }
#else
  if (t.kind == TargetKind::charuco) {
    const auto charuco = cv::aruco::CharucoBoard::create(
        t.squares.width, t.squares.height, static_cast<float>(t.squareSide),
        static_cast<float>(rig.markerSide), dictionary);
    board.chessboardCorners = charuco->chessboardCorners;
    board.objPoints = charuco->objPoints;
    board.ids = charuco->ids;
  } else {
    const auto grid = cv::aruco::GridBoard::create(
        t.markers.width, t.markers.height, static_cast<float>(rig.markerSide),
        static_cast<float>(t.markerGap), dictionary, t.firstId);
    board.objPoints = grid->objPoints;
    board.ids = grid->ids;
  }
#endif
  return board;
}

struct OpenCvCase {
  std::string name;
  Rig rig;
};
void PrintTo(const OpenCvCase& c, std::ostream* out) { *out << c.name; }

class OpenCvAgrees : public testing::TestWithParam<OpenCvCase> {};

TEST_P(OpenCvAgrees, CornersMarkersAndIds) {
  const Rig& rig = GetParam().rig;
  const OpenCvBoard board = openCvBoard(rig);
  const std::vector<cv::Point3f> corners = boardCorners(rig);
  // A grid skips this part; its geometry is compared through its markers below.
  if (rig.target.kind == TargetKind::charuco) {
    ASSERT_EQ(corners.size(), board.chessboardCorners.size());
    for (size_t i = 0; i < corners.size(); ++i)
      expectNear(corners[i], board.chessboardCorners[i], 1e-6);
  }
  // Markers are compared by position in the list, so their order must match OpenCV's as well as
  // their ids. The size check is an ASSERT because the loop indexes both lists.
  const std::vector<BoardMarker> markers = boardMarkers(rig);
  ASSERT_EQ(markers.size(), board.ids.size());
  for (size_t i = 0; i < markers.size(); ++i) {
    EXPECT_EQ(markers[i].id, board.ids[i]);
    for (int k = 0; k < 4; ++k)
      expectNear(markers[i].corners[k], board.objPoints[i][k], 1e-6);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Boards, OpenCvAgrees,
    testing::Values(
        OpenCvCase{"charuco_even_rows", charucoRig(5, 4, 0.04, 0.03, false)},
        OpenCvCase{"charuco_odd_rows", charucoRig(6, 5, 0.04, 0.03, false)},
        OpenCvCase{"charuco_legacy_odd_rows",
                   charucoRig(6, 5, 0.04, 0.03, true)},
#if CALIBCHECK_ARUCO_IN_OBJDETECT
        // 4.6 has no legacy layout to compare with.
        OpenCvCase{"charuco_legacy_even_rows",
                   charucoRig(5, 4, 0.04, 0.03, true)},
#endif
        OpenCvCase{"grid", gridRig(3, 2, 0.04, 0.01, 5)}),
    testutil::byName);

// --- measureBoard on exact corners ----------------------------------------

Intrinsics testCamera(bool distorted) {
  Intrinsics camera;
  // Focal length 1000 px, with the principal point at the middle of the 1280 x 960 images. A point
  // 0.1 to the side at depth 1 lands 100 px from that middle when there is no distortion.
  camera.cameraMatrix = cv::Matx33d(1000, 0, 640, 0, 1000, 480, 0, 0, 1);
  if (distorted) {
    // The count goes with the five values set below it; five is one of the lengths OpenCV accepts
    // for a distortion vector.
    camera.distortionCount = 5;
    camera.distortion[0] = -0.12;
    camera.distortion[1] = 0.05;
    camera.distortion[2] = 0.001;
    camera.distortion[3] = -0.0005;
    camera.distortion[4] = 0.01;
  }
  return camera;
}

struct MeasureCase {
  std::string name;
  // Printed size divided by the rig's size: at 1.5 a 0.03 square measures 0.045 on paper.
  double scale;
  bool distorted;
};
void PrintTo(const MeasureCase& c, std::ostream* out) { *out << c.name; }

class MeasureBoard : public testing::TestWithParam<MeasureCase> {};

// The pixels come from projecting the scaled corners, with no image involved, so only rounding and
// the solver's convergence separate the result from the truth. That is why the tolerances are far
// tighter than in the detection tests.
TEST_P(MeasureBoard, RecoversThePointFromExactCorners) {
  const MeasureCase& c = GetParam();
  const Rig rig = charucoRig(8, 6, 0.03, 0.022, false);
  const Intrinsics camera = testCamera(c.distorted);
  const cv::Vec3d rvec(0.3, -0.25, 0.4), tvec(-0.1, -0.05, 0.6);
  const std::vector<cv::Point3f> onBoard = boardCorners(rig);
  const cv::Point3f point(0.05f, 0.07f, -0.01f);
  // The board as printed at `scale` times the rig's size.
  std::vector<cv::Point3f> printed;
  for (const cv::Point3f& p : onBoard)
    printed.push_back(p * static_cast<float>(c.scale));
  std::vector<cv::Point2f> pixels;
  cv::projectPoints(printed, rvec, tvec, cv::Mat(camera.cameraMatrix),
                    camera.distCoeffs(), pixels);

  // The corners and the point are passed at the rig's size with the scale beside them. Passing the
  // already scaled corners would apply the scale twice.
  const TagObservation tag = measureBoard(7, pixels, onBoard, point,
                                          printedLength(rig), c.scale, camera);

  cv::Matx33d rotation;
  cv::Rodrigues(rvec, rotation);
  // The point on the board scales with the print, but the translation does not, since it already
  // describes the printed board. At 1.5 the point (0.05, 0.07, -0.01) becomes (0.075, 0.105,
  // -0.015) before rotation.
  const cv::Vec3d truth =
      rotation * cv::Vec3d(point.x, point.y, point.z) * c.scale + tvec;
  EXPECT_EQ(tag.image, 7);
  expectNear(tag.tagInCam, cv::Point3f(truth), 2e-6);
  std::vector<cv::Point2f> truePixel;
  // The truth is already in the camera frame, so it is projected with zero rotation and
  // translation.
  cv::projectPoints(std::vector<cv::Point3f>{cv::Point3f(truth)},
                    cv::Vec3d(0, 0, 0), cv::Vec3d(0, 0, 0),
                    cv::Mat(camera.cameraMatrix), camera.distCoeffs(),
                    truePixel);
  EXPECT_NEAR(tag.tagPixel.x, truePixel[0].x, 1e-3);
  EXPECT_NEAR(tag.tagPixel.y, truePixel[0].y, 1e-3);
  // Kept unscaled, in the corners' order.
  EXPECT_EQ(tag.corners, pixels);
  EXPECT_EQ(tag.cornersOnBoard, onBoard);
  EXPECT_EQ(tag.pointOnBoard, point);
  // The mean side: every row's and column's neighbours, 7 x 5 corners.
  double sum = 0;
  int count = 0;
  for (int r = 0; r < 5; ++r)
    for (int col = 0; col < 7; ++col) {
      const int i = r * 7 + col;
      // The comma makes both the sum and the count depend on the condition. Corner i + 1 is the
      // next in the row and i + 7 the one below; the bounds stop a row's last corner from pairing
      // with the next row's first. That gives 6 * 5 = 30 pairs along rows and 7 * 4 = 28 along
      // columns.
      if (col + 1 < 7) sum += cv::norm(pixels[i + 1] - pixels[i]), ++count;
      if (r + 1 < 5) sum += cv::norm(pixels[i + 7] - pixels[i]), ++count;
    }
  EXPECT_EQ(count, 7 * 4 + 6 * 5);
  EXPECT_NEAR(tag.markerSidePixels, sum / count, 1e-9);
}

// At scale 1 a scale left out somewhere would go unnoticed; the cases at 1.5 and 0.8 are the ones
// that expose it.
INSTANTIATE_TEST_SUITE_P(
    Scales, MeasureBoard,
    testing::Values(MeasureCase{"rig_scale", 1, false},
                    MeasureCase{"printed_larger", 1.5, false},
                    MeasureCase{"distorted", 1, true},
                    MeasureCase{"distorted_printed_smaller", 0.8, true}),
    testutil::byName);

// --- Detection on rendered views ------------------------------------------

const cv::Size kImageSize(1280, 960);

// The board's pose in the camera frame: a rotation vector in radians, and the position of the
// board's origin.
struct View {
  cv::Vec3d rvec, tvec;
};

// A view 25 degrees off the board's normal, the board filling about half
// the image, and one turned upside down.
const View kTilted{{0.35, 0.0, 0.05}, {-0.2, -0.14, 0.7}};
// 3.0 rad about z is nearly half a turn, so the board extends left and up from its origin. The
// origin is therefore placed right of and below the optical axis, at about pixel (880, 613)
// without distortion, to keep the board in the image.
const View kUpsideDown{{0.2, 0.2, 3.0}, {0.18, 0.10, 0.75}};

// The sheet hides what lies beyond both limits. By default it starts at x = 1e9, far off the
// board, so nothing is hidden; the y default of -1e9 means that giving x alone hides the whole
// height.
cv::Mat renderRig(const Rig& rig, const View& view, double coverFromX = 1e9,
                  double coverFromY = -1e9, bool distorted = false) {
  FlatBoard flat = drawFlatBoard(
      rig, rig.target.kind == TargetKind::grid ? 2500 : 4000, 200);
  // The sheet is laid on the flat drawing in board units before the view is rendered, so its edge
  // tilts with the board and the limits can be compared with corner coordinates.
  coverBoard(flat, coverFromX, coverFromY);
  return renderView(flat, testCamera(distorted), kImageSize, view.rvec,
                    view.tvec, ViewSettings{});
}

double maxCornerError(const Rig& rig, const View& view,
                      const BoardDetection& found, bool distorted = false) {
  const std::vector<cv::Point2f> truth = trueProjections(
      boardCorners(rig), testCamera(distorted), view.rvec, view.tvec);
  // Only corners that were found are scored, each against the projection of its own id, so an
  // empty detection gives 0. Callers must therefore check the number of corners too. The
  // distortion flag must be the one the image was rendered with.
  double worst = 0;
  for (size_t i = 0; i < found.cornerIds.size(); ++i)
    worst = std::max(
        worst, cv::norm(found.cornerPixels[i] - truth[found.cornerIds[i]]));
  return worst;
}

struct DetectCase {
  std::string name;
  Rig rig;
  View view;
  // Markers expected in the detection; 0 for a chessboard, which has none.
  size_t markers;
  bool distorted = false;
};
void PrintTo(const DetectCase& c, std::ostream* out) { *out << c.name; }

class DetectBoard : public testing::TestWithParam<DetectCase> {};

TEST_P(DetectBoard, FindsEveryCornerAndThePoint) {
  const DetectCase& c = GetParam();
  const cv::Mat image = renderRig(c.rig, c.view, 1e9, -1e9, c.distorted);
  // Must have the distortion the image was rendered with, since detection, pose and truth all rely
  // on this camera.
  const Intrinsics camera = testCamera(c.distorted);
  BoardDetection found;
  std::string why;
  ASSERT_TRUE(detectBoard(image, c.rig, makeTagDetectorParameters(), camera,
                          found, why))
      << why;
  const std::vector<cv::Point3f> corners = boardCorners(c.rig);
  EXPECT_EQ(found.cornerIds.size(), corners.size());
  EXPECT_EQ(found.cornerPixels.size(), found.cornerIds.size());
  EXPECT_EQ(found.markerIds.size(), c.markers);
  EXPECT_EQ(found.markers.size(), c.markers);
  EXPECT_LT(maxCornerError(c.rig, c.view, found, c.distorted), 0.1);

  std::vector<cv::Point3f> onBoard;
  // Board points are gathered in the order the corners were found, because the pose pairs the
  // point at each index with the pixel at the same index.
  for (const int id : found.cornerIds) onBoard.push_back(corners[id]);
  const cv::Point3f point = referencePoint(c.rig);
  const TagObservation tag = measureBoard(0, found.cornerPixels, onBoard, point,
                                          printedLength(c.rig), 1, camera);
  cv::Matx33d rotation;
  cv::Rodrigues(c.view.rvec, rotation);
  const cv::Vec3d truth =
      rotation * cv::Vec3d(point.x, point.y, point.z) + c.view.tvec;
  const cv::Vec3d measured(tag.tagInCam.x, tag.tagInCam.y, tag.tagInCam.z);
  // The tolerance is a thousandth of the distance: for a point 0.7 away the error must stay below
  // 0.0007.
  EXPECT_LT(cv::norm(measured - truth), 1e-3 * cv::norm(truth))
      << measured << " vs " << truth;
}

// Takes the rig by value, so the table can set a point inline without touching another case. Half
// a turn leaves the default centre where it is, but on the 9 x 6 board of 0.04 it would move the
// origin to the far corner (0.32, 0.20), which the position check catches.
Rig withPoint(Rig rig, const cv::Vec3d& point) {
  rig.target.point = point;
  return rig;
}

// The number after each view is the marker count. ChArUco markers fill the white squares: 10 x 8
// has 80 / 2 = 40, while 9 x 7 has 63 squares, of which 32 are black because the corners are,
// leaving 31. The 6 x 5 grid has 30.
INSTANTIATE_TEST_SUITE_P(
    Boards, DetectBoard,
    testing::Values(
        DetectCase{"chessboard", chessboardRig(9, 6, 0.04), kTilted, 0},
        // The order starts at the black outer square whichever way up the
        // board is; an off-centre point shows a half turn.
        DetectCase{"chessboard_upside_down",
                   withPoint(chessboardRig(9, 6, 0.04), {0, 0, 0}), kUpsideDown,
                   0},
        DetectCase{"charuco", charucoRig(10, 8, 0.04, 0.03, false), kTilted,
                   40},
        DetectCase{
            "charuco_upside_down",
            withPoint(charucoRig(10, 8, 0.04, 0.03, false), {0.02, 0.3, 0.01}),
            kUpsideDown, 40},
        DetectCase{"charuco_legacy", charucoRig(10, 8, 0.04, 0.03, true),
                   kTilted, 40},
        DetectCase{"charuco_odd_rows", charucoRig(9, 7, 0.04, 0.03, false),
                   kTilted, 31},
        DetectCase{"grid", gridRig(6, 5, 0.048, 0.01, 3), kTilted, 30},
        // Lens distortion: 2 px at the board's far corner.
        DetectCase{"charuco_distorted", charucoRig(10, 8, 0.04, 0.03, false),
                   kTilted, 40, true},
        DetectCase{"grid_distorted", gridRig(6, 5, 0.048, 0.01, 3), kTilted, 30,
                   true},
        DetectCase{"chessboard_distorted", chessboardRig(9, 6, 0.04), kTilted,
                   0, true},
        DetectCase{"grid_upside_down",
                   withPoint(gridRig(6, 5, 0.048, 0.01, 3), {0, 0, 0}),
                   kUpsideDown, 30}),
    testutil::byName);

// A grey sheet over the board from board x = coverFromX (and y =
// coverFromY) on.
struct CoveredCase {
  std::string name;
  Rig rig;
  double coverFromX, coverFromY;
  // A refused case carries 0 here, and the test returns before reading it.
  size_t corners;   // found, when the board is
  std::string why;  // empty: found
};
void PrintTo(const CoveredCase& c, std::ostream* out) { *out << c.name; }

class CoveredBoard : public testing::TestWithParam<CoveredCase> {};

// The grid cases sit on both sides of the minimum: one column of five markers gives 5 * 4 = 20
// corners and is accepted, one of four gives 16 and is refused. In grid_half the sheet starts at
// 0.169, between the third column's end at 0.164 and the fourth's start at 0.174, which leaves 3 *
// 5 * 4 = 60.
TEST_P(CoveredBoard, FoundWithTheCornersInSightOrRefused) {
  const CoveredCase& c = GetParam();
  const cv::Mat image = renderRig(c.rig, kTilted, c.coverFromX, c.coverFromY);
  BoardDetection found;
  std::string why;
  const bool ok = detectBoard(image, c.rig, makeTagDetectorParameters(),
                              testCamera(false), found, why);
  if (!c.why.empty()) {
    EXPECT_FALSE(ok);
    EXPECT_EQ(why, c.why);
    return;
  }
  ASSERT_TRUE(ok) << why;
  EXPECT_EQ(found.cornerIds.size(), c.corners);
  EXPECT_LT(maxCornerError(c.rig, kTilted, found), 0.1);
  const std::vector<cv::Point3f> corners = boardCorners(c.rig);
  // No corner may be reported from under the sheet. Checking x is enough: in the accepted cases
  // the sheet starts at y = -1, well above the board, and so hides its full height.
  for (const int id : found.cornerIds) EXPECT_LT(corners[id].x, c.coverFromX);
}

// ChArUco 10 x 8 of 40 mm: a corner needs both its markers, so a sheet
// from x = 5.5 squares leaves corner columns 1 to 4 (4 x 7) and one from
// 2.5 squares column 1 alone (7). The grid's 48 mm markers sit 58 mm apart:
// a sheet from the middle of a gap leaves whole marker columns.
INSTANTIATE_TEST_SUITE_P(
    Boards, CoveredBoard,
    testing::Values(
        CoveredCase{"charuco_half", charucoRig(10, 8, 0.04, 0.03, false),
                    5.5 * 0.04, -1, 28, ""},
        CoveredCase{"charuco_most", charucoRig(10, 8, 0.04, 0.03, false),
                    2.5 * 0.04, -1, 0, "7 corners, at least 20 needed"},
        CoveredCase{"grid_half", gridRig(6, 5, 0.048, 0.01, 0),
                    3 * 0.058 - 0.005, -1, 60, ""},
        CoveredCase{"grid_column_of_five", gridRig(6, 5, 0.048, 0.01, 0),
                    0.058 - 0.005, -1, 20, ""},
        CoveredCase{"grid_column_of_four", gridRig(6, 4, 0.048, 0.01, 0),
                    0.058 - 0.005, -1, 0, "16 corners, at least 20 needed"},
        CoveredCase{"chessboard_corner", chessboardRig(9, 6, 0.04), 7.5 * 0.04,
                    4.5 * 0.04, 0, "board not found"}),
    testutil::byName);

struct NoBoardCase {
  std::string name;
  Rig rig;
};
void PrintTo(const NoBoardCase& c, std::ostream* out) { *out << c.name; }

class NoBoard : public testing::TestWithParam<NoBoardCase> {};

TEST_P(NoBoard, IsNotFound) {
  cv::Mat image(kImageSize, CV_8UC3, cv::Scalar(200, 200, 200));
  cv::Mat noise(kImageSize, CV_8UC3);
  // The fixed seed gives the same noise on each run. The matrix is unsigned, so negative draws are
  // stored as 0 and the noise can only brighten the grey of 200.
  cv::RNG(7).fill(noise, cv::RNG::NORMAL, 0, 4);
  image += noise;
  BoardDetection found;
  std::string why;
  EXPECT_FALSE(detectBoard(image, GetParam().rig, makeTagDetectorParameters(),
                           testCamera(false), found, why));
  EXPECT_EQ(why, "board not found");
}

INSTANTIATE_TEST_SUITE_P(
    Boards, NoBoard,
    testing::Values(NoBoardCase{"chessboard", chessboardRig(9, 6, 0.04)},
                    NoBoardCase{"charuco",
                                charucoRig(10, 8, 0.04, 0.03, false)},
                    NoBoardCase{"grid", gridRig(6, 5, 0.048, 0.01, 0)}),
    testutil::byName);

// Ids 0 to 29 all exist on the 10 x 8 ChArUco board, which uses 0 to 39, so the ids alone cannot
// rule the image out; the positions do. The grid has six markers to a row and the ChArUco board
// five: id 5 ends the grid's first row but starts the other's second.
TEST(NoBoard, AnotherBoardsMarkersDoNotFit) {
  // A grid of ids 0 to 29 read as a ChArUco board of the same dictionary.
  const cv::Mat image = renderRig(gridRig(6, 5, 0.048, 0.01, 0), kTilted);
  BoardDetection found;
  std::string why;
  EXPECT_FALSE(detectBoard(image, charucoRig(10, 8, 0.04, 0.03, false),
                           makeTagDetectorParameters(), testCamera(false),
                           found, why));
  EXPECT_EQ(why, "markers do not fit the board's layout");
}

// Each ChArUco layout detected with its own setting and refused with the
// other; with an odd number of rows the two are one.
struct LayoutCase {
  std::string name;
  int rows;
  bool printedLegacy, detectedLegacy;
  // True when the printed and detected settings are equal or the number of rows is odd.
  bool found;
};
void PrintTo(const LayoutCase& c, std::ostream* out) { *out << c.name; }

class CharucoLayout : public testing::TestWithParam<LayoutCase> {};

TEST_P(CharucoLayout, MatchesTheSetting) {
  const LayoutCase& c = GetParam();
  const cv::Mat image =
      renderRig(charucoRig(10, c.rows, 0.04, 0.03, c.printedLegacy), kTilted);
  // The rig used for detection may differ from the printed one only in its layout flag. Both
  // layouts have the same corner positions, so only the markers' places can reveal a mismatch.
  const Rig rig = charucoRig(10, c.rows, 0.04, 0.03, c.detectedLegacy);
  BoardDetection found;
  std::string why;
  const bool ok = detectBoard(image, rig, makeTagDetectorParameters(),
                              testCamera(false), found, why);
  // An EXPECT, so that after a mismatch the checks below still run and report the corner count or
  // the reason.
  EXPECT_EQ(ok, c.found) << why;
  if (c.found) {
    EXPECT_EQ(found.cornerIds.size(), boardCorners(rig).size());
    EXPECT_LT(maxCornerError(rig, kTilted, found), 0.1);
  } else {
    EXPECT_EQ(why, "markers do not fit the board's layout");
  }
}

// With 8 rows all four pairings of printed and detected layout are tried; with 7 rows the two
// mixed pairings are, and both must be found.
INSTANTIATE_TEST_SUITE_P(
    Layouts, CharucoLayout,
    testing::Values(
        LayoutCase{"legacy_as_legacy", 8, true, true, true},
        LayoutCase{"legacy_as_current", 8, true, false, false},
        LayoutCase{"current_as_legacy", 8, false, true, false},
        LayoutCase{"current_as_current", 8, false, false, true},
        LayoutCase{"odd_rows_legacy_as_current", 7, true, false, true},
        LayoutCase{"odd_rows_current_as_legacy", 7, false, true, true}),
    testutil::byName);

}  // namespace
