#include "plan/plan.h"

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <opencv2/calib3d.hpp>

#include "check/pose.h"
#include "diagnose/diagnosis.h"
#include "fit/fit.h"
#include "geometry/rotation.h"
#include "target/board.h"

namespace {

constexpr double kDegrees = M_PI / 180;

cv::Matx33d turnAbout(const cv::Vec3d& axis, double angle) {
  cv::Matx33d r;
  cv::Rodrigues(cv::Vec3d(cv::normalize(axis) * angle), r);
  return r;
}

// The rotation taking unit vector a onto unit vector b by the shortest turn.
cv::Matx33d turnOnto(const cv::Vec3d& a, const cv::Vec3d& b) {
  const cv::Vec3d axis = a.cross(b);
  const double sine = cv::norm(axis), cosine = a.dot(b);
  if (sine < 1e-12)
    return cosine > 0 ? cv::Matx33d::eye()
                      : turnAbout(std::abs(a[0]) < 0.9 ? a.cross({1, 0, 0})
                                                       : a.cross({0, 1, 0}),
                                  M_PI);
  return turnAbout(axis, std::atan2(sine, cosine));
}

double angleBetween(const cv::Matx33d& a, const cv::Matx33d& b) {
  return cv::norm(rotationVectorFromRotation(a.t() * b));
}

// The target's outline in its frame (face plane z = 0, origin the
// reference point), rig unit: a tag's square with part of its quiet zone,
// a board's corners' extent one printed feature wider.
std::vector<cv::Vec3d> targetOutline(const Rig& rig) {
  double x0, x1, y0, y1;
  if (isBoard(rig.target.kind)) {
    const std::vector<cv::Point3f> corners = boardCorners(rig);
    const cv::Point3f reference = referencePoint(rig);
    x0 = y0 = INFINITY;
    x1 = y1 = -INFINITY;
    for (const cv::Point3f& c : corners) {
      // Board frame: y along its rows, z into it; the target's y is -y.
      x0 = std::min(x0, double(c.x - reference.x));
      x1 = std::max(x1, double(c.x - reference.x));
      y0 = std::min(y0, double(reference.y - c.y));
      y1 = std::max(y1, double(reference.y - c.y));
    }
    const double wider = printedLength(rig);
    x0 -= wider, y0 -= wider, x1 += wider, y1 += wider;
  } else {
    x1 = y1 = 0.6 * rig.markerSide;
    x0 = y0 = -x1;
  }
  return {{x0, y0, 0}, {x1, y0, 0}, {x1, y1, 0}, {x0, y1, 0}};
}

// On the table the target's turn is unknown: its outline's circle.
std::vector<cv::Vec3d> circleAround(const std::vector<cv::Vec3d>& outline) {
  double radius = 0;
  for (const cv::Vec3d& p : outline) radius = std::max(radius, cv::norm(p));
  std::vector<cv::Vec3d> circle;
  for (int k = 0; k < 16; ++k)
    circle.push_back(
        {radius * std::cos(k * M_PI / 8), radius * std::sin(k * M_PI / 8), 0});
  return circle;
}

struct Drawing {
  const PlanCell& cell;
  const PlanRequest& request;
  std::vector<cv::Vec3d> outline;
  double clearance = 0;  // rig unit
  bool eyeInHand = false;

  Drawing(const PlanCell& c, const PlanRequest& r) : cell(c), request(r) {
    eyeInHand = c.rig.mount == Mount::eyeInHand;
    outline = targetOutline(c.rig);
    if (eyeInHand) outline = circleAround(outline);
    clearance = kTableClearance / metresPerUnit(c.rig.unit);
  }

