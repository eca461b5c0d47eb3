#include "target/board_view.h"

#include <algorithm>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include "measure/aruco_compat.h"
#if CALIBCHECK_ARUCO_IN_OBJDETECT
#include <opencv2/objdetect/charuco_detector.hpp>
#else
#include <opencv2/aruco/charuco.hpp>
#endif
#include "target/board.h"

namespace {

cv::Ptr<cv::aruco::Dictionary> rigDictionary(const Rig& rig) {
  return makeTagDictionary(dictionaryIndex(rig.dictionary));
}

// Fills the board rectangle [x0, x1) x [y0, y1) with `grey`.
void fillBoardRect(FlatBoard& flat, double x0, double y0, double x1, double y1,
                   int grey) {
  // Clamped to just beyond the image: a cover may reach "anywhere".
  const auto px = [&](double x, double o, int extent) {
    return cvRound(std::clamp(o + x * flat.pixelsPerUnit, -1.0, extent + 1.0));
  };
  const int w = flat.image.cols, h = flat.image.rows;
  const cv::Rect rect(
      cv::Point(px(x0, flat.origin.x, w), px(y0, flat.origin.y, h)),
      cv::Point(px(x1, flat.origin.x, w), px(y1, flat.origin.y, h)));
  flat.image(rect & cv::Rect(0, 0, flat.image.cols, flat.image.rows))
      .setTo(grey);
}

}  // namespace

FlatBoard drawFlatBoard(const Rig& rig, int pixelsPerUnit, int margin) {
  const TargetSpec& t = rig.target;
  FlatBoard flat;
  flat.pixelsPerUnit = pixelsPerUnit;
  const auto lengthPixels = [&](double length) {
    return cvRound(length * pixelsPerUnit);
  };
  if (t.kind == TargetKind::chessboard) {
    const cv::Size squares(t.innerCorners.width + 1, t.innerCorners.height + 1);
    flat.origin = cv::Point2d(margin + t.squareSide * pixelsPerUnit,
                              margin + t.squareSide * pixelsPerUnit);
    flat.image =
        cv::Mat(2 * margin + lengthPixels(squares.height * t.squareSide),
                2 * margin + lengthPixels(squares.width * t.squareSide), CV_8U,
                cv::Scalar(255));
    for (int row = 0; row < squares.height; ++row)
      for (int col = 0; col < squares.width; ++col)
        if ((row + col) % 2 == 0)
          fillBoardRect(flat, (col - 1) * t.squareSide,
                        (row - 1) * t.squareSide, col * t.squareSide,
                        row * t.squareSide, 0);
    return flat;
  }
  flat.origin = cv::Point2d(margin, margin);
  if (t.kind == TargetKind::charuco) {
    const cv::Size size(
        2 * margin + lengthPixels(t.squares.width * t.squareSide),
        2 * margin + lengthPixels(t.squares.height * t.squareSide));
#if CALIBCHECK_ARUCO_IN_OBJDETECT
    makeCharucoBoard(rig).generateImage(size, flat.image, margin, 1);
#else
    if (!t.legacyPattern || t.squares.height % 2 == 1) {
      makeCharucoBoard(rig)->draw(size, flat.image, margin, 1);
      return flat;
    }
    // 4.6 draws only the current layout: the black squares are those
    // without a marker.
    flat.image = cv::Mat(size, CV_8U, cv::Scalar(255));
    fillBoardRect(flat, 0, 0, t.squares.width * t.squareSide,
                  t.squares.height * t.squareSide, 0);
    for (const BoardMarker& marker : boardMarkers(rig)) {
      const double inset = 0.5 * (t.squareSide - rig.markerSide);
      fillBoardRect(flat, marker.corners[0].x - inset,
                    marker.corners[0].y - inset,
                    marker.corners[0].x - inset + t.squareSide,
                    marker.corners[0].y - inset + t.squareSide, 255);
      const int side = lengthPixels(rig.markerSide);
      drawTagMarker(*rigDictionary(rig), marker.id, side)
          .copyTo(flat.image(
              cv::Rect(cvRound(margin + marker.corners[0].x * pixelsPerUnit),
                       cvRound(margin + marker.corners[0].y * pixelsPerUnit),
                       side, side)));
    }
#endif
    return flat;
  }
  const double pitch = rig.markerSide + t.markerGap;
  const cv::Size size(
      2 * margin + lengthPixels(t.markers.width * pitch - t.markerGap),
      2 * margin + lengthPixels(t.markers.height * pitch - t.markerGap));
#if CALIBCHECK_ARUCO_IN_OBJDETECT
  std::vector<int> ids;
  for (int i = 0; i < t.markers.area(); ++i) ids.push_back(t.firstId + i);
  cv::aruco::GridBoard(t.markers, static_cast<float>(rig.markerSide),
                       static_cast<float>(t.markerGap), *rigDictionary(rig),
                       ids)
      .generateImage(size, flat.image, margin, 1);
#else
  cv::aruco::GridBoard::create(
      t.markers.width, t.markers.height, static_cast<float>(rig.markerSide),
      static_cast<float>(t.markerGap), rigDictionary(rig), t.firstId)
      ->draw(size, flat.image, margin, 1);
#endif
  return flat;
}

