#include "diagnose/diagnosis.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <numeric>
#include <opencv2/calib3d.hpp>
#include <optional>

#include "cell/robot_pose.h"
#include "check/evaluate.h"
#include "check/eye_in_hand.h"
#include "check/outliers.h"
#include "check/parallel.h"
#include "check/pose.h"
#include "check/robust.h"
#include "diagnose/robust_fit.h"
#include "fit/fit.h"
#include "fit/statistics.h"
#include "geometry/rotation.h"
#include "io/number_text.h"
#include "measure/camera_tag.h"
#include "measure/robot_tag.h"
#include "target/board.h"

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

// How well a rig can know its tag's printed side: a print measured with a
// ruler, and the bias of the measured corners (clean renders measure depths
// 0.3 to 0.4 % long), which no number of images averages away. Added to the
// fitted side's standard deviation.
constexpr double kSideTolerance = 0.005;  // relative
// Likewise for the focal length: clean renders fit it up to 1.1 % short, a
// bias of the measured tag centres that no number of images averages away.
constexpr double kFocalTolerance = 0.005;  // relative

// One way of reading the robot file.
struct Reading {
  RotationDirection rotation = RotationDirection::worldToGripper;
  bool inverted = false;
  bool swapQuaternions = false;
  double positionScale = 1;
  PoseFormat format = PoseFormat::quatWxyz;
  // A camera on the gripper: the hand-eye read as camera_link's.
  bool cameraLink = false;
};

bool sameReading(const Reading& a, const Reading& b) {
  return a.rotation == b.rotation && a.inverted == b.inverted &&
         a.swapQuaternions == b.swapQuaternions &&
         a.positionScale == b.positionScale && a.format == b.format &&
         a.cameraLink == b.cameraLink;
}

Reading inputReading(const DiagnosisInput& in) {
  Reading reading;
  reading.rotation = in.rig.rotation;
  reading.inverted = in.rig.poseInverted;
  reading.positionScale = in.rig.positionScale;
  reading.swapQuaternions = swapsQuaternionOrder(in.rig, in.poses);
  reading.format = in.poseFormat;
  return reading;
}

// calibcheck's robot rows for a reading: the run's own for the input's;
// empty when the rows are no poses in the reading's format.
std::vector<RobotRow> rowsFor(const DiagnosisInput& in,
                              const Reading& reading) {
  if (sameReading(reading, inputReading(in))) return in.robotRows;
  std::vector<RobotPose> poses = in.poses;
  if (reading.format != in.poseFormat) {
    std::string problem;
    for (RobotPose& pose : poses)
      if (!poseFromFields(reading.format, pose.fields, pose, problem))
        return {};
  }
  return robotRowsFromPoses(
      reinterpretPoses(poses, reading.swapQuaternions, reading.positionScale),
      reading.rotation, reading.inverted);
}

// The fit's data for `rows`: the camera beside the robot or on the gripper.
FitData dataFor(const DiagnosisInput& in, const std::vector<RobotRow>& rows) {
  return in.eyeInHand ? eyeInHandFitDataFor(in.observations, rows)
                      : fitDataFor(in.observations, rows);
}

// A camera on the gripper: camFromGripper as a reading takes the hand-eye.
Rigid3d camFromGripperFor(const DiagnosisInput& in, const Reading& reading) {
  Rigid3d gripperFromCam = in.gripperFromCam;
  if (reading.cameraLink)
    gripperFromCam.rotation = gripperFromCam.rotation * kLinkFromOptical;
  return inverse(gripperFromCam);
}

// The cell as the chain has put it right so far: the reading of the robot
// file, the parameters freed and their values.
struct State {
  Reading reading;
  FitFree free;
  FitValues values;
};

FitFree unite(const FitFree& a, const FitFree& b) {
  FitFree u{a.offset || b.offset, a.focal || b.focal,
            a.principal || b.principal, a.side || b.side};
  u.resolution = a.resolution || b.resolution;
  u.pose = a.pose && b.pose;
  u.cameraTurn = a.cameraTurn || b.cameraTurn;
  u.cameraShift = a.cameraShift || b.cameraShift;
  return u;
}

// The camera, tag offset and marker side a state's values give.
struct Applied {
  Intrinsics camera;
  cv::Vec3d offset;
  double markerSide = 0;
  double printScale = 1;   // the print's scale: the side's over the rig's
  bool remeasure = false;  // the camera or the side differ from the input's
  Rigid3d gripperFromCam;  // a camera on the gripper: the hand-eye
};

Applied applied(const DiagnosisInput& in, const FitFree& free,
                const FitValues& v) {
  Applied a{in.camera, in.rig.tagOffset, in.rig.markerSide, 1, false, {}};
  if (in.eyeInHand) a.gripperFromCam = inverse(correctedCamFromBase(v));
  if (free.offset) a.offset = v.offset;
  if (free.focal || free.resolution) {
    a.camera.cameraMatrix(0, 0) *= v.focalScale;
    a.camera.cameraMatrix(1, 1) *= v.focalScale;
  }
  if (free.resolution) {
    a.camera.cameraMatrix(0, 2) *= v.focalScale;
    a.camera.cameraMatrix(1, 2) *= v.focalScale;
  }
  if (free.principal) {
    a.camera.cameraMatrix(0, 2) += v.principalShift[0];
    a.camera.cameraMatrix(1, 2) += v.principalShift[1];
  }
  if (free.side) {
    a.markerSide *= v.sideScale;
    a.printScale = v.sideScale;
  }
  a.remeasure = free.focal || free.resolution || free.principal || free.side;
  return a;
}

// The check as the tool runs it, on the kept images `subset` (indices into
// the observations).
struct Check {
  bool finite = false;
  double rms = kInfinity, max = kInfinity;
  CameraPose pose;
  std::vector<TagPair> pairs;
  // A camera on the gripper: the images carried and the tag's centre.
  CarriedImages carried;
  cv::Vec3d tagInWorld;
  std::vector<cv::Vec3d> otherTagPlaces;
};

// Each image's tag centres as `a` reads them: where the robot places the
// tag, and where the camera measured it (again, with a's camera and side,
// where those changed).
std::vector<TagPair> pairsWith(const DiagnosisInput& in,
                               const std::vector<RobotRow>& rows,
                               const Applied& a,
                               const std::vector<int>& subset) {
  std::vector<TagPair> pairs;
  for (const int k : subset) {
    const TagObservation& seen = in.observations[k];
    TagPair pair{
        placeTagFromRobot(rows[seen.image], a.offset + seen.shiftOnGripper)
            .tagInWorld,
        seen.tagInCam, seen.tagPixel};
    if (a.remeasure) {
      // One of several tags has its own side, scaled as the print's.
      const double side =
          seen.listedSide > 0 ? seen.listedSide * a.printScale : a.markerSide;
      const TagObservation again =
          measuredAgain(seen, a.printScale, side, a.camera);
      pair.tagInCam = again.tagInCam;
      pair.tagPixel = again.tagPixel;
    }
    pairs.push_back(pair);
  }
  return pairs;
}

Check checkWith(const DiagnosisInput& in, const std::vector<RobotRow>& rows,
                const Applied& a, const std::vector<int>& subset) {
  Check check;
  // A fit may wander where no camera or tag can be; nothing to measure then.
  const bool measurable = a.markerSide > 0 && std::isfinite(a.markerSide) &&
                          a.camera.fx() > 0 && a.camera.fy() > 0;
  if (rows.empty() || !measurable) return check;
  check.pairs = pairsWith(in, rows, a, subset);
  if (static_cast<int>(subset.size()) < minPoseImages) return check;
  std::vector<PlaneError> plane;
  std::vector<CameraPose> cameras;
  if (in.eyeInHand) {
    // The tag's centre solved with the hand-eye, each image with its own
    // camera pose.
    std::vector<TagObservation> seen;
    for (size_t k = 0; k < subset.size(); ++k) {
      TagObservation tag = in.observations[subset[k]];
      tag.tagInCam = check.pairs[k].tagInCam;
      tag.tagPixel = check.pairs[k].tagPixel;
      seen.push_back(tag);
    }
    check.carried =
        carryImages(seen, rows, a.gripperFromCam, a.camera, in.rig.tableHeight);
    std::vector<int> every(subset.size());
    for (size_t k = 0; k < subset.size(); ++k) every[k] = static_cast<int>(k);
    const TagSolve tag = solveTagInWorld(check.carried, every);
    if (!tag.solved) return check;
    check.tagInWorld = tag.tagInWorld;
    check.otherTagPlaces = tag.otherPlaces;
    check.pairs = pairsAgainst(check.carried, tag);
    cameras = check.carried.cameras;
    for (size_t k = 0; k < subset.size(); ++k)
      plane.push_back(evaluateImage(check.pairs[k].tagInCam,
                                    check.pairs[k].tagInWorld, cameras[k]));
  } else {
    if (!solvePose(check.pairs, a.camera, in.rig.tableHeight, check.pose))
      return check;
    plane = evaluateImages(check.pairs, check.pose);
    cameras.assign(plane.size(), check.pose);
  }
  std::vector<double> errors;
  for (size_t k = 0; k < plane.size(); ++k) {
    errors.push_back(in.measure == ErrorMeasure::table
                         ? plane[k].error
                         : errorBy(in.measure, check.pairs[k], cameras[k]));
  }
  const ErrorSummary summary = summarizeErrors(errors);
  check.finite = std::all_of(errors.begin(), errors.end(),
                             [](double e) { return std::isfinite(e); });
  if (check.finite) {
    check.max = summary.maxError;
    check.rms = summary.rmsError;
  }
  return check;
}

