// Causes the capture cannot tell apart. Two candidates that both pass
// their test are rivals when the leader does not fit the images
// significantly better at kRivalLevel. The two fits are not nested (Cox,
// "Tests of separate families of hypotheses", 1961): they are compared
// image by image on the same residuals by Vuong's paired test (rivals.cpp),
// or, for candidates without their images' squares, by the ratio of their
// variances against the F quantile, which is not F-distributed (the two
// variances share their data): a yardstick, not a probability, and lenient,
// since it counts the images' shared noise twice.
#pragma once

#include <vector>

#include "diagnose/diagnosis.h"

// A rival stands unless the leader fits significantly better at this level
// (one-sided). bench/DIAGNOSIS.md and bench/EYE_IN_HAND.md measure it.
constexpr double kRivalLevel = 0.05;

// A discrete reading that leaves no more than the noise's variance has no
// rival. Otherwise, the first-round candidates outside the chain that pass
// their test and
// fit the data as well as the chain's first cause (with the chain's values:
// the fit of every cause found), that cause first; empty when there is
// none (or no cause).
std::vector<Candidate> rivalsOfLeader(const Diagnosis& diagnosis);
