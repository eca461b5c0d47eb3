#include "io/plain_yaml.h"

#include <cmath>
#include <exception>

#include "io/storage.h"

bool loadPlainYaml(const std::string& path, YAML::Node& root,
                   std::string& error) {
  std::string text;
  if (!readSmallFile(path, text)) {
    error = "cannot be read";
    return false;
  }
  if (nestingDepth(text) > kMaxNestingDepth) {
    error = "nests deeper than " + std::to_string(kMaxNestingDepth) + " levels";
    return false;
  }
  // OpenCV writes "%YAML:1.0", which YAML 1.2 parsers refuse as a directive.
  if (text.rfind("%YAML:", 0) == 0) text.erase(0, text.find('\n'));
  try {
    root = YAML::Load(text);
  } catch (const std::exception& e) {
    error = std::string("is not YAML: ") + e.what();
    return false;
  }
  return true;
}

bool finiteNumber(const YAML::Node& node, double& value) {
  if (!node.IsDefined() || !node.IsScalar()) return false;
  try {
    value = node.as<double>();
  } catch (const std::exception&) {
    return false;
  }
  return std::isfinite(value);
}