// What one candidate changes.
struct Trial {
  Cause cause = Cause::tagOffset;
  bool continuous = false;
  Reading reading;
  FitFree add;         // parameters it frees
  ReadingFound found;  // a discrete cause's reading in the inputs' terms
  double factor = 1;
};

// A round's shared numbers on one subset of the kept images.
struct Base {
  std::vector<int> subset;
  FitResult fit;        // the state's fit
  FitResult fixedSide;  // and with the side held at the rig's
  Check check;
};

struct Weighed {
  Candidate candidate;
  FitResult fit;
  Reading reading;
  FitFree free;
};

bool beyondSigmas(double moved, double sigma) {
  return std::isfinite(sigma) && std::abs(moved) > kSigmas * sigma;
}

int dofOf(const FitResult& fit) { return fit.residuals - fit.parameters; }

const char* unitOfMetres(double metres) {
  for (const char* unit : {"m", "cm", "mm", "in"})
    if (std::abs(metresPerUnit(unit) / metres - 1) < 1e-9) return unit;
  return nullptr;
}

// A positions' factor says only that the positions times it and the rig's
// lengths are in one unit. Which of the two the rig's `unit` names is told
// by the tag: a printed square of 3 mm to 1 m. When its side cannot be in
// the rig's unit but can be in the one the factor implies, the rig's
// lengths are in that one, and it is the unit of the fitted rig.
std::string lengthsUnitOf(const Rig& rig, double factor) {
  const double label = metresPerUnit(rig.unit);
  if (label == 0) return "";
  const auto plausible = [](double metres) {
    return metres >= 0.003 && metres <= 1;
  };
  const double printed = printedLength(rig);
  if (plausible(printed * label)) return "";
  const char* other = unitOfMetres(label / factor);
  if (other == nullptr || !plausible(printed * label / factor)) return "";
  return other;
}

// The capture as the other mount reads it: the robot rows inverted make
// one mount's chain the other's (fit/fit.h), so a fit's camFromBase is
// then camFromGripper (the camera on the gripper) or camFromWorld (beside
// the robot), and its offset the tag's centre in the world or on the
// gripper.
DiagnosisInput otherMount(const DiagnosisInput& in, const FitValues& v) {
  DiagnosisInput out = in;
  out.eyeInHand = !in.eyeInHand;
  out.rig.mount = out.eyeInHand ? Mount::eyeInHand : Mount::eyeToHand;
  const Rigid3d camFromBase = correctedCamFromBase(v);
  if (out.eyeInHand) {
    out.gripperFromCam = inverse(camFromBase);
    out.tagInWorld = v.offset;
    out.otherTagPlaces = v.otherPlaces;
  } else {
    out.pose = cameraPoseOf(camFromBase, in.rig.tableHeight);
  }
  return out;
}

// Where the other mount's fit starts: its camera and its tag lie anywhere,
// far from this mount's, and its chain, camFromTag_i = camFromBase *
// baseFromTagFrame_i * tagFrameFromTag, is a hand-eye problem in the tags'
// poses from their corners (OpenCV's, by Park and Martin's method). The
// tag's centre then from every image's measured one. False when the poses
// give no solution.
bool mountStart(const DiagnosisInput& in, const FitData& data,
                const std::vector<int>& use, FitValues& start) {
  const float h = static_cast<float>(in.rig.markerSide / 2);
  const std::vector<cv::Point3f> square = {
      {-h, h, 0}, {h, h, 0}, {h, -h, 0}, {-h, -h, 0}};
  std::vector<cv::Mat> baseRotation, baseTranslation, tagRotation,
      tagTranslation;
  for (const int k : use) {
    // A board's pose from its corners; any frame fixed to the target serves.
    const TagObservation& seen = in.observations[k];
    const bool board = !seen.cornersOnBoard.empty();
    cv::Vec3d r, t;
    if (!cv::solvePnP(board ? seen.cornersOnBoard : square, seen.corners,
                      cv::Mat(in.camera.cameraMatrix), in.camera.distCoeffs(),
                      r, t, false,
                      board ? cv::SOLVEPNP_IPPE : cv::SOLVEPNP_IPPE_SQUARE))
      continue;
    // OpenCV's gripper is the fit's base frame, its robot base the tag's.
    const Rigid3d tagFrameFromBase = inverse(data.baseFromTagFrame[k]);
    baseRotation.push_back(cv::Mat(tagFrameFromBase.rotation));
    baseTranslation.push_back(cv::Mat(tagFrameFromBase.translation));
    tagRotation.push_back(cv::Mat(r));
    tagTranslation.push_back(cv::Mat(t));
  }
  if (static_cast<int>(tagRotation.size()) < minPoseImages) return false;
  cv::Matx33d rotation;
  cv::Vec3d translation;
  try {
    cv::calibrateHandEye(baseRotation, baseTranslation, tagRotation,
                         tagTranslation, rotation, translation,
                         cv::CALIB_HAND_EYE_PARK);
  } catch (const cv::Exception&) {
    return false;
  }
  const Rigid3d baseFromCam{rotation, translation};
  if (!isRotation(rotation, 1e-6) || !std::isfinite(cv::norm(translation)))
    return false;
  std::vector<double> axes[3];
  for (const int k : use) {
    const cv::Point3f& m = in.observations[k].tagInCam;
    const cv::Vec3d centre = inverse(data.baseFromTagFrame[k]) *
                             (baseFromCam * cv::Vec3d(m.x, m.y, m.z));
    for (int a = 0; a < 3; ++a) axes[a].push_back(centre[a]);
  }
  const Rigid3d camFromBase = inverse(baseFromCam);
  start.rvec = rotationVectorFromRotation(camFromBase.rotation);
  start.tvec = camFromBase.translation;
  for (int a = 0; a < 3; ++a) start.offset[a] = median(axes[a]);
  start.cameraTurn = start.cameraShift = cv::Vec3d(0, 0, 0);
  return true;
}

// Why values read as mount `mount` are no cell of it, or empty: a camera on
// the gripper lies within kGripperReach of its origin and its tag beyond
// it, in the world; a camera beside the robot the other way round. The
// fit's camera lies in its base frame, the tag in its tag frame.
std::string mountMisfit(const DiagnosisInput& in, const FitValues& v,
                        Mount mount) {
  const double metres = metresPerUnit(in.rig.unit);
  if (metres == 0)
    return "the rig's unit " + in.rig.unit +
           " has no known size to place the camera and the tag by";
  const double camera =
      cv::norm(inverse(correctedCamFromBase(v)).translation) * metres;
  const double tag = cv::norm(v.offset) * metres;
  const auto m = [](double v) { return significantDigits(v, 3) + " m"; };
  if (mount == Mount::eyeInHand) {
    if (camera <= kGripperReach && tag > kGripperReach) return "";
    return "would put the camera " + m(camera) +
           " from the gripper's origin and the tag " + m(tag) +
           " from the robot's base: no camera on the gripper";
  }
  if (tag <= kGripperReach && camera > kGripperReach) return "";
  return "would put the tag " + m(tag) + " from the gripper's origin and the " +
         "camera " + m(camera) + " from the robot's base: no camera beside " +
         "the robot";
}

