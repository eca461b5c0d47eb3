#include "companion/analysis.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <opencv2/calib3d.hpp>

#include "cell/robot_pose.h"
#include "check/camera_check.h"
#include "check/evaluate.h"
#include "check/outliers.h"
#include "check/robust.h"
#include "diagnose/rivals.h"
#include "measure/robot_tag.h"

namespace {

// The kept images' indices into the list.
std::vector<int> keptIndices(const std::vector<ImageResult>& images) {
  std::vector<int> kept;
  for (size_t i = 0; i < images.size(); ++i)
    if (images[i].kept()) kept.push_back(static_cast<int>(i));
  return kept;
}

// One reference point of a kept image: the image's own (point -1), or one
// of its listed tags (an index into its points).
struct PointRef {
  int image = 0;
  int point = -1;
};

// The kept images' points, in list order.
std::vector<PointRef> keptPoints(const std::vector<ImageResult>& images,
                                 const std::vector<int>& kept) {
  std::vector<PointRef> refs;
  for (const int i : kept) {
    if (images[i].points.empty()) refs.push_back({i, -1});
    for (size_t p = 0; p < images[i].points.size(); ++p)
      refs.push_back({i, static_cast<int>(p)});
  }
  return refs;
}

PointResult& pointOf(std::vector<ImageResult>& images, const PointRef& ref) {
  ImageResult& image = images[ref.image];
  return ref.point < 0 ? image : image.points[ref.point];
}

// The listed tag of id `id`, or none (a single tag's or a board's point).
const ListedTag* listedTagOf(const Rig& rig, int id) {
  for (const ListedTag& tag : rig.target.tags)
    if (tag.id == id) return &tag;
  return nullptr;
}

// Where point `id` sits on the gripper (tagInGripper): the rig's tag
// offset, or the listed tag's.
cv::Vec3d offsetOf(const Rig& rig, int id) {
  const ListedTag* listed = listedTagOf(rig, id);
  return listed ? listed->offset : rig.tagOffset;
}

// Each kept point's robot-placed centre, and the points as the check takes
// them.
std::vector<TagPair> placeTags(std::vector<ImageResult>& images,
                               const std::vector<PointRef>& refs,
                               const Cell& cell) {
  std::vector<TagPair> pairs;
  for (const PointRef& ref : refs) {
    PointResult& point = pointOf(images, ref);
    point.tagInWorld = placeTagFromRobot(cell.robotRows[ref.image],
                                         offsetOf(cell.rig, point.id))
                           .tagInWorld;
    pairs.push_back({point.tagInWorld, point.tag.tagInCam, point.tag.tagPixel});
  }
  return pairs;
}

// Each kept image's points as indices into `refs`.
std::vector<std::vector<int>> pointsOfImages(const std::vector<PointRef>& refs,
                                             const std::vector<int>& kept) {
  std::vector<std::vector<int>> grouped(kept.size());
  size_t k = 0;
  for (size_t r = 0; r < refs.size(); ++r) {
    while (kept[k] != refs[r].image) ++k;
    grouped[k].push_back(static_cast<int>(r));
  }
  return grouped;
}

// Several tags: each image's own point becomes its worst (a point whose
// error is not a number the worst of all).
void keepWorstPoints(std::vector<ImageResult>& images,
                     const std::vector<int>& kept) {
  for (const int i : kept) {
    ImageResult& image = images[i];
    if (image.points.empty()) continue;
    const PointResult* worst = &image.points.front();
    for (const PointResult& point : image.points)
      if (!(point.error <= worst->error)) worst = &point;
    static_cast<PointResult&>(image) = *worst;
  }
}

// Several tags as the fits take them: each point an image of its own, its
// tag placed by the fits' one offset on the gripper plus its shift
// (TagObservation::shiftOnGripper), its robot row its image's.
// Below a camera on the gripper the tags lie on the table, each with a
// place of its own (TagObservation::place): none is shifted.
void shiftOnTheGripper(PointResult& point, const Rig& rig) {
  const ListedTag* listed = listedTagOf(rig, point.id);
  if (listed == nullptr) return;
  if (rig.mount != Mount::eyeInHand)
    point.tag.shiftOnGripper = listed->offset - rig.tagOffset;
  point.tag.listedSide = listed->side;
}

std::vector<ImageResult> pointsAsImages(const std::vector<ImageResult>& images,
                                        const std::vector<PointRef>& refs,
                                        const Rig& rig) {
  std::vector<ImageResult> points;
  for (const PointRef& ref : refs) {
    const ImageResult& image = images[ref.image];
    ImageResult seen;
    static_cast<PointResult&>(seen) =
        ref.point < 0 ? image : image.points[ref.point];
    shiftOnTheGripper(seen, rig);
    seen.path = image.path;
    seen.status = image.status;
    seen.outlier = image.outlier;
    seen.imageSize = image.imageSize;
    points.push_back(std::move(seen));
  }
  return points;
}

// Leave-one-out: each kept image against the model `solve` makes of all
// the others (the camera pose, or on the gripper the tag's centre), and the
// outlier search. `kept` maps the solve's indices to the list's.
void judgeEachImage(const SolveFrom& solve, const std::vector<int>& kept,
                    int threads, Analysis& analysis) {
  const int count = static_cast<int>(kept.size());
  if (count < kMinLooImages) return;
  std::vector<int> all(count);
  for (int k = 0; k < count; ++k) all[k] = k;
  const std::vector<double> loo = looErrors(solve, all, threads);
  for (int k = 0; k < count; ++k) {
    ImageResult& image = analysis.images[kept[k]];
    image.hasLooError = std::isfinite(loo[k]);
    image.looError = loo[k];
  }
  for (const int k : findOutliers(count, solve, threads))
    analysis.images[kept[k]].outlier = true;
}

// Why images were skipped, with counts, in list order of first sight:
// " (8 images skipped: image is 640 x 480, the camera file is for 1280 x
// 960)". Empty when none was.
std::string skipReasons(const std::vector<ImageResult>& images) {
  std::vector<std::pair<std::string, int>> reasons;
  for (const ImageResult& image : images) {
    if (image.kept()) continue;
    const std::string reason = statusText(image);
    auto found = std::find_if(reasons.begin(), reasons.end(),
                              [&](auto& r) { return r.first == reason; });
    if (found == reasons.end()) {
      reasons.emplace_back(reason, 1);
    } else {
      ++found->second;
    }
  }
  std::string text;
  for (const auto& [status, count] : reasons) {
    text += (text.empty() ? " (" : "; ") + std::to_string(count) +
            (count == 1 ? " image" : " images") + " skipped: " + status;
  }
  return text.empty() ? text : text + ")";
}

// The run's measure: the rig's, or for auto the table plane when the
// camera and every tag lie above it and every line of sight meets it at
// kMinTableAngle or more, else across the line of sight.
ErrorMeasure chooseMeasure(const std::vector<TagPair>& pairs,
                           const std::vector<PointRef>& kept, const Cell& cell,
                           Analysis& analysis) {
  Summary& summary = analysis.summary;
  summary.minSightAngle = INFINITY;
  summary.maxSightAngle = 0;
  bool steep = true;
  // A camera on the gripper looks at a tag that lies on the table: every
  // camera must be above it. A camera beside the robot: it and every tag.
  summary.cameraAboveTable =
      analysis.eyeInHand || analysis.pose.heightAboveTable() > 0;
  for (size_t k = 0; k < kept.size(); ++k) {
    const ImageResult& image = analysis.images[kept[k].image];
    const double angle = pointOf(analysis.images, kept[k]).atTag.sightAngle;
    summary.minSightAngle = std::min(summary.minSightAngle, std::abs(angle));
    summary.maxSightAngle = std::max(summary.maxSightAngle, std::abs(angle));
    steep = steep && angle >= kMinTableAngle;
    summary.cameraAboveTable =
        summary.cameraAboveTable &&
        (analysis.eyeInHand ? image.camera.heightAboveTable() > 0
                            : pairs[k].tagInWorld.z > cell.rig.tableHeight);
  }
  summary.errorMeasureAuto = !cell.rig.errorMeasure;
  if (summary.errorMeasureAuto)
    return summary.cameraAboveTable && steep ? ErrorMeasure::table
                                             : ErrorMeasure::sight;
  return *cell.rig.errorMeasure;
}

// Each point's error by the run's `measure`, each image's its worst
// point's; returns the kept images' errors.
std::vector<double> measureErrors(ErrorMeasure measure,
                                  const std::vector<PointRef>& refs,
                                  const std::vector<int>& kept,
                                  Analysis& analysis) {
  analysis.measure = measure;
  for (const PointRef& ref : refs) {
    PointResult& point = pointOf(analysis.images, ref);
    point.error = errorBy(measure, point.plane, point.atTag);
  }
  keepWorstPoints(analysis.images, kept);
  std::vector<double> errors;
  for (const int i : kept) errors.push_back(analysis.images[i].error);
  return errors;
}

void summarize(const std::vector<double>& errors, Analysis& analysis) {
  Summary& summary = analysis.summary;
  summary.kept = static_cast<int>(errors.size());
  summary.skipped = static_cast<int>(analysis.images.size()) - summary.kept;
  const ErrorSummary byMeasure = summarizeErrors(errors);
  summary.maxError = byMeasure.maxError;
  summary.rmsError = byMeasure.rmsError;
  summary.medianError = median(errors);
  summary.p95Error = percentile(errors, 0.95);
  bool everyLoo = summary.kept > 0;
  double looMax = 0;
  for (const ImageResult& image : analysis.images) {
    summary.outliers += image.outlier;
    summary.warnings += static_cast<int>(image.warnings.size());
    summary.imagesWithWarnings += !image.warnings.empty();
    if (!image.kept()) continue;
    everyLoo = everyLoo && image.hasLooError && std::isfinite(image.looError);
    if (image.hasLooError) looMax = std::max(looMax, image.looError);
  }
  if (everyLoo) summary.looMaxError = looMax;
  // A given camera pose is no solve: its errors absorb nothing.
  const bool solved = analysis.eyeInHand || !analysis.hasGiven;
  summary.verdictFromLoo =
      solved && everyLoo && summary.kept < kLooVerdictImages;
}

// Why the verdict cannot be given: an error, a summary figure or the given
// calibration's difference that is not a finite number (a given position
// of 1e300, rows far out), as calibcheck's line says it; empty when all are
// finite.
std::string verdictProblem(const Analysis& analysis) {
  const std::string cannot = "CANNOT evaluate the errors: ";
  const std::string given =
      analysis.hasGiven
          ? " with the calibration given (" + analysis.given.file + ")"
          : "";
  for (const ImageResult& image : analysis.images)
    if (image.kept() && !std::isfinite(image.error))
      return cannot + "the error of " + image.path + " is not finite" + given;
  const Summary& s = analysis.summary;
  if (!std::isfinite(s.maxError) || !std::isfinite(s.rmsError))
    return cannot + "the errors' summary is not finite" + given;
  if (analysis.hasGiven && !analysis.given.handEye.hasTag &&
      !(std::isfinite(analysis.given.difference.position) &&
        std::isfinite(analysis.given.difference.angle)))
    return cannot + "the difference from the calibration given (" +
           analysis.given.file + ") is not finite";
  if (analysis.eyeInHand && !(std::isfinite(analysis.tag.tagInWorld[0]) &&
                              std::isfinite(analysis.tag.tagInWorld[1]) &&
                              std::isfinite(analysis.tag.tagInWorld[2])))
    return cannot + "the tag's centre is not finite" + given;
  return "";
}

// Several tags on the table: the fewest kept images a tag's place is
// solved from. Two give one equation more than its three unknowns; three
// still leave that when one is left out.
constexpr int kMinTagPlaceImages = 3;

// Several tags below a camera on the gripper: each listed tag seen in at
// least kMinTagPlaceImages kept images becomes a place (in the rig's order,
// TagObservation::place), the others are left out of their images, and an
// image left with none is unusable. Returns the places' ids.
std::vector<int> numberTagPlaces(std::vector<ImageResult>& images,
                                 const Rig& rig) {
  std::map<int, int> seenIn;
  for (const ImageResult& image : images)
    if (image.kept())
      for (const PointResult& point : image.points) ++seenIn[point.id];
  std::vector<int> ids;
  std::map<int, int> placeOfId;
  for (const ListedTag& tag : rig.target.tags) {
    if (seenIn[tag.id] < kMinTagPlaceImages) continue;
    placeOfId[tag.id] = static_cast<int>(ids.size());
    ids.push_back(tag.id);
  }
  for (ImageResult& image : images) {
    if (!image.kept()) continue;
    std::vector<PointResult> points;
    std::string why;
    for (PointResult& point : image.points) {
      const auto found = placeOfId.find(point.id);
      if (found != placeOfId.end()) {
        point.tag.place = found->second;
        points.push_back(point);
        continue;
      }
      const int n = seenIn[point.id];
      why += (why.empty() ? "" : "; ") + std::string("tag ") +
             std::to_string(point.id) + " seen in " + std::to_string(n) +
             (n == 1 ? " image" : " images") + ", at least " +
             std::to_string(kMinTagPlaceImages) + " needed";
    }
    if (!why.empty())
      image.leftOut += (image.leftOut.empty() ? "" : "; ") + why;
    image.points = std::move(points);
    if (image.points.empty()) {
      image.status = ImageStatus::unusable;
      image.unusableWhy = image.leftOut;
    } else {
      static_cast<PointResult&>(image) = image.points.front();
    }
  }
  return ids;
}

// Whether every place of `solve` is fixed: solved, with finite sigmas.
// `unfixed` is then the first that is not (-1 for all fixed).
bool everyPlaceFixed(const TagSolve& solve, int places, int& unfixed) {
  for (int p = 0; p < places; ++p) {
    const cv::Vec3d& sigma = solve.sigmaOf(p);
    if (!solve.placeSolved(p) ||
        !(std::isfinite(sigma[0]) && std::isfinite(sigma[1]) &&
          std::isfinite(sigma[2]))) {
      unfixed = p;
      return false;
    }
  }
  unfixed = -1;
  return true;
}

// The hand-eye as given, or turned from a body frame into the optical
// frame, as the images read it: the tag's solve fits one far better. Sets
// the given calibration's frame and returns the images carried with it,
// and the tag's solve in `tag`.
CarriedImages carryAsTheImagesRead(
    const std::vector<TagObservation>& observations, const Cell& cell,
    int places, double noise, GivenCalibration& g, TagSolve& tag) {
  const double tableZ = cell.rig.tableHeight;
  std::vector<int> all(observations.size());
  for (size_t k = 0; k < all.size(); ++k) all[k] = static_cast<int>(k);
  const Rigid3d asGiven = g.handEye.parentFromCamera;
  const Rigid3d turned{asGiven.rotation * kLinkFromOptical,
                       asGiven.translation};
  const TagSolve asGivenTag = solveTagInWorld(
      carryImages(observations, cell.robotRows, asGiven, cell.camera, tableZ),
      all, true);
  const TagSolve turnedTag = solveTagInWorld(
      carryImages(observations, cell.robotRows, turned, cell.camera, tableZ),
      all, true);
  g.bodyFrame =
      asGivenTag.solved && turnedTag.solved &&
      readsAsBodyFrame(asGivenTag.reprojectionRms, turnedTag.reprojectionRms,
                       2 * static_cast<int>(all.size()), 3 * places, noise);
  g.parentFromOptical = g.bodyFrame ? turned : asGiven;
  g.difference.cameraLink = g.bodyFrame;
  tag = g.bodyFrame ? turnedTag : asGivenTag;
  return carryImages(observations, cell.robotRows, g.parentFromOptical,
                     cell.camera, tableZ);
}

// Each point against its tag's solved place, with its image's camera pose
// where the gripper carried it. False with calibcheck's line when an
// error cannot be evaluated.
bool evaluateCarried(const CarriedImages& carried,
                     const std::vector<TagPair>& pairs,
                     const std::vector<PointRef>& refs, const Cell& cell,
                     Analysis& analysis, std::string& message) {
  for (size_t k = 0; k < refs.size(); ++k) {
    ImageResult& image = analysis.images[refs[k].image];
    PointResult& point = pointOf(analysis.images, refs[k]);
    const CameraPose& pose = carried.cameras[k];
    image.camera = pose;
    point.tagInWorld = pairs[k].tagInWorld;
    point.plane = evaluateImage(pairs[k].tagInCam, pairs[k].tagInWorld, pose);
    point.atTag = measureAtTheTag(pairs[k].tagInCam, pairs[k].tagInWorld, pose);
    std::vector<cv::Point2f> pixel;
    cv::projectPoints(std::vector<cv::Point3f>{pairs[k].tagInWorld}, pose.rvec,
                      pose.camFromWorld.translation,
                      cv::Mat(cell.camera.cameraMatrix),
                      cell.camera.distCoeffs(), pixel);
    point.robotPixel = pixel[0];
    const std::string problem =
        evaluationProblem(pose, {point.plane}, {image.path});
    if (!problem.empty()) {
      message = "CANNOT evaluate the errors: " + problem;
      return false;
    }
  }
  return true;
}

// The hand-eye the images give, against the given one, from the points of
// images that are not outliers.
void compareGivenHandEye(const CarriedImages& carried,
                         const std::vector<PointRef>& refs, int places,
                         double noise, Analysis& analysis) {
  GivenCalibration& g = analysis.given;
  std::vector<int> inliers;
  for (size_t k = 0; k < refs.size(); ++k)
    if (!analysis.images[refs[k].image].outlier)
      inliers.push_back(static_cast<int>(k));
  const HandEyeSolve solve =
      solveHandEye(carried, inliers, analysis.tag, noise);
  const bool givenFits =
      withinPixelNoise(analysis.tag.reprojectionRms,
                       2 * static_cast<int>(refs.size()), 3 * places, noise);
  g.difference = compareHandEye(g.parentFromOptical, solve, givenFits);
  g.difference.cameraLink = g.bodyFrame;
  if (solve.solved) g.solved = solve.camFromGripper;
  if (g.difference.moved && solve.explains) {
    g.hasFitted = true;
    g.fitted = inverse(solve.camFromGripper.camFromWorld);
  }
}

// The drift check of an earlier eye-in-hand run: where it put the tag
// (with several tags, the one of its id). Its centre is a solve as
// uncertain as this one: the difference has sqrt(2) times one's sigma
// along it. False with calibcheck's line when these images show no tag
// of that id.
bool compareEarlierTag(const HandEye& earlier, Analysis& analysis,
                       std::string& message) {
  const std::vector<int>& ids = analysis.tagPlaceIds;
  int place = 0;
  if (earlier.tagId >= 0 && !ids.empty()) {
    place = static_cast<int>(std::find(ids.begin(), ids.end(), earlier.tagId) -
                             ids.begin());
    if (place == static_cast<int>(ids.size())) {
      message = "CANNOT compare with the earlier run (" + analysis.given.file +
                "): it solved tag " + std::to_string(earlier.tagId) +
                "'s place, which these images do not place";
      return false;
    }
  }
  PoseDifference& d = analysis.given.difference;
  const cv::Vec3d& sigma = analysis.tag.sigmaOf(place);
  const cv::Vec3d moved = analysis.tag.placeInWorld(place) - earlier.tagInWorld;
  d.position = cv::norm(moved);
  double variance = 0;
  for (int a = 0; a < 3; ++a) {
    const double along = d.position > 0 ? moved[a] / d.position : 1;
    variance += along * along * sigma[a] * sigma[a];
  }
  d.positionSigma = std::sqrt(2 * variance);
  d.moved = d.position > kMovedSigmas * d.positionSigma;
  return true;
}

// A camera on the gripper: the tag's centre (with several tags each
// tag's place) solved from every kept image, each image judged with its
// own camera pose against it.
bool analyseEyeInHand(std::vector<ImageResult> images, const Cell& cell,
                      int threads, Analysis& analysis, std::string& message,
                      const GivenCalibration& given) {
  const bool severalTags = cell.rig.target.kind == TargetKind::tags;
  if (severalTags) analysis.tagPlaceIds = numberTagPlaces(images, cell.rig);
  const int places =
      std::max<int>(1, static_cast<int>(analysis.tagPlaceIds.size()));
  const std::vector<int> kept = keptIndices(images);
  const std::vector<PointRef> refs = keptPoints(images, kept);
  analysis.images = std::move(images);
  analysis.eyeInHand = true;
  analysis.hasGiven = true;
  analysis.given = given;
  const int count = static_cast<int>(kept.size());
  if (count < minPoseImages) {
    const TargetKind kind = cell.rig.target.kind;
    message = (isBoard(kind) ? "CANNOT solve the board's reference point: "
               : severalTags ? "CANNOT solve the tags' positions: "
                             : "CANNOT solve the tag's position: ") +
              std::to_string(count) + " images with a detected " +
              (isBoard(kind) ? "board"
               : severalTags ? "listed tag"
                             : "tag") +
              ", at least " + std::to_string(minPoseImages) + " are needed" +
              skipReasons(analysis.images);
    return false;
  }
  std::vector<TagObservation> observations;
  for (const PointRef& ref : refs)
    observations.push_back(pointOf(analysis.images, ref).tag);
  const double noise =
      pixelNoiseBound(observations, cell.camera, cell.rig.unit);
  const CarriedImages carried = carryAsTheImagesRead(
      observations, cell, places, noise, analysis.given, analysis.tag);
  int unfixed = -1;
  if (!everyPlaceFixed(analysis.tag, places, unfixed)) {
    const std::string whose =
        severalTags ? "tag " + std::to_string(analysis.tagPlaceIds[unfixed]) +
                          "'s position"
                    : "the tag's position";
    message = "CANNOT solve " + whose +
              ": the lines of sight to it do not fix a point (move the "
              "gripper between images, not only turn it)";
    return false;
  }
  const std::vector<TagPair> pairs = pairsAgainst(carried, analysis.tag);
  if (!evaluateCarried(carried, pairs, refs, cell, analysis, message))
    return false;
  const ErrorMeasure measure = chooseMeasure(pairs, refs, cell, analysis);
  const std::vector<double> errors =
      measureErrors(measure, refs, kept, analysis);
  judgeEachImage(
      solveByImage(tagSolveFrom(carried, measure), pointsOfImages(refs, kept)),
      kept, threads, analysis);
  // The hand-eye the images give, against the given one; an earlier run's
  // report compares the tag's centre instead.
  if (given.handEye.hasTag) {
    if (!compareEarlierTag(given.handEye, analysis, message)) return false;
  } else {
    compareGivenHandEye(carried, refs, places, noise, analysis);
  }
  summarize(errors, analysis);
  message = verdictProblem(analysis);
  if (!message.empty()) return false;
  analysis.cautions = cautionsFor(analysis, cell);
  analysis.coverage = coverageOf(analysis.images, cell.robotRows);
  return true;
}

}  // namespace

