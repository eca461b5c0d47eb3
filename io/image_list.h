// Image lists named on calibcheck-report's command line.
#pragma once

#include <string>
#include <vector>

// Reads the image list `path`: a name ending in ".txt" (in any case) holds
// one path per line (blank lines and lines whose first non-blank character
// is '#' are skipped; a byte order mark, carriage returns and the white
// space around a path are dropped); any other is read as calibcheck reads
// its list.
// Relative image paths are taken relative to the list's folder, so they
// stay as written when the list is in the working folder. False when the
// file cannot be read or holds a NUL byte.
bool readImageList(const std::string& path, std::vector<std::string>& list);
