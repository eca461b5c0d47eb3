#include "io/number_text.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

std::string significantDigits(double value, int digits) {
  char text[40];
  std::snprintf(text, sizeof(text), "%.*g", digits, value);
  return text;
}

std::string shortestDecimal(double value) {
  if (!std::isfinite(value)) return significantDigits(value, 17);
  for (int digits = 1; digits < 17; ++digits) {
    const std::string text = significantDigits(value, digits);
    if (std::strtod(text.c_str(), nullptr) == value) return text;
  }
  return significantDigits(value, 17);
}
