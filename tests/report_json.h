// report.json as the end-to-end tests read it.
#pragma once

#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>
#include <string>

#include "tests/util/test_util.h"

namespace reportjson {

inline nlohmann::json readReport(const std::string& path) {
  return nlohmann::json::parse(testutil::readFile(path));
}

// A JSON list of three numbers.
inline cv::Vec3d vectorOf(const nlohmann::json& list) {
  return {list[0].get<double>(), list[1].get<double>(), list[2].get<double>()};
}

}  // namespace reportjson