// A camera on the gripper's offset or turn in the gripper frame: the
// camera's origin, or the turn from the hand-eye as read to the fitted one
// (gripperFromCam' = exp(w) gripperFromCam), their covariances carried
// there from the camera's; the turn in degrees.
void describeHandEyeValues(const DiagnosisInput& in, const Trial& trial,
                           const FitResult& fit, Candidate& c) {
  const FitValues& v = fit.value;
  const Rigid3d gripperFromCam = inverse(correctedCamFromBase(v));
  const Rigid3d heldGripperFromCam = inverse(rigidFromRvecTvec(v.rvec, v.tvec));
  const cv::Matx33d& toGripper = gripperFromCam.rotation;
  const bool offset = trial.cause == Cause::cameraOffset;
  const cv::Matx33d covariance =
      toGripper *
      (offset ? fit.cameraShiftCovariance : fit.cameraTurnCovariance) *
      toGripper.t();
  const double scale = offset ? 1 : 180 / M_PI;
  const cv::Vec3d fitted =
      offset ? gripperFromCam.translation
             : rotationVectorFromRotation(gripperFromCam.rotation *
                                          heldGripperFromCam.rotation.t()) *
                   scale;
  const cv::Vec3d input =
      offset ? in.gripperFromCam.translation : cv::Vec3d(0, 0, 0);
  c.fitted = {fitted[0], fitted[1], fitted[2]};
  c.input = {input[0], input[1], input[2]};
  c.sigma.clear();
  for (int a = 0; a < 3; ++a)
    c.sigma.push_back(std::sqrt(std::max(0.0, covariance(a, a))) * scale);
}

// The continuous values in the input files' terms; `free` says whether the
// principal point scales with a resolution found.
void describeValues(const DiagnosisInput& in, const Trial& trial,
                    const FitResult& fit, const FitFree& free, Candidate& c) {
  const Intrinsics& k = in.camera;
  const FitValues& v = fit.value;
  if (trial.cause == Cause::tagOffset) {
    c.fitted = {v.offset[0], v.offset[1], v.offset[2]};
    c.sigma = {fit.offsetSigma[0], fit.offsetSigma[1], fit.offsetSigma[2]};
    c.input = {in.rig.tagOffset[0], in.rig.tagOffset[1], in.rig.tagOffset[2]};
  } else if (trial.cause == Cause::focalLength) {
    c.fitted = {k.fx() * v.focalScale, k.fy() * v.focalScale};
    const double relative = std::hypot(fit.focalScaleSigma, kFocalTolerance);
    c.sigma = {k.fx() * relative, k.fy() * relative};
    c.input = {k.fx(), k.fy()};
  } else if (trial.cause == Cause::cameraResolution) {
    // One scale for all four, as another image size of the sensor gives.
    const double s = v.focalScale;
    const double relative = std::hypot(fit.focalScaleSigma, kFocalTolerance);
    c.fitted = {k.fx() * s, k.fy() * s, k.cx() * s, k.cy() * s};
    c.sigma = {k.fx() * relative, k.fy() * relative, k.cx() * relative,
               k.cy() * relative};
    c.input = {k.fx(), k.fy(), k.cx(), k.cy()};
  } else if (trial.cause == Cause::principalPoint) {
    // Against the file's point, scaled where a resolution was found.
    const double r = free.resolution ? v.focalScale : 1;
    c.fitted = {r * k.cx() + v.principalShift[0],
                r * k.cy() + v.principalShift[1]};
    c.sigma = {fit.principalSigma[0], fit.principalSigma[1]};
    c.input = {r * k.cx(), r * k.cy()};
  } else if (trial.cause == Cause::markerSide) {
    const double side = printedLength(in.rig);
    c.fitted = {side * v.sideScale};
    c.sigma = {side * std::hypot(fit.sideScaleSigma, kSideTolerance)};
    c.input = {side};
  } else if (trial.cause == Cause::cameraOffset ||
             trial.cause == Cause::cameraRotation) {
    describeHandEyeValues(in, trial, fit, c);
  }
}

// Another image size of the same sensor: the images' size over the camera
// file's is a ratio of small whole numbers (2 x 2 binning, a 1280 x 960 mode
// beside a 640 x 480 one, a 0.8 resize), the file's size whole pixels.
constexpr int kMaxRatioTerm = 8;

// The ratio a / b (a, b up to kMaxRatioTerm, not 1) nearest `scale` within
// `tolerance` (relative) for which the file's size, the images' times b / a,
// is whole; 0 for none. Any such ratio when the images' size is unknown.
double resolutionRatio(double scale, double tolerance, const cv::Size& images) {
  double best = 0;
  const auto off = [&](double ratio) { return std::abs(scale / ratio - 1); };
  for (int a = 1; a <= kMaxRatioTerm; ++a) {
    for (int b = 1; b <= kMaxRatioTerm; ++b) {
      if (a == b || std::gcd(a, b) != 1) continue;
      if (!images.empty() &&
          ((images.width * b) % a != 0 || (images.height * b) % a != 0))
        continue;
      const double ratio = static_cast<double>(a) / b;
      if (off(ratio) <= tolerance && (best == 0 || off(ratio) < off(best)))
        best = ratio;
    }
  }
  return best;
}

// What the fits say of the principal point under a resolution's scale,
// each by the test's level against the fit with the focal length and the
// principal point both free: the focal length alone leaves the data worse
// (the point is off the file's), and `tied`, the resolution's fit, does
// (the point is not where the scale puts it). Neither when the images
// cannot place the point: tags at one depth see a shift of it as a shift
// of the camera. Fits from `start` with `free` (the resolution's) and the
// round's noise.
struct PrincipalEvidence {
  bool offFile = false, offScaled = false;
};

PrincipalEvidence principalEvidence(const FitData& data,
                                    const std::vector<int>& use,
                                    const Intrinsics& camera,
                                    const FitValues& start, const FitFree& free,
                                    const NoiseScale& noise,
                                    const FitResult& tied) {
  FitFree held = free;
  held.resolution = false;
  held.focal = true;
  FitFree loose = held;
  loose.principal = true;
  const FitResult alone = fitCamera(data, use, camera, start, held, noise);
  const FitResult both = fitCamera(data, use, camera, start, loose, noise);
  const int dof = both.residuals - both.parameters;
  if (!alone.solved || !both.solved || dof <= 0) return {};
  const double level = fisherQuantile(1 - kFalseBlameLevel, 2, dof);
  const auto f = [&](const FitResult& fit) {
    return nestedF(fit.chiSquare, both.chiSquare, 2, dof);
  };
  return {f(alone) > level, f(tied) > level};
}

// A calibrated principal point lies within this share of each image side
// of the image's centre (the renderer's, 7.3 and 5.1 px off); a camera file
// for images 8/7 or 7/8 times as large puts it 7.1 or 6.25 % off.
constexpr double kCentreShare = 0.05;

bool nearCentre(double cx, double cy, const cv::Size& size) {
  return std::abs(cx - size.width / 2.0) <= kCentreShare * size.width &&
         std::abs(cy - size.height / 2.0) <= kCentreShare * size.height;
}

// Why a fit's values cannot be a real camera or rig, or empty.
std::string unphysicalOf(const DiagnosisInput& in, const Candidate& c,
                         bool solved, double cameraHeight) {
  const auto number = [](double v) { return significantDigits(v, 3); };
  if (c.cause == Cause::focalLength &&
      !(c.fitted[0] > in.camera.fx() / 3 && c.fitted[0] < in.camera.fx() * 3))
    return "would need fx = " + number(c.fitted[0]) + " px";
  if (c.cause == Cause::principalPoint &&
      !(c.fitted[0] > 0 && c.fitted[0] < 2 * in.camera.cx() &&
        c.fitted[1] > 0 && c.fitted[1] < 2 * in.camera.cy()))
    return "would put the principal point at (" + number(c.fitted[0]) + ", " +
           number(c.fitted[1]) + ") px, off the image";
  const cv::Size& size = in.imageSize;
  if (c.cause == Cause::cameraResolution && !size.empty() &&
      !(c.fitted[2] > 0 && c.fitted[2] < size.width && c.fitted[3] > 0 &&
        c.fitted[3] < size.height))
    return "would put the principal point at (" + number(c.fitted[2]) + ", " +
           number(c.fitted[3]) + ") px, off the " + std::to_string(size.width) +
           " x " + std::to_string(size.height) + " images";
  // A print off by more than 20 times is no printing slip: the positions'
  // unit is its own cause.
  if (c.cause == Cause::markerSide &&
      !(c.fitted[0] > printedLength(in.rig) / 20 &&
        c.fitted[0] < printedLength(in.rig) * 20))
    return "would need a marker side of " + number(c.fitted[0]);
  // The camera saw the tags from above the table; a reading that puts it
  // below cannot be the cell.
  if (solved && in.pose.heightAboveTable() > 0 && !(cameraHeight > 0))
    return "would put the camera " + number(-cameraHeight) + " " + in.rig.unit +
           " below the table";
  return "";
}