  // Whether the target, seen so, is measurable and everything is above the
  // table.
  bool usable(const PlannedPose& pose, const Rigid3d& worldFromCam) const {
    const Rigid3d& camFromTarget = pose.camFromTarget;
    const cv::Vec3d& t = camFromTarget.translation;
    if (!(t[2] > 0)) return false;
    const cv::Vec3d normal(camFromTarget.rotation(0, 2),
                           camFromTarget.rotation(1, 2),
                           camFromTarget.rotation(2, 2));
    if (normal.dot(-t) < cv::norm(t) * std::cos(kMaxObliquity * kDegrees))
      return false;
    if (cell.camera.fx() * printedLength(cell.rig) / t[2] < kMinFeaturePixels)
      return false;
    const double table = cell.rig.tableHeight + clearance;
    const Rigid3d worldFromTarget = worldFromCam * camFromTarget;
    if (pose.worldFromGripper.translation[2] < table ||
        worldFromCam.translation[2] < table)
      return false;
    const double margin = kMarginFraction * cell.imageSize.width;
    for (const cv::Vec3d& corner : outline) {
      const cv::Vec3d inCam = camFromTarget * corner;
      if (!(inCam[2] > 0)) return false;
      if (!eyeInHand && (worldFromTarget * corner)[2] < table) return false;
      const cv::Point2d px = projectToPixel(cell.camera, inCam);
      if (!(px.x >= margin && px.y >= margin &&
            px.x <= cell.imageSize.width - 1 - margin &&
            px.y <= cell.imageSize.height - 1 - margin))
        return false;
    }
    return true;
  }

  cv::Vec3d originInBox(cv::RNG& rng) const {
    cv::Vec3d p;
    for (int a = 0; a < 3; ++a)
      p[a] = request.boxMin[a] +
             rng.uniform(0.0, 1.0) * (request.boxMax[a] - request.boxMin[a]);
    return p;
  }

  // Beside the robot: the gripper at a point of the box, its target facing
  // the camera, tilted from that and turned about its normal.
  bool drawBeside(cv::RNG& rng, PlannedPose& pose) const {
    const cv::Vec3d origin = originInBox(rng);
    const double azimuth = rng.uniform(0.0, 2 * M_PI);
    // Uniform over the cap of directions within the largest tilt.
    const double cosine =
        1 - rng.uniform(0.0, 1.0) * (1 - std::cos(request.maxTilt * kDegrees));
    const double tilt = std::acos(cosine);
    const double turn = rng.uniform(-M_PI, M_PI);
    const cv::Matx33d tilted =
        turnAbout({std::cos(azimuth), std::sin(azimuth), 0}, tilt) *
        turnAbout({0, 0, 1}, turn);
    const Rigid3d& worldFromCam = cell.worldFromCam;
    const cv::Vec3d camX(worldFromCam.rotation(0, 0),
                         worldFromCam.rotation(1, 0),
                         worldFromCam.rotation(2, 0));
    cv::Matx33d worldFromGripper = cv::Matx33d::eye();
    for (int pass = 0; pass < 3; ++pass) {
      const cv::Vec3d centre = origin + worldFromGripper * cell.rig.tagOffset;
      const cv::Vec3d toCamera = worldFromCam.translation - centre;
      if (cv::norm(toCamera) < 1e-12) return false;
      const cv::Vec3d z = cv::normalize(toCamera);
      const cv::Vec3d across = camX - camX.dot(z) * z;
      if (cv::norm(across) < 1e-9) return false;
      const cv::Vec3d x = cv::normalize(across), y = z.cross(x);
      const cv::Matx33d facing(x[0], y[0], z[0], x[1], y[1], z[1], x[2], y[2],
                               z[2]);
      worldFromGripper = facing * tilted;
    }
    pose = plannedPoseOf(cell, {worldFromGripper, origin});
    return usable(pose, worldFromCam);
  }

