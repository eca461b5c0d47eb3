// The words calibcheck-report says of a run that the page, the terminal
// and report.json share: the diagnosis's sentence, causes said together,
// the given calibration against the images, and their helpers.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "bag/recording.h"
#include "companion/analysis.h"

// What the page says about the run besides the analysis.
struct PageInfo {
  std::string folder;  // the capture folder's name
  std::string date;    // of the run, local time
  std::string opencv;  // library version string
  bool hasThreshold = false;
  double threshold = 0;  // --max-error, length unit
  int tagId = -1;        // the tag's id (--tag-id or the rig's), or -1
  bool tagIdFromRig = false;
  int suggestedTagId = -1;  // the id to offer for --tag-id, or -1
  std::string unit = "m";   // the run's length unit
  double tableHeight = 0;   // world z of the table plane, unit
  // The corrected hand-eye's file name, in the format given; empty when
  // the run writes none (no --hand-eye, or --no-diagnosis).
  std::string fittedHandEye;
  // The corrected rig's file name: rig-fitted.yml, or rig-fitted-2.yml and
  // on when that is an input of the run.
  std::string fittedRig = "rig-fitted.yml";
  std::string cameraFile = "data_camera.yml";  // the camera file read
  TargetKind target = TargetKind::tag;         // the rig's
  std::vector<std::pair<std::string, std::string>> cell;  // rig and files
  // A run of a bag: what it read, and how (null otherwise).
  const Recording* recording = nullptr;
  RecordingOptions recordingOptions;
};

// The diagnosis's causes in the order found, in one sentence: what is
// wrong, what to do, and what the rerun with every cause put right gives
// (Analysis::cure), with, where images remain outliers, the largest error
// of the others: "..., 3.01 mm without the remaining outlier img_007.png."
// Empty when it found none.
std::string diagnosisSentence(const Analysis& analysis, const PageInfo& info);

// Causes the capture cannot tell apart, said together; empty without.
std::string undecidedSentence(const Analysis& analysis);

// A caution's sentence: what makes the figures less trustworthy, and
// what to do.
std::string cautionText(const Caution& caution);

// A caution that follows from the diagnosis's cause, said as such: "Caution
// (orientation_spread), which follows from the pose_format above and goes
// with it: ...".
std::string followingCautionLine(const Caution& caution);

// How far the images put the camera from the calibration given: "The
// camera moved 0.4 mm and 0.02 degrees since the run of 2026-12-20 (within
// its uncertainty)"; for a camera on the gripper, where the images put the
// tag with it.
std::string givenSentence(const Analysis& analysis, const PageInfo& info);

// " (11.2 mm)" after an error below a metre of a run in metres; empty
// otherwise.
std::string inMillimetres(double length, const std::string& unit);

// How a measure is said: "on the table plane".
const char* measureWords(ErrorMeasure measure);

// `digits` significant digits, for people: no exponent where they read
// one badly.
std::string shortly(double value, int digits = 4);

// The file name of `path`, without its folders.
std::string baseName(const std::string& path);

// What the capture can see (Diagnosis::sensitivity), one sentence: "This
// capture would find, from about these sizes, a tag offset from 0.41 mm
// along the gripper's x, 0.39 mm along y and 2.1 mm along z; a focal
// length 0.8 % off; ...; faults of half these sizes would mostly go
// unseen." (bench/SENSITIVITY.md: at twice the sizes 9 or 10 of 10 faults
// found, at half 0 or 1).
// Empty when the diagnosis stated none.
std::string sensitivitySentence(const Analysis& analysis,
                                const std::string& unit);
// The same of any causes' sizes, said of `whose` ("This capture", "These
// poses"), with `more` findable faults said after them.
std::string sensitivitySentence(const std::vector<Sensitivity>& sizes,
                                const std::string& unit,
                                const std::string& whose,
                                const std::vector<std::string>& more = {});

// A length for people: in mm when the unit is m and the length below 1 m.
std::string humanLength(double value, const std::string& unit);

// A triple as "(x, y, z)", 4 significant digits each.
std::string triple(const cv::Vec3d& v);

// Fitted values as "(a, b)" (one alone bare), "undetermined" where not
// finite.
std::string valueText(const std::vector<double>& values);
