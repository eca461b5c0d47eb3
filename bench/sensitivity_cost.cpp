// What the sensitivity costs: the diagnosis of a synthetic 20-image cell
// (fit/synthetic_cell.h, corners with 0.3 px of noise from a fixed seed),
// timed with the sensitivity and without, alternating, on one thread.
// Writes the medians and their ratio to the file given.
//
//   sensitivity_cost OUT.md [RUNS]
#include <algorithm>
#include <chrono>
#include <fstream>
#include <iostream>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "cell/robot_pose.h"
#include "check/pose.h"
#include "diagnose/diagnosis.h"
#include "fit/synthetic_cell.h"
#include "geometry/rotation.h"
#include "measure/camera_tag.h"

namespace {

// The noise generator starts from the same seed on every call, so a given image count yields the
// same corners in each run of the benchmark. Each pass of the loop appends one entry to poses,
// observations and outlier, which keeps index i on the same image in all three.
DiagnosisInput noisyCell(int images) {
  const SyntheticCell cell = makeSyntheticCell(images);
  DiagnosisInput in;
  in.camera = cell.camera;
  in.rig = defaultRig();
  in.rig.tagOffset = cell.tagInGripper;
  in.rig.markerSide = cell.markerSide;
  cv::RNG rng(7);
  for (int i = 0; i < images; ++i) {
    RobotPose row;
    const Rigid3d& pose = cell.worldFromGripper[i];
    // The cell holds the gripper's pose in the world. The transpose inverts that rotation, to
    // match the worldToGripper direction given to robotRowsFromPoses below; change one and the
    // other must follow.
    const cv::Vec4d q = quaternionFromRotation(pose.rotation.t());
    row.rotation = rotationFromQuaternion(q[0], q[1], q[2], q[3]);
    row.position = pose.translation;
    row.hasQuaternion = true;
    row.quaternionFields = q;
    in.poses.push_back(row);
    std::vector<cv::Point2f> corners = tagCornersOf(cell, i);
    for (cv::Point2f& c : corners)
      c += cv::Point2f(static_cast<float>(rng.gaussian(0.3)),
                       static_cast<float>(rng.gaussian(0.3)));
    in.observations.push_back(measureTag(
        i, corners, static_cast<float>(cell.markerSide), cell.camera));
    in.outlier.push_back(false);
  }
  in.robotRows =
      robotRowsFromPoses(in.poses, RotationDirection::worldToGripper, false);
  in.pose = cameraPoseOf(cell.camFromWorld, in.rig.tableHeight);
  return in;
}

double secondsOf(const DiagnosisInput& in) {
  const auto start = std::chrono::steady_clock::now();
  const Diagnosis d = diagnose(in, 1);
  const auto end = std::chrono::steady_clock::now();
  // Tested after the clock has stopped, so it adds nothing to the time. It only warns: the run's
  // seconds are still returned and counted.
  if (in.withSensitivity && d.sensitivity.empty())
    std::cerr << "sensitivity_cost: no sensitivity computed\n";
  return std::chrono::duration<double>(end - start).count();
}

// Takes its own copy, so sorting leaves the caller's order alone. Needs at least one value: 9
// values give the one at index 4, 4 values the mean of those at 1 and 2.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2]
                      : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: sensitivity_cost OUT.md [RUNS]\n";
    return 2;
  }
  const int runs = argc > 2 ? std::stoi(argv[2]) : 9;
  // The second input is a copy of the first, so both series diagnose identical noisy corners and
  // differ only in the flag cleared below.
  DiagnosisInput with = noisyCell(20), without = with;
  without.withSensitivity = false;
  secondsOf(with);  // warm-up
  std::vector<double> a, b;
  // Interleaving the two series lets a slow drift in machine speed fall on both alike instead of
  // biasing their difference.
  for (int r = 0; r < runs; ++r) {
    a.push_back(secondsOf(with));
    b.push_back(secondsOf(without));
  }
  const double ta = median(a), tb = median(b);
  std::ofstream out(argv[1]);
  // Three significant digits, not decimals: 0.01234 is written as 0.0123. The console line at the
  // end keeps the stream's default precision.
  out.precision(3);
  out << "# The sensitivity's cost\n\n"
      << "`build/bench/sensitivity_cost bench/SENSITIVITY_COST.md [RUNS]` "
         "(bench/sensitivity_cost.cpp): the diagnosis of a synthetic "
         "20-image cell, "
      << runs
      << " runs each with and without the sensitivity, alternating, "
         "one thread, OpenCV "
      << CV_VERSION << ".\n\n"
      << "| | median s |\n|---|---|\n"
      << "| diagnosis with the sensitivity | " << ta << " |\n"
      << "| diagnosis without it | " << tb << " |\n"
      << "| the sensitivity | " << ta - tb << " (" << 100 * (ta - tb) / ta
      << " % of the diagnosis) |\n\n"
      << "The diagnosis is part of a run, which also reads and measures "
         "every image.\n";
  std::cout << "sensitivity " << ta - tb << " s of a " << ta
            << " s diagnosis\n";
  return 0;
}