  // On the gripper: the gripper at a point of the box, its camera turned to
  // see the table's target at a drawn pixel, and turned about that line.
  bool drawCarried(cv::RNG& rng, PlannedPose& pose) const {
    const cv::Vec3d origin = originInBox(rng);
    const Intrinsics& k = cell.camera;
    const double u = rng.uniform(0.25, 0.75) * cell.imageSize.width;
    const double v = rng.uniform(0.25, 0.75) * cell.imageSize.height;
    const cv::Vec3d ray = cv::normalize(
        cv::Vec3d((u - k.cx()) / k.fx(), (v - k.cy()) / k.fy(), 1));
    const double roll = rng.uniform(-M_PI, M_PI);
    const double aboutLine = rng.uniform(-M_PI, M_PI);
    // Looking straight down, camera x along world x turned by the roll.
    const cv::Matx33d down =
        turnAbout({0, 0, 1}, roll) * cv::Matx33d(1, 0, 0, 0, -1, 0, 0, 0, -1);
    const Rigid3d& gripperFromCam = cell.gripperFromCam;
    cv::Matx33d worldFromCamR = down;
    for (int pass = 0; pass < 3; ++pass) {
      const cv::Matx33d worldFromGripperR =
          worldFromCamR * gripperFromCam.rotation.t();
      const cv::Vec3d camInWorld =
          origin + worldFromGripperR * gripperFromCam.translation;
      const cv::Vec3d toTarget = cell.targetInWorld - camInWorld;
      if (cv::norm(toTarget) < 1e-12) return false;
      const cv::Vec3d line = cv::normalize(toTarget);
      worldFromCamR =
          turnAbout(line, aboutLine) * turnOnto(down * ray, line) * down;
    }
    const cv::Vec3d axis(worldFromCamR(0, 2), worldFromCamR(1, 2),
                         worldFromCamR(2, 2));
    if (std::acos(std::clamp(-axis[2], -1.0, 1.0)) > request.maxTilt * kDegrees)
      return false;
    // The gripper at the drawn origin turned as the camera last is: the
    // target then lies near, not at, the drawn pixel.
    pose = plannedPoseOf(cell,
                         {worldFromCamR * gripperFromCam.rotation.t(), origin});
    return usable(pose, pose.worldFromGripper * gripperFromCam);
  }
};

// The fit's data and values for `poses` as predicted: each target's
// reference point where the camera would see it.
void predictFit(const PlanCell& cell, const std::vector<PlannedPose>& poses,
                FitData& data, FitValues& values) {
  const bool eyeInHand = cell.rig.mount == Mount::eyeInHand;
  for (const PlannedPose& pose : poses) {
    const cv::Vec3d& inCam = pose.camFromTarget.translation;
    data.baseFromTagFrame.push_back(eyeInHand ? inverse(pose.worldFromGripper)
                                              : pose.worldFromGripper);
    data.pixel.push_back(projectToPixel(cell.camera, inCam));
    data.depth.push_back(inCam[2]);
    data.sidePixels.push_back(cell.camera.fx() * printedLength(cell.rig) /
                              inCam[2]);
  }
  const Rigid3d camFromBase =
      eyeInHand ? inverse(cell.gripperFromCam) : inverse(cell.worldFromCam);
  values.rvec = rotationVectorFromRotation(camFromBase.rotation);
  values.tvec = camFromBase.translation;
  values.offset = eyeInHand ? cell.targetInWorld : cell.rig.tagOffset;
}

// What the design weighs: every candidate's whitened Jacobian over the
// fit's parameters (3 rows), which columns each cause takes, a prior, and
// each cause's trace for a reference design.
struct Design {
  using Rows = Eigen::Matrix<double, 3, Eigen::Dynamic>;
  std::vector<Rows> jacobian;
  std::vector<std::vector<int>> causes;  // columns
  std::vector<double> reference;         // per cause
  Eigen::MatrixXd prior;
  Eigen::VectorXd weight;  // per column: 1 / its cause's reference, or 0

  Eigen::MatrixXd information(int c) const {
    return jacobian[c].transpose() * jacobian[c];
  }

  // Each cause's trace of its covariance under `total`, every parameter
  // free: a cause told apart from all the others at once, which its
  // test's rivals ask of it pairwise (diagnose/sensitivity.h).
  std::vector<double> traces(const Eigen::MatrixXd& total) const {
    const Eigen::MatrixXd inverse = total.ldlt().solve(
        Eigen::MatrixXd::Identity(total.rows(), total.cols()));
    std::vector<double> out;
    for (const std::vector<int>& cause : causes) {
      double trace = 0;
      for (const int c : cause) trace += inverse(c, c);
      out.push_back(trace > 0 && std::isfinite(trace) ? trace : INFINITY);
    }
    return out;
  }

