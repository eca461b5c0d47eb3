#include "io/plain_yaml.h"

#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/parser.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <istream>
#include <set>
#include <sstream>
#include <streambuf>
#include <vector>

#include "io/storage.h"

namespace {

// Nodes a file may hold, an alias counted as the nodes it names: a tool's
// input holds tens; aliases can make a few lines stand for billions.
constexpr long kMaxNodes = 100000;

// Why the counting pass stopped the parser.
struct TooManyNodes {};
struct TooDeep {};
struct SelfAlias {};

// Counts the nodes of the first document from the parser's events, before
// anything is built: an alias adds the nodes and the nesting of the value it
// names, so that a "billion laughs" file is refused without expanding it.
// Throws one of the structs above as soon as a limit is passed.
class NodeCounter : public YAML::EventHandler {
 public:
  void OnDocumentStart(const YAML::Mark&) override {}
  void OnDocumentEnd() override {}
  void OnNull(const YAML::Mark&, YAML::anchor_t anchor) override {
    leaf(anchor, 1, 1);
  }
  void OnAlias(const YAML::Mark&, YAML::anchor_t anchor) override {
    // An anchor still open names a value that holds itself.
    if (anchor >= named_.size() || named_[anchor].nodes < 0) throw SelfAlias{};
    leaf(0, named_[anchor].nodes, named_[anchor].height);
  }
  void OnScalar(const YAML::Mark&, const std::string&, YAML::anchor_t anchor,
                const std::string&) override {
    leaf(anchor, 1, 1);
  }
  void OnSequenceStart(const YAML::Mark&, const std::string&,
                       YAML::anchor_t anchor,
                       YAML::EmitterStyle::value) override {
    open(anchor);
  }
  void OnSequenceEnd() override { close(); }
  void OnMapStart(const YAML::Mark&, const std::string&, YAML::anchor_t anchor,
                  YAML::EmitterStyle::value) override {
    open(anchor);
  }
  void OnMapEnd() override { close(); }

 private:
  struct Named {
    long nodes = -1;  // -1 while its value is being read
    long height = 0;  // nesting levels, 1 for a scalar
  };
  struct Open {
    YAML::anchor_t anchor;
    long nodesBefore;
    long childHeight;
  };

  Named& named(YAML::anchor_t anchor) {
    if (anchor >= named_.size()) named_.resize(anchor + 1);
    return named_[anchor];
  }
  // `nodes` nodes nesting `height` levels, at the current level.
  void leaf(YAML::anchor_t anchor, long nodes, long height) {
    add(nodes, height);
    if (anchor != 0) named(anchor) = {nodes, height};
  }
  void add(long nodes, long height) {
    // Both terms are at most kMaxNodes: no overflow.
    count_ += nodes;
    if (count_ > kMaxNodes) throw TooManyNodes{};
    if (static_cast<long>(open_.size()) + height > kMaxNestingDepth)
      throw TooDeep{};
    if (!open_.empty())
      open_.back().childHeight = std::max(open_.back().childHeight, height);
  }
  void open(YAML::anchor_t anchor) {
    if (anchor != 0) named(anchor) = {};
    add(1, 1);
    open_.push_back({anchor, count_ - 1, 0});
  }
  void close() {
    const Open done = open_.back();
    open_.pop_back();
    const long height = done.childHeight + 1;
    if (!open_.empty())
      open_.back().childHeight = std::max(open_.back().childHeight, height);
    if (done.anchor != 0)
      named(done.anchor) = {count_ - done.nodesBefore, height};
  }

  long count_ = 0;
  std::vector<Open> open_;
  std::vector<Named> named_;  // by anchor number, from 1
};

// A read-only stream over `text`, without copying it.
class TextBuffer : public std::streambuf {
 public:
  explicit TextBuffer(const std::string& text) {
    char* begin = const_cast<char*>(text.data());
    setg(begin, begin, begin + text.size());
  }
};

// The first key repeated in any map of `node`, in `repeated`; false when
// none is. The counting pass bounds the nodes this visits (through aliases
// too) and the depth of its recursion.
bool findRepeatedKey(const YAML::Node& node, std::string& repeated) {
  if (node.IsMap()) {
    std::set<std::string> keys;
    for (const auto& entry : node) {
      const std::string key =
          entry.first.IsScalar() ? entry.first.Scalar() : std::string();
      if (!key.empty() && !keys.insert(key).second) {
        repeated = key;
        return true;
      }
      if (findRepeatedKey(entry.second, repeated)) return true;
    }
  } else if (node.IsSequence()) {
    for (const auto& element : node) {
      if (findRepeatedKey(element, repeated)) return true;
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
  if (!readSmallFile(path, text, error)) return false;
  const std::string tooDeep =
      "nests deeper than " + std::to_string(kMaxNestingDepth) + " levels";
  if (nestingDepth(text) > kMaxNestingDepth) {
    error = tooDeep;
    return false;
  }
  // OpenCV writes "%YAML:1.0", which YAML 1.2 parsers refuse as a directive.
  if (text.rfind("%YAML:", 0) == 0) text.erase(0, text.find('\n'));
  const auto refuse = [&](const std::string& why) {
    if (isYaml != nullptr) *isYaml = true;  // YAML as far as it was read
    error = why;
    return false;
  };
  // Counted before yaml-cpp builds its tree: a tree of millions of nodes
  // takes gigabytes and half a minute.
  try {
    TextBuffer counted(text), loaded(text);
    std::istream countIn(&counted), loadIn(&loaded);
    NodeCounter counter;
    YAML::Parser(countIn).HandleNextDocument(counter);
    root = YAML::Load(loadIn);
  } catch (const TooManyNodes&) {
    return refuse("holds more than " + std::to_string(kMaxNodes) + " values");
  } catch (const TooDeep&) {
    return refuse(tooDeep);
  } catch (const SelfAlias&) {
    return refuse("holds an alias inside the value it names");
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
  if (findRepeatedKey(root, repeated)) {
    error = "the key \"" + repeated + "\" is given twice";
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
