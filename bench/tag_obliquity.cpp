// The obliquity study: how far a single tag's measured centre lies from its
// true centre as the tag turns away from the camera. A 0.05 m tag of
// DICT_4X4_50 drawn flat (target/board_view.h, a 1 x 1 grid), seen by a
// 1280 x 960 camera of f = 1000 px at 1.0 to 1.4 m, turned about a random
// axis in its plane by the angle studied and about its normal at random
// (blurred 0.8 px, noise 2 grey levels, fixed seeds). Per angle: how often
// the tag is found, and the median and 90th percentile of its centre's
// error in the image (px) and across the line of sight (mm, the error that
// the check's pose solve sees). bench/TAG_CUBE.md keeps the figures.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <opencv2/calib3d.hpp>
#include <vector>

#include "measure/aruco_compat.h"
#include "measure/camera_tag.h"
#include "target/board_view.h"

namespace {

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return NAN;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1,
                         static_cast<size_t>(p * values.size()))];
}

}  // namespace

int main() {
  Rig rig = defaultRig();
  rig.target.kind = TargetKind::grid;
  rig.target.markers = cv::Size(1, 1);
  rig.target.markerGap = 0.01;
  const double side = rig.markerSide;
  const FlatBoard flat = drawFlatBoard(rig, 8000, 160);
  Intrinsics camera;
  camera.cameraMatrix = cv::Matx33d(1000, 0, 640, 0, 1000, 480, 0, 0, 1);
  const auto params = makeTagDetectorParameters();
  const auto dictionary = makeTagDictionary(dictionaryIndex(rig.dictionary));
  const cv::Point3f centreOnTag(static_cast<float>(side / 2),
                                static_cast<float>(side / 2), 0);
  const int views = 40;
  std::printf("%5s %6s %9s %9s %11s %11s\n", "angle", "found", "px median",
              "px p90", "mm median", "mm p90");
  for (int angle = 0; angle <= 80; angle += 5) {
    cv::RNG rng(1000 + angle);
    std::vector<double> pixelErrors, acrossErrors;
    int found = 0;
    for (int v = 0; v < views; ++v) {
      // camFromTag: the tag faces the camera (its z away from it), turned
      // about its normal, then tilted by `angle` about an axis in its plane.
      const double axis = rng.uniform(0.0, 2 * CV_PI);
      const cv::Vec3d tilt(std::cos(axis), std::sin(axis), 0);
      cv::Matx33d turn, lean;
      cv::Rodrigues(cv::Vec3d(0, 0, rng.uniform(-CV_PI, CV_PI)), turn);
      cv::Rodrigues(tilt * (angle * CV_PI / 180), lean);
      const cv::Matx33d camFromTag = lean * turn;
      const cv::Vec3d centreInCam(rng.uniform(-0.25, 0.25),
                                  rng.uniform(-0.2, 0.2),
                                  rng.uniform(1.0, 1.4));
      const cv::Vec3d tvec =
          centreInCam - camFromTag * cv::Vec3d(side / 2, side / 2, 0);
      cv::Vec3d rvec;
      cv::Rodrigues(camFromTag, rvec);
      ViewSettings settings;
      settings.seed = 7000 + 100 * angle + v;
      const cv::Mat view =
          renderView(flat, camera, {1280, 960}, rvec, tvec, settings);
      std::vector<std::vector<cv::Point2f>> markers;
      std::vector<int> ids;
      detectAllMarkers(view, params, dictionary, markers, ids);
      if (ids.size() != 1) continue;
      ++found;
      const TagObservation tag =
          measureTag(0, markers[0], static_cast<float>(side), camera);
      const cv::Point2f truePixel =
          trueProjections({centreOnTag}, camera, rvec, tvec)[0];
      pixelErrors.push_back(cv::norm(tag.tagPixel - truePixel));
      // Across the line of sight through the true centre.
      const cv::Vec3d measured(tag.tagInCam.x, tag.tagInCam.y, tag.tagInCam.z);
      const cv::Vec3d sight = cv::normalize(centreInCam);
      const cv::Vec3d d = measured - centreInCam;
      acrossErrors.push_back(1000 * cv::norm(d - sight * d.dot(sight)));
    }
    std::printf("%5d %3d/%2d %9.3f %9.3f %11.3f %11.3f\n", angle, found, views,
                percentile(pixelErrors, 0.5), percentile(pixelErrors, 0.9),
                percentile(acrossErrors, 0.5), percentile(acrossErrors, 0.9));
  }
  return 0;
}
