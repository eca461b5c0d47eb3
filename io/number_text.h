// Numbers written as text for the tool's files and pages.
#pragma once

#include <string>

// `value` with `digits` significant digits ("%.*g"); 17 digits read back as
// the same double.
std::string significantDigits(double value, int digits);

// The same without an exponent where people read one badly: from 1e-7 to
// 1e7, "0.0000276" rather than "2.76e-05"; outside, as significantDigits.
std::string readableDigits(double value, int digits);

// The shortest "%.*g" text of `value` that reads back as the same double
// (0.05, not 0.050000000000000003), for the files a person may read and a
// program read back.
std::string shortestDecimal(double value);
