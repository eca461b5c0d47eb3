#include "bag/stops.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

// The stops are the maximal runs of a sliding window [first, j) over the
// samples: a run is valid when every pair of its poses lies within the
// thresholds, which any part of a valid run then is too. Sample j joins
// the run when it lies within the thresholds of every member; when it does
// not, the run [first, j) can grow neither way, and it is a stop if it
// lasts long enough. After a stop the next run starts at j, so that stops
// do not overlap; otherwise the run gives up its members up to the latest
// one too far from j.
//
// Distances are compared as such: the translations' Euclidean distance
// with `distance`, and the rotation angle between two unit quaternions p
// and q (taken in one hemisphere, p . q >= 0) through their chord in
// 4-space, |p - q| = 2 sin(angle / 4), with 2 sin(angleDeg / 4). So every
// pose is a point in R^3 and R^4 and a run is valid when both point sets'
// diameters are within the thresholds.
//
// To find the latest member too far from j without comparing j with every
// member, a binary tree over blocks of consecutive samples holds each
// node's bounding box and bounding sphere (translation and quaternion):
// when the box corner or the sphere's far side from j is within the
// thresholds, so is every sample of the node, and the node is passed over;
// otherwise its children are searched, latest first, down to blocks
// compared sample by sample. For a still
// gripper, whose noise lies inside the thresholds, and a moving one, whose
// runs are short, a sample costs about the tree's depth; only poses spread
// to just the thresholds (a creep at their pace) need many comparisons.

namespace {

constexpr int kDims = 7;       // translation x y z, then the quaternion x y z w
constexpr size_t kBlock = 16;  // samples in a leaf of the tree
constexpr size_t kNone = std::numeric_limits<size_t>::max();
using Point = std::array<double, kDims>;

// A node's bounds: the box of its points, and the radius of the sphere
// about the box's centre that holds them (translation, quaternion).
struct Box {
  Point low, high;
  double radius[2] = {0, 0};
};

double squared(const Point& a, const Point& b, int begin, int end) {
  double sum = 0;
  for (int d = begin; d < end; ++d) sum += (a[d] - b[d]) * (a[d] - b[d]);
  return sum;
}

class Finder {
 public:
  Finder(std::vector<Point> points, std::vector<bool> finite, double distance2,
         double chord2)
      : points_(std::move(points)),
        finite_(std::move(finite)),
        distance2_(distance2),
        chord2_(chord2) {
    const size_t blocks = (points_.size() + kBlock - 1) / kBlock;
    while (leaves_ < blocks) leaves_ *= 2;
    Box empty;
    empty.low.fill(std::numeric_limits<double>::infinity());
    empty.high.fill(-std::numeric_limits<double>::infinity());
    boxes_.assign(2 * leaves_, empty);
    for (size_t i = 0; i < points_.size(); ++i) {
      if (!finite_[i]) continue;
      Box& box = boxes_[leaves_ + i / kBlock];
      for (int d = 0; d < kDims; ++d) {
        box.low[d] = std::min(box.low[d], points_[i][d]);
        box.high[d] = std::max(box.high[d], points_[i][d]);
      }
    }
    for (size_t node = leaves_ - 1; node > 0; --node) {
      for (int d = 0; d < kDims; ++d) {
        boxes_[node].low[d] =
            std::min(boxes_[2 * node].low[d], boxes_[2 * node + 1].low[d]);
        boxes_[node].high[d] =
            std::max(boxes_[2 * node].high[d], boxes_[2 * node + 1].high[d]);
      }
    }
    // Each point in the spheres of its leaf and every node above.
    for (size_t i = 0; i < points_.size(); ++i) {
      if (!finite_[i]) continue;
      for (size_t node = leaves_ + i / kBlock; node > 0; node /= 2) {
        Box& box = boxes_[node];
        const double r[2] = {centreDistance(box, points_[i], 0, 3),
                             centreDistance(box, points_[i], 3, kDims)};
        box.radius[0] = std::max(box.radius[0], r[0]);
        box.radius[1] = std::max(box.radius[1], r[1]);
      }
    }
  }

  bool finite(size_t i) const { return finite_[i]; }

  // The latest sample of [first, end) not within the thresholds of sample
  // j, kNone if every one is.
  size_t latestFar(size_t first, size_t end, size_t j) const {
    return search(1, 0, leaves_ * kBlock, first, end, j);
  }

 private:
  bool within(size_t a, size_t b) const {
    const Point& p = points_[a];
    Point q = points_[b];
    double dot = 0;
    for (int d = 3; d < kDims; ++d) dot += p[d] * q[d];
    if (dot < 0)
      for (int d = 3; d < kDims; ++d) q[d] = -q[d];
    return squared(p, q, 0, 3) <= distance2_ &&
           squared(p, q, 3, kDims) <= chord2_;
  }

  static double centreDistance(const Box& box, const Point& p, int begin,
                               int end) {
    double sum = 0;
    for (int d = begin; d < end; ++d) {
      const double f = p[d] - (box.low[d] + box.high[d]) / 2;
      sum += f * f;
    }
    return std::sqrt(sum);
  }

  // Whether every point of the node lies within the thresholds of p: the
  // box's farthest corner does (tight for a spread along the axes), or the
  // far side of the sphere does (tight for a round cloud of noise).
  bool nodeWithin(const Box& box, const Point& p) const {
    double corner2[2] = {0, 0};
    for (int d = 0; d < kDims; ++d) {
      const double f =
          std::max(std::abs(p[d] - box.low[d]), std::abs(p[d] - box.high[d]));
      corner2[d < 3 ? 0 : 1] += f * f;
    }
    const double limit2[2] = {distance2_, chord2_};
    for (int part = 0; part < 2; ++part) {
      if (corner2[part] <= limit2[part]) continue;
      const double sphere =
          part == 0 ? centreDistance(box, p, 0, 3) + box.radius[0]
                    : centreDistance(box, p, 3, kDims) + box.radius[1];
      if (!(sphere * sphere <= limit2[part])) return false;
    }
    return true;
  }

