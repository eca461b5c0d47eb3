#include "io/storage.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

int nestingDepth(const std::string& text) {
  int flow = 0;    // open [ and {
  int markup = 0;  // open XML elements
  bool inTag = false, closingTag = false;
  std::vector<size_t> indents;  // YAML block levels, outside flow and markup
  size_t maxDepth = 0;
  bool lineStart = true;
  for (size_t i = 0; i < text.size(); ++i) {
    if (lineStart) {
      lineStart = false;
      size_t indent = 0;
      while (i + indent < text.size() && text[i + indent] == ' ') ++indent;
      const size_t first = i + indent;
      const bool blank = first >= text.size() || text[first] == '\n' ||
                         text[first] == '\r' || text[first] == '#';
      if (!blank && flow == 0 && markup == 0) {
        while (!indents.empty() && indents.back() >= indent) indents.pop_back();
        indents.push_back(indent);
      }
      i = first;
      if (i >= text.size()) break;
    }
    switch (text[i]) {
      case '\n':
        lineStart = true;
        break;
      case '[':
      case '{':
        ++flow;
        break;
      case ']':
      case '}':
        flow = std::max(flow - 1, 0);
        break;
      case '<': {
        const char next = i + 1 < text.size() ? text[i + 1] : '\0';
        if (next != '?' && next != '!') {
          inTag = true;
          closingTag = next == '/';
        }
        break;
      }
      case '>':
        if (inTag) {
          if (closingTag) {
            markup = std::max(markup - 1, 0);
          } else if (text[i - 1] != '/') {
            ++markup;
          }
          inTag = false;
        }
        break;
      default:
        break;
    }
    maxDepth = std::max(maxDepth, flow + markup + indents.size());
  }
  return static_cast<int>(std::min<size_t>(maxDepth, 1u << 30));
}

bool openStorage(const std::string& path, cv::FileStorage& storage) {
  // Checked here so that a missing file never reaches the library, which
  // would log its own complaint to standard error.
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) return false;
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  const std::string text{std::istreambuf_iterator<char>(in),
                         std::istreambuf_iterator<char>()};
  if (nestingDepth(text) > kMaxNestingDepth) return false;
  try {
    return storage.open(path, cv::FileStorage::READ);
  } catch (const cv::Exception&) {
    return false;
  }
}
