// Image lists named on calibcheck-report's command line.
#pragma once

#include <string>
#include <vector>

// Reads the image list `path`: a name ending in ".txt" holds one path per
// line (blank lines and lines starting with '#' are skipped; a trailing
// carriage return is dropped); any other is read as calibcheck reads its
// list. Relative image paths are taken relative to the list's folder, so
// they stay as written when the list is in the working folder. False when
// the file cannot be read.
bool readImageList(const std::string& path, std::vector<std::string>& list);