// A candidate before its fit: what the trial and the round's base say.
Candidate candidateOf(const DiagnosisInput& in, const Trial& trial,
                      const Base& base) {
  Candidate c;
  c.cause = trial.cause;
  c.continuous = trial.continuous;
  c.reading = trial.found;
  c.factor = trial.factor;
  if (trial.cause == Cause::positionUnit)
    c.lengthsUnit = lengthsUnitOf(in.rig, trial.factor / in.rig.positionScale);
  c.withOffset = !trial.continuous && trial.add.offset;
  c.images = static_cast<int>(base.subset.size());
  c.rmsBefore = base.check.rms;
  c.maxBefore = base.check.max;
  c.reprojectionBefore = base.fit.reprojectionRms;
  c.rmsAfter = c.maxAfter = c.reprojectionAfter = kInfinity;
  c.rigSide = trial.cause != Cause::focalLength &&
              trial.cause != Cause::principalPoint &&
              trial.cause != Cause::cameraResolution &&
              trial.cause != Cause::poseFormat && !isHandEyeCause(trial.cause);
  return c;
}

// Where a trial's fit starts: a reading from the tool's own solve under
// it (the camera pose, or on the gripper the tag's centre with the
// hand-eye as it reads it), the other mount from its hand-eye problem, a
// continuous cause from the state. False when the other mount has no
// start.
bool startFor(const DiagnosisInput& in, const Trial& trial, const State& state,
              const Base& base, const std::vector<RobotRow>& rows,
              const FitData& data, FitValues& start) {
  start = state.values;
  if (trial.cause == Cause::mount)
    return mountStart(in, data, base.subset, start);
  if (trial.continuous) return true;
  if (in.eyeInHand) {
    const Rigid3d camFromGripper = camFromGripperFor(in, trial.reading);
    start.rvec = rotationVectorFromRotation(camFromGripper.rotation);
    start.tvec = camFromGripper.translation;
  }
  const Check solved =
      checkWith(in, rows, applied(in, state.free, start), base.subset);
  if (solved.finite && in.eyeInHand) {
    start.offset = solved.tagInWorld;
    start.otherPlaces = solved.otherTagPlaces;
  } else if (solved.finite) {
    start.rvec = solved.pose.rvec;
    start.tvec = solved.pose.camFromWorld.translation;
  }
  return true;
}

// The continuous cause's test (diagnosis.h): the F test of the nested
// fits, its values moved beyond kSigmas, enough degrees of freedom left;
// a resolution also a ratio of image sizes with the principal point moved
// with it.
void testContinuous(const DiagnosisInput& in, const Trial& trial,
                    const FitData& data, const Base& base,
                    const FitValues& start, const FitFree& free,
                    const NoiseScale& noise, const FitResult& fit,
                    const FitResult& without, const FitResult& values,
                    Candidate& c) {
  const int dof = dofOf(fit);
  const int added = fit.parameters - without.parameters;
  c.degrees1 = added;
  c.degrees2 = dof;
  // With no degrees of freedom left there is no evidence: 0.
  c.statistic =
      dof > 0 ? nestedF(without.chiSquare, fit.chiSquare, added, dof) : 0;
  c.threshold = fisherQuantile(1 - kFalseBlameLevel, added, dof);
  bool moved = false;
  for (size_t a = 0; a < c.fitted.size(); ++a)
    moved = moved || beyondSigmas(c.fitted[a] - c.input[a], c.sigma[a]);
  c.otherRules = moved && dof >= kMinCureDof;
  // A resolution: its scale a ratio of image sizes, and the principal
  // point moved with it; else it is the focal length's to explain.
  if (trial.cause != Cause::cameraResolution) return;
  const double tolerance =
      kSigmas * std::hypot(values.focalScaleSigma, kFocalTolerance);
  c.factor = resolutionRatio(values.value.focalScale, tolerance, in.imageSize);
  c.imageSize = in.imageSize;
  if (c.factor > 0 && !in.imageSize.empty())
    c.cameraFileSize = {
        static_cast<int>(std::lround(in.imageSize.width / c.factor)),
        static_cast<int>(std::lround(in.imageSize.height / c.factor))};
  // The point moved with the scale: the file's lies off the images'
  // centre where the scaled one lies on it, or the fits say so (the free
  // point off the file's, not off the scaled one). The file's own evidence
  // wins over the fits': with tags of one tilt the free point is biased
  // (the renderer's scenes at 0.1 rad put it 20 px off the truth, which
  // the scaled one is).
  const PrincipalEvidence point =
      principalEvidence(data, base.subset, in.camera, start, free, noise, fit);
  const cv::Size& size = in.imageSize;
  const bool centred =
      !size.empty() &&
      nearCentre(c.factor * in.camera.cx(), c.factor * in.camera.cy(), size) &&
      !nearCentre(in.camera.cx(), in.camera.cy(), size);
  c.otherRules = c.otherRules && c.factor > 0 &&
                 (centred || (point.offFile && !point.offScaled));
}

// A reading's test (diagnosis.h): its variance against the input's, the
// residuals no more than the noise, and with the offset fitted too the
// offset moved.
void testReading(const State& state, const NoiseScale& noise,
                 const FitResult& fit, const FitResult& without,
                 const FitResult& values, Candidate& c) {
  // A reading replaces the input's: the two fits are not nested, so the
  // ratio of their variances is not F-distributed. The F quantile is only
  // a yardstick, and kFalseBlameLevel's worth for it is what
  // bench/diagnosis measures (no clean scene blamed), not a probability.
  const int dof = dofOf(fit);
  const int dofWithout = dofOf(without);
  c.degrees1 = dofWithout;
  c.degrees2 = dof;
  c.statistic = (without.chiSquare / dofWithout) / c.noiseRatio;
  c.threshold = fisherQuantile(1 - kFalseBlameLevel, dofWithout, dof);
  // The noise a right reading leaves: the round's, or the a priori noise
  // where the round's fits absorb more than noise (in a world misread the
  // most general fit may bend to it).
  const double pixelScale = noise.pixel / std::max(noise.pixel, 1.0);
  const double depthScale = noise.depth / std::max(noise.depth, 1.0);
  const double residualRatio = (fit.pixelChiSquare * pixelScale * pixelScale +
                                fit.depthChiSquare * depthScale * depthScale) /
                               dof;
  const double noiseLevel = fisherQuantile(1 - kFalseBlameLevel, dof, 1e7);
  // With the offset fitted too, the offset must move (else the plain
  // reading says the same).
  bool moved = !c.withOffset;
  for (int a = 0; a < 3 && c.withOffset; ++a)
    moved =
        moved || beyondSigmas(values.value.offset[a] - state.values.offset[a],
                              values.offsetSigma[a]);
  c.otherRules = residualRatio <= noiseLevel && moved;
}

// The check with the cause put right, into the candidate with why its
// values cannot be a cell: for the mount, the other mount's check with the
// camera where the fit puts it.
void checkCured(const DiagnosisInput& in, const Trial& trial,
                const State& state, const Base& base,
                const std::vector<RobotRow>& rows, const FitFree& claimed,
                const FitValues& values, Candidate& c) {
  Check after;
  if (trial.cause == Cause::mount) {
    // The rows as the other mount reads them: the state's.
    Reading otherReading = state.reading;
    otherReading.cameraLink = false;
    const DiagnosisInput other = otherMount(in, values);
    after = checkWith(other, rowsFor(in, otherReading),
                      applied(other, claimed, values), base.subset);
    c.unphysical = mountMisfit(in, values, other.rig.mount);
  } else {
    after = checkWith(in, rows, applied(in, claimed, values), base.subset);
    c.unphysical =
        unphysicalOf(in, c, after.finite, after.pose.heightAboveTable());
  }
  c.rmsAfter = after.rms;
  c.maxAfter = after.max;
  // Beside the robot, rows inverted with a tag far off the gripper are a
  // camera on it: the mount's cause, when its camera sits on the gripper.
  if (trial.cause == Cause::poseInverted && c.withOffset && !in.eyeInHand &&
      c.unphysical.empty()) {
    const double metres = metresPerUnit(in.rig.unit);
    c.offsetOffGripper =
        metres > 0 && cv::norm(values.offset) * metres > kGripperReach;
    if (c.offsetOffGripper && mountMisfit(in, values, Mount::eyeInHand).empty())
      c.unphysical = "would put the tag " +
                     significantDigits(cv::norm(values.offset) * metres, 3) +
                     " m from the gripper, and the camera on it: a camera "
                     "on the gripper (mount)";
  }
  // The check's own error must not grow beyond 1 %: a side moves it only
  // through the camera pose, which the re-measured depths nudge; nor beyond
  // the rounding of single-precision corners, about a millionth of the
  // camera's distance.
  const cv::Point3f& seen = in.observations[0].tagInCam;
  const double rounding =
      1e-6 * (in.eyeInHand ? std::sqrt(seen.dot(seen))
                           : cv::norm(in.pose.camFromWorld.translation));
  const bool noWorse =
      after.finite && c.rmsAfter <= c.rmsBefore * 1.01 + rounding;
  c.otherRules = c.otherRules && noWorse && c.unphysical.empty();
}

