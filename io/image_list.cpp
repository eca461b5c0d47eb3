#include "io/image_list.h"

#include <cctype>
#include <filesystem>
#include <sstream>

#include "io/readers.h"
#include "io/storage.h"

namespace {

bool endsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() &&
         text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// One path a line: a UTF-8 byte order mark, a trailing carriage return and
// the white space around a path are dropped, blank lines and comments
// (after leading white space too) skipped. A NUL byte refuses the list: no
// file name holds one, and it would name one image two ways.
bool readTextList(const std::string& path, std::vector<std::string>& list) {
  std::string text;
  if (!readSmallFile(path, text)) return false;
  if (text.find('\0') != std::string::npos) return false;
  if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    const size_t first = line.find_first_not_of(" \t\r");
    if (first == std::string::npos || line[first] == '#') continue;
    const size_t last = line.find_last_not_of(" \t\r");
    list.push_back(line.substr(first, last - first + 1));
  }
  return true;
}

}  // namespace

bool readImageList(const std::string& path, std::vector<std::string>& list) {
  list.clear();
  // ".txt" in any case: LIST.TXT is a text list too.
  std::string lower = path;
  for (char& c : lower)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const bool read = endsWith(lower, ".txt") ? readTextList(path, list)
                                            : readStringList(path, list);
  if (!read) return false;
  const std::filesystem::path folder =
      std::filesystem::path(path).parent_path();
  if (folder.empty()) return true;
  for (std::string& image : list) {
    if (!image.empty() && std::filesystem::path(image).is_relative())
      image = (folder / image).string();
  }
  return true;
}
