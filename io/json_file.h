// JSON files from users (an earlier run's report.json), read as a stream and
// kept only in part, so that time and memory stay bounded whatever the file.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

// Largest JSON file read. One image's entry in report.json takes about
// 1 kB (a short path, no warnings): a report of 100,000 images is about
// 100 MB, and this leaves room for long paths and warnings.
constexpr size_t kMaxJsonBytes = size_t{256} << 20;

// Values kept in the tree (the dropped ones not counted): a report without
// its images holds a few hundred.
constexpr long kMaxJsonValues = 100000;

// Parses `path` into `root`, leaving out the values of the top-level keys
// named in `dropTopLevelKeys` (and the keys) as it reads. False, with one
// line in `error` and `root` untouched, when the file is not a readable
// regular file, is larger than kMaxJsonBytes, is not valid UTF-8 ("is not
// valid UTF-8 (byte N)", N counted from 0), is not JSON, nests deeper than
// kMaxNestingDepth, gives a key twice in an object or keeps more than
// kMaxJsonValues values.
bool loadJsonFile(const std::string& path, nlohmann::json& root,
                  std::string& error,
                  const std::vector<std::string>& dropTopLevelKeys = {});