bool analyseRun(std::vector<ImageResult> images, const Cell& cell, int threads,
                Analysis& analysis, std::string& message,
                const GivenCalibration* given) {
  if (cell.rig.mount == Mount::eyeInHand) {
    if (given == nullptr) {
      message =
          "CANNOT check an eye-in-hand cell without its hand-eye "
          "calibration: give the camera's pose in the gripper frame with "
          "--hand-eye FILE";
      return false;
    }
    return analyseEyeInHand(std::move(images), cell, threads, analysis, message,
                            *given);
  }
  const std::vector<int> kept = keptIndices(images);
  const std::vector<PointRef> refs = keptPoints(images, kept);
  const std::vector<TagPair> pairs = placeTags(images, refs, cell);
  analysis.images = std::move(images);
  const bool severalTags = cell.rig.target.kind == TargetKind::tags;
  std::vector<std::string> names;
  for (const PointRef& ref : refs)
    names.push_back(analysis.images[ref.image].path);

  // Several points an image still need as many images: the robot's error
  // of one pose is shared by all its points.
  const int keptCount = static_cast<int>(kept.size());
  if (keptCount < minPoseImages) {
    const TargetKind kind = cell.rig.target.kind;
    message = "CANNOT solve camera pose: " + std::to_string(keptCount) +
              " images with a detected " +
              (isBoard(kind)              ? "board"
               : kind == TargetKind::tags ? "listed tag"
                                          : "tag") +
              ", at least " + std::to_string(minPoseImages) + " are needed" +
              skipReasons(analysis.images);
    return false;
  }
  const PoseCheck check =
      checkCameraPose(pairs, names, cell.camera, cell.rig.tableHeight);
  if (!check.refusal.empty()) {
    message = check.refusal;
    return false;
  }
  analysis.pose = check.pose;
  std::vector<PlaneError> planeErrors = check.errors;
  // What the fits see: every point an image of its own.
  std::vector<ImageResult> points =
      severalTags ? pointsAsImages(analysis.images, refs, cell.rig)
                  : std::vector<ImageResult>();
  const std::vector<ImageResult>& fitImages =
      severalTags ? points : analysis.images;
  if (given != nullptr) {
    // The calibration given is what is checked; the solve is its yardstick.
    analysis.hasGiven = true;
    analysis.given = *given;
    analysis.given.solved = check.pose;
    // As given, or turned from a body frame into the optical frame, as the
    // images read it.
    GivenCalibration& g = analysis.given;
    const Rigid3d& asGiven = given->handEye.parentFromCamera;
    const Rigid3d turned{asGiven.rotation * kLinkFromOptical,
                         asGiven.translation};
    const int residuals = 2 * static_cast<int>(refs.size());
    std::vector<TagObservation> observations;
    for (const PointRef& ref : refs)
      observations.push_back(pointOf(analysis.images, ref).tag);
    g.bodyFrame = readsAsBodyFrame(
        tagPixelRms(fitImages, inverse(asGiven), cell.camera),
        tagPixelRms(fitImages, inverse(turned), cell.camera), residuals, 0,
        pixelNoiseBound(observations, cell.camera, cell.rig.unit));
    g.parentFromOptical = g.bodyFrame ? turned : asGiven;
    HandEye optical = given->handEye;
    optical.parentFromCamera = g.parentFromOptical;
    analysis.pose = givenCameraPose(optical, cell.rig.tableHeight);
    planeErrors = evaluateImages(pairs, analysis.pose);
  }
  const CameraPose& pose = analysis.pose;

  std::vector<cv::Point2f> robotPixels;
  cv::projectPoints(
      tagsInWorldOf(pairs), pose.rvec, pose.camFromWorld.translation,
      cv::Mat(cell.camera.cameraMatrix), cell.camera.distCoeffs(), robotPixels);
  for (size_t k = 0; k < refs.size(); ++k) {
    PointResult& point = pointOf(analysis.images, refs[k]);
    point.plane = planeErrors[k];
    point.atTag = measureAtTheTag(pairs[k].tagInCam, pairs[k].tagInWorld, pose);
    point.robotPixel = robotPixels[k];
  }
  const ErrorMeasure measure = chooseMeasure(pairs, refs, cell, analysis);
  const std::vector<double> errors =
      measureErrors(measure, refs, kept, analysis);
  judgeEachImage(solveByImage(cameraPoseSolve(pairs, cell.camera,
                                              cell.rig.tableHeight, measure),
                              pointsOfImages(refs, kept)),
                 kept, threads, analysis);
  // The pixels' own pose: the yardstick of a given calibration, and what
  // report.json gives a later run to compare with.
  for (size_t k = 0; k < points.size(); ++k)
    points[k].outlier = analysis.images[refs[k].image].outlier;
  analysis.refined = refineSolve(check.pose, fitImages, cell);
  if (analysis.hasGiven) {
    GivenCalibration& g = analysis.given;
    g.solved = analysis.refined.pose;
    g.difference =
        compareWithSolved(analysis.pose, analysis.refined, fitImages, cell,
                          g.handEye.format == HandEyeFormat::calibcheckReport);
    g.difference.cameraLink = g.bodyFrame;
    // The calibration to check next: where the images put the camera.
    if (g.difference.moved && analysis.refined.explains) {
      g.hasFitted = true;
      g.fitted = inverse(g.solved.camFromWorld);
    }
  }
  summarize(errors, analysis);
  message = verdictProblem(analysis);
  if (!message.empty()) return false;
  analysis.cautions = cautionsFor(analysis, cell);
  analysis.coverage = coverageOf(analysis.images, cell.robotRows);
  return true;
}

