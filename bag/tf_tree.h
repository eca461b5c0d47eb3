// tf as tf2 keeps it: /tf and /tf_static samples of parentFromChild per
// child frame, a tree of frames, and the pose of one frame in another at a
// time, each moving link interpolated between its neighbouring samples
// (linear in position, slerp in rotation; tf2's BufferCore::lookupTransform
// and its TimeCache).
#pragma once

#include <cstdint>
#include <map>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

// A pose as tf holds it: parentFromChild, the child's origin in the parent
// (m) and the rotation as a unit quaternion x y z w.
struct TfPose {
  cv::Vec3d translation{0, 0, 0};
  cv::Vec4d rotationXyzw{0, 0, 0, 1};
};

// aFromC = aFromB * bFromC, in quaternions: composing with an identity
// gives the other pose's numbers exactly.
TfPose compose(const TfPose& aFromB, const TfPose& bFromC);
TfPose inverse(const TfPose& bFromA);

struct TfSample {
  int64_t stampNs = 0;
  TfPose parentFromChild;
};

// One link of the tree: a child frame, its parent, and its samples sorted
// by stamp (one for a static link, which holds at every time).
struct TfLink {
  std::string parent, child;
  bool isStatic = false;
  std::vector<TfSample> samples;
};

// A step of a chain: a link walked child to parent (`up`) or parent to
// child.
struct TfStep {
  const TfLink* link = nullptr;
  bool up = true;
};

class TfTree {
 public:
  // Adds the transforms of one /tf (isStatic false) or /tf_static message.
  // False, with one line in `error`, for a fault that makes poses unsure:
  // a frame given two parents, a link that would close a cycle, a static
  // and a moving link for one child, a moving link's stamps going back
  // (tf2 drops such data), two samples of a link at one stamp that differ,
  // a quaternion far from unit length or not finite numbers.
  // As tf2 does, a leading '/' of a frame name is dropped and the same
  // sample given twice is kept once. A quaternion within 1e-9 of unit norm
  // is kept as given, one within 1e-3 normalised, one further refused
  // (tf2 refuses |norm^2 - 1| >= 0.01). /tf_static is latched and may be
  // recorded more than once: a repeat of a static link is passed over
  // whatever its stamp, a changed one refused (a static link holds at
  // every time, so a change leaves the earlier poses unsure).
  bool add(const std::string& parent, const std::string& child, int64_t stampNs,
           const TfPose& parentFromChild, bool isStatic, std::string& error);
  // The steps from `from` up to the common ancestor and down to `to`;
  // false, with one line ("tool0 is not connected to base_link: ..."),
  // when either frame is unknown or they lie in different trees.
  bool chain(const std::string& from, const std::string& to,
             std::vector<TfStep>& steps, std::string& error) const;
  // toFromFrom ("base_link from tool0": the gripper's pose in the base) at
  // `stampNs` along `steps`; false, with one line ("tool0: no transform
  // within 0.1 s of 12.345 s"), when a moving link has no sample within
  // `toleranceNs` on either side of the stamp. A stamp equal to a sample's
  // gives that sample exactly, as does
  // any stamp between two samples of the same numbers. Stricter than tf2, which
  // interpolates over any gap: both neighbours must lie within the tolerance,
  // and a stamp before a link's first sample or after its last is refused too.
  bool lookup(const std::vector<TfStep>& steps, int64_t stampNs,
              int64_t toleranceNs, TfPose& toFromFrom,
              std::string& error) const;
  // Every stamp of the moving links of `steps`, sorted, each once.
  std::vector<int64_t> stampsOf(const std::vector<TfStep>& steps) const;
  const std::map<std::string, TfLink>& links() const { return links_; }

 private:
  std::map<std::string, TfLink> links_;  // by child frame
};

// "12.345 s": a stamp in seconds as the messages say it, to the ms.
std::string stampText(int64_t stampNs);