// What a claimed cause frees: the trial's parameters, the side's scale
// only where the chain or the cause has it.
FitFree claimedFree(const Trial& trial, const State& state,
                    const FitFree& tested) {
  FitFree claimed = tested;
  claimed.side = state.free.side || trial.cause == Cause::markerSide;
  return claimed;
}

// The values: fitted as the cell is with the cause put right, the side's
// scale held unless it is the cause, and each kind of residual weighed by
// the noise that fit leaves: a side a little off then weighs the depths
// down instead of pulling the offset with them, and a side that is right
// lets the depths fix the offset along the line of sight. The tested fit
// where this one fails.
FitResult fitValues(const DiagnosisInput& in, const State& state,
                    const Base& base, const FitData& data,
                    const FitResult& tested, const FitFree& claimed) {
  FitValues from = tested.value;
  if (!claimed.side) from.sideScale = state.values.sideScale;
  const NoiseScale own =
      estimateNoise(data, base.subset, in.camera, from, claimed);
  const FitResult valued =
      fitCamera(data, base.subset, in.camera, from, claimed, own);
  return valued.solved ? valued : tested;
}

Weighed evaluate(const DiagnosisInput& in, const Trial& trial,
                 const State& state, const Base& base,
                 const NoiseScale& noise) {
  Weighed w;
  Candidate& c = w.candidate;
  c = candidateOf(in, trial, base);
  w.reading = trial.reading;
  w.free = unite(state.free, trial.add);
  // Read as the other mount, the camera's place is fitted: on the gripper
  // the hand-eye, beside the robot its pose in the world.
  const bool mount = trial.cause == Cause::mount;
  if (mount) w.free.pose = true;

  const std::vector<RobotRow> rows = rowsFor(in, trial.reading);
  if (rows.empty()) return w;
  const FitData data = dataFor(in, rows);
  FitValues start;
  if (!startFor(in, trial, state, base, rows, data, start)) return w;
  const FitResult fit =
      fitCamera(data, base.subset, in.camera, start, w.free, noise);
  if (!fit.solved) return w;
  const FitFree claimed = claimedFree(trial, state, w.free);
  w.fit = fitValues(in, state, base, data, fit, claimed);
  const FitResult& values = w.fit;
  c.reprojectionAfter = values.reprojectionRms;
  describeValues(in, trial, values, w.free, c);
  c.offset = values.value.offset;
  c.offsetSigma = values.offsetSigma;
  if (c.withOffset && !mount)
    c.input = {in.rig.tagOffset[0], in.rig.tagOffset[1], in.rig.tagOffset[2]};
  if (mount) c.cameraPose = inverse(correctedCamFromBase(values.value));

  // The test (diagnosis.h).
  const FitResult& without =
      trial.cause == Cause::markerSide ? base.fixedSide : base.fit;
  const int dof = dofOf(fit);
  c.noiseRatio = dof > 0 ? fit.chiSquare / dof : kInfinity;
  c.imageSquares = imageChiSquares(data, base.subset, in.camera, fit.value,
                                   noise, w.free.resolution);
  if (trial.continuous)
    testContinuous(in, trial, data, base, start, w.free, noise, fit, without,
                   values, c);
  else
    testReading(state, noise, fit, without, values, c);
  checkCured(in, trial, state, base, rows, claimed, values.value, c);
  c.passed = c.otherRules && c.statistic > c.threshold;
  c.strong = c.passed && c.statistic > kFindingFactor * c.threshold;
  return w;
}

// The discrete candidates not yet in the chain: every other reading of the
// robot file.
std::vector<Trial> discreteTrials(const DiagnosisInput& in,
                                  const Reading& from) {
  std::vector<Trial> trials;
  if (!in.poses.empty() && in.poses[0].hasQuaternion) {
    Trial s{Cause::quaternionOrder, false, from, {}, {}, 1};
    s.reading.swapQuaternions = !from.swapQuaternions;
    // The order the fields are then read in.
    s.found.quaternionOrder = in.poses[0].wFirst == !s.reading.swapQuaternions
                                  ? QuaternionOrder::wxyz
                                  : QuaternionOrder::xyzw;
    trials.push_back(s);
  }
  {
    Trial s{Cause::rotationDirection, false, from, {}, {}, 1};
    s.reading.rotation = from.rotation == RotationDirection::worldToGripper
                             ? RotationDirection::gripperToWorld
                             : RotationDirection::worldToGripper;
    s.found.rotation = s.reading.rotation;
    trials.push_back(s);
  }
  {
    Trial s{Cause::poseInverted, false, from, {}, {}, 1};
    s.reading.inverted = !from.inverted;
    s.found.inverted = s.reading.inverted;
    trials.push_back(s);
  }
  if (in.otherTagPlaces.empty()) {
    // The other mount, whose chain is this one's with the rows inverted.
    Trial s{Cause::mount, false, from, {}, {}, 1};
    s.reading.inverted = !from.inverted;
    s.found.mount = in.eyeInHand ? Mount::eyeToHand : Mount::eyeInHand;
    trials.push_back(s);
  }
  for (const double factor : {0.001, 1000.0, 0.01, 100.0, 0.0254}) {
    Trial s{Cause::positionUnit, false, from, {}, {}, 1};
    s.reading.positionScale = from.positionScale * factor;
    s.factor = s.reading.positionScale;
    trials.push_back(s);
  }
  // A camera on the gripper: the hand-eye given for camera_link.
  if (in.eyeInHand) {
    Trial s{Cause::cameraFrame, false, from, {}, {}, 1};
    s.reading.cameraLink = !from.cameraLink;
    s.found.cameraLink = s.reading.cameraLink;
    trials.push_back(s);
  }
  // Rows of six numbers read as each other format of six.
  if (in.fromPoseFile && !in.poses.empty() && in.poses[0].fields.size() == 6) {
    for (const PoseFormat format : formatsWithFields(6)) {
      if (format == from.format) continue;
      Trial s{Cause::poseFormat, false, from, {}, {}, 1};
      s.reading.format = format;
      s.found.format = format;
      trials.push_back(s);
    }
  }
  return trials;
}

bool convincing(const Candidate& a, const Candidate& b) {
  if (a.passed != b.passed) return a.passed;
  if (a.passed) return a.noiseRatio < b.noiseRatio;
  return a.rmsAfter < b.rmsAfter;
}

bool isFound(const std::vector<Cause>& found, Cause cause) {
  return std::find(found.begin(), found.end(), cause) != found.end();
}

// The continuous candidates not yet in the chain, of this mount, each with
// the side's scale free beside it (the side's own freeing it alone).
std::vector<Trial> continuousTrials(const DiagnosisInput& in,
                                    const State& state,
                                    const std::vector<Cause>& found) {
  std::vector<Trial> trials;
  FitFree shift, turn, resolution;
  shift.cameraShift = turn.cameraTurn = true;
  resolution.resolution = true;
  const std::pair<Cause, FitFree> continuous[] = {
      {Cause::tagOffset, {true, false, false, false}},
      {Cause::cameraOffset, shift},
      {Cause::cameraRotation, turn},
      {Cause::focalLength, {false, true, false, false}},
      {Cause::cameraResolution, resolution},
      {Cause::principalPoint, {false, false, true, false}},
      {Cause::markerSide, {false, false, false, true}}};
  for (const auto& [cause, add] : continuous) {
    if (isFound(found, cause)) continue;
    // Beside the robot the tag's offset is the cell's; on the gripper the
    // tag's place is always fitted and the hand-eye is the cell's.
    const bool ofThisMount =
        in.eyeInHand ? cause != Cause::tagOffset : !isHandEyeCause(cause);
    if (!ofThisMount) continue;
    // One scale of the camera at a time: a resolution once the focal length
    // or the principal point is free would be those again.
    if (cause == Cause::cameraResolution &&
        (state.free.focal || state.free.principal || state.free.resolution))
      continue;
    if (cause == Cause::focalLength && state.free.resolution) continue;
    FitFree with = add;
    if (cause != Cause::markerSide) with.side = true;
    trials.push_back({cause, true, state.reading, with, {}, 1});
  }
  return trials;
}

