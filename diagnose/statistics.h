// The F distribution, for the diagnosis's tests of a fit's improvement.
//
// With chi2_0 and chi2_1 the weighted squared residuals of a model and of
// the same model with p more parameters (n residuals, q parameters in all),
//
//   F = ((chi2_0 - chi2_1) / p) / (chi2_1 / (n - q))
//
// follows F(p, n - q) when the extra parameters are truly zero and the
// residuals are independent Gaussians: the test needs no a priori noise.
#pragma once

// P(X <= f) for X ~ F(d1, d2); d1, d2 > 0.
double fisherCdf(double f, double d1, double d2);

// The f with fisherCdf(f, d1, d2) = probability, for 0 < probability < 1.
double fisherQuantile(double probability, double d1, double d2);
