// report.json: every number of the analysis, written as RFC 8259 JSON
// with nlohmann-json. Numbers read back as the same doubles; strings are
// UTF-8, and a path that is not gets its exact bytes beside it in hex.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "companion/analysis.h"
#include "companion/inputs.h"
#include "diagnose/sensitivity.h"

// report.json. The cell's rig (every value and its source) and the files
// read are written beside the numbers; with a threshold (--max-error) the
// summary says it and whether the run passed; `date` is the run's, for a
// later run to compare with (--hand-eye); `bag`, unless null, what a run
// of a bag read.
std::string toJson(const Analysis& analysis, const std::string& opencv,
                   const Cell& cell, const CellFiles& inputs,
                   bool hasThreshold = false, double threshold = 0,
                   const std::string& date = "",
                   const nlohmann::ordered_json& bag = nullptr);

// report.json's `sensitivity` entries of the causes' sizes: each cause's
// {"detectable", "frame", "unit"}, offsets in `unit` per axis of the
// gripper frame, the focal length and the side as fractions, the principal
// point in px per image axis. A planner writes the same.
nlohmann::ordered_json sensitivityJson(const std::vector<Sensitivity>& sizes,
                                       const std::string& unit);