// The readings not yet in the chain, each alone and, where the offset is
// not yet free, with it fitted too (the pair adjacent).
std::vector<Trial> readingTrials(const DiagnosisInput& in, const State& state,
                                 const std::vector<Cause>& found) {
  std::vector<Trial> trials;
  for (Trial s : discreteTrials(in, state.reading)) {
    if (isFound(found, s.cause)) continue;
    // Both invert the rows: one found, the other would undo it.
    if ((s.cause == Cause::mount && isFound(found, Cause::poseInverted)) ||
        (s.cause == Cause::poseInverted && isFound(found, Cause::mount)))
      continue;
    // The other mount's tag lies elsewhere: its place is always fitted.
    if (s.cause == Cause::mount) {
      s.add.offset = s.add.side = true;
      trials.push_back(s);
      continue;
    }
    // A unit scales the world, and with the offset and the side free that
    // is a similarity the pixels cannot see: the side then holds the scale,
    // or, once the side is found, the offset alone; with both found nothing
    // does.
    const bool unit = s.cause == Cause::positionUnit;
    if (unit && state.free.side && state.free.offset) continue;
    s.add.side = !unit;
    trials.push_back(s);
    if (!state.free.offset && !(unit && state.free.side)) {
      s.add.offset = true;
      trials.push_back(s);
    }
  }
  return trials;
}

// The round's shared numbers on `subset`: the state's fit with the side
// free (the print's scale until found wrong) and held, and its check.
Base baseOn(const DiagnosisInput& in, const State& state, const FitData& data,
            const std::vector<RobotRow>& rows, const std::vector<int>& subset,
            const NoiseScale& scale) {
  FitFree nuisance = state.free;
  nuisance.side = true;
  Base b;
  b.subset = subset;
  b.fit = fitCamera(data, subset, in.camera, state.values, nuisance, scale);
  b.fixedSide =
      fitCamera(data, subset, in.camera, state.values, state.free, scale);
  b.check = checkWith(in, rows, applied(in, state.free, state.values), subset);
  return b;
}

// One entry per cause: a reading with the offset where that explains the
// data better by the test (the nested F of the pair), else the reading
// alone; of several (one unit, one format) the most convincing.
std::vector<Weighed> oneEntryPerCause(const std::vector<Trial>& trials,
                                      const std::vector<Weighed>& weighed) {
  std::vector<Weighed> entries;
  for (size_t n = 0; n < trials.size(); ++n) {
    const Weighed* chosen = &weighed[n];
    if (!trials[n].continuous && n + 1 < trials.size() &&
        trials[n + 1].add.offset && !trials[n].add.offset &&
        trials[n + 1].cause == trials[n].cause &&
        sameReading(trials[n + 1].reading, trials[n].reading)) {
      const Weighed& paired = weighed[n + 1];
      const Candidate& a = weighed[n].candidate;
      const Candidate& p = paired.candidate;
      const int dof = p.degrees2;
      const double f = dof > 0 ? nestedF(a.noiseRatio * a.degrees2,
                                         p.noiseRatio * dof, 3, dof)
                               : 0;
      if (p.passed &&
          (!a.passed || f > fisherQuantile(1 - kFalseBlameLevel, 3, dof)))
        chosen = &paired;
      ++n;
    }
    auto same = std::find_if(entries.begin(), entries.end(), [&](auto& e) {
      return e.candidate.cause == chosen->candidate.cause;
    });
    if (same == entries.end()) {
      entries.push_back(*chosen);
    } else if (convincing(chosen->candidate, same->candidate)) {
      *same = *chosen;
    }
  }
  return entries;
}

// The most convincing first; a resolution that passes goes before the
// focal length: the same scale, and the principal point has moved with it.
void orderEntries(std::vector<Weighed>& entries) {
  std::stable_sort(entries.begin(), entries.end(),
                   [](const Weighed& a, const Weighed& b) {
                     return convincing(a.candidate, b.candidate);
                   });
  const auto named = [&](Cause cause) {
    return std::find_if(entries.begin(), entries.end(), [&](const Weighed& w) {
      return w.candidate.cause == cause;
    });
  };
  const auto scaled = named(Cause::cameraResolution),
             focal = named(Cause::focalLength);
  if (scaled != entries.end() && focal < scaled && scaled->candidate.passed)
    std::rotate(focal, scaled, scaled + 1);
}

// Every candidate not yet in the chain, weighed against `state`: continuous
// causes on the images that agree with them free (else the inliers),
// discrete ones (which spoil every image) on all,
// each alone and with the tag offset fitted too.
std::vector<Weighed> weighRound(const DiagnosisInput& in, const State& state,
                                const std::vector<Cause>& found,
                                const std::vector<int>& inliers,
                                const std::vector<int>& all, int threads) {
  const std::vector<RobotRow> rows = rowsFor(in, state.reading);
  const FitData data = dataFor(in, rows);
  // The noise of each kind of residual, as the most general continuous fit
  // leaves it (on the gripper: the hand-eye free with the rest).
  const FitFree general{true, true, true, true};
  const NoiseScale noise =
      estimateNoise(data, inliers, in.camera, state.values, general);
  // Continuous causes are weighed on the images that agree with every one
  // of them free (diagnose/robust_fit.h): a moved row then neither hides a
  // cause nor is hidden by one. On the gripper the hand-eye is free too.
  FitFree robust = unite(state.free, general);
  robust.cameraTurn = robust.cameraShift = in.eyeInHand;
  std::vector<int> agreeing =
      agreeingImages(data, all, in.camera, state.values, robust);
  if (agreeing.empty()) agreeing = inliers;
  const bool ownSet = agreeing != inliers;
  const NoiseScale agreeingNoise =
      ownSet ? estimateNoise(data, agreeing, in.camera, state.values, general)
             : noise;
  const Base onAgreeing =
      baseOn(in, state, data, rows, agreeing, agreeingNoise);
  const Base onAll = baseOn(in, state, data, rows, all, noise);

  std::vector<Trial> trials = continuousTrials(in, state, found);
  for (const Trial& t : readingTrials(in, state, found)) trials.push_back(t);
  std::vector<Weighed> weighed(trials.size());
  parallelFor(static_cast<int>(trials.size()), threads, [&](int n) {
    const bool isContinuous = trials[n].continuous;
    weighed[n] = isContinuous
                     ? evaluate(in, trials[n], state, onAgreeing, agreeingNoise)
                     : evaluate(in, trials[n], state, onAll, noise);
  });
  std::vector<Weighed> entries = oneEntryPerCause(trials, weighed);
  orderEntries(entries);
  return entries;
}

// The cell with a cause applied.
State applyCause(const State& state, const Weighed& w) {
  State next;
  next.reading = w.reading;
  next.free = w.free;
  next.free.side = state.free.side || w.candidate.cause == Cause::markerSide;
  next.values = w.fit.value;
  return next;
}

// The rig with the chain's rig-side values.
Rig rigOf(const DiagnosisInput& in, const State& state,
          const std::vector<Candidate>& chain) {
  Rig rig = in.rig;
  for (const Candidate& c : chain) {
    if (c.cause == Cause::rotationDirection) {
      rig.hasRotation = true;
      rig.rotation = state.reading.rotation;
      rig.source["rotation"] = "diagnosis";
    } else if (c.cause == Cause::poseInverted) {
      rig.poseInverted = state.reading.inverted;
      rig.source["pose_inverted"] = "diagnosis";
    } else if (c.cause == Cause::mount) {
      // `in` is already the other mount's (otherMount), its rig too.
      rig.source["mount"] = "diagnosis";
    } else if (c.cause == Cause::quaternionOrder) {
      rig.quaternionOrder = c.reading.quaternionOrder;
      rig.source["quaternion_order"] = "diagnosis";
    } else if (c.cause == Cause::positionUnit) {
      rig.positionScale = state.reading.positionScale;
      rig.source["position_scale"] = "diagnosis";
      if (!c.lengthsUnit.empty()) {
        rig.unit = c.lengthsUnit;
        rig.source["unit"] = "diagnosis";
      }
    }
  }
  if (state.free.offset && !in.eyeInHand) {
    // Several tags move together: each by the fitted offset's change.
    const cv::Vec3d moved = state.values.offset - rig.tagOffset;
    for (ListedTag& tag : rig.target.tags) tag.offset += moved;
    rig.tagOffset = state.values.offset;
    rig.source[rig.target.kind == TargetKind::tags ? "tags" : "tag_offset"] =
        "diagnosis";
  }
  if (state.free.side) {
    scalePrint(rig, state.values.sideScale);
    const TargetKind kind = rig.target.kind;
    rig.source[kind == TargetKind::chessboard || kind == TargetKind::charuco
                   ? "square_side"
                   : "marker_side"] = "diagnosis";
  }
  return rig;
}

std::vector<int> inliersOf(const std::vector<bool>& outlier) {
  std::vector<int> inliers;
  for (size_t k = 0; k < outlier.size(); ++k)
    if (!outlier[k]) inliers.push_back(static_cast<int>(k));
  return inliers;
}