  // The causes' traces, each relative to the reference design's, with
  // candidate c added to the design whose information's inverse is
  // `inverse` (prior included): a sum without units, in which no cause is
  // given up for another. One image adds J^T J of rank 3, so by the
  // Woodbury identity the trace falls by tr(W G^T (I + G J^T)^-1 G),
  // G = J inverse.
  double criterionWith(const Eigen::MatrixXd& inverse, double now,
                       int c) const {
    const Rows g = jacobian[c] * inverse;
    const Eigen::Matrix3d s =
        Eigen::Matrix3d::Identity() + g * jacobian[c].transpose();
    const Eigen::Matrix3d h = g * weight.asDiagonal() * g.transpose();
    return now - s.ldlt().solve(h).trace();
  }

  double criterion(const Eigen::MatrixXd& inverse) const {
    return (weight.asDiagonal() * inverse).trace();
  }
};

bool designOf(const PlanCell& cell, const std::vector<PlannedPose>& candidates,
              int count, Design& design) {
  FitData data;
  FitValues values;
  predictFit(cell, candidates, data, values);
  const bool eyeInHand = cell.rig.mount == Mount::eyeInHand;
  // Columns in the blocks' order (fit.h), 13 either way: beside the robot
  // pose[6], offset[3], focal[1], principal[2], side[1]; on the gripper
  // the target's place offset[3], focal, principal, side, the camera's
  // turn[3] (its offset's rival) and shift[3].
  FitFree free, cause;
  free.pose = !eyeInHand;
  free.offset = eyeInHand;  // on the gripper the target's place is solved
  cause.pose = false;
  cause.offset = !eyeInHand;
  cause.cameraShift = cause.cameraTurn = eyeInHand;
  cause.focal = cause.principal = cause.side = true;
  std::vector<int> all(candidates.size());
  std::iota(all.begin(), all.end(), 0);
  const ImageInformation each =
      imageInformation(data, all, cell.camera, values, free, cause);
  const int m = static_cast<int>(each.causeColumn.size());
  if (each.perImage.size() != candidates.size() || m != 13) return false;
  const auto range = [](int from, int size) {
    std::vector<int> r(size);
    std::iota(r.begin(), r.end(), from);
    return r;
  };
  const int offsetAt = eyeInHand ? 10 : 6, focalAt = eyeInHand ? 3 : 9;
  design.causes = {range(offsetAt, 3), range(focalAt, 1), range(focalAt + 1, 2),
                   range(focalAt + 3, 1)};
  Eigen::MatrixXd mean = Eigen::MatrixXd::Zero(m, m);
  for (const cv::Mat& rows : each.perImage) {
    Design::Rows j(3, m);
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < m; ++c) j(r, c) = rows.at<double>(r, c);
    design.jacobian.push_back(j);
    mean += j.transpose() * j;
  }
  mean /= static_cast<double>(candidates.size());
  design.prior = (kPriorFraction * mean.diagonal()).asDiagonal();
  // The reference: `count` images of the candidates' mean information.
  design.reference = design.traces(design.prior + count * mean);
  design.weight = Eigen::VectorXd::Zero(m);
  for (size_t k = 0; k < design.causes.size(); ++k) {
    if (!std::isfinite(design.reference[k])) return false;
    for (const int c : design.causes[k])
      design.weight[c] = 1 / design.reference[k];
  }
  return true;
}

// How far apart two poses are for a path and for telling them apart: the
// position's move plus the turn (rad) at a quarter of the box's diagonal.
struct PoseDistance {
  double armLength = 0;
  double operator()(const Rigid3d& a, const Rigid3d& b) const {
    return cv::norm(a.translation - b.translation) +
           armLength * angleBetween(a.rotation, b.rotation);
  }
};

// Which candidates lie nearer than the separation to a chosen pose, kept
// as counts so that a pose can be taken out again: a candidate is free
// when no chosen pose blocks it.
class Separation {
 public:
  Separation(const std::vector<PlannedPose>& candidates, double armLength,
             double minSeparation)
      : armLength_(armLength),
        min_(minSeparation),
        blocked_(candidates.size(), 0) {
    for (const PlannedPose& c : candidates) {
      at_.push_back(c.worldFromGripper.translation);
      turn_.push_back(quaternionFromRotation(c.worldFromGripper.rotation));
    }
  }
  bool free(int c) const { return blocked_[c] == 0; }
  void choose(int c) { mark(c, 1); }
  void release(int c) { mark(c, -1); }

