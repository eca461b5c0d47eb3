// index.html: calibcheck-report's page.
#pragma once

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "companion/analysis.h"
#include "report/words.h"

// `text` for a page that declares UTF-8, in element text and quoted
// attributes alike.
std::string html(const std::string& text);

// Whether every kept image's error is at most the threshold (true without
// one), and how many are above it.
bool passes(const Analysis& analysis, const PageInfo& info, int& above);

// index.html for a run whose camera pose cannot be solved: the refusal,
// every image's status and the markers it shows, the cell, and the tags of
// the images kept.
void writeRefusalPage(std::ostream& out, const Analysis& analysis,
                      const PageInfo& info, const std::string& refusal);

// index.html: one self-contained page (styles, charts and thumbnails
// inline, no scripts, nothing fetched).
std::string toHtml(const Analysis& analysis, const PageInfo& info);
// The same, written straight to `out` (no copy of the page in memory).
void writeHtml(std::ostream& out, const Analysis& analysis,
               const PageInfo& info);