// The chain's values refitted together on `inliers`, into each link.
State refitChain(const DiagnosisInput& in, const State& state,
                 const std::vector<int>& inliers,
                 std::vector<Candidate>& chain) {
  const FitData data = dataFor(in, rowsFor(in, state.reading));
  const FitFree& free = state.free;
  const NoiseScale noise =
      estimateNoise(data, inliers, in.camera, state.values, free);
  const FitResult fit =
      fitCamera(data, inliers, in.camera, state.values, free, noise);
  if (!fit.solved) return state;
  State next = state;
  next.values = fit.value;
  for (Candidate& c : chain) {
    if (!c.continuous) {
      if (c.withOffset) {
        c.offset = fit.value.offset;
        c.offsetSigma = fit.offsetSigma;
      }
      if (c.cause == Cause::mount)
        c.cameraPose = inverse(correctedCamFromBase(fit.value));
      continue;
    }
    describeValues(in, Trial{c.cause, true, {}, {}, {}, 1}, fit, free, c);
  }
  return next;
}

// The noise the chain's fit leaves on `use`, in the run's error unit: the
// tag centres' pixel noise (the robot's shows in it) as a length across
// the line of sight at their median depth, the chain's camera and side
// applied.
double noiseFloorOf(const DiagnosisInput& in, const State& state,
                    const std::vector<int>& use) {
  const FitData data = dataFor(in, rowsFor(in, state.reading));
  const NoiseScale noise =
      estimateNoise(data, use, in.camera, state.values, state.free);
  std::vector<double> depths;
  for (const int k : use) depths.push_back(data.depth[k]);
  const FitValues& v = state.values;
  const double fx = applied(in, state.free, v).camera.fx();
  if (depths.empty() || !(fx > 0)) return 0;
  const double depth = median(depths) * v.focalScale * v.sideScale;
  return kPixelSigma * noise.pixel * depth / fx;
}

// The cell as the input has it: a camera beside the robot from its solved
// pose; on the gripper the hand-eye given is held, the tag's centre is what
// moves.
State inputState(const DiagnosisInput& in) {
  State state;
  state.reading = inputReading(in);
  state.values.rvec = in.pose.rvec;
  state.values.tvec = in.pose.camFromWorld.translation;
  state.values.offset = in.rig.tagOffset;
  if (in.eyeInHand) {
    const Rigid3d camFromGripper = inverse(in.gripperFromCam);
    state.values.rvec = rotationVectorFromRotation(camFromGripper.rotation);
    state.values.tvec = camFromGripper.translation;
    state.values.offset = in.tagInWorld;
    state.values.otherPlaces = in.otherTagPlaces;
    state.free.pose = false;
    state.free.offset = true;
  }
  return state;
}

// The rounds: each weighs every cause not yet found and applies the most
// convincing significant one, into result's candidates (the first round's)
// and chain. `in` becomes the other mount's once that is found.
void chainCauses(DiagnosisInput& in, State& state,
                 const std::vector<int>& inliers, const std::vector<int>& all,
                 int threads, Diagnosis& result) {
  std::vector<Cause> found;
  const Check input =
      checkWith(in, in.robotRows, applied(in, {}, state.values), all);
  for (int round = 0; round < kMaxChain; ++round) {
    std::vector<Weighed> weighed =
        weighRound(in, state, found, inliers, all, threads);
    if (round == 0) {
      for (const Weighed& w : weighed) result.candidates.push_back(w.candidate);
    }
    if (weighed.empty() || !weighed[0].candidate.passed) break;
    const Weighed& cause = weighed[0];
    state = applyCause(state, cause);
    found.push_back(cause.candidate.cause);
    // The other mount reads the rows as they are, its camera and tag where
    // the fit put them.
    const bool mount = cause.candidate.cause == Cause::mount;
    if (mount) {
      in = otherMount(in, state.values);
      state.reading.inverted = !state.reading.inverted;
      state.reading.cameraLink = false;
    }
    Candidate link = cause.candidate;
    link.significant = true;
    // What a run with the chain so far put right reports, over every kept
    // image.
    const Check after = checkWith(in, rowsFor(in, state.reading),
                                  applied(in, state.free, state.values), all);
    link.rmsBefore =
        result.chain.empty() ? input.rms : result.chain.back().rmsAfter;
    link.maxBefore =
        result.chain.empty() ? input.max : result.chain.back().maxAfter;
    link.rmsAfter = after.rms;
    link.maxAfter = after.max;
    result.chain.push_back(link);
    if (mount) break;
  }
}

// The outlier search again with every cause put right (per kept image).
std::vector<bool> outliersAfterFix(const DiagnosisInput& in, const State& state,
                                   const std::vector<int>& all, int threads) {
  const int kept = static_cast<int>(all.size());
  std::vector<bool> outlier(kept, false);
  const Check fixed = checkWith(in, rowsFor(in, state.reading),
                                applied(in, state.free, state.values), all);
  if (!fixed.finite || kept < kMinLooImages) return outlier;
  const std::vector<int> outliers =
      in.eyeInHand
          ? findOutliers(kept, tagSolveFrom(fixed.carried, in.measure), threads)
          : findOutliers(fixed.pairs,
                         applied(in, state.free, state.values).camera, threads,
                         in.rig.tableHeight, in.measure);
  for (const int k : outliers) outlier[k] = true;
  return outlier;
}

// The chain's values from its images that still agree, its last link's
// figures from them, and no link promising less than the noise its fit
// leaves.
void refitOnAgreeing(const DiagnosisInput& in, State& state,
                     const std::vector<int>& inliers,
                     const std::vector<int>& all, Diagnosis& result) {
  const std::vector<int> agreeing = inliersOf(result.outlierAfterFix);
  const bool fewer =
      static_cast<int>(agreeing.size()) >= minPoseImages && agreeing != inliers;
  const std::vector<int>& refitted = fewer ? agreeing : inliers;
  state = refitChain(in, state, refitted, result.chain);
  const Check fixed = checkWith(in, rowsFor(in, state.reading),
                                applied(in, state.free, state.values), all);
  result.chain.back().rmsAfter = fixed.rms;
  result.chain.back().maxAfter = fixed.max;
  // A cure promises no error below the noise its fit leaves: below it the
  // fit has absorbed noise, and a run would not repeat the figure.
  const double floor = noiseFloorOf(in, state, refitted);
  for (Candidate& link : result.chain) {
    link.noiseFloor = floor;
    link.floored = link.rmsAfter < floor || link.maxAfter < floor;
    link.rmsAfter = std::max(link.rmsAfter, floor);
    link.maxAfter = std::max(link.maxAfter, floor);
  }
}

// The cures: the rig, the camera and the hand-eye with every cause put
// right, and which of them the chain touches.
void putRight(const DiagnosisInput& in, const State& state, Diagnosis& result) {
  result.rigSide = std::any_of(result.chain.begin(), result.chain.end(),
                               [](const Candidate& c) { return c.rigSide; }) ||
                   (state.free.offset && !in.eyeInHand);
  // A camera found on the gripper: its fitted hand-eye is the cure too.
  result.handEyeSide = std::any_of(
      result.chain.begin(), result.chain.end(), [](const Candidate& c) {
        return isHandEyeCause(c.cause) ||
               (c.cause == Cause::mount && c.reading.mount == Mount::eyeInHand);
      });
  result.fittedHandEye = applied(in, state.free, state.values).gripperFromCam;
  result.fittedRig = rigOf(in, state, result.chain);
  result.fittedCamera = applied(in, state.free, state.values).camera;
}

// The first round's list with the chain's causes as the chain found them,
// in the chain's order first.
void mergeChain(Diagnosis& result) {
  for (Candidate& c : result.candidates) {
    auto link =
        std::find_if(result.chain.begin(), result.chain.end(),
                     [&](const Candidate& l) { return l.cause == c.cause; });
    if (link != result.chain.end()) c = *link;
  }
  const auto position = [&](const Candidate& c) {
    for (size_t k = 0; k < result.chain.size(); ++k)
      if (result.chain[k].cause == c.cause) return k;
    return result.chain.size();
  };
  std::stable_sort(result.candidates.begin(), result.candidates.end(),
                   [&](const Candidate& a, const Candidate& b) {
                     return position(a) < position(b);
                   });
}

// The parameters `free` frees, with `places` tag places.
int freeParameters(const FitFree& free, int places) {
  return 6 * free.pose + 3 * places * free.offset +
         (free.focal || free.resolution) + 2 * free.principal + free.side +
         3 * free.cameraTurn + 3 * free.cameraShift;
}

// A continuous cause's own parameters. (Its pose flag stays set: uniting
// keeps the state's.)
FitFree ownFree(Cause c) {
  FitFree f;
  f.offset = c == Cause::tagOffset;
  f.cameraShift = c == Cause::cameraOffset;
  f.cameraTurn = c == Cause::cameraRotation;
  f.focal = c == Cause::focalLength;
  f.resolution = c == Cause::cameraResolution;
  f.principal = c == Cause::principalPoint;
  f.side = c == Cause::markerSide;
  return f;
}