 private:
  void mark(int chosen, int step) {
    for (size_t c = 0; c < at_.size(); ++c) {
      const double cosine =
          std::min(1.0, std::abs(turn_[c].dot(turn_[chosen])));
      const double d =
          cv::norm(at_[c] - at_[chosen]) + armLength_ * 2 * std::acos(cosine);
      if (d < min_ || static_cast<int>(c) == chosen) blocked_[c] += step;
    }
  }
  double armLength_, min_;
  std::vector<cv::Vec3d> at_;
  std::vector<cv::Vec4d> turn_;  // unit quaternions
  std::vector<int> blocked_;
};

std::vector<int> chooseDesign(const Design& design,
                              const std::vector<PlannedPose>& candidates,
                              int count, Separation& separation) {
  const int n = static_cast<int>(candidates.size());
  std::vector<int> chosen;
  const auto inverseOf = [](const Eigen::MatrixXd& m) {
    return Eigen::MatrixXd(
        m.ldlt().solve(Eigen::MatrixXd::Identity(m.rows(), m.cols())));
  };
  // The best free candidate to add to a design of information `total`; -1
  // when none beats `bound`.
  const auto bestAddition = [&](const Eigen::MatrixXd& total, double bound) {
    const Eigen::MatrixXd inverse = inverseOf(total);
    const double now = design.criterion(inverse);
    int best = -1;
    for (int c = 0; c < n; ++c) {
      if (!separation.free(c)) continue;
      const double value = design.criterionWith(inverse, now, c);
      if (value < bound) best = c, bound = value;
    }
    return best;
  };
  Eigen::MatrixXd total = design.prior;
  // Greedy: each step the candidate that lowers the criterion most.
  while (static_cast<int>(chosen.size()) < count) {
    const int best = bestAddition(total, INFINITY);
    if (best < 0) break;
    chosen.push_back(best);
    separation.choose(best);
    total += design.information(best);
  }
  // Exchange: a pose swapped for a better one while any swap helps.
  for (int pass = 0; pass < 5; ++pass) {
    bool improved = false;
    for (size_t k = 0; k < chosen.size(); ++k) {
      const Eigen::MatrixXd without = total - design.information(chosen[k]);
      const double now = design.criterion(inverseOf(total));
      separation.release(chosen[k]);
      const int best = bestAddition(without, now * (1 - 1e-6));
      if (best >= 0) {
        chosen[k] = best;
        total = without + design.information(best);
        improved = true;
      }
      separation.choose(chosen[k]);
    }
    if (!improved) break;
  }
  return chosen;
}

// A short path through the poses: nearest neighbour from the first drawn,
// then 2-opt.
std::vector<int> shortPath(const std::vector<Rigid3d>& poses,
                           const PoseDistance& distance) {
  const int n = static_cast<int>(poses.size());
  std::vector<int> order;
  std::vector<bool> used(n, false);
  for (int at = 0; static_cast<int>(order.size()) < n;) {
    order.push_back(at);
    used[at] = true;
    int next = -1;
    for (int c = 0; c < n; ++c)
      if (!used[c] && (next < 0 || distance(poses[at], poses[c]) <
                                       distance(poses[at], poses[next])))
        next = c;
    if (next < 0) break;
    at = next;
  }
  const auto d = [&](int a, int b) {
    return distance(poses[order[a]], poses[order[b]]);
  };
  for (bool improved = true; improved;) {
    improved = false;
    for (int i = 0; i + 2 < n; ++i)
      for (int j = i + 2; j + 1 < n; ++j)
        if (d(i, j) + d(i + 1, j + 1) < d(i, i + 1) + d(j, j + 1) - 1e-12) {
          std::reverse(order.begin() + i + 1, order.begin() + j + 1);
          improved = true;
        }
  }
  return order;
}

}  // namespace

std::string requestProblem(const PlanRequest& r) {
  for (int a = 0; a < 3; ++a) {
    if (!std::isfinite(r.boxMin[a]) || !std::isfinite(r.boxMax[a]))
      return "--box: give six finite numbers";
    if (r.boxMin[a] > r.boxMax[a])
      return std::string("--box: the box is empty: its ") + "xyz"[a] +
             "min exceeds its " + "xyz"[a] + "max";
  }
  if (!(r.maxTilt >= 0 && r.maxTilt < 90))
    return "--max-tilt: give an angle from 0 to below 90 degrees";
  if (r.count < kMinPlannedPoses || r.count > kMaxPlannedPoses)
    return "--count: give " + std::to_string(kMinPlannedPoses) + " to " +
           std::to_string(kMaxPlannedPoses) + " poses";
  return "";
}

