// Causes the capture cannot tell apart. Two candidates that both pass
// their test are rivals when neither leaves a residual variance
// significantly below the other's: their ratio against the F quantile at
// kRivalLevel. The two fits are not nested and share their data, so the
// ratio is not F-distributed (each variance alone is a chi-square over its
// degrees of freedom when its model holds, but the two are not
// independent): the quantile is a yardstick, not a probability, and
// kRivalLevel a choice, lenient on purpose so that the screen does not
// name one of two causes the data cannot separate; it is a warning, not a
// proof (Cox, "Tests of separate families of hypotheses", 1961, for the
// test of non-nested models this stands in for).
#pragma once

#include <vector>

#include "diagnose/diagnosis.h"

// A rival beats the leader unless its variance exceeds the leader's by the
// F(d_rival, d_leader) quantile at 1 - kRivalLevel.
constexpr double kRivalLevel = 0.05;

// A discrete reading that leaves no more than the noise's variance has no
// rival. Otherwise, the first-round candidates outside the chain that pass
// their test and
// fit the data as well as the chain's first cause (with the chain's values:
// the fit of every cause found), that cause first; empty when there is
// none (or no cause).
std::vector<Candidate> rivalsOfLeader(const Diagnosis& diagnosis);
