// calibcheck-report's page in a real browser: headless Chromium opens it
// from a file URL, offline, and a harness page beside it reports whether
// both charts and every thumbnail rendered and what the page fetched.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <opencv2/core.hpp>

#include "tests/scene_util.h"
#include "tests/util/test_util.h"

namespace {

using testutil::RunResult;
using testutil::TempDir;

// Chromium from CALIBCHECK_CHROMIUM or the PATH, or "" when there is none.
std::string findChromium() {
  if (const char* set = std::getenv("CALIBCHECK_CHROMIUM")) return set;
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin";
  for (size_t start = 0; start <= dirs.size();) {
    const size_t end = std::min(dirs.find(':', start), dirs.size());
    for (const char* name : {"chromium", "chromium-browser"}) {
      const std::string candidate =
          dirs.substr(start, end - start) + "/" + name;
      if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    start = end + 1;
  }
  return "";
}

// Loads index.html in a frame (same origin under
// --allow-file-access-from-files) and writes what it finds as JSON.
const char* kHarness = R"(<!DOCTYPE html>
<html><body><iframe id="page" src="index.html" width="1280" height="3000">
</iframe><pre id="result">not loaded</pre><script>
document.getElementById('page').addEventListener('load', () => {
  const frame = document.getElementById('page');
  const doc = frame.contentDocument;
  const area = id => {
    const svg = doc.getElementById(id);
    if (!svg) return 0;
    const box = svg.getBBox();
    return box.width * box.height;
  };
  const thumbs = [...doc.querySelectorAll('.thumb img')];
  document.getElementById('result').textContent = JSON.stringify({
    map: area('map'),
    errors: area('errors'),
    arrows: doc.querySelectorAll('#map .arrow').length,
    thumbnails: thumbs.length,
    decoded: thumbs.filter(i => i.complete && i.naturalWidth > 0).length,
    fetched: frame.contentWindow.performance.getEntriesByType('resource')
                 .map(e => e.name)
  });
});
</script></body></html>
)";

std::vector<std::string> chromiumArgs(const TempDir& profile) {
  std::vector<std::string> args = {"--headless",
                                   "--disable-gpu",
                                   "--disable-quic",
                                   "--no-first-run",
                                   "--disable-background-networking",
                                   "--disable-component-update",
                                   "--disable-sync",
                                   "--user-data-dir=" + profile.path(),
                                   "--hide-scrollbars"};
  // Chromium refuses to start as root with its sandbox on.
  if (geteuid() == 0) args.push_back("--no-sandbox");
  return args;
}

TEST(ReportPage, RendersChartsAndThumbnailsOfflineInChromium) {
  const std::string chromium = findChromium();
  if (chromium.empty()) {
    GTEST_SKIP() << "no chromium on PATH (scripts/install-deps installs it)";
  }
  TempDir dir;
  scene::render(dir,
                {"--seed", "1", "--images", "20", "--width", "1280", "--height",
                 "960", "--move-robot", "7", "0.01", "0", "0"});
  const RunResult report = testutil::runProgram(testutil::reportBinary(),
                                                {"--out", "page"}, dir.path());
  ASSERT_EQ(report.exitStatus, 0) << report.out;
  dir.write("page/harness.html", kHarness);

  TempDir profile;
  std::vector<std::string> args = chromiumArgs(profile);
  args.insert(args.end(),
              {"--allow-file-access-from-files", "--virtual-time-budget=10000",
               "--log-net-log=" + dir.file("netlog.json"), "--dump-dom",
               "file://" + dir.file("page/harness.html")});
  const RunResult browser = testutil::runProgram(chromium, args, dir.path());
  ASSERT_EQ(browser.exitStatus, 0) << browser.err;

  const size_t open = browser.out.find("<pre id=\"result\">");
  const size_t close = browser.out.find("</pre>", open);
  ASSERT_NE(open, std::string::npos) << browser.out;
  const std::string result = browser.out.substr(open + 17, close - open - 17);
  cv::FileStorage json(result, cv::FileStorage::READ | cv::FileStorage::MEMORY |
                                   cv::FileStorage::FORMAT_JSON);
  ASSERT_TRUE(json.isOpened()) << result;
  EXPECT_GT(static_cast<double>(json["map"]), 1000) << result;
  EXPECT_GT(static_cast<double>(json["errors"]), 1000) << result;
  EXPECT_EQ(static_cast<int>(json["arrows"]), 20) << result;
  EXPECT_EQ(static_cast<int>(json["thumbnails"]), 20) << result;
  EXPECT_EQ(static_cast<int>(json["decoded"]), 20) << result;
  EXPECT_EQ(json["fetched"].size(), 0u) << result;

  // Nothing went to the network on the page's behalf. Every request in the
  // net log names its initiator: the browser's own background requests are
  // "not an origin", and one the page starts carries the page's origin
  // ("null" for a file URL).
  const std::string netlog = testutil::readFile(dir.file("netlog.json"));
  ASSERT_FALSE(netlog.empty());
  const std::string key = "\"initiator\":\"";
  for (size_t at = netlog.find(key); at != std::string::npos;
       at = netlog.find(key, at + 1)) {
    const size_t start = at + key.size();
    EXPECT_EQ(netlog.substr(start, netlog.find('"', start) - start),
              "not an origin");
  }
}

}  // namespace