bool planPoses(const PlanCell& cell, const PlanRequest& request, Plan& plan,
               std::string& message) {
  plan = Plan();
  if (cell.rig.target.kind == TargetKind::tags) {
    message =
        "a tags target is not planned: give a rig with one tag or a board";
    return false;
  }
  const Drawing drawing(cell, request);
  cv::RNG rng(1);
  std::vector<PlannedPose> candidates;
  for (int draw = 0; draw < 50 * kCandidateDraws &&
                     static_cast<int>(candidates.size()) < kCandidateDraws;
       ++draw) {
    PlannedPose pose;
    if (drawing.eyeInHand ? drawing.drawCarried(rng, pose)
                          : drawing.drawBeside(rng, pose))
      candidates.push_back(pose);
  }
  plan.candidates = static_cast<int>(candidates.size());
  if (candidates.empty()) {
    message =
        "no pose in the box keeps the target in view: move the box into the "
        "camera's view, or check the camera's pose";
    return false;
  }
  if (plan.candidates < 2 * request.count) {
    message = "only " + std::to_string(plan.candidates) +
              " poses in the box keep the target in view, too few to choose " +
              std::to_string(request.count) +
              " from: widen the box or --max-tilt, or plan fewer";
    return false;
  }
  Design design;
  if (!designOf(cell, candidates, request.count, design)) {
    message = "the poses' information could not be computed";
    return false;
  }
  PoseDistance distance;
  const double diagonal = cv::norm(request.boxMax - request.boxMin);
  distance.armLength = 0.25 * diagonal;
  Separation separation(candidates, distance.armLength, 0.05 * diagonal);
  const std::vector<int> chosen =
      chooseDesign(design, candidates, request.count, separation);
  if (static_cast<int>(chosen.size()) < request.count) {
    message = "only " + std::to_string(chosen.size()) +
              " poses in the box are far enough apart: widen the box or "
              "--max-tilt, or plan fewer";
    return false;
  }
  std::vector<Rigid3d> grippers;
  for (const int c : chosen) grippers.push_back(candidates[c].worldFromGripper);
  for (const int k : shortPath(grippers, distance))
    plan.poses.push_back(candidates[chosen[k]]);
  plan.expected = expectedSensitivityOf(cell, plan.poses);
  plan.randomExpected = expectedSensitivityOf(
      cell, std::vector<PlannedPose>(candidates.begin(),
                                     candidates.begin() + request.count));
  return true;
}

std::vector<Sensitivity> expectedSensitivityOf(
    const PlanCell& cell, const std::vector<PlannedPose>& poses,
    const NoiseScale& noise, const std::vector<Sensitivity>* perCause) {
  DiagnosisInput in;
  in.camera = cell.camera;
  in.imageSize = cell.imageSize;
  in.rig = cell.rig;
  in.rig.rotation = RotationDirection::worldToGripper;
  in.rig.hasRotation = true;
  in.rig.poseInverted = false;
  in.rig.positionScale = 1;
  in.eyeInHand = cell.rig.mount == Mount::eyeInHand;
  in.gripperFromCam = cell.gripperFromCam;
  in.tagInWorld = cell.targetInWorld;
  const Rigid3d camFromWorld = inverse(cell.worldFromCam);
  in.pose = cameraPoseOf(camFromWorld, cell.rig.tableHeight);
  for (size_t k = 0; k < poses.size(); ++k) {
    const PlannedPose& pose = poses[k];
    const Rigid3d gripperFromWorld = inverse(pose.worldFromGripper);
    RobotRow row;
    row.gripperInWorld = pose.worldFromGripper.translation;
    row.gripperFromWorldWxyz =
        quaternionFromRotation(gripperFromWorld.rotation);
    in.robotRows.push_back(row);
    RobotPose read;
    read.rotation = gripperFromWorld.rotation;
    read.position = row.gripperInWorld;
    read.hasQuaternion = true;
    read.quaternionFields = row.gripperFromWorldWxyz;
    read.fields =
        fieldsOfPose(PoseFormat::quatWxyz, read.rotation, read.position);
    in.poses.push_back(read);
    TagObservation seen;
    seen.image = static_cast<int>(k);
    const cv::Vec3d& inCam = pose.camFromTarget.translation;
    seen.tagInCam = cv::Point3f(cv::Vec3f(inCam));
    seen.tagPixel = cv::Point2f(projectToPixel(cell.camera, inCam));
    seen.markerSidePixels =
        cell.camera.fx() * printedLength(cell.rig) / inCam[2];
    in.observations.push_back(seen);
    in.outlier.push_back(false);
  }
  return expectedSensitivity(in, noise, perCause);
}

