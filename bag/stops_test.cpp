#include "bag/stops.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "tests/util/test_util.h"

namespace {

constexpr int64_t kT0 = 1'700'000'000'000'000'000;
constexpr int64_t kMs = 1'000'000;
constexpr double kDeg = M_PI / 180;

// A gripper pose: position (m) and a turn about z (rad) after a fixed tilt,
// so that the quaternions have all four components.
TfPose gripper(double x, double y, double z, double turnZ) {
  const cv::Vec4d tilt(std::sin(0.3), 0, 0, std::cos(0.3));
  const cv::Vec4d spin(0, 0, std::sin(turnZ / 2), std::cos(turnZ / 2));
  TfPose p;
  p.translation = {x, y, z};
  p.rotationXyzw = {tilt[3] * spin[0] + tilt[0] * spin[3],
                    tilt[3] * spin[1] - tilt[0] * spin[2],
                    tilt[3] * spin[2] + tilt[0] * spin[1],
                    tilt[3] * spin[3] - tilt[0] * spin[0]};
  return p;
}

struct Trajectory {
  std::vector<int64_t> stamps;
  std::vector<TfPose> poses;
};

// Samples every `periodMs` from kT0 until `endS`, the pose a function of
// the time in seconds and the sample's index.
Trajectory sampled(double endS, int periodMs,
                   const std::function<TfPose(double, int)>& at) {
  Trajectory t;
  for (int k = 0; k * periodMs <= endS * 1000 + 1e-9; ++k) {
    t.stamps.push_back(kT0 + k * periodMs * kMs);
    t.poses.push_back(at(k * periodMs * 1e-3, k));
  }
  return t;
}

std::vector<Stop> stopsAt(const std::vector<std::pair<int, int>>& msSpans) {
  std::vector<Stop> stops;
  for (const auto& [start, end] : msSpans)
    stops.push_back({kT0 + start * kMs, kT0 + end * kMs});
  return stops;
}

std::string text(const std::vector<Stop>& stops) {
  std::string out;
  for (const Stop& s : stops)
    out += "[" + std::to_string((s.startNs - kT0) / kMs) + ", " +
           std::to_string((s.endNs - kT0) / kMs) + "] ms ";
  return out;
}

// Rest at `where` and moves at 0.1 m/s (1 mm a sample) between them; the
// rests' still samples are known to the sample.
struct Rest {
  double fromS, toS, x;
};

TfPose restsAndMoves(const std::vector<Rest>& rests, double t) {
  for (size_t i = 0; i < rests.size(); ++i) {
    if (t <= rests[i].toS + 1e-9)
      return t >= rests[i].fromS - 1e-9
                 ? gripper(rests[i].x, 0.2, 0.4, rests[i].x)
                 : gripper(rests[i].x - 0.1 * (rests[i].fromS - t), 0.2, 0.4,
                           rests[i].x - 0.1 * (rests[i].fromS - t));
  }
  const Rest& last = rests.back();
  const double x = last.x + 0.1 * (t - last.toS);
  return gripper(x, 0.2, 0.4, x);
}

TEST(Stops, FindsTheRestsLongEnoughAndNotTheShortOne) {
  const std::vector<Rest> rests{{0.0, 2.0, 0.5},
                                {3.0, 3.3, 0.6},  // 0.3 s: too short
                                {4.0, 6.5, 0.67},
                                {7.0, 7.5, 0.72}};  // just long enough
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> jitter(-0.02e-3, 0.02e-3);
  std::uniform_real_distribution<double> turnJitter(-0.005 * kDeg,
                                                    0.005 * kDeg);
  const Trajectory t = sampled(8, 10, [&](double s, int) {
    const TfPose p = restsAndMoves(rests, s);
    if (s < 4.0 - 1e-9 || s > 6.5 + 1e-9) return p;
    // 0.02 mm and 0.005 degrees of noise on the third rest.
    const cv::Vec3d& x = p.translation;
    return gripper(x[0] + jitter(rng), x[1] + jitter(rng), x[2] + jitter(rng),
                   x[0] + turnJitter(rng));
  });
  const std::vector<Stop> stops = findStops(t.stamps, t.poses, StillSettings{});
  const std::vector<Stop> expected =
      stopsAt({{0, 2000}, {4000, 6500}, {7000, 7500}});
  EXPECT_EQ(text(stops), text(expected));
}

struct CreepCase {
  std::string name;
  double metresPerS, degreesPerS;
  std::vector<std::pair<int, int>> stopsMs;
};

class StopsCreep : public testing::TestWithParam<CreepCase> {};

TEST_P(StopsCreep, SplitsWhereTheThresholdsAreExceeded) {
  const CreepCase& c = GetParam();
  const Trajectory t = sampled(10, 10, [&](double, int k) {
    // From the sample's index, so that the steps are equal.
    const double s = k * 0.01;
    return gripper(0.5 + c.metresPerS * s, 0, 0.3, c.degreesPerS * kDeg * s);
  });
  EXPECT_EQ(text(findStops(t.stamps, t.poses, StillSettings{})),
            text(stopsAt(c.stopsMs)));
}

INSTANTIATE_TEST_SUITE_P(
    Stops, StopsCreep,
    testing::Values(
        // 0.09 mm/s: 222 steps of 0.9 um fit in 0.2 mm, 223 do not.
        CreepCase{"translation",
                  0.09e-3,
                  0,
                  {{0, 2220},
                   {2230, 4450},
                   {4460, 6680},
                   {6690, 8910},
                   {8920, 10000}}},
        // 0.021 degrees/s: 238 steps fit in 0.05 degrees; the last 0.44 s
        // are too short.
        CreepCase{"rotation",
                  0,
                  0.021,
                  {{0, 2380}, {2390, 4770}, {4780, 7160}, {7170, 9550}}},
        // 0.099 mm/s and 0.02 degrees/s: the translation ends each stop at
        // 2.02 s, before the rotation's 2.5 s.
        CreepCase{"both",
                  0.099e-3,
                  0.02,
                  {{0, 2020},
                   {2030, 4050},
                   {4060, 6080},
                   {6090, 8110},
                   {8120, 10000}}},
        CreepCase{"tooFastForAnyStop", 1e-3, 0, {}}),
    testutil::byName);

TEST(Stops, DurationIsTheSpanOfTheStillSamples) {
  const Trajectory t = sampled(3, 10, [](double s, int) {
    const double x = s < 1 ? 0.1 * s : 0.1 + (s > 1.5 ? 0.1 * (s - 1.5) : 0);
    return gripper(x, 0, 0.3, 0);
  });
  // Still from 1.0 to 1.5 s: a span of exactly 0.5 s.
  StillSettings still;
  EXPECT_EQ(text(findStops(t.stamps, t.poses, still)),
            text(stopsAt({{1000, 1500}})));
  still.durationNs += 1;
  EXPECT_TRUE(findStops(t.stamps, t.poses, still).empty());
}

TEST(Stops, ARunGivesUpOnlyItsSamplesTooFarFromTheNewOne) {
  // Rests at x = 0, 0.15 and 0.3 mm: the middle one is within 0.2 mm of
  // both others, the outer ones are not of each other. The last is sampled
  // every 100 ms, so that a run still holding some of the first rest's
  // samples would soon last long enough.
  Trajectory t;
  const auto add = [&](int ms, double x) {
    t.stamps.push_back(kT0 + ms * kMs);
    t.poses.push_back(gripper(0.5 + x, 0, 0.3, 0));
  };
  for (int ms = 0; ms <= 300; ms += 10) add(ms, 0);
  for (int ms = 310; ms <= 400; ms += 10) add(ms, 0.15e-3);
  for (int ms = 450; ms <= 1450; ms += 100) add(ms, 0.3e-3);
  EXPECT_EQ(text(findStops(t.stamps, t.poses, StillSettings{})),
            text(stopsAt({{310, 1450}})));
}

TEST(Stops, APoseThatIsNoPoseEndsTheStop) {
  Trajectory t =
      sampled(3, 10, [](double, int) { return gripper(0.5, 0, 0.3, 0); });
  t.poses[100].translation[1] = NAN;
  EXPECT_EQ(text(findStops(t.stamps, t.poses, StillSettings{})),
            text(stopsAt({{0, 990}, {1010, 3000}})));
  t.poses[200].rotationXyzw = {0, 0, 0, 0};
  EXPECT_EQ(text(findStops(t.stamps, t.poses, StillSettings{})),
            text(stopsAt({{0, 990}, {1010, 1990}, {2010, 3000}})));
}

TEST(Stops, QuaternionSignDoesNotMatter) {
  const Trajectory t = sampled(2, 10, [](double, int k) {
    TfPose p = gripper(0.5, 0, 0.3, 0.1);
    if (k % 2) p.rotationXyzw = -p.rotationXyzw;
    return p;
  });
  EXPECT_EQ(text(findStops(t.stamps, t.poses, StillSettings{})),
            text(stopsAt({{0, 2000}})));
}

TEST(Stops, MismatchedOrEmptyInputGivesNoStops) {
  EXPECT_TRUE(findStops({}, {}, StillSettings{}).empty());
  EXPECT_TRUE(
      findStops({kT0, kT0 + 1'000 * kMs}, {TfPose{}}, StillSettings{}).empty());
}

// The stops as defined, by brute force: from a start s, the first sample e
// whose longest valid run [l, e] (l >= s, every pair within the thresholds)
// can grow no further and lasts long enough ends a stop; the next search
// starts after it.
std::vector<Stop> bruteForce(const Trajectory& t, const StillSettings& still) {
  const size_t n = t.poses.size();
  std::vector<std::vector<char>> near(n, std::vector<char>(n));
  for (size_t a = 0; a < n; ++a)
    for (size_t b = 0; b < n; ++b) {
      const TfPose& p = t.poses[a];
      const TfPose& q = t.poses[b];
      cv::Vec4d qq = q.rotationXyzw;
      if (p.rotationXyzw.dot(qq) < 0) qq = -qq;
      const double angle = 4 * std::atan2(cv::norm(p.rotationXyzw - qq),
                                          cv::norm(p.rotationXyzw + qq));
      near[a][b] = cv::norm(p.translation - q.translation) <= still.distance &&
                   angle <= still.angleDeg * kDeg;
    }
  // Whether sample k is near every sample of [l, e].
  const auto nearAll = [&](size_t k, size_t l, size_t e) {
    for (size_t a = l; a <= e; ++a)
      if (!near[k][a]) return false;
    return true;
  };
  std::vector<Stop> stops;
  size_t s = 0;
  for (size_t e = 0; e < n; ++e) {
    size_t l = e;
    while (l > s && nearAll(l - 1, l, e)) --l;
    const bool maximal = e + 1 == n || !nearAll(e + 1, l, e);
    if (maximal && t.stamps[e] - t.stamps[l] >= still.durationNs) {
      stops.push_back({t.stamps[l], t.stamps[e]});
      s = e + 1;
    }
  }
  return stops;
}

// Rests with noise up to near the thresholds, creeps and moves, at uneven
// sample times.
Trajectory randomTrajectory(std::mt19937& rng) {
  std::uniform_real_distribution<double> unit(0, 1);
  Trajectory t;
  int64_t stamp = kT0;
  double x = 0.5, turn = 0;
  for (int segment = 0; segment < 8; ++segment) {
    const int kind = static_cast<int>(unit(rng) * 3);
    const int samples = 20 + static_cast<int>(unit(rng) * 100);
    const double noise = unit(rng) * 0.12e-3;
    const double turnNoise = unit(rng) * 0.03 * kDeg;
    const double speed = kind == 0 ? 0 : kind == 1 ? 0.1e-3 : 20e-3;
    const double turnSpeed = kind == 0 ? 0 : kind == 1 ? 0.01 * kDeg : kDeg;
    for (int k = 0; k < samples; ++k) {
      stamp += 10 * kMs + static_cast<int64_t>((unit(rng) - 0.5) * 4 * kMs);
      x += speed * 0.01;
      turn += turnSpeed * 0.01;
      t.stamps.push_back(stamp);
      t.poses.push_back(gripper(x + (unit(rng) - 0.5) * noise,
                                0.1 + (unit(rng) - 0.5) * noise,
                                0.3 + (unit(rng) - 0.5) * noise,
                                turn + (unit(rng) - 0.5) * turnNoise));
    }
  }
  return t;
}

TEST(Stops, MatchTheDefinitionOnRandomTrajectories) {
  std::mt19937 rng(17);
  size_t found = 0;
  for (int trial = 0; trial < 12; ++trial) {
    const Trajectory t = randomTrajectory(rng);
    StillSettings still;
    still.durationNs = 300 * kMs;
    const std::vector<Stop> stops = findStops(t.stamps, t.poses, still);
    EXPECT_EQ(text(stops), text(bruteForce(t, still))) << trial;
    for (size_t i = 1; i < stops.size(); ++i)
      EXPECT_LT(stops[i - 1].endNs, stops[i].startNs) << trial;
    found += stops.size();
  }
  // The trajectories do hold stops to compare.
  EXPECT_GT(found, 20u);
}

TEST(Stops, ManySamplesStillAndMoving) {
  // 100 s at 1 kHz: 4 s rests with noise, 1 s moves of 1 m.
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> jitter(-0.02e-3, 0.02e-3);
  const Trajectory t = sampled(100 - 0.001, 1, [&](double, int k) {
    const int cycle = k / 5000, within = k % 5000;
    // Rests 1.001 m apart: the move's last sample is 1 mm short of the next.
    const double x =
        1.001 * cycle + (within < 4000 ? 0 : 1e-3 * (within - 3999));
    return gripper(x + jitter(rng), jitter(rng), 0.3 + jitter(rng),
                   x + jitter(rng));
  });
  ASSERT_EQ(t.stamps.size(), 100'000u);
  std::vector<std::pair<int, int>> expected;
  for (int cycle = 0; cycle < 20; ++cycle)
    expected.push_back({cycle * 5000, cycle * 5000 + 3999});
  EXPECT_EQ(text(findStops(t.stamps, t.poses, StillSettings{})),
            text(stopsAt(expected)));
}

// A noisy rest too noisy for the thresholds: the stillest stretch's move
// from its first pose is found, and twice it as thresholds finds a stop.
TEST(Stillest, BoundsTheNoiseAndTwiceItFindsTheStop) {
  std::mt19937 random(3);
  std::normal_distribution<double> noise(0, 0.08e-3);
  const Trajectory t = sampled(3.0, 10, [&](double, int) {
    return gripper(0.4 + noise(random), 0.1 + noise(random),
                   0.3 + noise(random), 0.2);
  });
  const StillSettings defaults;
  ASSERT_TRUE(findStops(t.stamps, t.poses, defaults).empty());
  const Stillest stillest = stillestStretch(t.stamps, t.poses, defaults);
  ASSERT_TRUE(stillest.found);
  EXPECT_GT(stillest.distance, 0.1e-3);
  EXPECT_LT(stillest.distance, 0.6e-3);
  EXPECT_LT(stillest.angleDeg, 1e-4);  // no turn but acos near 1
  StillSettings wider = defaults;
  wider.distance = 2 * stillest.distance * (1 + 1e-9);
  EXPECT_FALSE(findStops(t.stamps, t.poses, wider).empty());
  // Too short a recording has no stretch of the duration.
  const Trajectory brief = sampled(
      0.3, 10, [&](double, int) { return gripper(0.4, 0.1, 0.3, 0.2); });
  EXPECT_FALSE(stillestStretch(brief.stamps, brief.poses, defaults).found);
}

}  // namespace
