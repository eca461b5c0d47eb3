// calibcheck-report's three files: report.json, errors.csv and index.html.
#pragma once

#include <functional>
#include <ostream>
#include <string>

#include "report/analysis.h"

// What the page says about the run besides the analysis.
struct PageInfo {
  std::string folder;  // the capture folder's name
  std::string date;    // of the run, local time
  std::string opencv;  // library version string
  bool hasThreshold = false;
  double threshold = 0;     // --max-error, length unit
  int tagId = -1;           // --tag-id, or -1
  int suggestedTagId = -1;  // the id to offer for --tag-id, or -1
};

// Whether every kept image's error is at most the threshold (true without
// one), and how many are above it.
bool passes(const Analysis& analysis, const PageInfo& info, int& above);

// report.json, written with cv::FileStorage's JSON writer; doubles keep
// enough digits to round-trip.
std::string toJson(const Analysis& analysis, const std::string& opencv);

// errors.csv: one row per listed image, RFC 4180 quoting.
std::string toCsv(const Analysis& analysis);

// index.html: one self-contained page (styles, charts and thumbnails
// inline, no scripts, nothing fetched).
std::string toHtml(const Analysis& analysis, const PageInfo& info);
// The same, written straight to `out` (no copy of the page in memory).
void writeHtml(std::ostream& out, const Analysis& analysis,
               const PageInfo& info);

// `text` quoted as an RFC 4180 CSV field when it holds a comma, a quote or
// a line break.
std::string csvField(const std::string& text);

// Writes `content` to `path` through a temporary file in the same folder
// and a rename, so that no reader ever sees a partial file. On failure
// returns false with the reason in `error` and leaves `path` as it was.
bool writeFileAtomically(const std::string& path, const std::string& content,
                         std::string& error);
// The same for content that `write` streams into the file.
bool writeFileAtomically(const std::string& path,
                         const std::function<void(std::ostream&)>& write,
                         std::string& error);
