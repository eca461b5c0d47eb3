/*
 * Turns doubles into text with printf-style formatting. The other two functions fall back on
 * significantDigits: readableDigits for values outside its plain-decimal range, shortestDecimal
 * for its trials of rising precision.
 */
#include "io/number_text.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

std::string significantDigits(double value, int digits) {
  char text[40];
  std::snprintf(text, sizeof(text), "%.*g", digits, value);
  return text;
}

std::string readableDigits(double value, int digits) {
  const double magnitude = std::abs(value);
  if (!std::isfinite(value) || value == 0 || magnitude < 1e-7 ||
      magnitude >= 1e7)
    return significantDigits(value, digits);
  // As many decimals as the significant digits need, trailing zeros
  // dropped as %g drops them.
  const int exponent = static_cast<int>(std::floor(std::log10(magnitude)));
  // 0.0000276 with 3 digits has exponent -5, so 3 - 1 + 5 = 7 decimals. 1234567 gets 0, which
  // keeps its whole part unrounded.
  const int decimals = std::max(0, digits - 1 - exponent);
  char text[48];
  std::snprintf(text, sizeof(text), "%.*f", decimals, value);
  std::string out = text;
  if (out.find('.') != std::string::npos) {
    // Only text with a point is trimmed; otherwise 1200 would become 12.
    out.erase(out.find_last_not_of('0') + 1);
    if (out.back() == '.') out.pop_back();
  }
  return out;
}

std::string shortestDecimal(double value) {
  if (!std::isfinite(value)) return significantDigits(value, 17);
  for (int digits = 1; digits < 17; ++digits) {
    const std::string text = significantDigits(value, digits);
    if (std::strtod(text.c_str(), nullptr) == value) return text;
  }
  return significantDigits(value, 17);
}
