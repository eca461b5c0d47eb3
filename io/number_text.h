// Numbers written as text for the tool's files and pages.
#pragma once

#include <string>

// `value` with `digits` significant digits ("%.*g"); 17 digits read back as
// the same double.
std::string significantDigits(double value, int digits);
