#include "report/json_report.h"

#include <nlohmann/json.hpp>

#include "geometry/rotation.h"
#include "io/text.h"
#include "report/words.h"

namespace {

using Json = nlohmann::ordered_json;

std::string hexOf(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (const char c : bytes) {
    out += digits[static_cast<unsigned char>(c) >> 4];
    out += digits[static_cast<unsigned char>(c) & 15];
  }
  return out;
}

// A path as a JSON member: "path" in UTF-8 and, for a path that is not
// valid UTF-8, its exact bytes in hex as "<key>Hex".
void putPath(Json& object, const char* key, const std::string& path) {
  object[key] = validUtf8(path);
  if (!isValidUtf8(path)) object[std::string(key) + "Hex"] = hexOf(path);
}

Json rigJson(const Rig& rig) {
  std::map<std::string, std::string> source = rig.source;
  Json out = Json::object();
  const auto entry = [&](const char* key, const Json& value) {
    out[key] = {{"value", value}, {"source", source[key]}};
  };
  entry("dictionary", rig.dictionary);
  entry("marker_side", rig.markerSide);
  entry("tag_id", rig.tagId);
  entry("tag_offset", {rig.tagOffset[0], rig.tagOffset[1], rig.tagOffset[2]});
  entry("table_height", rig.tableHeight);
  entry("unit", validUtf8(rig.unit));
  entry("rotation", rotationName(rig.rotation));
  entry("pose_inverted", rig.poseInverted);
  entry("quaternion_order",
        rig.quaternionOrder ? quaternionOrderName(*rig.quaternionOrder) : "");
  entry("position_scale", rig.positionScale);
  entry("error_measure", errorMeasureName(rig.errorMeasure));
  entry("mount", mountName(rig.mount));
  // A board's keys; a tag's rig stays as it was.
  const TargetSpec& t = rig.target;
  if (t.kind != TargetKind::tag) {
    const auto pair = [](const cv::Size& s) {
      return Json::array({s.width, s.height});
    };
    entry("target", targetName(t.kind));
    if (t.kind == TargetKind::chessboard)
      entry("inner_corners", pair(t.innerCorners));
    if (t.kind == TargetKind::charuco) {
      entry("squares", pair(t.squares));
      entry("legacy_pattern", t.legacyPattern);
    }
    if (t.kind == TargetKind::chessboard || t.kind == TargetKind::charuco)
      entry("square_side", t.squareSide);
    if (t.kind == TargetKind::grid) {
      entry("markers", pair(t.markers));
      entry("marker_gap", t.markerGap);
      entry("first_id", t.firstId);
    }
    if (t.point)
      entry("target_point", {(*t.point)[0], (*t.point)[1], (*t.point)[2]});
  }
  return out;
}

// A number, or `otherwise` where it is not finite: JSON has no infinity.
Json numberOr(double value, const char* otherwise) {
  return std::isfinite(value) ? Json(value) : Json(otherwise);
}

// Standard deviations; an undetermined value has no finite one, and JSON
// has no infinity.
Json sigmasJson(const std::vector<double>& sigmas) {
  Json out = Json::array();
  for (const double s : sigmas) out.push_back(numberOr(s, "undetermined"));
  return out;
}

Json candidateJson(const Candidate& c) {
  const auto finite = [](double v) { return numberOr(v, "not finite"); };
  Json entry = {{"cause", causeName(c.cause)}, {"significant", c.significant}};
  if (c.continuous) {
    entry["fitted"] = c.fitted;
    entry["sigma"] = sigmasJson(c.sigma);
    entry["input"] = c.input;
  } else if (c.cause == Cause::positionUnit) {
    entry["fitted"] = c.factor;
  } else if (c.cause == Cause::poseInverted) {
    entry["fitted"] = c.reading.inverted;
  } else {
    entry["fitted"] = readingName(c);
  }
  // The resolution ratio the scale matches, and the sizes it says.
  if (c.cause == Cause::cameraResolution && c.factor > 0) {
    entry["factor"] = c.factor;
    if (!c.cameraFileSize.empty() && !c.imageSize.empty()) {
      entry["imageSize"] = {c.imageSize.width, c.imageSize.height};
      entry["cameraFileSize"] = {c.cameraFileSize.width,
                                 c.cameraFileSize.height};
    }
  }
  if (c.withOffset) {
    entry["offset"] = {c.offset[0], c.offset[1], c.offset[2]};
    entry["offsetSigma"] =
        sigmasJson({c.offsetSigma[0], c.offsetSigma[1], c.offsetSigma[2]});
  }
  // The other mount's camera: gripperFromCam on the gripper (the offset
  // then the tag's centre in the world), worldFromCam beside the robot.
  if (c.cause == Cause::mount) {
    const cv::Vec3d& t = c.cameraPose.translation;
    const cv::Vec4d q = quaternionFromRotation(c.cameraPose.rotation);
    entry["camera"] = {
        {"frame", c.reading.mount == Mount::eyeInHand ? "gripper" : "world"},
        {"position", {t[0], t[1], t[2]}},
        {"quaternion", {q[0], q[1], q[2], q[3]}}};
  }
  if (c.offsetOffGripper) entry["offsetOffGripper"] = true;
  entry["test"] = {{"statistic", finite(c.statistic)},
                   {"threshold", finite(c.threshold)},
                   {"degrees", {c.degrees1, c.degrees2}},
                   {"otherRules", c.otherRules},
                   {"noiseRatio", finite(c.noiseRatio)},
                   {"passed", c.passed},
                   {"strength", c.strong ? "finding" : "likely"}};
  if (!c.unphysical.empty()) entry["test"]["unphysical"] = c.unphysical;
  entry["rmsBefore"] = finite(c.rmsBefore);
  entry["rmsAfter"] = finite(c.rmsAfter);
  entry["maxBefore"] = finite(c.maxBefore);
  entry["maxAfter"] = finite(c.maxAfter);
  // A chain link's figures never below the noise its fit leaves.
  if (c.noiseFloor > 0) {
    entry["noiseFloor"] = c.noiseFloor;
    entry["floored"] = c.floored;
  }
  entry["reprojectionBefore"] = finite(c.reprojectionBefore);
  entry["reprojectionAfter"] = finite(c.reprojectionAfter);
  entry["images"] = c.images;
  return entry;
}

// The candidates of the first round, and the chain: the causes in the order
// found, each with the errors of a run with it and those before it put
// right.
// With a cause found, `cure`: the rerun with every cause put right, its
// errors in its own unit and measure, or why it gives no check.
Json diagnosisJson(const Analysis& analysis) {
  const Diagnosis& diagnosis = analysis.diagnosis;
  Json candidates = Json::array(), chain = Json::array();
  for (const Candidate& c : diagnosis.candidates)
    candidates.push_back(candidateJson(c));
  for (const Candidate& c : diagnosis.chain) chain.push_back(candidateJson(c));
  Json json = {{"candidates", candidates}, {"chain", chain}};
  if (!analysis.undecided.empty()) {
    Json undecided = Json::array();
    for (const Candidate& c : analysis.undecided)
      undecided.push_back(causeName(c.cause));
    json["undecided"] = undecided;
  }
  const CureRun& cure = analysis.cure;
  if (!diagnosis.chain.empty()) {
    Json c = {{"run", cure.run}, {"checked", cure.ran}};
    if (cure.ran) {
      c["unit"] = cure.unit;
      c["errorMeasure"] = errorMeasureName(cure.measure);
      c["maxError"] = numberOr(cure.summary.maxError, "not finite");
      c["rmsError"] = numberOr(cure.summary.rmsError, "not finite");
      c["outliers"] = outliersAfterCure(analysis);
    } else {
      c["refusal"] = cure.refusal;
    }
    json["cure"] = c;
  }
  return json;
}

Json poseJson(const CameraPose& pose) {
  const cv::Vec3d& c = pose.centreInWorld();
  const Rigid3d worldFromCam = inverse(pose.camFromWorld);
  const cv::Vec4d q = quaternionFromRotation(worldFromCam.rotation);
  return {{"position", {c[0], c[1], c[2]}},
          {"quaternion", {q[0], q[1], q[2], q[3]}}};
}

// A pose's position and its rotation's quaternion, w x y z.
Json rigidJson(const Rigid3d& bFromA) {
  const cv::Vec3d& t = bFromA.translation;
  const cv::Vec4d q = quaternionFromRotation(bFromA.rotation);
  return {{"position", {t[0], t[1], t[2]}},
          {"quaternion", {q[0], q[1], q[2], q[3]}}};
}

// The calibration given and how far the images put the camera from it;
// for a camera on the gripper, the camera's pose there.
Json handEyeJson(const GivenCalibration& given, bool eyeInHand) {
  const auto finite = [](double v) { return numberOr(v, "undetermined"); };
  Json out = Json::object();
  putPath(out, "file", given.file);
  out["format"] = handEyeFormatName(given.handEye.format);
  out["mount"] = mountName(eyeInHand ? Mount::eyeInHand : Mount::eyeToHand);
  if (eyeInHand) {
    out["given"] = rigidJson(given.handEye.parentFromCamera);
    out["cameraFrame"] = given.bodyFrame ? "camera_link" : "optical";
    // The hand-eye the images give (the tag's place free) against it.
    if (!given.handEye.hasTag) {
      const PoseDifference& d = given.difference;
      out["solved"] = rigidJson(inverse(given.solved.camFromWorld));
      out["positionDifference"] = d.position;
      out["angleDifference"] = d.angle;
      out["positionSigma"] = finite(d.positionSigma);
      out["angleSigma"] = finite(d.angleSigma);
      out["moved"] = d.moved;
      out["fits"] = d.fits;
    }
    // An earlier eye-in-hand run: how far the tag's centre moved since.
    if (given.handEye.hasTag) {
      out["tagDifference"] = given.difference.position;
      out["tagSigma"] = finite(given.difference.positionSigma);
      out["moved"] = given.difference.moved;
      if (!given.handEye.date.empty()) out["since"] = given.handEye.date;
    }
    return out;
  }
  out["given"] = poseJson(givenCameraPose(given.handEye, 0));
  out["solved"] = poseJson(given.solved);
  const PoseDifference& d = given.difference;
  out["positionDifference"] = d.position;
  out["angleDifference"] = d.angle;
  out["positionSigma"] = finite(d.positionSigma);
  out["angleSigma"] = finite(d.angleSigma);
  out["moved"] = d.moved;
  out["cameraFrame"] = d.cameraLink ? "camera_link" : "optical";
  out["fits"] = d.fits;
  out["givenPixelRms"] = numberOr(d.givenRms, "undetermined");
  if (!d.fits)
    out["misfit"] = d.misfit == Misfit::otherMount ? "other_mount"
                    : d.misfit == Misfit::unit     ? "unit"
                                                   : "unknown";
  if (!given.handEye.date.empty()) out["since"] = given.handEye.date;
  return out;
}

// Each tag an image shows: its id, errors (length unit) and pixel.
Json pointsJson(const ImageResult& image) {
  Json points = Json::array();
  for (const PointResult& point : image.points)
    points.push_back(
        {{"id", point.id},
         {"error", point.error},
         {"sightError", point.atTag.sightError},
         {"depthError", point.atTag.depthError},
         {"tableError", point.plane.error},
         {"tagError", point.atTag.tagError},
         {"pixel", {point.tag.tagPixel.x, point.tag.tagPixel.y}},
         {"robotPixel", {point.robotPixel.x, point.robotPixel.y}}});
  return points;
}

}  // namespace