bool measurable(const PlanCell& cell, const PlannedPose& pose) {
  const PlanRequest any;
  const Drawing drawing(cell, any);
  const Rigid3d worldFromCam = cell.rig.mount == Mount::eyeInHand
                                   ? pose.worldFromGripper * cell.gripperFromCam
                                   : cell.worldFromCam;
  return drawing.usable(pose, worldFromCam);
}

PlannedPose turnedAbout(const PlanCell& cell, const PlannedPose& pose,
                        const cv::Vec3d& pivotInWorld,
                        const cv::Vec3d& axisInWorld, double angle) {
  // turn = T(pivot) R T(-pivot), applied to the moving parts in the world.
  const cv::Matx33d r = turnAbout(axisInWorld, angle);
  const Rigid3d turn{r, pivotInWorld - r * pivotInWorld};
  return plannedPoseOf(cell, turn * pose.worldFromGripper);
}

PlannedPose plannedPoseOf(const PlanCell& cell,
                          const Rigid3d& worldFromGripper) {
  PlannedPose out;
  out.worldFromGripper = worldFromGripper;
  const bool eyeInHand = cell.rig.mount == Mount::eyeInHand;
  const Rigid3d worldFromCam =
      eyeInHand ? worldFromGripper * cell.gripperFromCam : cell.worldFromCam;
  const Rigid3d worldFromTarget =
      eyeInHand
          ? Rigid3d{cv::Matx33d::eye(), cell.targetInWorld}
          : worldFromGripper * Rigid3d{cv::Matx33d::eye(), cell.rig.tagOffset};
  out.camFromTarget = inverse(worldFromCam) * worldFromTarget;
  return out;
}

TiltAdvice tiltAdvice(const PlanCell& cell,
                      const std::vector<PlannedPose>& poses, int middle,
                      const NoiseScale& noise,
                      const std::vector<Sensitivity>* perCause) {
  TiltAdvice advice;
  if (middle < 0 || middle >= static_cast<int>(poses.size())) return advice;
  const PlannedPose& from = poses[middle];
  const bool eyeInHand = cell.rig.mount == Mount::eyeInHand;
  const Rigid3d worldFromCam = eyeInHand
                                   ? from.worldFromGripper * cell.gripperFromCam
                                   : cell.worldFromCam;
  const Rigid3d worldFromTarget = worldFromCam * from.camFromTarget;
  const cv::Matx33d& axes =
      eyeInHand ? worldFromCam.rotation : from.worldFromGripper.rotation;
  // The largest of these tilts whose four images are all measurable.
  for (const double degrees : {20.0, 15.0, 10.0}) {
    std::vector<PlannedPose> added;
    for (const int axis : {0, 1})
      for (const double sign : {1.0, -1.0}) {
        const cv::Vec3d along(axes(0, axis), axes(1, axis), axes(2, axis));
        const PlannedPose p =
            turnedAbout(cell, from, worldFromTarget.translation, along,
                        sign * degrees * kDegrees);
        if (measurable(cell, p)) added.push_back(p);
      }
    if (added.size() < 4) continue;
    advice.tilt = degrees;
    advice.added = added;
    break;
  }
  if (advice.added.empty()) return advice;
  std::vector<PlannedPose> more = poses;
  more.insert(more.end(), advice.added.begin(), advice.added.end());
  advice.before = expectedSensitivityOf(cell, poses, noise, perCause);
  advice.after = expectedSensitivityOf(cell, more, noise, perCause);
  return advice;
}
