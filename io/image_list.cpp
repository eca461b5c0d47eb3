#include "io/image_list.h"

#include <filesystem>
#include <sstream>

#include "io/readers.h"
#include "io/storage.h"

namespace {

bool endsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() &&
         text.compare(text.size() - end.size(), end.size(), end) == 0;
}

bool readTextList(const std::string& path, std::vector<std::string>& list) {
  std::string text;
  if (!readSmallFile(path, text)) return false;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find_first_not_of(" \t") == std::string::npos) continue;
    if (line[0] == '#') continue;
    list.push_back(line);
  }
  return true;
}

}  // namespace

bool readImageList(const std::string& path, std::vector<std::string>& list) {
  list.clear();
  const bool read = endsWith(path, ".txt") ? readTextList(path, list)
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