nlohmann::ordered_json sensitivityJson(const std::vector<Sensitivity>& sizes,
                                       const std::string& unit) {
  Json sensitivity = Json::object();
  for (const Sensitivity& s : sizes) {
    const bool offset =
        s.cause == Cause::tagOffset || s.cause == Cause::cameraOffset;
    Json detectable = Json::array();
    for (const double d : s.detectable)
      detectable.push_back(numberOr(d, "undetermined"));
    sensitivity[causeName(s.cause)] = {
        {"detectable", detectable},
        {"frame", offset                             ? "gripper"
                  : s.cause == Cause::principalPoint ? "image"
                                                     : "none"},
        {"unit", offset                             ? unit
                 : s.cause == Cause::principalPoint ? "px"
                                                    : "fraction"}};
  }
  return sensitivity;
}

std::string toJson(const Analysis& analysis, const std::string& opencv,
                   const Cell& cell, const CellFiles& inputs, bool hasThreshold,
                   double threshold, const std::string& date,
                   const nlohmann::ordered_json& bag) {
  Json root = Json::object();
  Json images = Json::array();
  for (size_t i = 0; i < analysis.images.size(); ++i) {
    const ImageResult& image = analysis.images[i];
    Json entry = Json::object();
    putPath(entry, "path", image.path);
    entry["status"] = statusText(image);
    if (image.kept()) {
      entry["error"] = image.error;
      entry["tableError"] = image.plane.error;
      entry["sightError"] = image.atTag.sightError;
      entry["depthError"] = image.atTag.depthError;
      entry["tagError"] = image.atTag.tagError;
      entry["sightAngle"] = image.atTag.sightAngle;
      if (image.hasLooError) entry["looError"] = image.looError;
      entry["outlier"] = static_cast<int>(image.outlier);
      // Without a cause nothing is put right: the outliers stay.
      if (analysis.diagnosed)
        entry["outlierAfterFix"] = static_cast<int>(
            analysis.cure.ran ? outlierAfterCure(analysis, i) : image.outlier);
      entry["markers"] = static_cast<int>(image.markerIds.size());
      if (!image.tag.cornersOnBoard.empty())
        entry["corners"] = static_cast<int>(image.tag.corners.size());
      entry["warnings"] = image.warnings;
      entry["robPlane"] = {image.plane.robPlane.x, image.plane.robPlane.y};
      entry["camPlane"] = {image.plane.camPlane.x, image.plane.camPlane.y};
      entry["pixel"] = {image.tag.tagPixel.x, image.tag.tagPixel.y};
      entry["robotPixel"] = {image.robotPixel.x, image.robotPixel.y};
      // Several tags: the image's figures are its worst point's.
      if (!image.points.empty()) entry["points"] = pointsJson(image);
      if (!image.leftOut.empty()) entry["leftOut"] = image.leftOut;
    }
    images.push_back(entry);
  }
  root["images"] = images;
  const Summary& s = analysis.summary;
  root["summary"] = {{"errorMeasure", errorMeasureName(analysis.measure)},
                     {"kept", s.kept},
                     {"skipped", s.skipped},
                     {"maxError", s.maxError},
                     {"rmsError", s.rmsError},
                     {"medianError", s.medianError},
                     {"p95Error", s.p95Error},
                     {"outliers", s.outliers},
                     {"warnings", s.warnings}};
  if (std::isfinite(s.looMaxError))
    root["summary"]["looMaxError"] = s.looMaxError;
  root["summary"]["verdictFrom"] = s.verdictFromLoo ? "leave_one_out" : "error";
  if (hasThreshold) {
    root["summary"]["maxErrorAllowed"] = threshold;
    root["summary"]["passed"] = imagesAbove(analysis, threshold) == 0;
  }
  if (analysis.eyeInHand) {
    // The camera moves with the gripper: what is solved is the tag.
    const auto finite = [](double v) { return numberOr(v, "undetermined"); };
    const cv::Vec3d& x = analysis.tag.tagInWorld;
    const cv::Vec3d& sigma = analysis.tag.sigma;
    root["tag"] = {
        {"position", {x[0], x[1], x[2]}},
        {"sigma", {finite(sigma[0]), finite(sigma[1]), finite(sigma[2])}}};
    // Several tags: `tag` is the first listed one's, `tags` every place.
    const std::vector<int>& ids = analysis.tagPlaceIds;
    if (!ids.empty()) {
      root["tag"]["id"] = ids[0];
      root["tags"] = nlohmann::json::array();
      for (size_t p = 0; p < ids.size(); ++p) {
        const int place = static_cast<int>(p);
        const cv::Vec3d& at = analysis.tag.placeInWorld(place);
        const cv::Vec3d& sd = analysis.tag.sigmaOf(place);
        root["tags"].push_back(
            {{"id", ids[p]},
             {"position", {at[0], at[1], at[2]}},
             {"sigma", {finite(sd[0]), finite(sd[1]), finite(sd[2])}}});
      }
    }
  } else {
    const cv::Vec3d& c = analysis.pose.centreInWorld();
    const cv::Vec3d& r = analysis.pose.rvec;
    const cv::Vec3d& t = analysis.pose.camFromWorld.translation;
    root["camera"] = {{"position", {c[0], c[1], c[2]}},
                      {"height", analysis.pose.heightAboveTable()},
                      {"rvec", {r[0], r[1], r[2]}},
                      {"tvec", {t[0], t[1], t[2]}}};
    // The images' own pose, whatever the errors were computed with: what a
    // later run's drift check compares its own refined solve with.
    if (analysis.refined.solved) {
      const CameraPose& p = analysis.refined.pose;
      const cv::Vec3d& pc = p.centreInWorld();
      const cv::Vec3d& pt = p.camFromWorld.translation;
      root["camera"]["refined"] = {{"position", {pc[0], pc[1], pc[2]}},
                                   {"rvec", {p.rvec[0], p.rvec[1], p.rvec[2]}},
                                   {"tvec", {pt[0], pt[1], pt[2]}}};
    }
  }
  Json cautions = Json::array();
  for (const Caution& caution : analysis.cautions) {
    Json entry = {{"code", cautionName(caution.kind)},
                  {"text", cautionText(caution)}};
    if (caution.followsFrom)
      entry["followsFrom"] = causeName(*caution.followsFrom);
    if (caution.kind == CautionKind::weakDirection) {
      // Sizes in the cause's unit (the rig's, or px); axes 0, 1, 2 = x, y, z.
      entry["cause"] = causeName(caution.cause);
      entry["axis"] = caution.weakAxis;
      entry["detectable"] = caution.weakSize;
      entry["bestAxis"] = caution.bestAxis;
      entry["bestDetectable"] = caution.bestSize;
      if (caution.adviceTilt > 0) {
        Json poses = Json::array();
        for (const Rigid3d& p : caution.advicePoses)
          poses.push_back(rigidJson(p));
        entry["advice"] = {{"tilt", caution.adviceTilt},
                           {"image", caution.adviceImage + 1},
                           {"detectable", caution.adviceSize},
                           {"gripperPoses", poses}};
      }
    }
    cautions.push_back(entry);
  }
  root["cautions"] = cautions;
  root["rig"] = rigJson(cell.rig);
  Json files = Json::object();
  putPath(files, "rig", inputs.rig);
  putPath(files, "camera", inputs.camera);
  files["cameraFormat"] = cell.cameraFormat;
  putPath(files, "images", inputs.images);
  if (inputs.poses.empty()) {
    putPath(files, "robot", inputs.robot);
    files["poseFormat"] = "calibcheck";
  } else {
    putPath(files, "poses", inputs.poses);
    files["poseFormat"] = inputs.poseFormatName;
  }
  root["inputs"] = files;
  root["summary"]["mount"] =
      mountName(analysis.eyeInHand ? Mount::eyeInHand : Mount::eyeToHand);
  root["summary"]["errorsFrom"] = analysis.hasGiven ? "given" : "solved";
  if (analysis.hasGiven)
    root["handEye"] = handEyeJson(analysis.given, analysis.eyeInHand);
  if (analysis.diagnosed) root["diagnosis"] = diagnosisJson(analysis);
  const cv::Vec4d& moved = analysis.given.difference.detectable;
  const bool handEyeSeen = analysis.hasGiven &&
                           !analysis.given.handEye.hasTag &&
                           std::isfinite(moved[0]);
  if (!analysis.diagnosis.sensitivity.empty() || handEyeSeen) {
    // Offsets per axis of the gripper frame in the rig's unit, the focal
    // length and the side as fractions, the principal point in px.
    Json& sensitivity = root["sensitivity"];
    sensitivity =
        sensitivityJson(analysis.diagnosis.sensitivity, cell.rig.unit);
    // The given pose's position per axis of its parent frame, then its
    // turn about the weakest axis in degrees.
    if (handEyeSeen) {
      Json detectable = Json::array();
      for (int a = 0; a < 4; ++a)
        detectable.push_back(numberOr(moved[a], "undetermined"));
      sensitivity["hand_eye"] = {
          {"detectable", detectable},
          {"frame", analysis.eyeInHand ? "gripper" : "world"},
          {"unit", cell.rig.unit},
          {"angleUnit", "degrees"}};
    }
  }
  if (!bag.is_null()) root["bag"] = bag;
  if (!date.empty()) root["date"] = date;
  root["opencv"] = opencv;
  return root.dump(4) + "\n";
}
