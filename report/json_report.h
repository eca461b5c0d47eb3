// report.json: every number of the analysis, written as RFC 8259 JSON
// with nlohmann-json. Numbers read back as the same doubles; strings are
// UTF-8, and a path that is not gets its exact bytes beside it in hex.
#pragma once

#include <string>

#include "report/analysis.h"
#include "report/inputs.h"

// report.json, written with cv::FileStorage's JSON writer; doubles keep
// enough digits to round-trip.
// The cell's rig (every value and its source) and the files read are
// written beside the numbers.
// With a threshold (--max-error) the summary says it and whether the run
// passed.
std::string toJson(const Analysis& analysis, const std::string& opencv,
                   const Cell& cell, const CellInputs& inputs,
                   bool hasThreshold = false, double threshold = 0);
