/*
 * Turns the numbers and verdicts of a finished analysis into English sentences. Small formatters
 * round values, pick units and join lists; clause builders on top of them word one cause, one
 * given calibration or one caution; the sentence functions chain those clauses and add the
 * punctuation. No state is kept between calls. Many helpers return an empty string for "nothing to
 * say", which callers append as it is, so the leading spaces, commas and full stops inside the
 * pieces matter. The branches index a candidate's arrays by its cause, so cause and arrays must
 * match.
 */
#include "report/words.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <sstream>

#include "check/robust.h"
#include "io/hand_eye.h"
#include "io/number_text.h"
#include "io/rig.h"
#include "io/text.h"

// How a measure is said, how numbers and lengths are written.
const char* measureWords(ErrorMeasure measure) {
  // A measure that is neither table nor sight reads as "at the tag". The phrases have no article
  // or full stop because diagnosisSentence puts them after ", measured ".
  return measure == ErrorMeasure::table   ? "on the table plane"
         : measure == ErrorMeasure::sight ? "across the line of sight"
                                          : "at the tag";
}

std::string shortly(double value, int digits) {
  return readableDigits(value, digits);
}

// Cuts at the last '/': shots/img_007.png gives img_007.png. A path without a slash comes back
// whole, and one ending in a slash gives an empty name.
std::string baseName(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Metres below one are said in millimetres with three digits, so 0.0559 m reads 55.9 mm, while
// 1.25 m stays 1.25 m. Other units keep their own name at every size. A NaN or infinite length
// fails the comparison and also stays in its unit.
std::string humanLength(double value, const std::string& unit) {
  if (unit == "m" && std::abs(value) < 1)
    return shortly(1000 * value, 3) + " mm";
  return shortly(value, 4) + " " + unit;
}

namespace {

// Sizes per axis: "0.41 mm along the gripper's x, 0.39 mm along y and
// 2.1 mm along z", "none along z" where the capture cannot see it.
std::string perAxis(const std::vector<double>& sizes, const char* const* axes,
                    const std::string& first,
                    const std::function<std::string(double)>& say) {
  std::string text;
  // The axes array needs at least as many names as there are sizes. `first` goes before the first
  // axis name alone, so the owner is said once: "along the gripper's x, ... along y".
  for (size_t a = 0; a < sizes.size(); ++a) {
    // The last entry is joined by "and", those between by commas: three sizes read "a, b and c",
    // two read "a and b".
    text += a == 0 ? "" : a + 1 == sizes.size() ? " and " : ", ";
    text += (std::isfinite(sizes[a]) ? say(sizes[a]) : "none") + " along " +
            (a == 0 ? first : "") + axes[a];
  }
  return text;
}

}  // namespace

// Sorts each cause into one of two sentences: the sizes at which it would be found, or the list of
// causes not found at any size. The phrases in `more` come ready made and follow the causes. With
// no sizes and no phrases the result is empty.
std::string sensitivitySentence(const std::vector<Sensitivity>& sizes,
                                const std::string& unit,
                                const std::string& whose,
                                const std::vector<std::string>& more) {
  static const char* const xyz[] = {"x", "y", "z"};
  static const char* const uv[] = {"x", "y"};
  const auto length = [&](double v) { return humanLength(v, unit); };
  const auto pixels = [](double v) { return shortly(v, 2) + " px"; };
  // Relative sizes arrive as fractions: 0.012 reads "1.2 %".
  const auto percent = [](double v) {
    return std::isfinite(v) ? shortly(100 * v, 2) + " %" : "no amount";
  };
  std::vector<std::string> parts, unseen;
  for (const Sensitivity& s : sizes) {
    const std::vector<double>& d = s.detectable;
    // A cause the capture cannot find at any size is said apart.
    if (std::none_of(d.begin(), d.end(),
                     [](double v) { return std::isfinite(v); })) {
      // none_of is true for an empty list as well, so a cause without sizes lands here, and d[0]
      // below has an element to read.
      unseen.push_back(causeName(s.cause));
      continue;
    }
    switch (s.cause) {
      case Cause::tagOffset:
        parts.push_back("a tag offset from " +
                        perAxis(d, xyz, "the gripper's ", length));
        break;
      case Cause::cameraOffset:
        parts.push_back("a camera offset from " +
                        perAxis(d, xyz, "the gripper's ", length));
        break;
      case Cause::focalLength:
        parts.push_back("a focal length " + percent(d[0]) + " off");
        break;
      case Cause::principalPoint:
        parts.push_back("a principal point from " +
                        perAxis(d, uv, "the image's ", pixels));
        break;
      case Cause::markerSide:
        parts.push_back("a printed scale " + percent(d[0]) + " off");
        break;
      // Causes without a wording here are dropped silently; a new cause with detectable sizes
      // needs its own case to be said.
      default:
        break;
    }
  }
  parts.insert(parts.end(), more.begin(), more.end());
  std::string text;
  if (!parts.empty()) {
    text = whose + " would find, from about these sizes, ";
    for (size_t k = 0; k < parts.size(); ++k)
      text += (k == 0 ? "" : "; ") + parts[k];
    text += "; faults of half these sizes would mostly go unseen.";
  }
  // This sentence may follow the first or stand alone, so the space before it depends on whether
  // there is text already. Names are joined with "or": "a, b or c".
  if (!unseen.empty()) {
    std::string names;
    for (size_t k = 0; k < unseen.size(); ++k)
      names += (k == 0                   ? ""
                : k + 1 == unseen.size() ? " or "
                                         : ", ") +
               unseen[k];
    text += std::string(text.empty() ? "" : " ") + "These images cannot find " +
            names + " at any size (too few of them, or too alike).";
  }
  return text;
}

// Adds one phrase to the general sentence, the smallest move or turn of the given camera pose that
// would show, and leaves the rest to the overload above.
std::string sensitivitySentence(const Analysis& analysis,
                                const std::string& unit) {
  static const char* const xyz[] = {"x", "y", "z"};
  // The given pose against the images' own.
  std::vector<std::string> more;
  // Components 0 to 2 are lengths along x, y and z, component 3 is an angle in degrees.
  const cv::Vec4d& moved = analysis.given.difference.detectable;
  // The x size alone decides whether the phrase is said; a y or z that is not finite then reads
  // "none" through perAxis. A hand-eye that brings a tag's place is left out here, since
  // givenSentence can compare that place instead of the camera's pose.
  if (analysis.hasGiven && !analysis.given.handEye.hasTag &&
      std::isfinite(moved[0])) {
    const std::vector<double> position = {moved[0], moved[1], moved[2]};
    more.push_back(
        std::string("the given camera pose moved from ") +
        perAxis(position, xyz,
                analysis.eyeInHand ? "the gripper's " : "the world's ",
                [&](double v) { return humanLength(v, unit); }) +
        ", or turned " + shortly(moved[3], 2) + " degrees");
  }
  return sensitivitySentence(analysis.diagnosis.sensitivity, unit,
                             "This capture", more);
}

// Gives no unit: each caller appends it, and the figures stay in the rig's unit instead of turning
// into millimetres as humanTriple may do.
std::string triple(const cv::Vec3d& v) {
  return "(" + shortly(v[0], 4) + ", " + shortly(v[1], 4) + ", " +
         shortly(v[2], 4) + ")";
}

// One value stands bare, several get brackets: {0.05} gives "0.05", {600, 601} gives "(600, 601)".
// A value that is not finite reads "undetermined", and an empty list gives an empty string.
std::string valueText(const std::vector<double>& values) {
  std::string text;
  for (size_t k = 0; k < values.size(); ++k)
    text += (k ? ", " : "") +
            (std::isfinite(values[k]) ? shortly(values[k], 5) : "undetermined");
  return values.size() > 1 ? "(" + text + ")" : text;
}

namespace {

// A fitted triple's components against the rig's (or the hand-eye's)
// marked, those off first: "z -55.9 mm ± 0.5 mm, not the rig's -50 mm",
// then "x 22.9 mm ± 2 mm, the rig's 25 mm is within 3σ".
std::string componentNotes(const Candidate& c, const std::string& unit) {
  static const char* axes[] = {"x", "y", "z"};
  const std::string whose =
      c.cause == Cause::cameraOffset ? "the hand-eye's " : "the rig's ";
  // Two lists are filled in one pass so that the components that are off can be printed before
  // those that agree, whatever their axis order.
  std::string off, within;
  // Bounded by both arrays: a candidate without sigmas skips the loop and gets no note. `input` is
  // indexed alongside and must be as long as `fitted`.
  for (size_t a = 0; a < c.fitted.size() && a < c.sigma.size(); ++a) {
    const std::string value = std::string(c.fitted.size() == 3 ? axes[a] : "") +
                              (c.fitted.size() == 3 ? " " : "") +
                              humanLength(c.fitted[a], unit) + " ± " +
                              humanLength(c.sigma[a], unit);
    const std::string marked = humanLength(c.input[a], unit);
    // With three sigmas, z at -55.9 against -50 and a sigma of 0.5 is off, since 5.9 exceeds 1.5;
    // x at 22.9 against 25 and a sigma of 2 is within, since 2.1 does not exceed 6. The negated
    // test puts a NaN sigma on the "within" side, so an unknown uncertainty is not reported as a
    // deviation.
    if (!(std::abs(c.fitted[a] - c.input[a]) > kSigmas * c.sigma[a])) {
      within += (within.empty() ? "" : "; ") + value + ", " + whose + marked +
                " is within " + shortly(kSigmas, 2) + "σ";
    } else {
      off += (off.empty() ? "" : "; ") + value + ", not " + whose + marked;
    }
  }
  // Every component off is what the distance already says.
  if (within.empty()) return "";
  return " (" + off + (off.empty() ? "" : "; ") + within + ")";
}

// A ratio of small whole numbers as people write it: 0.8, 1.25, 2/3.
std::string ratioText(double ratio) {
  // Tries denominators from 1 upwards and takes the first that makes the ratio whole to one part
  // in 1e9, which therefore gives the fraction in lowest terms: 2/3 fails at 1 and 2 and is met at
  // 3.
  for (int b = 1; b <= 64; ++b) {
    const double a = std::round(ratio * b);
    // A numerator below 1 is refused, so a tiny or negative ratio is not taken for a fraction and
    // ends as a plain decimal.
    if (a < 1 || std::abs(a / b - ratio) > 1e-9 * ratio) continue;
    // A denominator made of twos and fives alone has a finite decimal. For 1.25 the loop stops at
    // 4, which divides down to 1, so the decimal is printed; for 2/3 the 3 remains, so the
    // fraction is.
    int rest = b;
    while (rest % 2 == 0) rest /= 2;
    while (rest % 5 == 0) rest /= 5;
    if (rest == 1) return shortly(ratio, 6);
    return shortly(a, 6) + "/" + std::to_string(b);
  }
  // No denominator up to 64 fits, so the ratio is rounded to six digits.
  return shortly(ratio, 6);
}

std::string sizeText(const cv::Size& size) {
  return std::to_string(size.width) + " x " + std::to_string(size.height);
}

// One cause: what is wrong and what to do.
std::string causeClause(const Candidate& c, const PageInfo& info,
                        const std::string& handEyeFile) {
  // One branch per cause assigns the text: the finding, then a colon or semicolon and the remedy.
  // Causes with special cases are tested before their general form, so the order of the branches
  // matters. Further findings are appended after the chain. The clause starts in lower case and
  // has no full stop because diagnosisSentence joins several and finishes them.
  const std::string& unit = info.unit;
  const std::string& rigFile = info.fittedRig;
  const std::string camera = "recalibrate the camera (" + info.cameraFile + ")";
  std::string text;
  if (c.cause == Cause::tagOffset) {
    // Both arrays must hold three components for this cause.
    const cv::Vec3d fitted(c.fitted[0], c.fitted[1], c.fitted[2]);
    const cv::Vec3d input(c.input[0], c.input[1], c.input[2]);
    // Several tags move together; the fit's offset is the first's.
    const bool tags = info.target == TargetKind::tags;
    // The distance is made readable while the point keeps the rig's unit: in metres, (0.025, 0,
    // -0.0559) against (0.025, 0, -0.05) is said as 5.9 mm, at (0.025, 0, -0.0559) m.
    text =
        std::string(tags                   ? "the tags sit "
                    : isBoard(info.target) ? "the board's reference point sits "
                                           : "the tag sits ") +
        humanLength(cv::norm(fitted - input), unit) +
        " from where the rig says" +
        (tags ? ", all moved together; the first listed is at " : ", at ") +
        triple(fitted) + " " + unit + " on the gripper" +
        componentNotes(c, unit) + ": measure the mount again, or use " +
        rigFile;
  } else if (c.cause == Cause::markerSide && info.target == TargetKind::tags) {
    // Each tag may have its own side: the print's scale is what is found.
    text = "the tags' black squares measure " +
           shortly(c.fitted[0] / c.input[0], 4) +
           " times what the rig says: measure the print, or use " + rigFile;
  } else if (c.cause == Cause::markerSide) {
    // Chessboards and ChArUco boards are described by their squares, other targets by the marker.
    // The same flag picks the key to write in the rig, so the noun and the key must change
    // together. Several tags were caught by the branch before and do not get here.
    const bool squares = info.target == TargetKind::chessboard ||
                         info.target == TargetKind::charuco;
    const std::string what = squares                ? "the board's squares"
                             : isBoard(info.target) ? "the board's markers"
                                                    : "the tag's black square";
    text = what + (isBoard(info.target) ? " measure " : " measures ") +
           humanLength(c.fitted[0], unit) + ", not " +
           humanLength(c.input[0], unit) +
           " as the rig says: measure the print, or use " + rigFile + " (" +
           (squares ? "square_side: " : "marker_side: ") +
           shortly(c.fitted[0], 6) + ")";
  } else if (c.cause == Cause::focalLength) {
    // Positive when the file's fx is longer than the fitted one: 606 in the file against a fitted
    // 600 gives 1, said as "1 % too long". The percentage comes from fx alone; fy is quoted beside
    // it.
    const double percent = 100 * (c.input[0] / c.fitted[0] - 1);
    text = "the camera file's focal length is " +
           shortly(std::abs(percent), 2) + " % too " +
           (percent > 0 ? "long" : "short") + " (the images fit fx " +
           shortly(c.fitted[0], 5) + ", fy " + shortly(c.fitted[1], 5) +
           " px; the file: " + shortly(c.input[0], 5) + ", " +
           shortly(c.input[1], 5) + "): " + camera;
  } else if (c.cause == Cause::principalPoint) {
    text = "the camera file's principal point is off (the images fit (" +
           shortly(c.fitted[0], 5) + ", " + shortly(c.fitted[1], 5) +
           ") px; the file: (" + shortly(c.input[0], 5) + ", " +
           shortly(c.input[1], 5) + ")): " + camera;
  } else if (c.cause == Cause::cameraResolution) {
    // factor: the images' size over the file's.
    const bool sized = !c.cameraFileSize.empty() && !c.imageSize.empty();
    // The factor is the images' size over the file's, so the file's size is its inverse: with 640
    // x 480 images and a file for 1280 x 960 the factor is 0.5. The file is then said to be for
    // images "2 times" the size, and its values are to be scaled by 0.5.
    const std::string times = ratioText(1 / c.factor) + " times";
    // Both sizes must be known to be quoted; with either missing the sentence falls back to the
    // ratio alone.
    text = "the camera file is for " +
           (sized ? sizeText(c.cameraFileSize) + " images, " + times +
                        " the size of these " + sizeText(c.imageSize)
                  : "images " + times + " the size of these") +
           " (the images fit fx, fy, cx, cy " + valueText(c.fitted) +
           " px; the file: " + valueText(c.input) +
           "): calibrate the camera (" + info.cameraFile + ") " +
           (sized ? "at " + sizeText(c.imageSize) : "at the images' size") +
           ", or scale the camera file's fx, fy, cx and cy by " +
           ratioText(c.factor);
  } else if (c.cause == Cause::quaternionOrder) {
    // The candidate's reading is the one the images support, so it supplies the "are in" side and
    // the key's value; the opposite order is what is being rejected. The rotation and inversion
    // branches below follow the same pattern.
    const bool xyzw = c.reading.quaternionOrder == QuaternionOrder::xyzw;
    text = std::string("the robot's quaternions are in ") +
           (xyzw ? "x y z w" : "w x y z") + " order, not " +
           (xyzw ? "w x y z" : "x y z w") + ": fix the export, or use " +
           rigFile + " (quaternion_order: " + readingName(c) + ")";
  } else if (c.cause == Cause::rotationDirection) {
    const bool toWorld =
        c.reading.rotation == RotationDirection::gripperToWorld;
    text = std::string("the robot's rotations map ") +
           (toWorld ? "gripper into world" : "world into gripper") +
           " coordinates, not the other way: use " + rigFile +
           " (rotation: " + readingName(c) + ")";
  } else if (c.cause == Cause::poseInverted) {
    text = std::string("each robot pose is ") +
           (c.reading.inverted
                ? "the world's pose in the gripper frame (a transform looked "
                  "up the wrong way)"
                : "the gripper's pose in the world, not its inverse") +
           ": fix the lookup, or use " + rigFile +
           " (pose_inverted: " + readingName(c) + ")";
  } else if (c.cause == Cause::positionUnit && !c.lengthsUnit.empty()) {
    // Here the unit named in the rig is wrong for its own lengths, so the remedy has two keys,
    // unit and position_scale. This must be tested before the plain unit branch, which would
    // otherwise take the candidate and mention the robot positions alone.
    text = "the rig's lengths are in " + c.lengthsUnit + ", not " + unit +
           " as its unit says, and the robot positions times " +
           shortly(c.factor, 4) + " are in " + c.lengthsUnit +
           ": write every rig length in " + unit + ", or use " + rigFile +
           " (unit: " + c.lengthsUnit +
           ", position_scale: " + shortly(c.factor, 6) + ")";
  } else if (c.cause == Cause::positionUnit) {
    // The factor appears with four digits in the prose and with six in the value for the rig,
    // since that one is meant to be used.
    text = "the robot positions are in another unit: times " +
           shortly(c.factor, 4) + " they are in " + unit +
           ", the rig's unit; export them in " + unit + ", or use " + rigFile +
           " (position_scale: " + shortly(c.factor, 6) + ")";
  } else if (c.cause == Cause::cameraOffset) {
    // The counterpart of the tag offset, but measured against the hand-eye, so the remedy names
    // the hand-eye file and not the rig.
    const cv::Vec3d fitted(c.fitted[0], c.fitted[1], c.fitted[2]);
    const cv::Vec3d input(c.input[0], c.input[1], c.input[2]);
    text = "the camera sits " + humanLength(cv::norm(fitted - input), unit) +
           " from where the hand-eye calibration says, at " + triple(fitted) +
           " " + unit + " in the gripper frame" + componentNotes(c, unit) +
           ": calibrate the hand-eye again, or use " + handEyeFile;
  } else if (c.cause == Cause::cameraRotation) {
    // A rotation vector in degrees: its length is the angle and its direction the axis, so (3, 0,
    // 4) is a turn of 5 degrees.
    const cv::Vec3d turn(c.fitted[0], c.fitted[1], c.fitted[2]);
    text = "the camera is turned " + shortly(cv::norm(turn), 3) +
           " degrees from how the hand-eye calibration mounts it (rotation "
           "vector " +
           triple(turn) +
           " degrees in the gripper frame): calibrate the hand-eye again, or "
           "use " +
           handEyeFile;
  } else if (c.cause == Cause::cameraFrame) {
    text =
        "the hand-eye calibration is for ROS's camera_link (x forward, y "
        "left, z up), not the camera's optical frame: give the optical "
        "frame's transform (such as camera_color_optical_frame), or use " +
        handEyeFile;
  } else if (c.cause == Cause::poseFormat) {
    // The remedy is a command line option, so no fitted file is named.
    text = "the robot's rows are " + readingName(c) +
           " rows: run with --pose-format " + readingName(c);
  } else if (c.cause == Cause::mount && c.reading.mount == Mount::eyeInHand) {
    // The frames swap with the mount. Here the camera's pose is in the gripper frame and the
    // offset is a point in the world; in the next branch the camera is in the world and the offset
    // is on the gripper. The phrases after the two triples must stay with their branch.
    text =
        "this is a camera-on-the-gripper capture: set mount: eye_in_hand. "
        "Read so, the camera sits at " +
        triple(c.cameraPose.translation) + " " + unit +
        " in the gripper frame and the tag's centre at " + triple(c.offset) +
        " " + unit + " in the world: " + rigFile + " has the mount and " +
        handEyeFile + " the hand-eye (run with --rig " + rigFile + " " +
        "--hand-eye " + handEyeFile + ")";
  } else if (c.cause == Cause::mount) {
    text =
        "this is a camera-beside-the-robot capture: set mount: eye_to_hand "
        "and check it without --hand-eye. Read so, the camera sits at " +
        triple(c.cameraPose.translation) + " " + unit +
        " in the world and the tag at " + triple(c.offset) + " " + unit +
        " on the gripper: " + rigFile +
        " has the mount (eye_to_hand, the default) and the tag's offset";
  }
  // The tag's offset found along with another cause. The input is read as a point here, so it must
  // have three components; a cause whose input has another length skips this addition.
  if (c.withOffset && c.input.size() == 3) {
    text += "; the tag then sits at " + triple(c.offset) + " " + unit +
            " on the gripper, not " +
            triple(cv::Vec3d(c.input[0], c.input[1], c.input[2])) + " (" +
            rigFile + " has it)";
  }
  if (c.offsetOffGripper) {
    text += "; but " + humanLength(cv::norm(c.offset), unit) +
            " from the gripper's origin is implausible for a tag on the "
            "gripper: the capture may be of a camera on the gripper (mount: "
            "eye_in_hand, with its hand-eye)";
  }
  // Prefixed last because the branches above assign the text instead of appending to it. Later in
  // a chain it reads "with that put right, likely, the tag sits ...".
  if (!c.strong) text = "likely, " + text;
  return text;
}

}  // namespace

// Lengths of a triple for people: "(0.45, 0.12, 0.61) m" or in mm.
std::string humanTriple(const cv::Vec3d& v, const std::string& unit) {
  // The largest component decides for all three, so one triple does not mix units: in metres,
  // (0.45, 0.12, 0.61) is printed as (450, 120, 610) mm, while (1.2, 0.1, 0) stays in metres.
  const bool mm = unit == "m" && cv::norm(v, cv::NORM_INF) < 1;
  const double f = mm ? 1000 : 1;
  return "(" + readableDigits(f * v[0], 3) + ", " +
         readableDigits(f * v[1], 3) + ", " + readableDigits(f * v[2], 3) +
         ") " + (mm ? "mm" : unit);
}

// Where the transform's frame name says otherwise than the images.
std::string frameNameNote(const GivenCalibration& given) {
  // Compares the frame kind read from the images with the kind its name suggests, and speaks up
  // when they contradict each other. A missing name, a name that agrees and a name of no
  // recognised kind all give an empty note.
  const std::string& name = given.handEye.childFrame;
  if (name.empty()) return "";
  const bool bodyName = isBodyFrameName(name);
  const bool opticalName = isOpticalFrameName(name);
  if (given.bodyFrame && opticalName)
    return ", although its frame's name, " + name + ", says an optical frame";
  if (!given.bodyFrame && bodyName)
    return ", although its frame's name, " + name + ", says a body frame";
  return "";
}

// A camera on the gripper: the hand-eye the images give against the one
// given.
std::string handEyeClause(const GivenCalibration& given,
                          const std::string& unit, bool severalTags) {
  const PoseDifference& d = given.difference;
  const std::string apart = humanLength(d.position, unit) + " and " +
                            readableDigits(d.angle, 2) + " degrees";
  // Without a fit, the "moved" verdict is left out: the distance is quoted, but not weighed
  // against standard deviations. The hint about the mount is added when the misfit was put down to
  // it.
  if (!d.fits)
    return "it does not fit these images (the images' own hand-eye lies " +
           apart + " from it)" +
           (d.misfit == Misfit::otherMount
                ? ": no camera on the gripper fits them, the capture may be "
                  "of a camera beside the robot (set mount: eye_to_hand in "
                  "the rig)"
                : "");
  // The wording says that the tag's place was left free in the solve, because the hand-eye
  // compared here comes from the images and not from an assumed tag position.
  return std::string("the hand-eye the images give (the ") +
         (severalTags ? "tags' places" : "tag's place") + " free) lies " +
         apart + " from it" +
         (d.moved ? " (beyond " + readableDigits(kMovedSigmas, 2) +
                        " standard deviations: it moved)"
                  : " (within its uncertainty)");
}

// A camera on the gripper: where the images put the tag's centre, or each
// of several tags' with the largest standard deviations of them all.
std::string tagPlacesText(const Analysis& analysis, const std::string& unit) {
  const TagSolve& tag = analysis.tag;
  // Prints bare figures with six digits; the unit is written once, after the last point.
  const auto point = [](const cv::Vec3d& x) {
    return "(" + readableDigits(x[0], 6) + ", " + readableDigits(x[1], 6) +
           ", " + readableDigits(x[2], 6) + ")";
  };
  const std::vector<int>& ids = analysis.tagPlaceIds;
  // No listed places means a single tag, whose centre is in tagInWorld. Otherwise the index into
  // `ids` is also the place number, so the two must keep the same order.
  if (ids.empty())
    return "the tag's centre at " + point(tag.tagInWorld) + " " + unit +
           ", standard deviations " + humanTriple(tag.sigma, unit);
  std::string text = "the tags' centres at ";
  cv::Vec3d largest(0, 0, 0);
  for (size_t p = 0; p < ids.size(); ++p) {
    const int place = static_cast<int>(p);
    text += (p == 0                ? ""
             : p + 1 == ids.size() ? " and "
                                   : ", ") +
            point(tag.placeInWorld(place)) + " (tag " + std::to_string(ids[p]) +
            ")";
    // The maximum is taken per axis, so the result may belong to no single tag: sigmas of (1, 3,
    // 2) and (2, 1, 1) give (2, 3, 2), a bound for each of them.
    for (int a = 0; a < 3; ++a)
      largest[a] = std::max(largest[a], tag.sigmaOf(place)[a]);
  }
  return text + " " + unit + ", standard deviations at most " +
         humanTriple(largest, unit);
}

namespace {

// "easy_handeye, hand_eye.yaml", or where a hand-eye of no file came from
// ("tf in cell.mcap").
std::string givenSource(const GivenCalibration& given) {
  const std::string format = handEyeFormatName(given.handEye.format);
  return format.empty() ? given.file : format + ", " + given.file;
}

}  // namespace

// Picks one account of the given calibration, and the first that applies returns. The order is: an
// earlier run's tag place, another camera on the gripper, then for a camera beside the robot a
// body frame, a misfit, an earlier run's report, and the plain case.
std::string givenSentence(const Analysis& analysis, const PageInfo& info) {
  const std::string& unit = info.unit;
  const GivenCalibration& given = analysis.given;
  // Where the corrected calibration is, when the run wrote one.
  const std::string fitted =
      given.hasFitted && !info.fittedHandEye.empty()
          ? " " + info.fittedHandEye + " holds the pose the images give" +
                (given.bodyFrame ? ", turned back into its body frame." : ".")
          : "";
  // Must come before the general gripper branch, which would also accept it. Here the difference's
  // position is how far the tag's centre moved, so no angle is quoted, and the note on a fitted
  // file is not added.
  if (analysis.eyeInHand && given.handEye.hasTag) {
    const PoseDifference& d = given.difference;
    const std::string since = given.handEye.date.empty()
                                  ? "the run of " + given.file
                                  : "the run of " + given.handEye.date;
    // The tag is named by number when the hand-eye has an id and this run lists several places;
    // with one tag "The tag's" is clear enough.
    const std::string whose =
        given.handEye.tagId >= 0 && !analysis.tagPlaceIds.empty()
            ? "Tag " + std::to_string(given.handEye.tagId) + "'s"
            : "The tag's";
    return whose + " centre moved " + humanLength(d.position, unit) +
           " since " + since +
           (d.moved ? " (beyond " + readableDigits(kMovedSigmas, 2) +
                          " standard deviations: the tag or the camera on "
                          "the gripper moved)"
                    : " (within its uncertainty)") +
           ", with that run's hand-eye; the errors are that calibration's.";
  }
  // The clauses follow one another in a fixed order: source, frame, who decided the mount, the
  // tag's place, the hand-eye's distance and whose errors these are. Each optional piece brings
  // its own punctuation, so it can be missing without leaving a gap.
  if (analysis.eyeInHand) {
    return "The calibration given (" + givenSource(given) +
           ") puts the camera on the gripper" +
           (given.bodyFrame
                ? ", for a body frame (x forward, y left, z up, as ROS's "
                  "camera_link) as the images read it" +
                      frameNameNote(given) +
                      ", turned into the optical frame for the check"
                : frameNameNote(given)) +
           (given.mountFromImages
                ? " (the images say so: neither it nor the rig gives the "
                  "mount)"
                : "") +
           // A tag's place from a hand-eye that does not fit is no place.
           (given.difference.fits
                ? "; with it the images put " + tagPlacesText(analysis, unit)
                : std::string()) +
           "; " + handEyeClause(given, unit, !analysis.tagPlaceIds.empty()) +
           "; the errors are the given calibration's." + fitted;
  }
  // From here on the camera stands beside the robot, as both gripper branches have returned. The
  // distance is shared by all the accounts below, the verdict by those that weigh it.
  const PoseDifference& d = given.difference;
  const std::string apart = humanLength(d.position, unit) + " and " +
                            readableDigits(d.angle, 2) + " degrees";
  const std::string verdict =
      d.moved ? " (beyond " + readableDigits(kMovedSigmas, 2) +
                    " standard deviations of the solve: it moved)"
              : " (within its uncertainty)";
  // Tested before the fit, so a pose read as a body frame gets this account whatever `fits` says.
  if (d.cameraLink) {
    return "The calibration given (" + givenSource(given) +
           ") is for a body frame (x forward, y left, z up, as "
           "ROS's camera_link), as the images read it" +
           frameNameNote(given) +
           ": turned into the camera's optical frame for the check, it puts "
           "the camera " +
           apart + " from where the images put it" + verdict +
           "; the errors are the given calibration's, so turned. The offset "
           "between a camera driver's body and optical frames is not known "
           "to the check: a difference of a few mm may be that; give the "
           "optical frame's transform (such as camera_color_optical_frame) "
           "for a sub-millimetre check." +
           fitted;
  }
  // For a unit misfit the factor is quoted: a position in mm read as metres would give 0.001.
  if (!d.fits) {
    // No small step an uncertainty weighs: say that they disagree, and why
    // where something else fits.
    const std::string reason =
        d.misfit == Misfit::otherMount
            ? " No camera beside the robot fits these images either (the "
              "images' own pose leaves " +
                  readableDigits(analysis.refined.reprojectionRms, 3) +
                  " px): the capture may be of a camera on the gripper (set "
                  "mount: eye_in_hand in the rig)."
        : d.misfit == Misfit::unit
            ? " Its position times " + readableDigits(d.unitFactor, 4) +
                  " fits them: the file's lengths are not in " +
                  given.handEye.unit + "."
            : " It moved, or is another camera's.";
    // Quotes the remaining pixel error in place of the verdict. `reason` and `fitted` are whole
    // sentences with their own leading space and full stop, hence the full stop before them.
    return "The calibration given (" + givenSource(given) +
           ") does not fit these images: with it the tag centres lie " +
           readableDigits(d.givenRms, 3) +
           " px (root mean square) from where the camera sees them, and it "
           "puts the camera " +
           apart + " from where the images put it." + reason +
           " The errors are the given calibration's." + fitted;
  }
  // The given pose is an earlier run's result, so the difference is told as a movement of the
  // camera since that run, dated by its report or, without a date, by the file's name.
  if (given.handEye.format == HandEyeFormat::calibcheckReport) {
    const std::string since = given.handEye.date.empty()
                                  ? "the run of " + given.file
                                  : "the run of " + given.handEye.date;
    return "The camera moved " + apart + " since " + since + verdict +
           "; the errors are that run's camera pose's." + fitted;
  }
  return "The calibration given (" + givenSource(given) + ") puts the camera " +
         apart + " from where the images put it" + verdict +
         "; the errors are the given calibration's." + fitted;
}

// An addition in brackets for a length already printed in metres: 0.0123 gives " (12.3 mm)", with
// the space in front. Other units, lengths of 1 m or more and NaN give an empty string, the last
// because the comparison is negated.
std::string inMillimetres(double length, const std::string& unit) {
  if (unit != "m" || !(std::abs(length) < 1)) return "";
  return " (" + readableDigits(1000 * length, 3) + " mm)";
}

namespace {

// ", 3.01 mm without the remaining outlier img_007.png": the largest error
// of the rerun's images that agree with every cause put right. Empty
// unless some, not all, remain outliers.
std::string withoutRemaining(const CureRun& cure) {
  std::string names;
  int kept = 0, outliers = 0;
  double largest = 0;
  for (const ImageResult& image : cure.images) {
    // Images left out of the rerun count on neither side, so `kept` and `outliers` are comparable
    // below.
    if (!image.kept()) continue;
    ++kept;
    if (image.outlier) {
      names += (names.empty() ? "" : ", ") + baseName(image.path);
      ++outliers;
    } else {
      largest = std::max(largest, image.error);
    }
  }
  // Without outliers there is nothing to set apart. If all kept images are outliers, `largest` is
  // still 0 and would be printed as an error that was never measured.
  if (outliers == 0 || outliers == kept) return "";
  return ", " + humanLength(largest, cure.unit) +
         " without the remaining outlier" + (outliers > 1 ? "s " : " ") + names;
}

// `length` in `from` as a length in `to`, where both units have a size.
double inUnit(double length, const std::string& from, const std::string& to) {
  // With 0.001 for mm and 1 for m, 5 mm becomes 0.005 m. If either unit gives no positive size the
  // number is returned unchanged, as if the units were the same.
  const double a = metresPerUnit(from), b = metresPerUnit(to);
  return a > 0 && b > 0 ? length * a / b : length;
}

}  // namespace

// Names the rivals and their noise ratios in two lists built in step, so the second ratio belongs
// to the second cause. No rivals gives an empty string.
std::string undecidedSentence(const Analysis& analysis) {
  const std::vector<Candidate>& rivals = analysis.undecided;
  if (rivals.empty()) return "";
  std::string causes, ratios;
  for (size_t k = 0; k < rivals.size(); ++k) {
    const Candidate& c = rivals[k];
    const std::string joint = k == 0                  ? ""
                              : k + 1 < rivals.size() ? ", "
                                                      : " and ";
    // A continuous cause has a fitted value to set against its input; the others are a choice
    // between readings, so the reading's name is shown.
    causes += joint + causeName(c.cause) + " (" +
              (c.continuous ? "fitted " + valueText(c.fitted) + " against " +
                                  valueText(c.input)
                            : "read as " + readingName(c)) +
              ")";
    ratios += joint + shortly(c.noiseRatio, 3);
  }
  return "These images cannot tell apart " + causes +
         ": each explains the errors as well as the others (residual "
         "variances " +
         ratios +
         " times the noise's), so none is named and no fitted file is written "
         "for any of them. "
         "Take "
         "more images, the gripper turned and tilted further between them (" +
         shortly(kNeededTilt, 2) + " degrees or more), and run again.";
}

namespace {

std::string shallowSightText(const Caution& c) {
  const auto number = [](double v, int digits) {
    return significantDigits(v, digits);
  };
  std::string text = std::to_string(c.count) + " of " + std::to_string(c.of) +
                     " lines of sight meet the table plane (world z " +
                     number(c.tableHeight, 3) + " " + c.unit +
                     ") at less than " + number(kMinTableAngle, 3) + " degrees";
  // A line that is level or rising has no crossing, so no magnification can be given, and the
  // count of such lines replaces the smallest angle.
  if (c.never > 0) {
    text += ", " + std::to_string(c.never) + " of them never (level or rising)";
  } else {
    // The plane stretches a disagreement by one over the sine of the angle: at 10 degrees that is
    // 1 / 0.174, said as "5.8 times". The angle is in degrees and must be converted for std::sin.
    text += " (down to " + number(c.angle, 2) +
            " degrees, where the plane magnifies a disagreement at the tag " +
            number(1 / std::sin(c.angle * CV_PI / 180), 2) + " times)";
  }
  text += ": table-plane errors there overstate it; ";
  // The advice depends on the measure in use: errors on the table plane need the reader to act,
  // while for the other two it is enough to say how they are already measured.
  text += c.measure == ErrorMeasure::table
              ? "judge by sightError, or run with --error-measure sight."
          : c.measure == ErrorMeasure::tag
              ? "the errors are measured as the 3-D distance of the two tag "
                "centres instead."
              : "the errors are measured across the line of sight instead.";
  return text;
}

std::string tableAboveCameraText(const Caution& c) {
  // Ends in "is not below " and is completed by each return, so a new case has to begin with what
  // the plane should have been under.
  const std::string plane = "The rig's table plane (table_height " +
                            significantDigits(c.tableHeight, 6) + " " + c.unit +
                            ") is not below ";
  // `count` changes its meaning with the case: images for a camera on the gripper, tags when
  // `tagsLow` is set below. In the remaining case `value` is the camera's height.
  if (c.eyeInHand)
    return plane + "the camera in " + std::to_string(c.count) +
           " images, as the hand-eye and the robot put it: set "
           "table_height to the world z of the surface the tag lies on.";
  return plane +
         (c.tagsLow ? std::to_string(c.count) + " of the tags"
                    : "the camera, which the check puts at world z " +
                          significantDigits(c.value, 6) + " " + c.unit) +
         ": set table_height to the world z of the surface below the tags.";
}

std::string tagOffTableText(const Caution& c) {
  // The sign picks "above" or "below" and the size is printed without it. With the tag at 0.012
  // and the table at 0 the text says 0.012 above and proposes 0.012 as the new table_height.
  const double above = c.value - c.tableHeight;
  return "The tag's centre lies at world z " + significantDigits(c.value, 6) +
         " " + c.unit + ", " + significantDigits(std::abs(above), 3) + " " +
         c.unit + (above > 0 ? " above" : " below") +
         " the rig's table plane (table_height " +
         significantDigits(c.tableHeight, 6) + " " + c.unit +
         "): if the tag lies on the table, set table_height to " +
         significantDigits(c.value, 6) + ".";
}

// The guide's number comes from kGuideImages, but the study figures are plain text for 5, 6 and 20
// images and do not follow a change of that constant.
std::string fewImagesText(const Caution& c) {
  return "Only " + std::to_string(c.count) + " images were kept: the " +
         "capture guide asks for " + std::to_string(kGuideImages) +
         " or more, spread widely " +
         (c.eyeInHand
              ? "(with 6 the tag's centre was up to 1.8 mm off in the "
                "eye-in-hand study, with 20 up to 0.38 mm)."
              : "(with 5 the camera was up to 0.39 mm off in the accuracy "
                "study, with 20 0.06 mm at the median).");
}

std::string markerSideText(const Caution& c) {
  const bool board = isBoard(c.target);
  const bool squares =
      c.target == TargetKind::chessboard || c.target == TargetKind::charuco;
  // meanRelative is a signed fraction: 0.02 reads "2 % farther" and -0.02 reads "2 % nearer".
  const std::string depths =
      std::string(board ? "The board's depths measured from its print are "
                        : "The tag's depths measured from its side are ") +
      significantDigits(std::abs(c.meanRelative) * 100, 2) + " % " +
      (c.meanRelative > 0 ? "farther" : "nearer") +
      " than the robot places it, on average over " + std::to_string(c.of) +
      " images";
  // A fitting side that is zero, negative or NaN means that no print size accounts for the depths,
  // so the reader is sent to the camera file, mount and unit instead of being told to measure the
  // print.
  if (!(c.fittingSide > 0))
    return depths +
           ": no printed side explains that much. Check the camera file, "
           "the rig's mount and the robot positions' unit.";
  const std::string key = squares ? "square_side" : "marker_side";
  return depths +
         (squares ? ": the squares are likely not square_side "
          : board ? ": the markers are likely not marker_side "
                  : ": the black square is likely not marker_side ") +
         significantDigits(c.markerSide, 6) + " " + c.unit + " but about " +
         significantDigits(c.fittingSide, 3) + " " + c.unit +
         (board ? ". Measure the printed board and set " + key + "."
                : ". Measure the printed tag and set marker_side.");
}

std::string orientationSpreadText(const Caution& c) {
  const std::string spread = "The gripper's orientation changes by at most " +
                             significantDigits(c.angle, 2) +
                             " degrees over the kept images: ";
  // Both branches advise this tilt, so they follow kNeededTilt; the 6 degrees in the last sentence
  // is fixed text. The branches differ in what cannot be told apart: the camera's shift from its
  // turn on the gripper, or the tag's offset and the unit from the camera's pose.
  const std::string tilt = significantDigits(kNeededTilt, 2);
  if (c.eyeInHand)
    return spread +
           "a shift of the camera on the gripper then looks like a turn of "
           "it, and the diagnosis cannot tell the two apart. Tilt the "
           "gripper over the tag between poses, by " +
           tilt + " degrees or more.";
  return spread +
         "where the tag sits on the gripper, and the positions' unit, then "
         "hardly change where the camera sees it, so the check cannot tell "
         "them apart from the camera's pose. Turn and tilt the gripper "
         "between poses, by " +
         tilt +
         " degrees or more (the diagnosis study found an offset along the "
         "tag's normal in every scene tilted that far, in none at 6).";
}

std::string weakDirectionText(const Caution& c) {
  static const char* const xyz[] = {"x", "y", "z"};
  // A principal point is sized in pixels along the image's axes, the two offsets as lengths along
  // the gripper's. This one flag chooses both the unit and the frame.
  const bool pixels = c.cause == Cause::principalPoint;
  const auto size = [&](double v) {
    return pixels ? shortly(v, 2) + " px" : humanLength(v, c.unit);
  };
  // A cause that is not one of the two offsets is worded as a principal point, so this caution
  // should carry one of these three.
  const std::string what = c.cause == Cause::tagOffset ? "a tag offset"
                           : c.cause == Cause::cameraOffset
                               ? "a camera offset"
                               : "a principal point";
  const std::string frame = pixels ? "the image's " : "the gripper's ";
  // Both axis numbers index xyz and must lie between 0 and 2. The ratio sets the weakest direction
  // against the best: 6 mm against 2 mm is "3 times", which needs a best size above zero.
  std::string text = "This capture sees " + what + " along " + frame +
                     xyz[c.weakAxis] + " only from " + size(c.weakSize) + ", " +
                     significantDigits(c.weakSize / c.bestSize, 2) +
                     " times the " + size(c.bestSize) + " along its " +
                     xyz[c.bestAxis] + ". ";
  // Without a positive tilt there is no computed advice, and the text goes straight to the general
  // hint at the end.
  if (c.adviceTilt > 0) {
    const std::string tilt = significantDigits(c.adviceTilt, 2);
    // adviceImage counts from 0 and is shown counting from 1. Both wordings stop before the verb,
    // because the shared " would see it from about" follows.
    text += c.eyeInHand
                ? "Four more images from image " +
                      std::to_string(c.adviceImage + 1) + "'s pose, " + tilt +
                      " degrees each way about the camera's x and y axes "
                      "around the tag,"
                : "Four more images of image " +
                      std::to_string(c.adviceImage + 1) +
                      "'s pose with the gripper tilted " + tilt +
                      " degrees each way about its x and y axes (about the "
                      "tag's centre)";
    text += " would see it from about " + size(c.adviceSize) + "; ";
  }
  return text +
         "calibcheck-plan plans a capture that sees every direction (README, "
         "\"Planning a capture\").";
}

}  // namespace

std::string cautionText(const Caution& caution) {
  // There is no default case, so a compiler that checks switches over enums can point out a new
  // kind without a text. The empty return below covers values outside the enum.
  switch (caution.kind) {
    case CautionKind::shallowSight:
      return shallowSightText(caution);
    case CautionKind::tableAboveCamera:
      return tableAboveCameraText(caution);
    case CautionKind::tagOffTable:
      return tagOffTableText(caution);
    case CautionKind::fewImages:
      return fewImagesText(caution);
    case CautionKind::markerSide:
      return markerSideText(caution);
    case CautionKind::orientationSpread:
      return orientationSpreadText(caution);
    case CautionKind::weakDirection:
      return weakDirectionText(caution);
  }
  return "";
}

std::string followingCautionLine(const Caution& caution) {
  // For cautions that have a cause to follow from: followsFrom is dereferenced here, so the caller
  // must have made sure that it is set.
  return std::string("Caution (") + cautionName(caution.kind) +
         "), which follows from the " + causeName(*caution.followsFrom) +
         " above and goes with it: " + cautionText(caution);
}

// Joins the clauses of the whole chain, says which numbered files hold the finding, and closes
// with what a rerun with the fitted files gave. An empty chain returns an empty string before
// anything is built.
std::string diagnosisSentence(const Analysis& analysis, const PageInfo& info) {
  const Diagnosis& diagnosis = analysis.diagnosis;
  if (diagnosis.chain.empty()) return "";
  // A camera found on the gripper of a run without --hand-eye writes its
  // hand-eye in the plain format.
  const std::string fittedHandEye =
      info.fittedHandEye.empty() ? fittedHandEyeName(HandEyeFormat::plain)
                                 : info.fittedHandEye;
  std::string text;
  // The chain is ordered: each later cause was found with the earlier ones corrected, which the
  // joining words say, so the clauses cannot be rearranged.
  for (size_t k = 0; k < diagnosis.chain.size(); ++k) {
    text += (k == 0 ? "" : "; with that put right, ") +
            causeClause(diagnosis.chain[k], info, fittedHandEye);
  }
  // The clauses start in lower case, so the sentence's first letter is raised here. The cast to
  // unsigned char is needed because toupper is undefined for negative char values.
  text[0] =
      static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
  // A fitted file that is this run's input stays as it is; the new finding
  // goes beside it.
  const auto numbered = [&](const std::string& name, bool written) {
    // Recovers the input's name by dropping the number from the last dash up to the first dot:
    // fitted_rig-2.yaml gives fitted_rig.yaml.
    const size_t dash = name.rfind('-'), dot = name.find('.');
    // A dash before "fitted", as in my-fitted.yaml, is part of the name and not a number. If the
    // word is absent, find returns npos, which is larger than the dash's position, so such a name
    // gets no note either.
    if (!written || dash == std::string::npos || dot == std::string::npos ||
        dash < name.find("fitted"))
      return std::string();
    const std::string first = name.substr(0, dash) + name.substr(dot);
    return " (" + first +
           " is an input of this run, so the new finding is in " + name + ")";
  };
  // Each file is mentioned when the diagnosis changed its side; a side that was not touched adds
  // an empty string.
  text += numbered(info.fittedRig, diagnosis.rigSide) +
          numbered(fittedHandEye, diagnosis.handEyeSide);
  const CureRun& cure = analysis.cure;
  const std::string run = cure.run.empty() ? "the cure" : cure.run;
  // The rerun gave no errors to compare, so the refusal, if there is one, takes the place of the
  // before and after figures.
  if (!cure.ran)
    return text + ". A run with " + run + " gives no check" +
           (cure.refusal.empty() ? "" : ": " + cure.refusal) + ".";
  const std::string with = std::string(". With ") +
                           (diagnosis.chain.size() > 1 ? "every cause" : "it") +
                           " put right the largest error ";
  const ErrorMeasure measure = cure.measure;
  // The rerun may measure its errors in another way than this run, for instance after a change of
  // mount. The two figures are then not of the same kind, and this remark says so.
  const std::string measured = measure == analysis.measure
                                   ? ""
                                   : std::string(", measured ") +
                                         measureWords(measure) +
                                         " as that run measures it";
  // Shared by both endings below, and it carries the closing full stop, so the remark on remaining
  // outliers has to be placed before it.
  const std::string how = " (a run with " + run + ", over every kept image" +
                          measured + ")" + withoutRemaining(cure) + ".";
  // `before` is in the rig's unit and `after` in the rerun's, which can differ when the cure
  // changes the unit. They are converted for the comparison and printed each in its own. A fall of
  // less than one percent counts as none: 10 mm to 9.95 mm "stays at", because 9.95 is not below
  // 9.9.
  const double before = analysis.summary.maxError;
  const double after = cure.summary.maxError;
  // A side changes the depths, not the plane or the line of sight.
  if (!(inUnit(after, cure.unit, info.unit) < 0.99 * before))
    return text + with + "stays at " + humanLength(after, cure.unit) + how;
  // A rerun below the noise the fit leaves has absorbed part of it: the
  // promise is the noise.
  const Candidate& last = diagnosis.chain.back();
  // Converted into the rerun's unit, the one `after` is in. With a floor of 0.4 mm and a rerun at
  // 0.3 mm the text promises 0.4 mm; a rerun at 0.5 mm is quoted as it is.
  const double floor = inUnit(last.noiseFloor, info.unit, cure.unit);
  const bool raised = last.floored && after < floor;
  return text + with + "falls from " + humanLength(before, info.unit) + " to " +
         (raised ? "the noise the fit leaves, " + humanLength(floor, cure.unit)
                 : humanLength(after, cure.unit)) +
         how;
}
