#include "bag/tf_tree.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <set>

namespace {

// Quaternions further than this from unit norm are refused; tf2 refuses
// |norm^2 - 1| >= 0.01, about 5e-3 in the norm.
constexpr double kNormTolerance = 1e-3;
// Within this of unit norm the numbers are kept as given, so that a lookup
// at a sample's stamp hands back the message's own numbers; beyond it (up
// to kNormTolerance) they are normalised, since rotate() scales a vector by
// the squared norm.
constexpr double kNormKept = 1e-9;
// Below this angle between two quaternions (rad, in 4-space) slerp's
// sin(theta) is too small to divide by; the normalised lerp is then exact
// to far below a double's precision (its error grows as theta^3).
constexpr double kSlerpMinAngle = 1e-9;
constexpr size_t kKnownFramesListed = 10;

// tf2 treats "/base_link" and "base_link" alike (stripSlash).
std::string stripSlash(const std::string& frame) {
  return !frame.empty() && frame[0] == '/' ? frame.substr(1) : frame;
}

// A frame name fit for a one-line message.
std::string frameText(const std::string& frame) {
  std::string out = frame;
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  return out;
}

std::string linkText(const std::string& parent, const std::string& child) {
  return frameText(parent) + " -> " + frameText(child);
}

std::string secondsText(int64_t durationNs) {
  char text[32];
  std::snprintf(text, sizeof text, "%g s", durationNs * 1e-9);
  return text;
}

// b - a for a <= b, exact even when the difference overflows int64.
uint64_t gapNs(int64_t a, int64_t b) {
  return static_cast<uint64_t>(b) - static_cast<uint64_t>(a);
}

bool samePose(const TfPose& a, const TfPose& b) {
  return a.translation == b.translation && a.rotationXyzw == b.rotationXyzw;
}

// Hamilton product a * b, x y z w storage. With b (or a) the identity
// every term but one is a product with zero, so the other's numbers come
// back exactly.
cv::Vec4d multiply(const cv::Vec4d& a, const cv::Vec4d& b) {
  return {a[3] * b[0] + a[0] * b[3] + a[1] * b[2] - a[2] * b[1],
          a[3] * b[1] - a[0] * b[2] + a[1] * b[3] + a[2] * b[0],
          a[3] * b[2] + a[0] * b[1] - a[1] * b[0] + a[2] * b[3],
          a[3] * b[3] - a[0] * b[0] - a[1] * b[1] - a[2] * b[2]};
}

cv::Vec3d cross(const cv::Vec3d& a, const cv::Vec3d& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2],
          a[0] * b[1] - a[1] * b[0]};
}

// q v q* for a unit q = (u, w): v + 2w (u x v) + 2 u x (u x v). The zero
// vector gives zeros and the identity gives v, both exactly.
cv::Vec3d rotate(const cv::Vec4d& q, const cv::Vec3d& v) {
  const cv::Vec3d u(q[0], q[1], q[2]);
  const cv::Vec3d uv = cross(u, v);
  const cv::Vec3d uuv = cross(u, uv);
  return v + 2.0 * (q[3] * uv + uuv);
}

double norm4(const cv::Vec4d& q) {
  return std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
}

// Shortest-path slerp from a (ratio 0) to b (ratio 1).
cv::Vec4d slerp(const cv::Vec4d& a, cv::Vec4d b, double ratio) {
  if (a.dot(b) < 0) b = -b;
  // The angle between a and b in 4-space, from the chord lengths: accurate
  // for small angles, where acos(a . b) is not.
  const double theta = 2 * std::atan2(norm4(b - a), norm4(b + a));
  cv::Vec4d q;
  if (theta < kSlerpMinAngle) {
    q = (1 - ratio) * a + ratio * b;
  } else {
    const double s = std::sin(theta);
    q = (std::sin((1 - ratio) * theta) / s) * a +
        (std::sin(ratio * theta) / s) * b;
  }
  return q * (1 / norm4(q));
}

TfPose interpolate(const TfSample& s0, const TfSample& s1, int64_t stampNs) {
  const double ratio = static_cast<double>(gapNs(s0.stampNs, stampNs)) /
                       static_cast<double>(gapNs(s0.stampNs, s1.stampNs));
  TfPose pose;
  // As tf2's setInterpolate3: (1 - r) a + r b.
  pose.translation = (1 - ratio) * s0.parentFromChild.translation +
                     ratio * s1.parentFromChild.translation;
  pose.rotationXyzw = slerp(s0.parentFromChild.rotationXyzw,
                            s1.parentFromChild.rotationXyzw, ratio);
  return pose;
}

}  // namespace

TfPose compose(const TfPose& aFromB, const TfPose& bFromC) {
  TfPose aFromC;
  aFromC.rotationXyzw = multiply(aFromB.rotationXyzw, bFromC.rotationXyzw);
  aFromC.translation =
      rotate(aFromB.rotationXyzw, bFromC.translation) + aFromB.translation;
  return aFromC;
}

