// errors.csv: one row per listed image.
#pragma once

#include <string>

#include "companion/analysis.h"

// errors.csv: one row per listed image, RFC 4180 quoting.
std::string toCsv(const Analysis& analysis);

// `text` quoted as an RFC 4180 CSV field when it holds a comma, a quote or
// a line break.
std::string csvField(const std::string& text);
