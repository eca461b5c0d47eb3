#include "io/number_text.h"

#include <cstdio>

std::string significantDigits(double value, int digits) {
  char text[40];
  std::snprintf(text, sizeof(text), "%.*g", digits, value);
  return text;
}
