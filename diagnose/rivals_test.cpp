#include "diagnose/rivals.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/util/test_util.h"

// Causes by name in a failing test's message (found by gtest beside Cause).
namespace {

Candidate candidate(Cause cause, double noiseRatio, int dof,
                    bool passed = true) {
  Candidate c;
  c.cause = cause;
  c.passed = passed;
  c.noiseRatio = noiseRatio;
  c.degrees2 = dof;
  // Readings have no parameter of their own.
  c.continuous = true;
  for (const Cause reading :
       {Cause::quaternionOrder, Cause::rotationDirection, Cause::poseInverted,
        Cause::positionUnit, Cause::poseFormat, Cause::mount,
        Cause::cameraFrame})
    if (cause == reading) c.continuous = false;
  return c;
}

struct RivalCase {
  std::string name;
  Candidate other;
  bool rival;
};

void PrintTo(const RivalCase& c, std::ostream* out) { *out << c.name; }

class Rivals : public testing::TestWithParam<RivalCase> {};

// The leader, principal_point, leaves 0.83 of the noise's variance on 18
// degrees of freedom (an 8-image capture of a camera on the gripper).
TEST_P(Rivals, AreTheCausesThatFitAsWellAsTheLeader) {
  Diagnosis d;
  const Candidate leader = candidate(Cause::principalPoint, 0.83, 18);
  d.chain = {leader};
  d.candidates = {leader, GetParam().other};
  const std::vector<Candidate> rivals = rivalsOfLeader(d);
  if (!GetParam().rival) {
    EXPECT_TRUE(rivals.empty());
    return;
  }
  ASSERT_EQ(rivals.size(), 2u);
  EXPECT_EQ(rivals[0].cause, Cause::principalPoint);
  EXPECT_EQ(rivals[1].cause, GetParam().other.cause);
}

INSTANTIATE_TEST_SUITE_P(
    Diagnosis, Rivals,
    testing::Values(
        // F(17, 18) at 95 % is 2.2: 0.937 / 0.83 is no worse.
        RivalCase{"AsGood", candidate(Cause::cameraOffset, 0.937, 17), true},
        // Better fits than the leader's are rivals too.
        RivalCase{"Better", candidate(Cause::cameraRotation, 0.7, 17), true},
        RivalCase{"SignificantlyWorse", candidate(Cause::cameraOffset, 2.5, 17),
                  false},
        RivalCase{"FailedItsTest",
                  candidate(Cause::cameraOffset, 0.9, 17, false), false}),
    testutil::byName);

// Two causes found one after the other are both in the chain: the second
// explains what the first leaves, no rival.
TEST(Rivals, ACauseOfTheChainIsNoRival) {
  Diagnosis d;
  d.chain = {candidate(Cause::tagOffset, 0.9, 50),
             candidate(Cause::markerSide, 0.9, 49)};
  d.candidates = {d.chain[0], candidate(Cause::markerSide, 1.0, 52)};
  EXPECT_TRUE(rivalsOfLeader(d).empty());

  // Inverted rows are the other mount's chain: the fitted places decide.
  Diagnosis mount;
  mount.chain = {candidate(Cause::mount, 1.2, 18)};
  mount.candidates = {mount.chain[0], candidate(Cause::poseInverted, 1.2, 18)};
  EXPECT_TRUE(rivalsOfLeader(mount).empty());
}

// Positions in mm read as m by a camera beside the robot: the unit's
// reading explains the data to the noise, and a tag offset of hundreds of
// metres that fits nearly as well is no rival; a reading that leaves more
// than the noise has its rivals.
TEST(Rivals, AReadingThatExplainsToTheNoiseHasNone) {
  Diagnosis d;
  Candidate unit = candidate(Cause::positionUnit, 0.715, 55);
  d.chain = {unit};
  d.candidates = {unit, candidate(Cause::tagOffset, 0.965, 52)};
  EXPECT_TRUE(rivalsOfLeader(d).empty());

  d.chain[0].noiseRatio = d.candidates[0].noiseRatio = 1.5;
  d.candidates[1].noiseRatio = 1.6;
  EXPECT_EQ(rivalsOfLeader(d).size(), 2u);
}

// Paired by image, a leader that fits every image a little better is
// decided, though the ratio of the two variances (1.2 on 57 degrees of
// freedom each, F at 95 % 1.55) would call them rivals; a difference that
// one image carries alone decides nothing.
TEST(Rivals, ArePairedImageByImage) {
  const auto squares = [](double base, double step) {
    std::vector<double> s;
    for (int i = 0; i < 20; ++i) s.push_back(base + step * (i % 2 ? 1 : -1));
    return s;
  };
  Candidate leader = candidate(Cause::cameraOffset, 1.0, 57);
  leader.imageSquares = squares(2.85, 0.5);
  Candidate other = candidate(Cause::principalPoint, 1.2, 57);
  other.imageSquares = squares(3.42, 0.6);
  Diagnosis d;
  d.chain = {leader};
  d.candidates = {leader, other};
  EXPECT_TRUE(rivalsOfLeader(d).empty());

  // Without the images' squares the variances' ratio is all there is.
  d.candidates[0].imageSquares.clear();
  d.candidates[1].imageSquares.clear();
  EXPECT_EQ(rivalsOfLeader(d).size(), 2u);

  // The same excess, all in one image.
  d.candidates[0].imageSquares = std::vector<double>(20, 2.85);
  d.candidates[1].imageSquares = std::vector<double>(20, 2.85);
  d.candidates[1].imageSquares[7] += 20 * (3.42 - 2.85);
  EXPECT_EQ(rivalsOfLeader(d).size(), 2u);
}

}  // namespace
