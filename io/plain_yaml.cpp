#include "io/plain_yaml.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <sstream>
#include <vector>

#include "io/storage.h"

namespace {

// Nodes a walk of a tool's input may visit: its files hold tens; aliases
// can make a few lines stand for billions.
constexpr long kMaxNodes = 100000;

// The first key repeated in any map of `node`, in `repeated`; false when
// none is, or when the walk passes kMaxNodes (`tooLarge`).
bool findRepeatedKey(const YAML::Node& node, std::string& repeated,
                     long& visited, bool& tooLarge) {
  if (++visited > kMaxNodes) {
    tooLarge = true;
    return false;
  }
  if (node.IsMap()) {
    std::vector<std::string> keys;
    for (const auto& entry : node) {
      const std::string key =
          entry.first.IsScalar() ? entry.first.Scalar() : std::string();
      if (!key.empty() &&
          std::find(keys.begin(), keys.end(), key) != keys.end()) {
        repeated = key;
        return true;
      }
      keys.push_back(key);
      if (findRepeatedKey(entry.second, repeated, visited, tooLarge))
        return true;
      if (tooLarge) return false;
    }
  } else if (node.IsSequence()) {
    for (const auto& element : node) {
      if (findRepeatedKey(element, repeated, visited, tooLarge)) return true;
      if (tooLarge) return false;
    }
  }
  return false;
}

// Whether content follows a document's end ("...") or a second start
// ("---") in `text`: a marker line, then a line that is neither blank nor
// a comment. A "---" before any content opens the first document.
bool hasSecondDocument(const std::string& text) {
  std::istringstream lines(text);
  bool content = false, ended = false;
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const bool end = line.rfind("...", 0) == 0 &&
                     line.find_first_not_of(" \t", 3) == std::string::npos;
    const bool start = line.rfind("---", 0) == 0 &&
                       (line.size() == 3 || line[3] == ' ' || line[3] == '\t');
    if (end || (start && content)) {
      ended = true;
      continue;
    }
    const size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos || line[first] == '#') continue;
    if (ended) return true;
    content = true;
  }
  return false;
}

}  // namespace

bool loadPlainYaml(const std::string& path, YAML::Node& root,
                   std::string& error, bool* isYaml) {
  if (isYaml != nullptr) *isYaml = false;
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
  if (isYaml != nullptr) *isYaml = true;
  // A second document would be read by nobody. Found in the text: yaml-cpp's
  // LoadAll never returns on some malformed files.
  if (hasSecondDocument(text)) {
    error = "holds more than one YAML document";
    return false;
  }
  // A repeated key would be read as one of its values, and which one
  // differs between readers.
  std::string repeated;
  long visited = 0;
  bool tooLarge = false;
  if (findRepeatedKey(root, repeated, visited, tooLarge)) {
    error = "the key \"" + repeated + "\" is given twice";
    return false;
  }
  if (tooLarge) {
    error = "holds more than " + std::to_string(kMaxNodes) + " values";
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
