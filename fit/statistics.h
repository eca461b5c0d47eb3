// The F distribution, for the diagnosis's tests of a fit's improvement.
//
// With chi2_0 and chi2_1 the weighted squared residuals of a model and of
// the same model with p more parameters (n residuals, q parameters in all),
//
//   F = ((chi2_0 - chi2_1) / p) / (chi2_1 / (n - q))
//
// follows F(p, n - q) when the extra parameters are truly zero and the
// residuals are independent Gaussians: the test needs no a priori noise
// (the extra sum-of-squares test of nested models, e.g. Seber and Wild,
// Nonlinear Regression, Wiley 1989; for a nonlinear model it holds to first
// order, the model being linear near its fit).
#pragma once

// P(X <= f) for X ~ F(d1, d2); d1, d2 > 0.
double fisherCdf(double f, double d1, double d2);

// The f with fisherCdf(f, d1, d2) = probability, for 0 < probability < 1.
double fisherQuantile(double probability, double d1, double d2);

// The F above of two nested least-squares fits: chi2Small of the model
// without the `added` parameters, chi2Big and dofBig (n - q) of the model
// with them.
double nestedF(double chi2Small, double chi2Big, int added, int dofBig);