void coverBoard(FlatBoard& flat, double fromX, double fromY) {
  const double far =
      1e3 * (flat.image.cols + flat.image.rows) / flat.pixelsPerUnit;
  fillBoardRect(flat, fromX, fromY, far, far, 128);
}

cv::Mat renderView(const FlatBoard& flat, const Intrinsics& camera,
                   cv::Size imageSize, const cv::Vec3d& rvec,
                   const cv::Vec3d& tvec, const ViewSettings& settings) {
  const double s = settings.supersample;
  const double ppu = flat.pixelsPerUnit;
  // Flat pixel (u, v) (centre at whole coordinates) -> board (x, y, 1).
  const cv::Matx33d boardFromFlat(1 / ppu, 0, (0.5 - flat.origin.x) / ppu, 0,
                                  1 / ppu, (0.5 - flat.origin.y) / ppu, 0, 0,
                                  1);
  cv::Matx33d rotation;
  cv::Rodrigues(rvec, rotation);
  const cv::Matx33d camFromPlane(rotation(0, 0), rotation(0, 1), tvec[0],
                                 rotation(1, 0), rotation(1, 1), tvec[1],
                                 rotation(2, 0), rotation(2, 1), tvec[2]);
  // A pixel of the camera image covers s x s pixels of the large one.
  const cv::Matx33d largeFromPixel(s, 0, 0.5 * s - 0.5, 0, s, 0.5 * s - 0.5, 0,
                                   0, 1);
  const cv::Matx33d largeFromFlat =
      largeFromPixel * camera.cameraMatrix * camFromPlane * boardFromFlat;
  const cv::Size largeSize(imageSize.width * settings.supersample,
                           imageSize.height * settings.supersample);
  cv::Mat large;
  if (camera.distortionCount == 0) {
    cv::warpPerspective(flat.image, large, cv::Mat(largeFromFlat), largeSize,
                        cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar(255));
  } else {
    // Each large pixel's ray, undistorted, meets the board plane: the
    // inverse of the plane's homography in normalised coordinates. The
    // rays are undistorted on a grid of every 4th pixel and interpolated
    // between (the distortion is smooth: well under 0.001 px off).
    constexpr int kStep = 4;
    const int nodesX = (largeSize.width + kStep - 1) / kStep + 1;
    const int nodesY = (largeSize.height + kStep - 1) / kStep + 1;
    std::vector<cv::Point2f> nodes;
    for (int j = 0; j < nodesY; ++j)
      for (int i = 0; i < nodesX; ++i)
        nodes.emplace_back(static_cast<float>((i * kStep + 0.5) / s - 0.5),
                           static_cast<float>((j * kStep + 0.5) / s - 0.5));
    std::vector<cv::Point2f> normalised;
    cv::undistortPoints(nodes, normalised, cv::Mat(camera.cameraMatrix),
                        camera.distCoeffs(), cv::noArray(), cv::noArray(),
                        cv::TermCriteria(cv::TermCriteria::COUNT, 20, 0));
    const cv::Matx33d flatFromNormalised = (camFromPlane * boardFromFlat).inv();
    cv::Mat mapX(largeSize, CV_32F), mapY(largeSize, CV_32F);
    for (int v = 0; v < largeSize.height; ++v)
      for (int u = 0; u < largeSize.width; ++u) {
        const int i = u / kStep, j = v / kStep;
        const double fx = static_cast<double>(u % kStep) / kStep;
        const double fy = static_cast<double>(v % kStep) / kStep;
        const auto node = [&](int di, int dj) {
          return cv::Point2d(normalised[(j + dj) * nodesX + i + di]);
        };
        const cv::Point2d n =
            (1 - fy) * ((1 - fx) * node(0, 0) + fx * node(1, 0)) +
            fy * ((1 - fx) * node(0, 1) + fx * node(1, 1));
        const cv::Vec3d f = flatFromNormalised * cv::Vec3d(n.x, n.y, 1);
        mapX.at<float>(v, u) = static_cast<float>(f[0] / f[2]);
        mapY.at<float>(v, u) = static_cast<float>(f[1] / f[2]);
      }
    cv::remap(flat.image, large, mapX, mapY, cv::INTER_LINEAR,
              cv::BORDER_CONSTANT, cv::Scalar(255));
  }
  cv::Mat view;
  cv::resize(large, view, imageSize, 0, 0, cv::INTER_AREA);
  cv::Mat blurred;
  view.convertTo(blurred, CV_32F);
  if (settings.blurSigma > 0)
    cv::GaussianBlur(blurred, blurred, cv::Size(0, 0), settings.blurSigma);
  cv::Mat noise(imageSize, CV_32F);
  cv::RNG rng(settings.seed);
  rng.fill(noise, cv::RNG::NORMAL, 0, settings.noiseSigma);
  blurred += noise;
  blurred.convertTo(view, CV_8U);
  return view;
}

std::vector<cv::Point2f> trueProjections(
    const std::vector<cv::Point3f>& onBoard, const Intrinsics& camera,
    const cv::Vec3d& rvec, const cv::Vec3d& tvec) {
  std::vector<cv::Point2f> pixels;
  cv::projectPoints(onBoard, rvec, tvec, cv::Mat(camera.cameraMatrix),
                    camera.distCoeffs(), pixels);
  return pixels;
}