void diagnoseRun(const Cell& cell, int threads, Analysis& analysis) {
  DiagnosisInput input;
  input.camera = cell.camera;
  input.pose = analysis.pose;
  input.rig = cell.rig;
  input.poses = cell.poses;
  input.robotRows = cell.robotRows;
  input.fromPoseFile = cell.fromPoseFile;
  input.poseFormat = cell.poseFormat;
  input.measure = analysis.measure;
  if (analysis.eyeInHand) {
    input.eyeInHand = true;
    input.gripperFromCam = analysis.given.parentFromOptical;
    input.tagInWorld = analysis.tag.tagInWorld;
    input.otherTagPlaces = analysis.tag.otherPlaces;
  }
  // Several tags: each tag seen an observation of its own, with its
  // image's robot row and outlier flag. The kept images' one size, for a
  // camera file of another: none when they differ.
  bool mixed = false;
  for (const ImageResult& image : analysis.images) {
    if (!image.kept()) continue;
    for (const PointResult* seen : pointsOf(image)) {
      PointResult point = *seen;
      shiftOnTheGripper(point, cell.rig);
      input.observations.push_back(point.tag);
      input.outlier.push_back(image.outlier);
    }
    if (input.imageSize.empty()) input.imageSize = image.imageSize;
    mixed = mixed || image.imageSize != input.imageSize;
  }
  if (mixed) input.imageSize = cv::Size();
  analysis.diagnosis = diagnose(input, threads);
  analysis.diagnosed = true;
  if (const std::optional<Caution> weak = weakDirectionCaution(analysis, cell))
    analysis.cautions.push_back(*weak);
  // Two causes that explain the data alike: naming one would be a guess,
  // and its fitted file a wrong cure half the time.
  analysis.undecided = rivalsOfLeader(analysis.diagnosis);
  if (!analysis.undecided.empty()) {
    Diagnosis& d = analysis.diagnosis;
    d.chain.clear();
    d.rigSide = d.handEyeSide = false;
    for (Candidate& c : d.candidates) c.significant = false;
  }
  // The side's caution compares the depths with the robot's as read: once
  // the diagnosis names a cause it says what is wrong instead (the side
  // itself among them).
  // A capture of the other mount: the table and the sight were judged for
  // the wrong cell, and the advice on them is wrong too.
  const bool otherMount = mountCause(analysis.diagnosis) != nullptr;
  if (!analysis.diagnosis.chain.empty()) {
    std::vector<Caution>& cautions = analysis.cautions;
    cautions.erase(
        std::remove_if(cautions.begin(), cautions.end(),
                       [otherMount](const Caution& c) {
                         return c.kind == CautionKind::markerSide ||
                                (otherMount &&
                                 (c.kind == CautionKind::tableAboveCamera ||
                                  c.kind == CautionKind::shallowSight));
                       }),
        cautions.end());
  }
}