TfPose inverse(const TfPose& bFromA) {
  const cv::Vec4d& q = bFromA.rotationXyzw;
  TfPose aFromB;
  aFromB.rotationXyzw = {-q[0], -q[1], -q[2], q[3]};
  aFromB.translation = -rotate(aFromB.rotationXyzw, bFromA.translation);
  return aFromB;
}

std::string stampText(int64_t stampNs) {
  // Integer arithmetic: a double holds a stamp near 1.7e18 ns only to
  // about 256 ns, and the minimum int64 has no positive counterpart.
  const bool negative = stampNs < 0;
  const uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(stampNs)
                                      : static_cast<uint64_t>(stampNs);
  const uint64_t ms =
      magnitude / 1'000'000 + (magnitude % 1'000'000 >= 500'000 ? 1 : 0);
  char text[40];
  std::snprintf(text, sizeof text, "%s%" PRIu64 ".%03" PRIu64 " s",
                negative ? "-" : "", ms / 1000, ms % 1000);
  return text;
}

bool TfTree::add(const std::string& parentIn, const std::string& childIn,
                 int64_t stampNs, const TfPose& parentFromChild, bool isStatic,
                 std::string& error) {
  const std::string parent = stripSlash(parentIn);
  const std::string child = stripSlash(childIn);
  const std::string at = " at " + stampText(stampNs);
  const std::string link = linkText(parent, child);
  if (parent.empty() || child.empty()) {
    error = link + ": a transform without a frame name" + at;
    return false;
  }
  if (parent == child) {
    error = link + ": a frame as its own parent" + at;
    return false;
  }
  const cv::Vec3d& t = parentFromChild.translation;
  const cv::Vec4d& q = parentFromChild.rotationXyzw;
  for (int i = 0; i < 4; ++i) {
    if (!std::isfinite(q[i]) || (i < 3 && !std::isfinite(t[i]))) {
      error = link + ": a transform with numbers that are not finite" + at;
      return false;
    }
  }
  TfSample sample{stampNs, parentFromChild};
  const double norm = norm4(q);
  if (!(std::abs(norm - 1) <= kNormTolerance)) {
    char text[64];
    std::snprintf(text, sizeof text, ": a quaternion of norm %.6g", norm);
    error = link + text + at + " (not a rotation)";
    return false;
  }
  if (std::abs(norm - 1) > kNormKept)
    sample.parentFromChild.rotationXyzw = q * (1 / norm);

  auto found = links_.find(child);
  if (found != links_.end()) {
    TfLink& known = found->second;
    if (known.parent != parent) {
      error = frameText(child) +
              " has two parents: " + frameText(known.parent) + " and " +
              frameText(parent) + at;
      return false;
    }
    if (known.isStatic != isStatic) {
      error = link + ": given as " + (isStatic ? "moving" : "static") +
              " and as " + (isStatic ? "static" : "moving") + at;
      return false;
    }
    const TfSample& last = known.samples.back();
    if (isStatic) {
      // /tf_static is latched: a bag may hold it more than once. A repeat
      // is harmless; a changed value would make the poses before it
      // unsure, since a static link holds at every time.
      if (samePose(last.parentFromChild, sample.parentFromChild)) return true;
      error = link + ": static transform changes" + at + " (first given at " +
              stampText(last.stampNs) + ")";
      return false;
    }
    if (stampNs < last.stampNs) {
      error = link + ": stamps go back from " + stampText(last.stampNs) +
              " to " + stampText(stampNs);
      return false;
    }
    if (stampNs == last.stampNs) {
      if (samePose(last.parentFromChild, sample.parentFromChild)) return true;
      error = link + ": two different transforms" + at;
      return false;
    }
    known.samples.push_back(sample);
    return true;
  }

  // A new link closes a cycle when the child is an ancestor of the parent.
  std::vector<std::string> path{parent};
  for (auto up = links_.find(parent); up != links_.end();
       up = links_.find(up->second.parent)) {
    path.push_back(up->second.parent);
    if (up->second.parent == child) {
      std::string cycle;
      for (auto frame = path.rbegin(); frame != path.rend(); ++frame)
        cycle += frameText(*frame) + " -> ";
      error = link + " closes a cycle: " + cycle + frameText(child) + at;
      return false;
    }
  }
  TfLink& added = links_[child];
  added.parent = parent;
  added.child = child;
  added.isStatic = isStatic;
  added.samples.push_back(sample);
  return true;
}

bool TfTree::chain(const std::string& fromIn, const std::string& toIn,
                   std::vector<TfStep>& steps, std::string& error) const {
  steps.clear();
  const std::string from = stripSlash(fromIn);
  const std::string to = stripSlash(toIn);
  std::set<std::string> known;
  for (const auto& [child, link] : links_) {
    known.insert(child);
    known.insert(link.parent);
  }
  const auto ancestors = [this](const std::string& frame) {
    std::vector<std::string> up{frame};
    for (auto link = links_.find(frame); link != links_.end();
         link = links_.find(link->second.parent))
      up.push_back(link->second.parent);
    return up;
  };
  const std::vector<std::string> fromUp = ancestors(from);
  const std::vector<std::string> toUp = ancestors(to);
  std::string fault;
  if (!known.count(from) || !known.count(to)) {
    fault = frameText(!known.count(from) ? from : to) + " is not a known frame";
  } else if (fromUp.back() != toUp.back()) {
    fault = "they lie in different trees, with roots " +
            frameText(fromUp.back()) + " and " + frameText(toUp.back());
  }
  if (!fault.empty()) {
    std::string list;
    size_t listed = 0;
    for (const std::string& frame : known) {
      if (listed == kKnownFramesListed) {
        list += ", and " + std::to_string(known.size() - listed) + " more";
        break;
      }
      list += (listed++ ? ", " : "") + frameText(frame);
    }
    error = frameText(from) + " is not connected to " + frameText(to) + ": " +
            fault + " (known frames: " + (list.empty() ? "none" : list) + ")";
    return false;
  }
  // The common ancestor: the first of from's ancestors that is also one of
  // to's (both lists end at the same root).
  size_t upCount = 0, downCount = 0;
  for (; upCount < fromUp.size(); ++upCount) {
    auto at = std::find(toUp.begin(), toUp.end(), fromUp[upCount]);
    if (at != toUp.end()) {
      downCount = at - toUp.begin();
      break;
    }
  }
  for (size_t i = 0; i < upCount; ++i)
    steps.push_back({&links_.at(fromUp[i]), true});
  for (size_t i = downCount; i-- > 0;)
    steps.push_back({&links_.at(toUp[i]), false});
  return true;
}

bool TfTree::lookup(const std::vector<TfStep>& steps, int64_t stampNs,
                    int64_t toleranceNs, TfPose& toFromFrom,
                    std::string& error) const {
  // Each step carries the pose so far, in the frame it started from, on
  // to the frame it ends in: result = stepFromPrevious * result.
  TfPose result;
  for (const TfStep& step : steps) {
    if (step.link == nullptr || step.link->samples.empty()) {
      error = "a tf chain with an empty link";
      return false;
    }
    const TfLink& link = *step.link;
    TfPose parentFromChild;
    if (link.isStatic) {
      parentFromChild = link.samples.front().parentFromChild;
    } else {
      const auto after = std::lower_bound(
          link.samples.begin(), link.samples.end(), stampNs,
          [](const TfSample& s, int64_t stamp) { return s.stampNs < stamp; });
      if (after != link.samples.end() && after->stampNs == stampNs) {
        parentFromChild = after->parentFromChild;
      } else {
        const std::string refusal =
            frameText(link.child) + ": no transform within " +
            secondsText(toleranceNs) + " of " + stampText(stampNs);
        if (after == link.samples.begin() || after == link.samples.end()) {
          error = refusal + " (its samples run from " +
                  stampText(link.samples.front().stampNs) + " to " +
                  stampText(link.samples.back().stampNs) + ")";
          return false;
        }
        const TfSample& s0 = *(after - 1);
        const TfSample& s1 = *after;
        if (toleranceNs < 0 ||
            gapNs(s0.stampNs, stampNs) > static_cast<uint64_t>(toleranceNs) ||
            gapNs(stampNs, s1.stampNs) > static_cast<uint64_t>(toleranceNs)) {
          error = refusal + " (samples at " + stampText(s0.stampNs) + " and " +
                  stampText(s1.stampNs) + ")";
          return false;
        }
        // A link at rest between its samples is at that sample exactly:
        // a stop's images then get the numbers the robot reported.
        const bool still =
            s0.parentFromChild.translation == s1.parentFromChild.translation &&
            s0.parentFromChild.rotationXyzw == s1.parentFromChild.rotationXyzw;
        parentFromChild =
            still ? s0.parentFromChild : interpolate(s0, s1, stampNs);
      }
    }
    result =
        compose(step.up ? parentFromChild : inverse(parentFromChild), result);
  }
  toFromFrom = result;
  return true;
}

std::vector<int64_t> TfTree::stampsOf(const std::vector<TfStep>& steps) const {
  std::vector<int64_t> stamps;
  for (const TfStep& step : steps) {
    if (step.link == nullptr || step.link->isStatic) continue;
    for (const TfSample& sample : step.link->samples)
      stamps.push_back(sample.stampNs);
  }
  std::sort(stamps.begin(), stamps.end());
  stamps.erase(std::unique(stamps.begin(), stamps.end()), stamps.end());
  return stamps;
}
