#include "fit/statistics.h"

#include <cmath>

namespace {

// The continued fraction of the regularised incomplete beta function,
// evaluated by the modified Lentz method (W. J. Lentz, "Generating Bessel
// functions in Mie scattering calculations using continued fractions",
// Applied Optics 15, 1976; Thompson and Barnett's modification, as in
// Press et al., Numerical Recipes, 3rd ed., sections 5.2 and 6.4): it
// converges fast for x < (a + 1) / (a + b + 2), and `tiny` keeps a zero
// denominator from stopping it.
double betaFraction(double a, double b, double x) {
  constexpr double tiny = 1e-300;
  double c = 1, d = 1 - (a + b) * x / (a + 1);
  if (std::abs(d) < tiny) d = tiny;
  d = 1 / d;
  double h = d;
  for (int m = 1; m <= 300; ++m) {
    const double even = m * (b - m) * x / ((a + 2 * m - 1) * (a + 2 * m));
    d = 1 + even * d;
    c = 1 + even / c;
    if (std::abs(d) < tiny) d = tiny;
    if (std::abs(c) < tiny) c = tiny;
    d = 1 / d;
    h *= d * c;
    const double odd =
        -(a + m) * (a + b + m) * x / ((a + 2 * m) * (a + 2 * m + 1));
    d = 1 + odd * d;
    c = 1 + odd / c;
    if (std::abs(d) < tiny) d = tiny;
    if (std::abs(c) < tiny) c = tiny;
    d = 1 / d;
    const double step = d * c;
    h *= step;
    if (std::abs(step - 1) < 1e-15) break;
  }
  return h;
}

// I_x(a, b).
double incompleteBeta(double a, double b, double x) {
  if (x <= 0) return 0;
  if (x >= 1) return 1;
  const double front =
      std::exp(std::lgamma(a + b) - std::lgamma(a) - std::lgamma(b) +
               a * std::log(x) + b * std::log1p(-x));
  if (x < (a + 1) / (a + b + 2)) return front * betaFraction(a, b, x) / a;
  return 1 - front * betaFraction(b, a, 1 - x) / b;
}

}  // namespace

double fisherCdf(double f, double d1, double d2) {
  if (!(f > 0)) return 0;
  if (std::isinf(f)) return 1;
  return incompleteBeta(d1 / 2, d2 / 2, d1 * f / (d1 * f + d2));
}

double fisherQuantile(double probability, double d1, double d2) {
  // The cdf rises monotonically: bisect on log f.
  double low = -60, high = 60;
  for (int i = 0; i < 200; ++i) {
    const double mid = (low + high) / 2;
    (fisherCdf(std::exp(mid), d1, d2) < probability ? low : high) = mid;
  }
  return std::exp((low + high) / 2);
}

double nestedF(double chi2Small, double chi2Big, int added, int dofBig) {
  return ((chi2Small - chi2Big) / added) / (chi2Big / dofBig);
}