// What the diagnosis adds in quadrature to a value's relative sigma.
double toleranceOf(Cause c) {
  return c == Cause::focalLength  ? kFocalTolerance
         : c == Cause::markerSide ? kSideTolerance
                                  : 0;
}

// What every cause's sensitivity is computed on: the state the chain
// leaves, on the images that are not outliers, under the noise the
// diagnosis's rounds estimate.
struct SeenBy {
  FitData data;
  std::vector<int> inliers;
  const Intrinsics* camera = nullptr;
  FitValues values;
  NoiseScale noise;
  // A noise assumed in place of the fits' estimates (a planned capture's,
  // whose predicted measurements carry none).
  std::optional<NoiseScale> assumed;

  // And each cause's own, where a run's are assumed.
  const std::vector<Sensitivity>* assumedPerCause = nullptr;

  NoiseScale noiseLeft(const FitFree& free) const {
    return assumed ? *assumed
                   : estimateNoise(data, inliers, *camera, values, free);
  }
  NoiseScale ownNoise(Cause c, const FitFree& free) const {
    if (assumedPerCause)
      for (const Sensitivity& s : *assumedPerCause)
        if (s.cause == c) return s.ownNoise;
    return noiseLeft(free);
  }

  cv::Mat information(const FitFree& free, const FitFree& cause,
                      const NoiseScale& under) const {
    return causeInformation(data, inliers, *camera, values, free, cause, under);
  }
};

// The cause's rivals: its information with each rival's parameters fitted
// beside (in `frame`, the cause's own), and each rival's own.
std::vector<RivalInformation> rivalsOf(
    const SeenBy& seen, Cause cause, const std::vector<Trial>& trials,
    const FitFree& without,
    const std::function<cv::Mat(const cv::Mat&)>& frame) {
  std::vector<RivalInformation> rivals;
  for (const Trial& rival : trials) {
    if (rival.cause == cause) continue;
    RivalInformation info;
    const FitFree rivalOwn = ownFree(rival.cause);
    info.causeGiven = frame(
        seen.information(unite(without, rivalOwn), ownFree(cause), seen.noise));
    const cv::Mat own = seen.information(without, rivalOwn, seen.noise);
    info.parameters = own.rows;
    const bool scalar = rival.cause == Cause::focalLength ||
                        rival.cause == Cause::markerSide ||
                        rival.cause == Cause::cameraResolution;
    if (scalar && own.rows == 1) {
      info.own = own.at<double>(0, 0);
      info.tolerance =
          rival.cause == Cause::markerSide ? kSideTolerance : kFocalTolerance;
    }
    if (info.parameters > 0) rivals.push_back(info);
  }
  return rivals;
}

// One cause's sizes (sensitivity.h); empty when its fits cannot be
// evaluated.
std::vector<double> sizesOf(const DiagnosisInput& in, const State& state,
                            const SeenBy& seen, const Trial& trial,
                            const std::vector<Trial>& trials, NoiseScale& own) {
  const FitFree cause = ownFree(trial.cause);
  // The test's fit without the cause: the state's, the side free beside
  // any cause but the side's own; the values' fit, as the cell is with
  // the cause put right (the side held unless it is the cause), under the
  // noise it leaves (fitValues).
  FitFree without = state.free;
  without.side = without.side || trial.cause != Cause::markerSide;
  FitFree claimed = state.free;
  claimed.side = state.free.side || trial.cause == Cause::markerSide;
  own = seen.ownNoise(trial.cause, unite(claimed, cause));
  const cv::Mat valued = seen.information(claimed, cause, own);
  const cv::Mat tested = seen.information(without, cause, seen.noise);
  if (valued.empty() || tested.empty()) return {};
  // The camera's shift is fitted in its own frame; the camera's origin in
  // the gripper's moves by gripperFromCam's rotation of it.
  const cv::Mat r(in.gripperFromCam.rotation);
  const auto frame = [&](const cv::Mat& m) {
    return trial.cause == Cause::cameraOffset && !m.empty()
               ? cv::Mat(r * m * r.t())
               : m;
  };
  // Found is named: the cause must also explain what each rival cannot.
  const std::vector<RivalInformation> rivals =
      rivalsOf(seen, trial.cause, trials, without, frame);
  const int n = static_cast<int>(seen.inliers.size());
  const int places = 1 + static_cast<int>(seen.values.otherPlaces.size());
  const int parameters = freeParameters(without, places) + valued.rows;
  return detectableSizes(frame(tested), frame(valued), rivals,
                         3 * n - parameters, 2 * n - parameters,
                         toleranceOf(trial.cause));
}

// What the capture can see of each continuous cause the chain did not find
// (sensitivity.h); a turn or a resolution is weighed as a rival only.
std::vector<Sensitivity> sensitivityOf(
    const DiagnosisInput& in, const State& state,
    const std::vector<Candidate>& chain, const std::vector<int>& inliers,
    const std::optional<NoiseScale>& assumed = std::nullopt,
    NoiseScale* estimated = nullptr,
    const std::vector<Sensitivity>* assumedPerCause = nullptr) {
  const std::vector<RobotRow> rows = rowsFor(in, state.reading);
  if (rows.empty() || static_cast<int>(inliers.size()) < minPoseImages)
    return {};
  std::vector<Cause> found;
  for (const Candidate& c : chain) found.push_back(c.cause);
  SeenBy seen;
  seen.data = dataFor(in, rows);
  seen.inliers = inliers;
  seen.camera = &in.camera;
  seen.values = state.values;
  seen.assumed = assumed;
  seen.assumedPerCause = assumedPerCause;
  seen.noise = seen.noiseLeft({true, true, true, true});
  if (estimated) *estimated = seen.noise;
  const std::vector<Trial> trials = continuousTrials(in, state, found);
  std::vector<Sensitivity> out;
  for (const Trial& trial : trials) {
    if (trial.cause == Cause::cameraRotation ||
        trial.cause == Cause::cameraResolution)
      continue;
    NoiseScale own;
    std::vector<double> sizes = sizesOf(in, state, seen, trial, trials, own);
    if (!sizes.empty()) out.push_back({trial.cause, std::move(sizes), own});
  }
  return out;
}

}  // namespace

Diagnosis diagnose(const DiagnosisInput& given, int threads) {
  Diagnosis result;
  // The cell as the chain reads it: the other mount's once that is found.
  DiagnosisInput in = given;
  const int kept = static_cast<int>(in.observations.size());
  if (kept < minPoseImages) return result;
  std::vector<int> all;
  for (int k = 0; k < kept; ++k) all.push_back(k);
  const std::vector<int> inliers = inliersOf(in.outlier);

  State state = inputState(in);
  chainCauses(in, state, inliers, all, threads, result);
  result.outlierAfterFix = outliersAfterFix(in, state, all, threads);
  if (!result.chain.empty()) refitOnAgreeing(in, state, inliers, all, result);
  if (in.withSensitivity)
    result.sensitivity = sensitivityOf(in, state, result.chain, inliers,
                                       std::nullopt, &result.sensitivityNoise);
  putRight(in, state, result);
  mergeChain(result);
  return result;
}

std::vector<Sensitivity> expectedSensitivity(
    const DiagnosisInput& in, const NoiseScale& noise,
    const std::vector<Sensitivity>* perCause) {
  std::vector<int> all;
  for (int k = 0; k < static_cast<int>(in.observations.size()); ++k)
    all.push_back(k);
  return sensitivityOf(in, inputState(in), {}, all, noise, nullptr, perCause);
}

std::string readingName(const Candidate& c) {
  switch (c.cause) {
    case Cause::quaternionOrder:
      return quaternionOrderName(c.reading.quaternionOrder);
    case Cause::rotationDirection:
      return rotationName(c.reading.rotation);
    case Cause::poseInverted:
      return c.reading.inverted ? "true" : "false";
    case Cause::mount:
      return mountName(c.reading.mount);
    case Cause::positionUnit:
      return significantDigits(c.factor, 6);
    case Cause::cameraFrame:
      return c.reading.cameraLink ? "camera_link" : "optical";
    case Cause::poseFormat:
      return poseFormatNames()[static_cast<size_t>(c.reading.format)];
    default:
      return "";
  }
}

const Candidate* leadingCause(const Diagnosis& diagnosis) {
  return diagnosis.chain.empty() ? nullptr : &diagnosis.chain[0];
}

const Candidate* mountCause(const Diagnosis& diagnosis) {
  return !diagnosis.chain.empty() &&
                 diagnosis.chain.back().cause == Cause::mount
             ? &diagnosis.chain.back()
             : nullptr;
}