  // latestFar within the node covering samples [begin, stop).
  size_t search(size_t node, size_t begin, size_t stop, size_t first,
                size_t end, size_t j) const {
    const size_t from = std::max(begin, first), to = std::min(stop, end);
    if (from >= to) return kNone;
    const Box& box = boxes_[node];
    if (box.low[0] > box.high[0] || nodeWithin(box, points_[j])) return kNone;
    if (node >= leaves_) {
      for (size_t k = to; k-- > from;)
        if (finite_[k] && !within(k, j)) return k;
      return kNone;
    }
    const size_t middle = begin + (stop - begin) / 2;
    const size_t later = search(2 * node + 1, middle, stop, first, end, j);
    return later != kNone ? later
                          : search(2 * node, begin, middle, first, end, j);
  }

  std::vector<Point> points_;
  std::vector<bool> finite_;
  double distance2_, chord2_;
  size_t leaves_ = 1;
  std::vector<Box> boxes_;  // node 1 the root, node i's children 2i, 2i + 1
};

}  // namespace

std::vector<Stop> findStops(const std::vector<int64_t>& stampsNs,
                            const std::vector<TfPose>& poses,
                            const StillSettings& still) {
  std::vector<Stop> stops;
  if (stampsNs.size() != poses.size()) return stops;
  const size_t n = poses.size();
  // A negative threshold admits no pair, not even of equal poses.
  const double distance2 =
      still.distance >= 0 ? still.distance * still.distance : -1;
  // Rotation angles do not exceed 180 degrees; beyond, every pair is within.
  const double angle =
      std::min(still.angleDeg, 180.0) * (3.14159265358979323846 / 180);
  const double chord2 =
      still.angleDeg >= 0 ? std::pow(2 * std::sin(angle / 4), 2) : -1;

  // Unit quaternions, each turned into the hemisphere of the one before so
  // that neighbouring rotations are near points and the boxes small.
  std::vector<Point> points(n);
  std::vector<bool> finite(n);
  cv::Vec4d previous(0, 0, 0, 1);
  for (size_t i = 0; i < n; ++i) {
    const cv::Vec3d& t = poses[i].translation;
    cv::Vec4d q = poses[i].rotationXyzw;
    const double norm = std::sqrt(q.dot(q));
    finite[i] = std::isfinite(norm) && norm > 0 && std::isfinite(t[0]) &&
                std::isfinite(t[1]) && std::isfinite(t[2]);
    if (!finite[i]) continue;
    q *= 1 / norm;
    if (q.dot(previous) < 0) q = -q;
    previous = q;
    points[i] = {t[0], t[1], t[2], q[0], q[1], q[2], q[3]};
  }
  const Finder finder(std::move(points), std::move(finite), distance2, chord2);

  size_t first = 0;  // the run is [first, j)
  // Whether the run [first, end) lasts long enough, then kept as a stop.
  const auto close = [&](size_t end) {
    if (end <= first || stampsNs[end - 1] < stampsNs[first]) return false;
    // Unsigned: the span of any two stamps fits, as their int64 difference
    // need not.
    const uint64_t span = static_cast<uint64_t>(stampsNs[end - 1]) -
                          static_cast<uint64_t>(stampsNs[first]);
    if (still.durationNs > 0 && span < static_cast<uint64_t>(still.durationNs))
      return false;
    stops.push_back({stampsNs[first], stampsNs[end - 1]});
    return true;
  };
  for (size_t j = 0; j < n; ++j) {
    if (!finder.finite(j)) {
      // A pose that is no pose belongs to no stop.
      close(j);
      first = j + 1;
      continue;
    }
    const size_t tooFar = finder.latestFar(first, j, j);
    if (tooFar == kNone) continue;
    // [first, j) is a maximal run.
    first = close(j) ? j : tooFar + 1;
  }
  close(n);
  return stops;
}

Stillest stillestStretch(const std::vector<int64_t>& stampsNs,
                         const std::vector<TfPose>& poses,
                         const StillSettings& still) {
  Stillest best;
  if (stampsNs.size() != poses.size()) return best;
  double bestRatio = 0;
  size_t end = 0;
  for (size_t first = 0; first < poses.size(); ++first) {
    // The shortest stretch from `first` that lasts the duration.
    end = std::max(end, first);
    while (end < poses.size() &&
           stampsNs[end] - stampsNs[first] < still.durationNs)
      ++end;
    if (end == poses.size()) break;
    double distance = 0, angle = 0;
    const cv::Vec4d& q0 = poses[first].rotationXyzw;
    for (size_t k = first + 1; k <= end; ++k) {
      distance = std::max(
          distance, cv::norm(poses[k].translation - poses[first].translation));
      const double dot = std::min(1.0, std::abs(q0.dot(poses[k].rotationXyzw)));
      angle =
          std::max(angle, 2 * std::acos(dot) * 180 / 3.14159265358979323846);
    }
    const double ratio =
        std::max(distance / still.distance, angle / still.angleDeg);
    if (!best.found || ratio < bestRatio) {
      best = {distance, angle, true};
      bestRatio = ratio;
    }
  }
  return best;
}