void markFollowingCautions(Analysis& analysis) {
  const Candidate* cause = leadingCause(analysis.diagnosis);
  if (cause == nullptr || !analysis.cure.ran) return;
  const std::vector<Caution>& after = analysis.cure.cautions;
  for (Caution& caution : analysis.cautions) {
    // What a capture can see is the capture's, whatever the cause.
    if (caution.kind == CautionKind::weakDirection) continue;
    const bool stays =
        std::any_of(after.begin(), after.end(),
                    [&](const Caution& c) { return c.kind == caution.kind; });
    if (!stays) caution.followsFrom = cause->cause;
  }
}

bool outlierAfterCure(const Analysis& analysis, size_t i) {
  const CureRun& cure = analysis.cure;
  return cure.ran && i < cure.images.size() && cure.images[i].outlier;
}

int outliersAfterCure(const Analysis& analysis) {
  int count = 0;
  for (size_t i = 0; i < analysis.cure.images.size(); ++i)
    count += outlierAfterCure(analysis, i);
  return count;
}

int imagesAbove(const Analysis& analysis, double threshold) {
  int above = 0;
  const bool loo = analysis.summary.verdictFromLoo;
  for (const ImageResult& image : analysis.images)
    above +=
        image.kept() && !((loo ? image.looError : image.error) <= threshold);
  return above;
}

bool imagesFit(const Analysis& analysis, const Cell& cell) {
  double sum = 0;
  int used = 0;
  std::vector<TagObservation> observations;
  for (const ImageResult& image : analysis.images) {
    if (!image.kept() || image.outlier) continue;
    for (const PointResult* point : pointsOf(image)) {
      observations.push_back(point->tag);
      const cv::Point2f d = point->robotPixel - point->tag.tagPixel;
      sum += static_cast<double>(d.x) * d.x + static_cast<double>(d.y) * d.y;
      ++used;
    }
  }
  if (used == 0) return false;
  const int places =
      std::max<int>(1, static_cast<int>(analysis.tagPlaceIds.size()));
  const int parameters = analysis.eyeInHand  ? 3 * places
                         : analysis.hasGiven ? 0
                                             : 6;
  return withinPixelNoise(
      std::sqrt(sum / used), 2 * used, parameters,
      pixelNoiseBound(observations, cell.camera, cell.rig.unit));
}
