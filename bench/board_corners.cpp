// The corner study: how far each detector's corners lie from their true
// pixels on rendered boards (target/board_view.h: drawn by OpenCV, seen
// through a known pose at 4x resolution, area-averaged, blurred 0.8 px,
// noise 2 grey levels, fixed seeds). Prints mean and max error, px, per
// board kind and detector; bench/BOARDS.md keeps the figures.
#include <cstdio>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "measure/aruco_compat.h"
#if CALIBCHECK_ARUCO_IN_OBJDETECT
#include <opencv2/objdetect/charuco_detector.hpp>
#else
#include <opencv2/aruco/charuco.hpp>
#endif
#include "target/board.h"
#include "target/board_view.h"

namespace {

// One view's board pose, as a rotation vector and a translation in metres. The same pair goes to
// renderView and trueProjections, so the image and its true pixels stay in step.
struct Pose {
  cv::Vec3d rvec, tvec;
};

// Views from straight on to 40 degrees off, at 0.6 to 0.9 m.
const std::vector<Pose> kPoses{
    {{0.0, 0.0, 0.0}, {-0.20, -0.16, 0.75}},
    {{0.35, 0.0, 0.05}, {-0.20, -0.14, 0.70}},
    {{0.0, -0.45, 0.1}, {-0.18, -0.16, 0.80}},
    {{0.3, 0.4, -0.2}, {-0.17, -0.17, 0.85}},
    {{-0.5, 0.3, 0.4}, {-0.22, -0.10, 0.65}},
    {{0.6, -0.3, 1.2}, {-0.05, -0.25, 0.90}},
    {{0.2, 0.2, 3.0}, {0.18, 0.10, 0.75}},
    {{-0.3, -0.5, 2.0}, {0.05, -0.20, 0.80}},
};

// Focal length 1000 px with the principal point at (640, 480), the middle of the 1280 x 960 views.
// A 0.04 m square seen straight on at 0.75 m thus spans 1000 * 0.04 / 0.75, about 53 px.
Intrinsics studyCamera() {
  Intrinsics camera;
  camera.cameraMatrix = cv::Matx33d(1000, 0, 640, 0, 1000, 480, 0, 0, 1);
  return camera;
}

// One detector's running totals over the poses of a study. add() counts a view that gave a result;
// the caller raises missed itself when the detector fails, so print() can show views out of views
// + missed.
struct Errors {
  double sum = 0, max = 0;
  cv::Point2d signedSum;
  int count = 0, views = 0, missed = 0;
  // ids and pixels run in parallel, while truth is indexed by corner id. A detector may therefore
  // return part of the board in its own order, as long as each id is a valid index into truth.
  void add(const std::vector<int>& ids, const std::vector<cv::Point2f>& pixels,
           const std::vector<cv::Point2f>& truth) {
    ++views;
    for (size_t i = 0; i < ids.size(); ++i) {
      const double e = cv::norm(pixels[i] - truth[ids[i]]);
      sum += e;
      // Kept with its sign so that random errors cancel and a common shift remains: errors of
      // (+0.1, 0) and (-0.1, 0) give a mean of 0.1 px but a bias of 0.
      signedSum += cv::Point2d(pixels[i] - truth[ids[i]]);
      max = std::max(max, e);
      ++count;
    }
  }
  void print(const char* kind, const char* detector) const {
    // With no corners at all the divisor is 1, so the row prints zeros instead of NaN; read the
    // means together with the corner count.
    const double n = count ? count : 1;
    std::printf(
        "%-10s %-44s %4d corners %d/%d views  mean %.3f  max %.3f  bias "
        "(%+.3f, %+.3f) px\n",
        kind, detector, count, views, views + missed, sum / n, max,
        signedSum.x / n, signedSum.y / n);
  }
};

// Ids 0 to n - 1 for detectors that return the whole board as a plain list: corner i is then
// compared with truth[i].
std::vector<int> allIds(int n) {
  std::vector<int> ids(n);
  for (int i = 0; i < n; ++i) ids[i] = i;
  return ids;
}

// Runs every chessboard detector on the same rendered view of each pose, so the rows differ by
// method and not by noise.
void studyChessboard() {
  Rig rig = defaultRig();
  rig.target.kind = TargetKind::chessboard;
  rig.target.innerCorners = cv::Size(9, 6);
  rig.target.squareSide = 0.04;
  const FlatBoard flat = drawFlatBoard(rig, 4000, 200);
  const Intrinsics camera = studyCamera();
  const std::vector<cv::Point3f> onBoard = boardCorners(rig);
  Errors raw, subPix, board, sb, sbAccuracy;
  const auto params = makeTagDetectorParameters();
  for (size_t k = 0; k < kPoses.size(); ++k) {
    ViewSettings settings;
    // A seed of its own for each view, the same on every run. The other studies start at 200 and
    // 300, so no two views share a seed.
    settings.seed = 100 + k;
    const cv::Mat view = renderView(flat, camera, {1280, 960}, kPoses[k].rvec,
                                    kPoses[k].tvec, settings);
    const std::vector<cv::Point2f> truth =
        trueProjections(onBoard, camera, kPoses[k].rvec, kPoses[k].tvec);
    const std::vector<int> ids = allIds(static_cast<int>(onBoard.size()));
    // Each detector's corners in the detector's own order, turned to ours
    // by the nearer end (the study measures accuracy, not orientation).
    const auto oriented = [&](std::vector<cv::Point2f> c) {
      // Reversing the list is a half turn of the grid: of 54 corners, the first becomes the last.
      // The lambda works on a copy, so corners keeps the detector's order for the steps that
      // follow.
      if (cv::norm(c.front() - truth.front()) >
          cv::norm(c.back() - truth.front()))
        std::reverse(c.begin(), c.end());
      return c;
    };
    std::vector<cv::Point2f> corners;
    if (cv::findChessboardCorners(
            view, rig.target.innerCorners, corners,
            cv::CALIB_CB_ADAPTIVE_THRESH | cv::CALIB_CB_NORMALIZE_IMAGE)) {
      raw.add(ids, oriented(corners), truth);
      // Refines corners in place, so the raw errors have to be added before this call. The
      // half-window of 11 gives a 23 x 23 px window.
      cv::cornerSubPix(
          view, corners, cv::Size(11, 11), cv::Size(-1, -1),
          cv::TermCriteria(cv::TermCriteria::EPS + cv::TermCriteria::COUNT, 30,
                           0.1));
      subPix.add(ids, oriented(corners), truth);
    } else {
      // The refinement starts from these corners, so a failed search is a miss for both rows.
      ++raw.missed;
      ++subPix.missed;
    }
    BoardDetection found;
    std::string why;
    if (detectBoard(view, rig, params, camera, found, why))
      board.add(found.cornerIds, found.cornerPixels, truth);
    else
      ++board.missed;
    if (cv::findChessboardCornersSB(view, rig.target.innerCorners, corners, 0))
      sb.add(ids, oriented(corners), truth);
    else
      ++sb.missed;
    // The same search as above but for the flag, so the two SB rows show what the flag alone
    // changes.
    if (cv::findChessboardCornersSB(view, rig.target.innerCorners, corners,
                                    cv::CALIB_CB_ACCURACY))
      sbAccuracy.add(ids, oriented(corners), truth);
    else
      ++sbAccuracy.missed;
  }
  raw.print("chessboard", "findChessboardCorners");
  subPix.print("chessboard", "+ cornerSubPix 11x11 (OpenCV's sample)");
  sb.print("chessboard", "findChessboardCornersSB");
  board.print("chessboard", "detectBoard (SB + cornerSubPix 0.3 square)");
  sbAccuracy.print("chessboard", "findChessboardCornersSB ACCURACY");
}

// Compares OpenCV's interpolated ChArUco corners, from refined and from unrefined markers, with
// detectBoard's on the same views.
void studyCharuco() {
  Rig rig = defaultRig();
  rig.target.kind = TargetKind::charuco;
  rig.target.squares = cv::Size(10, 8);
  rig.target.squareSide = 0.04;
  // A 0.03 m marker centred in a 0.04 m square leaves 5 mm of white on each side, about 6.7 px at
  // 0.75 m: little room for a refinement window around a chessboard corner.
  rig.markerSide = 0.03;
  const FlatBoard flat = drawFlatBoard(rig, 4000, 200);
  const Intrinsics camera = studyCamera();
  const cv::Mat cameraMatrix(camera.cameraMatrix);
  const std::vector<cv::Point3f> onBoard = boardCorners(rig);
  const auto params = makeTagDetectorParameters();
  const auto dictionary = makeTagDictionary(dictionaryIndex(rig.dictionary));
  Errors interpolated, interpolatedUnrefined, board;
  const auto unrefinedParams =
      cv::makePtr<cv::aruco::DetectorParameters>(*params);
  // Set on a copy of the parameters, because params still serves the refined pass and detectBoard.
  unrefinedParams->cornerRefinementMethod = cv::aruco::CORNER_REFINE_NONE;
  for (size_t k = 0; k < kPoses.size(); ++k) {
    ViewSettings settings;
    settings.seed = 200 + k;
    const cv::Mat view = renderView(flat, camera, {1280, 960}, kPoses[k].rvec,
                                    kPoses[k].tvec, settings);
    const std::vector<cv::Point2f> truth =
        trueProjections(onBoard, camera, kPoses[k].rvec, kPoses[k].tvec);
    // OpenCV's interpolation with the markers refined as a tag's, and
    // unrefined as detectBoard finds them.
    for (const bool refined : {true, false}) {
      const auto& markerParams = refined ? params : unrefinedParams;
      std::vector<cv::Point2f> corners;
      std::vector<int> ids;
#if CALIBCHECK_ARUCO_IN_OBJDETECT
      // The sides repeat rig.target.squareSide and rig.markerSide as floats, and must change with
      // them or the detector's board no longer matches the drawn one.
      const cv::aruco::CharucoBoard charuco(rig.target.squares, 0.04f, 0.03f,
                                            *dictionary);
      cv::aruco::CharucoParameters charucoParams;
      charucoParams.cameraMatrix = cameraMatrix;
      cv::aruco::CharucoDetector(charuco, charucoParams, *markerParams)
          .detectBoard(view, corners, ids);
#else
      // Size and sides repeat the rig's values set above; change them together.
      const auto charuco =
          cv::aruco::CharucoBoard::create(10, 8, 0.04f, 0.03f, dictionary);
      std::vector<std::vector<cv::Point2f>> markers;
      std::vector<int> markerIds;
      detectAllMarkers(view, markerParams, dictionary, markers, markerIds);
      // Without markers the interpolation is skipped and ids stays empty, which counts the view as
      // missed below.
      if (!markerIds.empty())
        cv::aruco::interpolateCornersCharuco(markers, markerIds, view, charuco,
                                             corners, ids, cameraMatrix,
                                             cv::noArray());
#endif
      Errors& errors = refined ? interpolated : interpolatedUnrefined;
      // Judged by the corners found: a view with only some of them still counts as seen, and its
      // corner count shows the loss.
      if (ids.empty())
        ++errors.missed;
      else
        errors.add(ids, corners, truth);
    }
    // Outside the loop over refined, since detectBoard does not depend on it and would otherwise
    // be counted twice per view.
    BoardDetection found;
    std::string why;
    if (detectBoard(view, rig, params, camera, found, why))
      board.add(found.cornerIds, found.cornerPixels, truth);
    else {
      ++board.missed;
      std::printf("view %zu: %s\n", k, why.c_str());
    }
  }
  interpolated.print("charuco", "interpolation, markers refined (tag's)");
  interpolatedUnrefined.print("charuco", "interpolation, markers unrefined");
  board.print("charuco", "detectBoard (+ cornerSubPix 0.8 marker gap)");
}

// Compares the plain marker corners with detectBoard's on a grid of 6 x 5 markers, 120 corners in
// all.
void studyGrid() {
  Rig rig = defaultRig();
  rig.target.kind = TargetKind::grid;
  rig.target.markers = cv::Size(6, 5);
  rig.target.markerGap = 0.01;
  // Starting at 0 lets a marker's id serve directly as its place on the board in the corner ids
  // below.
  rig.target.firstId = 0;
  rig.markerSide = 0.048;
  const FlatBoard flat = drawFlatBoard(rig, 2500, 200);
  const Intrinsics camera = studyCamera();
  const std::vector<cv::Point3f> onBoard = boardCorners(rig);
  const auto params = makeTagDetectorParameters();
  Errors board, aruco;
  const auto dictionary = makeTagDictionary(dictionaryIndex(rig.dictionary));
  for (size_t k = 0; k < kPoses.size(); ++k) {
    ViewSettings settings;
    settings.seed = 300 + k;
    const cv::Mat view = renderView(flat, camera, {1280, 960}, kPoses[k].rvec,
                                    kPoses[k].tvec, settings);
    const std::vector<cv::Point2f> truth =
        trueProjections(onBoard, camera, kPoses[k].rvec, kPoses[k].tvec);
    std::vector<std::vector<cv::Point2f>> markers;
    std::vector<int> markerIds, ids;
    std::vector<cv::Point2f> pixels;
    detectAllMarkers(view, params, dictionary, markers, markerIds);
    for (size_t i = 0; i < markerIds.size(); ++i)
      for (int c = 0; c < 4; ++c) {
        // Four corners per marker, in the detector's order: corner 2 of marker 7 becomes id 30,
        // and markers 0 to 29 fill ids 0 to 119.
        ids.push_back(4 * markerIds[i] + c);
        pixels.push_back(markers[i][c]);
      }
    aruco.add(ids, pixels, truth);
    BoardDetection found;
    std::string why;
    if (detectBoard(view, rig, params, camera, found, why))
      board.add(found.cornerIds, found.cornerPixels, truth);
    else
      ++board.missed;
  }
  aruco.print("grid", "ArUco corners (cornerSubPix, 5 px)");
  board.print("grid", "detectBoard (edge lines crossed)");
}

}  // namespace

// Each study builds its own rig and totals, so they can run in any order or alone. The exit code
// is 0 whatever the errors: the figures are for reading, not a pass or fail.
int main() {
  studyChessboard();
  studyCharuco();
  studyGrid();
  return 0;
}
