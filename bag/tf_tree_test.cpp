/*
 * Checks a tree of timestamped rigid transforms through the path a caller takes: add stores
 * samples per parent-child link, chain resolves two frame names into a list of steps, and lookup
 * turns those steps and a stamp into one pose. Expected poses come from rotation matrices, so the
 * quaternion code is not checked against itself. Exact equality is asked where stored numbers must
 * come back unrounded, and a small bound where arithmetic is involved. The fault tests compare
 * whole error texts and also check what a refused call does to the tree or to the caller's
 * outputs.
 */
#include "bag/tf_tree.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "geometry/rigid.h"
#include "geometry/rotation.h"
#include "tests/util/test_util.h"

namespace {

// A stamp of today's order (~1.7e18 ns), where a double no longer holds
// every ns.
constexpr int64_t kT0 = 1'700'000'000'000'000'000;
// Both units are whole nanoseconds, so stamps built from them stay exact integers; the tests that
// step 1 ns past a limit depend on that.
constexpr int64_t kMs = 1'000'000;
constexpr int64_t kS = 1'000'000'000;

// Takes the quaternion with w last and does not normalise it, so the fault cases can build zero,
// overlong and non-finite rotations with it.
TfPose pose(double x, double y, double z, double qx, double qy, double qz,
            double qw) {
  TfPose p;
  p.translation = {x, y, z};
  p.rotationXyzw = {qx, qy, qz, qw};
  return p;
}

// A pose turning by `angle` (rad) about the axis (ax, ay, az).
TfPose turn(double x, double y, double z, double ax, double ay, double az,
            double angle) {
  // The axis may have any length except zero, since its norm is divided out: (1, 2, 3) is as good
  // as a unit vector.
  const double n = std::sqrt(ax * ax + ay * ay + az * az);
  // A quaternion holds the half angle. A quarter turn about z gives z = w = sin(45 degrees), about
  // 0.7071.
  const double s = std::sin(angle / 2) / n;
  return pose(x, y, z, ax * s, ay * s, az * s, std::cos(angle / 2));
}

// The same pose as the geometry's matrices hold it, computed apart from
// the quaternion algebra under test.
Rigid3d rigidOf(const TfPose& p) {
  const cv::Vec4d& q = p.rotationXyzw;
  // The pose stores x, y, z, w but rotationFromQuaternion is given w first, hence q[3] in front.
  return {rotationFromQuaternion(q[3], q[0], q[1], q[2]), p.translation};
}

// Between two samples, as a geodesic in matrices: R0 exp(r log(R0^T R1)).
Rigid3d interpolated(const TfPose& a, const TfPose& b, double ratio) {
  const Rigid3d ra = rigidOf(a), rb = rigidOf(b);
  // R0^T R1 is the turn from a to b seen in a's own child frame, which is why the scaled step is
  // multiplied on the right below. Ratio 0 gives a and ratio 1 gives b; the translation runs along
  // a straight line.
  const cv::Vec3d step =
      rotationVectorFromRotation(ra.rotation.t() * rb.rotation);
  return {ra.rotation * rotationFromRotationVector(ratio * step),
          ra.translation + ratio * (rb.translation - ra.translation)};
}

// The largest absolute difference of a single matrix entry or translation coordinate, so one bound
// covers both parts of the pose.
double difference(const Rigid3d& a, const Rigid3d& b) {
  return std::max(cv::norm(a.rotation - b.rotation, cv::NORM_INF),
                  cv::norm(a.translation - b.translation, cv::NORM_INF));
}

// Compares bit-exact values, sign of the quaternion included: q and -q are the same rotation but
// fail here. Use difference() where only the rotation matters.
void expectSame(const TfPose& actual, const TfPose& expected) {
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(actual.translation[i], expected.translation[i]) << "t" << i;
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(actual.rotationXyzw[i], expected.rotationXyzw[i]) << "q" << i;
}

std::vector<TfPose> randomPoses(int count) {
  // The fixed seed makes a failure repeatable. A longer list begins with the same poses as a
  // shorter one.
  cv::RNG rng(11);
  std::vector<TfPose> poses;
  for (int i = 0; i < count; ++i) {
    cv::Vec4d q(rng.gaussian(1), rng.gaussian(1), rng.gaussian(1),
                rng.gaussian(1));
    // Four independent Gaussians scaled to unit length spread evenly over the rotations, so no
    // axis or angle range is favoured.
    q /= cv::norm(q);
    poses.push_back(pose(rng.uniform(-2.0, 2.0), rng.uniform(-2.0, 2.0),
                         rng.uniform(-2.0, 2.0), q[0], q[1], q[2], q[3]));
  }
  return poses;
}

TEST(TfPose, IdentityComposesExactly) {
  const TfPose identity;
  for (const TfPose& p : randomPoses(20)) {
    // Exact equality can hold because the identity brings in only products with 1 and 0 and sums
    // with 0. A compose that renormalised its result could change the last bits and fail here.
    expectSame(compose(p, identity), p);
    expectSame(compose(identity, p), p);
    // A pure rotation keeps the other translation exactly: rotating the
    // zero vector gives zeros.
    TfPose turnOnly = p;
    turnOnly.translation = {0, 0, 0};
    EXPECT_EQ(compose(p, turnOnly).translation, p.translation);
  }
  expectSame(inverse(identity), identity);
}

TEST(TfPose, ComposeAndInverseMatchTheMatrices) {
  const std::vector<TfPose> poses = randomPoses(30);
  // Takes the 30 poses as ten separate triples. Writing i + 2 < size() instead of subtracting from
  // the unsigned size keeps the test right for a list shorter than two.
  for (size_t i = 0; i + 2 < poses.size(); i += 3) {
    const TfPose& aFromB = poses[i];
    const TfPose& bFromC = poses[i + 1];
    const TfPose& cFromD = poses[i + 2];
    EXPECT_LT(difference(rigidOf(compose(aFromB, bFromC)),
                         rigidOf(aFromB) * rigidOf(bFromC)),
              1e-14);
    // The two inverse calls are different overloads: the pose's on the left, the matrices' on the
    // right.
    EXPECT_LT(difference(rigidOf(inverse(aFromB)), inverse(rigidOf(aFromB))),
              1e-14);
    EXPECT_LT(difference(rigidOf(compose(inverse(aFromB), aFromB)), Rigid3d{}),
              1e-14);
    // Grouping must not matter beyond rounding, which is what lets a chain of links be folded up
    // in either direction.
    EXPECT_LT(difference(rigidOf(compose(compose(aFromB, bFromC), cFromD)),
                         rigidOf(compose(aFromB, compose(bFromC, cFromD)))),
              1e-14);
    // The quaternion's sign flips with composing as written: aFromC's
    // rotation is qAB * qBC, not its negative.
    const cv::Vec4d& qa = aFromB.rotationXyzw;
    const cv::Vec4d& qb = bFromC.rotationXyzw;
    // A matrix is the same for q and -q, so the checks above cannot see a flipped sign. The w
    // component can, since it changes sign with the quaternion.
    const cv::Vec4d q = compose(aFromB, bFromC).rotationXyzw;
    EXPECT_NEAR(q[3],
                qa[3] * qb[3] - qa[0] * qb[0] - qa[1] * qb[1] - qa[2] * qb[2],
                1e-15);
  }
  // A point in c goes to a: a's (1, 0, 0) rotated 90 degrees about z, then
  // shifted.
  const TfPose aFromC =
      compose(pose(0, 0, 1, 0, 0, 0, 1), turn(0, 0, 0, 0, 0, 1, M_PI / 2));
  // (1, 0, 0) turns to (0, 1, 0) and the shift along z makes it (0, 1, 1); a turn in the opposite
  // sense would end at (0, -1, 1).
  EXPECT_LT(cv::norm(rigidOf(aFromC) * cv::Vec3d(1, 0, 0) - cv::Vec3d(0, 1, 1)),
            1e-15);
}

struct StampCase {
  std::string name;
  int64_t stampNs;
  std::string text;
};

class TfStampText : public testing::TestWithParam<StampCase> {};

TEST_P(TfStampText, GivesSecondsToTheMs) {
  EXPECT_EQ(stampText(GetParam().stampNs), GetParam().text);
}

// Rounding is to the nearest ms with a half going up: 500,000 ns past 12.345 s reads 12.346,
// 499,999 ns does not. 12.9996 s has to carry from the fraction into the seconds. The lowest
// int64_t is there because its magnitude does not fit an int64_t, so plainly negating the stamp
// would overflow.
INSTANTIATE_TEST_SUITE_P(
    TfStamps, TfStampText,
    testing::Values(
        StampCase{"zero", 0, "0.000 s"},
        StampCase{"ms", 12'345 * kMs, "12.345 s"},
        StampCase{"roundsHalfUp", 12'345 * kMs + 500'000, "12.346 s"},
        StampCase{"roundsDown", 12'345 * kMs + 499'999, "12.345 s"},
        StampCase{"carriesIntoSeconds", 12 * kS + 999'600'000, "13.000 s"},
        StampCase{"today", kT0 + 123 * kMs, "1700000000.123 s"},
        StampCase{"negative", -1'500 * kMs, "-1.500 s"},
        StampCase{"lowestInt64", INT64_MIN, "-9223372036.855 s"}),
    testutil::byName);

// base_link -> shoulder (moving) -> flange (moving) -> tool0 (static): an
// arm's links, the moving ones sampled at different stamps.
class TfArm : public testing::Test {
 protected:
  // A link's samples are added in rising stamp order, since the tree refuses a moving link whose
  // stamps go back. The two moving links are offset by 50 ms, so most stamps hit a sample of at
  // most one of them.
  void SetUp() override {
    add("base_link", "shoulder", kT0, shoulder0_, false);
    add("base_link", "shoulder", kT0 + 100 * kMs, shoulder1_, false);
    add("base_link", "shoulder", kT0 + 200 * kMs, shoulder2_, false);
    add("shoulder", "flange", kT0 + 50 * kMs, flange0_, false);
    add("shoulder", "flange", kT0 + 150 * kMs, flange1_, false);
    // The static stamp lies 10 s before the others: it must neither limit lookups nor turn up in
    // stampsOf.
    add("flange", "tool0", kT0 - 10 * kS, tool0_, true);
    std::string error;
    // The steps are resolved once here, yet some tests add samples afterwards and look them up
    // through the same steps_. So a chain has to see samples that join its links later.
    ASSERT_TRUE(tree_.chain("tool0", "base_link", steps_, error)) << error;
  }
  void add(const std::string& parent, const std::string& child, int64_t stamp,
           const TfPose& p, bool isStatic) {
    std::string error;
    // An ASSERT leaves only this helper, not the test that called it; the test is still marked as
    // failed.
    ASSERT_TRUE(tree_.add(parent, child, stamp, p, isStatic, error)) << error;
  }

  TfTree tree_;
  std::vector<TfStep> steps_;
  // The axes differ from sample to sample, so the interpolation between them is not a plain turn
  // about one fixed axis of the parent.
  const TfPose shoulder0_ = turn(0.1, 0.2, 0.3, 0, 0, 1, 0.2);
  const TfPose shoulder1_ = turn(0.12, 0.21, 0.3, 0, 0.1, 1, 0.5);
  const TfPose shoulder2_ = turn(0.15, 0.2, 0.33, 0.1, 0, 1, 0.9);
  const TfPose flange0_ = turn(0.4, 0, 0.05, 1, 0.2, 0, -0.3);
  const TfPose flange1_ = turn(0.45, 0.01, 0.02, 1, 0.3, 0.1, 0.4);
  // A half turn, which leaves w almost zero (about 6e-17).
  const TfPose tool0_ = turn(0, 0, 0.12, 0, 1, 0, M_PI);
};

TEST_F(TfArm, ChainWalksUpFromToolToBase) {
  // An ASSERT, because the lines below index the steps and must not run on a shorter list.
  ASSERT_EQ(steps_.size(), 3u);
  EXPECT_EQ(steps_[0].link->child, "tool0");
  EXPECT_EQ(steps_[1].link->child, "flange");
  EXPECT_EQ(steps_[2].link->child, "shoulder");
  // up means the step goes from a child to its parent, so the link's stored pose is used as it is.
  // A step down needs the inverse.
  for (const TfStep& step : steps_) EXPECT_TRUE(step.up);
}

TEST_F(TfArm, AtSampleStampsGivesTheSamplesExactly) {
  // One moving link alone: its own numbers.
  std::vector<TfStep> flange;
  std::string error;
  ASSERT_TRUE(tree_.chain("flange", "shoulder", flange, error)) << error;
  TfPose p;
  // A tolerance of 0 still succeeds on a sample's own stamp, as the gap there is zero.
  ASSERT_TRUE(tree_.lookup(flange, kT0 + 150 * kMs, 0, p, error)) << error;
  expectSame(p, flange1_);

  // The arm where both moving links have samples at one stamp: each
  // sample as given, composed base to tool.
  add("shoulder", "flange", kT0 + 200 * kMs, flange0_, false);
  ASSERT_TRUE(tree_.lookup(steps_, kT0 + 200 * kMs, 0, p, error)) << error;
  // The grouping matters: floating-point composing is not associative to the last bit, so exact
  // equality holds only if lookup folds the chain from the tool end as written here.
  expectSame(p, compose(shoulder2_, compose(flange0_, tool0_)));
  EXPECT_LT(difference(rigidOf(p), rigidOf(shoulder2_) * rigidOf(flange0_) *
                                       rigidOf(tool0_)),
            1e-14);
}

// A robot standing still reports the same numbers at every sample: an
// image stamped between two of them gets those numbers, not a blend that
// rounds differently.
TEST(TfTreeStill, BetweenEqualSamplesGivesTheirNumbersExactly) {
  // The squares 0.01 + 0.04 + 0.09 make 0.14, so this w completes a unit quaternion.
  const TfPose at = pose(0.1234567, -0.7654321, 0.3333333, 0.1, 0.2, 0.3,
                         std::sqrt(1 - 0.14));
  TfTree tree;
  std::string error;
  for (int k = 0; k < 3; ++k)
    ASSERT_TRUE(tree.add("base", "tool", kT0 + k * 10 * kMs, at, false, error))
        << error;
  std::vector<TfStep> steps;
  ASSERT_TRUE(tree.chain("tool", "base", steps, error)) << error;
  // One stamp in each of the two intervals, about a third and two thirds of the way. Such ratios
  // have no exact binary form, so weighting two equal numbers with them could change the last bit.
  for (const int64_t stamp : {kT0 + 3'333'333, kT0 + 16'666'667}) {
    TfPose p;
    ASSERT_TRUE(tree.lookup(steps, stamp, 100 * kMs, p, error)) << error;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(p.translation[i], at.translation[i]);
    for (int i = 0; i < 4; ++i)
      EXPECT_EQ(p.rotationXyzw[i], at.rotationXyzw[i]);
  }
}

TEST_F(TfArm, BetweenSamplesInterpolatesEachLink) {
  // shoulder between its samples at 100 and 200 ms, flange between 50 and
  // 150 ms.
  const int64_t stamp = kT0 + 123 * kMs;
  TfPose p;
  std::string error;
  // The widest gap is the shoulder's 77 ms to its sample at 200 ms, so the tolerance of 100 ms
  // lets both links through.
  ASSERT_TRUE(tree_.lookup(steps_, stamp, 100 * kMs, p, error)) << error;
  // The ratios are (123 - 100) / 100 = 0.23 for the shoulder and (123 - 50) / 100 = 0.73 for the
  // flange. Each link is interpolated by itself before composing; blending whole arm poses would
  // give another path.
  const Rigid3d expected = interpolated(shoulder1_, shoulder2_, 0.23) *
                           interpolated(flange0_, flange1_, 0.73) *
                           rigidOf(tool0_);
  EXPECT_LT(difference(rigidOf(p), expected), 1e-12);
  EXPECT_NEAR(cv::norm(p.rotationXyzw), 1, 1e-15);
}

TEST_F(TfArm, StampsOfListsTheMovingLinksSamplesOnce) {
  add("shoulder", "flange", kT0 + 200 * kMs, flange0_, false);
  // 200 ms is a sample of both moving links but is listed once, and the list rises although the
  // links' samples interleave. The static link's stamp, 10 s earlier, is absent.
  const std::vector<int64_t> expected{kT0, kT0 + 50 * kMs, kT0 + 100 * kMs,
                                      kT0 + 150 * kMs, kT0 + 200 * kMs};
  EXPECT_EQ(tree_.stampsOf(steps_), expected);
}

TEST(TfSlerp, NinetyDegreesHalfwayIsFortyFive) {
  // A turn of 45 degrees about z has z = sin(22.5 degrees), about 0.3827, and w about 0.9239.
  const double half = std::sin(M_PI / 8), halfW = std::cos(M_PI / 8);
  // The second sample given as -q, the same rotation: the shortest path
  // still turns by 45 degrees, not the long way round.
  for (const double sign : {1.0, -1.0}) {
    TfTree tree;
    std::string error;
    const TfPose end = turn(2, 0, 0, 0, 0, 1, M_PI / 2);
    TfPose flipped = end;
    // With sign -1 the two quaternions have a negative dot product, the case where a slerp has to
    // flip one of them to stay on the short path.
    flipped.rotationXyzw *= sign;
    ASSERT_TRUE(tree.add("a", "b", kT0, TfPose{}, false, error));
    ASSERT_TRUE(tree.add("a", "b", kT0 + 2 * kS, flipped, false, error));
    std::vector<TfStep> steps;
    ASSERT_TRUE(tree.chain("b", "a", steps, error));
    TfPose p;
    // The stamp is 1 s from both samples, exactly the tolerance, which still counts as within.
    ASSERT_TRUE(tree.lookup(steps, kT0 + kS, kS, p, error)) << error;
    // The same positive values are expected for both signs, so the result takes the sign of the
    // first sample and the second is the one flipped.
    EXPECT_NEAR(p.rotationXyzw[2], half, 1e-15) << sign;
    EXPECT_NEAR(p.rotationXyzw[3], halfW, 1e-15) << sign;
    EXPECT_EQ(p.rotationXyzw[0], 0);
    EXPECT_EQ(p.rotationXyzw[1], 0);
    // Halfway between 0 and 2 is exactly 1, so the translation is compared without a tolerance.
    EXPECT_EQ(p.translation, cv::Vec3d(1, 0, 0));
  }
}

TEST(TfSlerp, TinyTurnsStayUnitAndInBetween) {
  // For the two smaller angles the cosine of the half angle rounds to 1, so a slerp that takes the
  // angle from it and divides by its sine would compute 0 / 0. At 1e-6 the cosine differs from 1
  // by only about 1e-13, which leaves few good digits.
  for (const double angle : {1e-12, 1e-9, 1e-6}) {
    TfTree tree;
    std::string error;
    ASSERT_TRUE(tree.add("a", "b", kT0, TfPose{}, false, error));
    ASSERT_TRUE(tree.add("a", "b", kT0 + 4 * kMs, turn(0, 0, 0, 1, 0, 0, angle),
                         false, error));
    std::vector<TfStep> steps;
    ASSERT_TRUE(tree.chain("b", "a", steps, error));
    TfPose p;
    ASSERT_TRUE(tree.lookup(steps, kT0 + kMs, kS, p, error)) << error;
    EXPECT_NEAR(cv::norm(p.rotationXyzw), 1, 1e-15) << angle;
    // 1 ms of 4 ms is a quarter of the turn, and the quaternion takes half of that: angle / 8. The
    // bound scales with the angle, as a fixed one would accept zero for the tiniest turn.
    EXPECT_NEAR(p.rotationXyzw[0], std::sin(angle / 8), 1e-3 * angle) << angle;
  }
}

struct ToleranceCase {
  std::string name;
  int64_t stampNs;    // samples at kT0 and kT0 + 200 ms, tolerance 0.1 s
  std::string error;  // empty: looked up
};

class TfTolerance : public testing::TestWithParam<ToleranceCase> {};

TEST_P(TfTolerance, RefusesGapsWiderThanTheTolerance) {
  TfTree tree;
  std::string error;
  ASSERT_TRUE(tree.add("flange", "tool0", kT0, TfPose{}, false, error));
  ASSERT_TRUE(tree.add("flange", "tool0", kT0 + 200 * kMs,
                       pose(0.2, 0, 0, 0, 0, 0, 1), false, error));
  std::vector<TfStep> steps;
  ASSERT_TRUE(tree.chain("tool0", "flange", steps, error)) << error;
  TfPose p;
  // A marker value no lookup here could produce, to show that a refused lookup does not touch the
  // pose.
  p.translation = {-7, -7, -7};
  const bool found =
      tree.lookup(steps, GetParam().stampNs, 100 * kMs, p, error);
  if (GetParam().error.empty()) {
    ASSERT_TRUE(found) << error;
    // x grows from 0 to 0.2 over 0.2 s, so its value equals the seconds since kT0: 0.1 at 100 ms.
    // The stamps are subtracted as integers first, since at this size a double would lose
    // nanoseconds.
    EXPECT_NEAR(p.translation[0], (GetParam().stampNs - kT0) * 1e-9, 1e-15);
  } else {
    EXPECT_FALSE(found);
    EXPECT_EQ(error, GetParam().error);
    EXPECT_EQ(p.translation, cv::Vec3d(-7, -7, -7)) << "left as it was";
  }
}

// The samples on both sides must be within the tolerance. At 100 ms both gaps are exactly 0.1 s; 1
// ns to either side makes one gap too wide, though the text rounds the stamp back to .100. Outside
// the samples nothing is extrapolated: 1 ns before the first is refused, however close it is, with
// the text that names the range.
INSTANTIATE_TEST_SUITE_P(
    TfGaps, TfTolerance,
    testing::Values(
        ToleranceCase{"atFirstSample", kT0, ""},
        ToleranceCase{"atLastSample", kT0 + 200 * kMs, ""},
        ToleranceCase{"bothSidesJustWithin", kT0 + 100 * kMs, ""},
        ToleranceCase{"afterSideJustBeyond", kT0 + 100 * kMs - 1,
                      "tool0: no transform within 0.1 s of 1700000000.100 s "
                      "(samples at 1700000000.000 s and 1700000000.200 s)"},
        ToleranceCase{"beforeSideJustBeyond", kT0 + 100 * kMs + 1,
                      "tool0: no transform within 0.1 s of 1700000000.100 s "
                      "(samples at 1700000000.000 s and 1700000000.200 s)"},
        ToleranceCase{"beforeTheFirst", kT0 - 1,
                      "tool0: no transform within 0.1 s of 1700000000.000 s "
                      "(its samples run from 1700000000.000 s to "
                      "1700000000.200 s)"},
        ToleranceCase{"afterTheLast", kT0 + 200 * kMs + 1,
                      "tool0: no transform within 0.1 s of 1700000000.200 s "
                      "(its samples run from 1700000000.000 s to "
                      "1700000000.200 s)"}),
    testutil::byName);

// A cell: the arm base_link -> flange (moving) -> tool0 (static) and the
// camera base_link -> camera_mount (static) -> camera_optical (moving, a
// camera on a pan unit).
class TfCell : public testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(tree_.add("base_link", "flange", kT0, flange0_, false, error));
    ASSERT_TRUE(tree_.add("base_link", "flange", kT0 + 10 * kMs, flange1_,
                          false, error));
    ASSERT_TRUE(tree_.add("flange", "tool0", 0, tool0_, true, error));
    ASSERT_TRUE(tree_.add("base_link", "camera_mount", 0, mount_, true, error));
    // The only sample of this link, so a lookup through the camera can succeed at kT0 + 4 ms
    // alone.
    ASSERT_TRUE(tree_.add("camera_mount", "camera_optical", kT0 + 4 * kMs,
                          optical_, false, error));
  }

  TfTree tree_;
  const TfPose flange0_ = turn(0.5, 0.1, 0.6, 0, 1, 0, 2.5);
  const TfPose flange1_ = turn(0.52, 0.1, 0.58, 0, 1, 0.2, 2.6);
  const TfPose tool0_ = turn(0, 0, 0.1, 0, 0, 1, 0.3);
  const TfPose mount_ = turn(1.5, 0.2, 1.2, 1, 1, 0, 2.0);
  const TfPose optical_ = turn(0.02, 0, 0, -0.5, 0.5, -0.5, 2.09);
};

TEST_F(TfCell, DownAndUpChainGivesTheToolInTheCamera) {
  std::vector<TfStep> steps;
  std::string error;
  ASSERT_TRUE(tree_.chain("tool0", "camera_optical", steps, error)) << error;
  ASSERT_EQ(steps.size(), 4u);
  // The frames meet at base_link: two steps up from the tool, then two down to the camera. A step
  // is named after its link's child in both directions, so base_link itself does not appear.
  const std::vector<std::pair<std::string, bool>> expected{
      {"tool0", true},
      {"flange", true},
      {"camera_mount", false},
      {"camera_optical", false}};
  for (size_t i = 0; i < steps.size(); ++i) {
    EXPECT_EQ(steps[i].link->child, expected[i].first) << i;
    EXPECT_EQ(steps[i].up, expected[i].second) << i;
  }
  TfPose cameraFromTool;
  ASSERT_TRUE(
      tree_.lookup(steps, kT0 + 4 * kMs, 10 * kMs, cameraFromTool, error))
      << error;
  // The inverse covers the two steps down, mount and optical together. The flange is at (4 - 0) /
  // 10 = 0.4 between its samples.
  const Rigid3d expectedPose = inverse(rigidOf(mount_) * rigidOf(optical_)) *
                               interpolated(flange0_, flange1_, 0.4) *
                               rigidOf(tool0_);
  EXPECT_LT(difference(rigidOf(cameraFromTool), expectedPose), 1e-12);

  // The other way round: the camera in the tool, the inverse pose, with
  // the steps reversed.
  std::vector<TfStep> back;
  ASSERT_TRUE(tree_.chain("camera_optical", "tool0", back, error)) << error;
  ASSERT_EQ(back.size(), 4u);
  EXPECT_EQ(back[0].link->child, "camera_optical");
  // Swapping the ends reverses the order and also the sense of a step: what was walked down is now
  // walked up.
  EXPECT_TRUE(back[0].up);
  EXPECT_FALSE(back[3].up);
  TfPose toolFromCamera;
  ASSERT_TRUE(
      tree_.lookup(back, kT0 + 4 * kMs, 10 * kMs, toolFromCamera, error));
  EXPECT_LT(difference(rigidOf(toolFromCamera), inverse(expectedPose)), 1e-12);
  // Only the moving links' stamps.
  EXPECT_EQ(tree_.stampsOf(back),
            (std::vector<int64_t>{kT0, kT0 + 4 * kMs, kT0 + 10 * kMs}));
}

TEST_F(TfCell, ChainsWithinOneBranchAndToItself) {
  std::vector<TfStep> steps;
  std::string error;
  // Root to leaf: all steps down, the leaf's pose inverted.
  ASSERT_TRUE(tree_.chain("base_link", "tool0", steps, error)) << error;
  ASSERT_EQ(steps.size(), 2u);
  EXPECT_EQ(steps[0].link->child, "flange");
  EXPECT_FALSE(steps[0].up);
  EXPECT_EQ(steps[1].link->child, "tool0");
  EXPECT_FALSE(steps[1].up);
  TfPose toolFromBase;
  // kT0 is the flange's first sample, so a zero tolerance will do and no interpolation enters the
  // result.
  ASSERT_TRUE(tree_.lookup(steps, kT0, 0, toolFromBase, error)) << error;
  EXPECT_LT(difference(rigidOf(toolFromBase),
                       inverse(rigidOf(flange0_) * rigidOf(tool0_))),
            1e-14);
  // A frame to itself: no steps, the identity, whatever the stamp.
  ASSERT_TRUE(tree_.chain("tool0", "tool0", steps, error)) << error;
  // steps still held two entries from the call before, so chain must replace the list rather than
  // append to it.
  EXPECT_TRUE(steps.empty());
  // Starts from a pose that is not the identity, so an empty chain has to write its result and
  // cannot pass by leaving the pose alone.
  TfPose self = flange0_;
  ASSERT_TRUE(tree_.lookup(steps, 0, 0, self, error));
  expectSame(self, TfPose{});
  // A static chain holds at any time.
  ASSERT_TRUE(tree_.chain("camera_mount", "base_link", steps, error));
  // A negative stamp with zero tolerance: for a static link neither the stamp nor the gap is
  // looked at.
  ASSERT_TRUE(tree_.lookup(steps, -5 * kS, 0, self, error)) << error;
  expectSame(self, mount_);
  EXPECT_TRUE(tree_.stampsOf(steps).empty());
}

TEST_F(TfCell, LeadingSlashNamesTheSameFrame) {
  std::string error;
  // The pose equals the one from SetUp, so with the slashes dropped this is a repeat of a known
  // static link. The later stamp does not matter.
  EXPECT_TRUE(tree_.add("/flange", "/tool0", 5, tool0_, true, error)) << error;
  std::vector<TfStep> steps;
  ASSERT_TRUE(tree_.chain("/tool0", "flange", steps, error)) << error;
  ASSERT_EQ(steps.size(), 1u);
  // Still flange, tool0, camera_mount and camera_optical; slashed names kept apart would have
  // added a fifth link.
  EXPECT_EQ(tree_.links().size(), 4u);
}

struct ChainFaultCase {
  std::string name;
  std::string from, to;
  std::string error;
};

class TfChainFault : public testing::TestWithParam<ChainFaultCase> {};

TEST_P(TfChainFault, NamesTheFramesAndListsTheKnownOnes) {
  TfTree tree;
  std::string error;
  ASSERT_TRUE(tree.add("base_link", "flange", kT0, TfPose{}, false, error));
  ASSERT_TRUE(tree.add("flange", "tool0", kT0, TfPose{}, true, error));
  ASSERT_TRUE(tree.add("map", "camera", kT0, TfPose{}, true, error));
  // The markers bring the count to 13 frames, enough to make the error text cut its list short.
  for (int i = 0; i < 8; ++i)
    ASSERT_TRUE(tree.add("map", "marker" + std::to_string(i), kT0, TfPose{},
                         true, error));
  // Starts with two entries so that the check for an empty list below proves a failed chain clears
  // it.
  std::vector<TfStep> steps(2);
  EXPECT_FALSE(tree.chain(GetParam().from, GetParam().to, steps, error));
  EXPECT_EQ(error, GetParam().error);
  EXPECT_TRUE(steps.empty());
}

// Ten names in alphabetical order, roots included, then a count of the rest: marker6, marker7 and
// tool0.
const std::string kKnown =
    " (known frames: base_link, camera, flange, map, marker0, marker1, "
    "marker2, marker3, marker4, marker5, and 3 more)";

// The third case shows that a frame reaches itself only if the tree knows it; an unknown name is
// refused even when both ends agree. With two separate trees the text names both roots, since a
// missing link between those is the likely cause.
INSTANTIATE_TEST_SUITE_P(
    TfChains, TfChainFault,
    testing::Values(
        ChainFaultCase{"unknownFrom", "tool1", "base_link",
                       "tool1 is not connected to base_link: tool1 is not a "
                       "known frame" +
                           kKnown},
        ChainFaultCase{"unknownTo", "tool0", "world",
                       "tool0 is not connected to world: world is not a known "
                       "frame" +
                           kKnown},
        ChainFaultCase{"unknownItself", "world", "world",
                       "world is not connected to world: world is not a known "
                       "frame" +
                           kKnown},
        ChainFaultCase{"differentTrees", "tool0", "camera",
                       "tool0 is not connected to camera: they lie in "
                       "different trees, with roots base_link and map" +
                           kKnown}),
    testutil::byName);

// The arguments of one add call, in its order, kept as data so that a case can list several.
struct Add {
  std::string parent, child;
  int64_t stampNs;
  TfPose pose;
  bool isStatic;
};

// The entries of before are added in order and must succeed; only then is fault tried, and its
// text compared in full.
struct FaultCase {
  std::string name;
  std::vector<Add> before;  // accepted
  Add fault;
  std::string error;
};

class TfTreeFault : public testing::TestWithParam<FaultCase> {};

TEST_P(TfTreeFault, RefusesWithOneLine) {
  TfTree tree;
  std::string error;
  for (const Add& a : GetParam().before)
    ASSERT_TRUE(
        tree.add(a.parent, a.child, a.stampNs, a.pose, a.isStatic, error))
        << error;
  // A copy, not a reference, so a change made by the refused add would show up against it.
  const std::map<std::string, TfLink> links = tree.links();
  const Add& a = GetParam().fault;
  EXPECT_FALSE(
      tree.add(a.parent, a.child, a.stampNs, a.pose, a.isStatic, error));
  EXPECT_EQ(error, GetParam().error);
  // The tree is left as it was.
  ASSERT_EQ(tree.links().size(), links.size());
  // With equal sizes and each old child still present, no link was added or lost. Parent and
  // sample count then show that no existing link was altered.
  for (const auto& [child, link] : links) {
    const TfLink& now = tree.links().at(child);
    EXPECT_EQ(now.parent, link.parent) << child;
    EXPECT_EQ(now.samples.size(), link.samples.size()) << child;
  }
}

const TfPose kI;
// Differs from kI by 0.1 in x only, enough for the tree to call it another transform.
const TfPose kMoved = pose(0.1, 0, 0, 0, 0, 0, 1);
const int64_t kAt = 12'345 * kMs;

// The stamp in a text is that of the refused add, also when the earlier static one was given at 0.
// In cycleOfThree the frame a is a root until then, so it has no second parent and only the walk
// upwards finds the loop. ownParent needs the slash dropped before the names are compared. The
// norm 1.0011 is just past the limit of 1e-3. A newline in a name is printed as a question mark,
// which keeps the text on one line.
INSTANTIATE_TEST_SUITE_P(
    TfFaults, TfTreeFault,
    testing::Values(
        FaultCase{"twoParents",
                  {{"flange", "tool0", kAt, kI, false}},
                  {"base_link", "tool0", kAt, kI, false},
                  "tool0 has two parents: flange and base_link at 12.345 s"},
        FaultCase{"twoParentsStatic",
                  {{"flange", "tool0", 0, kI, true}},
                  {"base_link", "tool0", kAt, kI, true},
                  "tool0 has two parents: flange and base_link at 12.345 s"},
        FaultCase{"cycleOfTwo",
                  {{"a", "b", kAt, kI, false}},
                  {"b", "a", kAt, kI, false},
                  "b -> a closes a cycle: a -> b -> a at 12.345 s"},
        FaultCase{"cycleOfThree",
                  {{"a", "b", kAt, kI, false}, {"b", "c", kAt, kI, true}},
                  {"c", "a", kAt, kI, false},
                  "c -> a closes a cycle: a -> b -> c -> a at 12.345 s"},
        FaultCase{"ownParent",
                  {},
                  {"tool0", "/tool0", kAt, kI, false},
                  "tool0 -> tool0: a frame as its own parent at 12.345 s"},
        FaultCase{"noChildName",
                  {},
                  {"flange", "", kAt, kI, false},
                  "flange -> : a transform without a frame name at 12.345 s"},
        FaultCase{"staticThenMoving",
                  {{"flange", "tool0", 0, kI, true}},
                  {"flange", "tool0", kAt, kI, false},
                  "flange -> tool0: given as static and as moving at 12.345 s"},
        FaultCase{"movingThenStatic",
                  {{"flange", "tool0", kAt, kI, false}},
                  {"flange", "tool0", kAt, kI, true},
                  "flange -> tool0: given as moving and as static at 12.345 s"},
        FaultCase{"staticChanges",
                  {{"base_link", "camera", 10 * kS, kI, true}},
                  {"base_link", "camera", kAt, kMoved, true},
                  "base_link -> camera: static transform changes at 12.345 s "
                  "(first given at 10.000 s)"},
        FaultCase{"stampsGoBack",
                  {{"base_link", "flange", kAt, kI, false}},
                  {"base_link", "flange", 12'300 * kMs, kI, false},
                  "base_link -> flange: stamps go back from 12.345 s to "
                  "12.300 s"},
        FaultCase{"twoAtOneStamp",
                  {{"base_link", "flange", kAt, kI, false}},
                  {"base_link", "flange", kAt, kMoved, false},
                  "base_link -> flange: two different transforms at 12.345 s"},
        FaultCase{
            "notFiniteTranslation",
            {},
            {"base_link", "flange", kAt, pose(0, NAN, 0, 0, 0, 0, 1), false},
            "base_link -> flange: a transform with numbers that are not "
            "finite at 12.345 s"},
        FaultCase{"notFiniteQuaternion",
                  {},
                  {"base_link", "flange", kAt, pose(0, 0, 0, 0, 0, INFINITY, 1),
                   false},
                  "base_link -> flange: a transform with numbers that are not "
                  "finite at 12.345 s"},
        FaultCase{
            "quaternionTooLong",
            {},
            {"base_link", "flange", kAt, pose(0, 0, 0, 0, 0, 0, 1.0011), false},
            "base_link -> flange: a quaternion of norm 1.0011 at "
            "12.345 s (not a rotation)"},
        FaultCase{
            "quaternionZero",
            {},
            {"base_link", "flange", kAt, pose(0, 0, 0, 0, 0, 0, 0), false},
            "base_link -> flange: a quaternion of norm 0 at 12.345 s "
            "(not a rotation)"},
        FaultCase{"controlCharactersInNames",
                  {{"flange", "tool0", kAt, kI, false}},
                  {"base\nlink", "tool0", kAt, kI, false},
                  "tool0 has two parents: flange and base?link at 12.345 s"}),
    testutil::byName);

// A repeat with equal numbers is accepted but stores nothing. For a moving link that means the
// same stamp; for a static one any stamp will do, and the first is kept.
TEST(TfTreeAdd, RepeatsAreKeptOnce) {
  TfTree tree;
  std::string error;
  const TfPose p = turn(0.1, 0.2, 0.3, 1, 2, 3, 0.4);
  ASSERT_TRUE(tree.add("base_link", "flange", kAt, p, false, error));
  EXPECT_TRUE(tree.add("base_link", "flange", kAt, p, false, error)) << error;
  ASSERT_TRUE(tree.add("flange", "tool0", 10 * kS, p, true, error));
  // /tf_static latched and recorded again later.
  EXPECT_TRUE(tree.add("flange", "tool0", 20 * kS, p, true, error)) << error;
  EXPECT_EQ(tree.links().at("flange").samples.size(), 1u);
  EXPECT_EQ(tree.links().at("tool0").samples.size(), 1u);
  EXPECT_EQ(tree.links().at("tool0").samples[0].stampNs, 10 * kS);
}

TEST(TfTreeAdd, NearUnitQuaternionsAreKeptOrNormalised) {
  TfTree tree;
  std::string error;
  // Within 1e-9 of unit norm: the numbers as given.
  const TfPose kept = pose(0, 0, 0, 0, 0, 0.6, 0.8 * (1 + 5e-10));
  // The norm is about 1 + 3.2e-10, as only w is stretched. Keeping such input untouched lets
  // lookups return recorded numbers exactly.
  ASSERT_TRUE(tree.add("a", "b", kAt, kept, false, error)) << error;
  expectSame(tree.links().at("b").samples[0].parentFromChild, kept);
  // Within 1e-3: normalised.
  ASSERT_TRUE(tree.add("a", "c", kAt, pose(0, 0, 0, 0, 0, 0.6, 0.8 * 1.001),
                       false, error))
      << error;
  const cv::Vec4d q =
      tree.links().at("c").samples[0].parentFromChild.rotationXyzw;
  // The norm given was about 1.00064, inside the limit but too far off to keep.
  EXPECT_NEAR(cv::norm(q), 1, 1e-15);
  // Normalising divides z and w by one factor, so their ratio, and with it the angle, stays as
  // given.
  EXPECT_NEAR(q[2] / q[3], 0.6 / (0.8 * 1.001), 1e-15);
}

}  // namespace
