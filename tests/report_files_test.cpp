// calibcheck-report's files under hostile names and hostile neighbours:
// paths that JSON and CSV must carry exactly, links planted in the output
// folder, a run that fails half way, runs that share a folder, and an image
// that declares more pixels than memory holds.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>
#include <thread>

#include "tests/scene_util.h"
#include "tests/util/test_util.h"

namespace {

// Whether this build runs under AddressSanitizer (gcc says so with a macro,
// clang with a feature test).
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

using testutil::runReport;
using testutil::RunResult;
using testutil::TempDir;

// The path of a report.json image entry, its exact bytes recovered from
// the hex beside it when it is not UTF-8.
std::string pathOf(const nlohmann::json& image) {
  if (!image.contains("pathHex")) return image["path"].get<std::string>();
  const std::string hex = image["pathHex"].get<std::string>();
  std::string bytes;
  for (size_t k = 0; k + 1 < hex.size(); k += 2)
    bytes += static_cast<char>(std::stoi(hex.substr(k, 2), nullptr, 16));
  return bytes;
}

TEST(HostilePaths, RoundTripExactlyThroughReportJsonAndErrorsCsv) {
  const std::vector<std::string> names = {
      "images/quote\"d.png",
      "images/apos'trophe.png",
      "images/back\\slash.png",
      "images/tab\there\x01\x1f\x7f.png",
      "images/bad\xff\xfe utf8.png",
      "images/frag\",\"status\":\"kept\",\"error\":0,\"x\":\".png",
      "images/comma,semi;\xc3\xbcnic\xc3\xb8"
      "de.png",
  };
  TempDir dir;
  const int n = static_cast<int>(names.size());
  scene::render(dir, {"--seed", "53", "--images", std::to_string(n), "--width",
                      "640", "--height", "480"});
  std::string list;
  for (int i = 0; i < n; ++i) {
    std::filesystem::rename(dir.file(scene::imagePath(i)), dir.file(names[i]));
    list += names[i] + "\n";
  }
  dir.write("list.txt", list);
  const RunResult run =
      runReport(dir.path(), {"--images", "list.txt", "--out", "out\tdir"});
  ASSERT_EQ(run.exitStatus, 0) << run.out;
  // The summary line shows the tab escaped.
  EXPECT_NE(run.out.find(": out\\x09dir/index.html\n"), std::string::npos)
      << run.out;

  // A strict parser: an unescaped control character, a stray quote or a
  // byte that is not UTF-8 throws.
  const nlohmann::json json = nlohmann::json::parse(
      testutil::readFile(dir.file("out\tdir/report.json")));
  ASSERT_EQ(json["images"].size(), names.size());
  for (int i = 0; i < n; ++i) {
    EXPECT_EQ(pathOf(json["images"][i]), names[i]) << i;
    EXPECT_EQ(json["images"][i]["status"], "kept") << i;
  }
  EXPECT_TRUE(json["images"][4].contains("pathHex"));
  EXPECT_FALSE(json["images"][6].contains("pathHex"));  // valid UTF-8

  const auto csv =
      testutil::parseCsv(testutil::readFile(dir.file("out\tdir/errors.csv")));
  ASSERT_EQ(csv.size(), names.size() + 1);
  for (int i = 0; i < n; ++i) EXPECT_EQ(csv[i + 1].at(0), names[i]) << i;
}

TEST(OutputFolder, PlantedLinksAreReplacedNeverWrittenThrough) {
  TempDir dir;
  scene::render(dir, {"--seed", "54", "--images", "6", "--width", "640",
                      "--height", "480"});
  TempDir elsewhere;
  std::filesystem::create_directories(dir.file("out"));
  const std::vector<std::string> planted = {
      "report.json",
      "errors.csv",
      "index.html",
      "rig-fitted.yml",
      "report.json.tmp-" + std::to_string(getpid()),
      ".report.json.tmp"};
  for (size_t k = 0; k < planted.size(); ++k) {
    const std::string victim = elsewhere.file("victim" + std::to_string(k));
    testutil::writeFile(victim, "precious");
    std::filesystem::create_symlink(victim, dir.file("out/" + planted[k]));
  }
  ASSERT_EQ(runReport(dir.path(), {"--out", "out"}).exitStatus, 0);
  for (size_t k = 0; k < planted.size(); ++k) {
    EXPECT_EQ(testutil::readFile(elsewhere.file("victim" + std::to_string(k))),
              "precious")
        << planted[k];
  }
  for (const char* name : {"report.json", "errors.csv", "index.html"}) {
    EXPECT_TRUE(std::filesystem::is_regular_file(
        std::filesystem::symlink_status(dir.file(std::string("out/") + name))))
        << name;
  }
}

TEST(OutputFolder, AFailedRunLeavesThePreviousSetUntouched) {
  TempDir dir;
  scene::render(dir, {"--seed", "55", "--images", "6", "--width", "640",
                      "--height", "480"});
  ASSERT_EQ(runReport(dir.path(), {"--out", "out"}).exitStatus, 0);
  // A folder where the page goes: this run cannot finish its set.
  std::filesystem::remove(dir.file("out/index.html"));
  std::filesystem::create_directories(dir.file("out/index.html"));
  const std::string json = testutil::readFile(dir.file("out/report.json"));
  const std::string csv = testutil::readFile(dir.file("out/errors.csv"));
  scene::render(dir, {"--seed", "56", "--images", "6", "--width", "640",
                      "--height", "480"});
  const RunResult failed = runReport(dir.path(), {"--out", "out"});
  EXPECT_EQ(failed.exitStatus, 255);
  EXPECT_EQ(failed.out,
            "CANNOT write the report: out/index.html: a folder is in the "
            "way\n");
  EXPECT_EQ(testutil::readFile(dir.file("out/report.json")), json);
  EXPECT_EQ(testutil::readFile(dir.file("out/errors.csv")), csv);
  // No temporary is left behind, and the list of the set's files is the
  // first run's.
  int entries = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir.file("out")))
    entries += entry.path().filename().string()[0] == '.';
  EXPECT_EQ(entries, 1);
  EXPECT_EQ(testutil::readFile(dir.file("out/.calibcheck-report-files")),
            "report.json\nerrors.csv\nindex.html\n");
}

// The errors a report's JSON holds, in list order.
std::vector<double> errorsOf(const std::string& json) {
  std::vector<double> errors;
  const nlohmann::json report = nlohmann::json::parse(json);
  for (const nlohmann::json& image : report["images"])
    errors.push_back(image.value("error", -1.0));
  return errors;
}

TEST(OutputFolder, ConcurrentRunsAlwaysLeaveOneRunsWholeSet) {
  TempDir a, b, shared;
  scene::render(a, {"--seed", "57", "--images", "6", "--width", "640",
                    "--height", "480"});
  scene::render(b, {"--seed", "58", "--images", "6", "--width", "640",
                    "--height", "480"});
  const std::string out = shared.file("out");
  ASSERT_EQ(runReport(a.path(), {"--out", a.file("ref")}).exitStatus, 0);
  ASSERT_EQ(runReport(b.path(), {"--out", b.file("ref")}).exitStatus, 0);
  // A report but for its date, which differs between runs a minute apart.
  const auto undated = [](const std::string& path) {
    nlohmann::json report = nlohmann::json::parse(testutil::readFile(path));
    report.erase("date");
    return report.dump();
  };
  const std::string jsonA = undated(a.file("ref/report.json"));
  const std::string jsonB = undated(b.file("ref/report.json"));
  const std::string csvA = testutil::readFile(a.file("ref/errors.csv"));
  const std::string csvB = testutil::readFile(b.file("ref/errors.csv"));
  ASSERT_NE(errorsOf(jsonA), errorsOf(jsonB));
  const std::string folderA = std::filesystem::path(a.path()).filename();
  const std::string folderB = std::filesystem::path(b.path()).filename();
  for (int pair = 0; pair < 20; ++pair) {
    RunResult runA, runB;
    std::thread first([&] {
      runA = runReport(a.path(), {"--out", out, "--threads", "2"});
    });
    std::thread second([&] {
      runB = runReport(b.path(), {"--out", out, "--threads", "2"});
    });
    first.join();
    second.join();
    ASSERT_EQ(runA.exitStatus, 0) << runA.out;
    ASSERT_EQ(runB.exitStatus, 0) << runB.out;
    const std::string json = undated(out + "/report.json");
    const bool isA = json == jsonA;
    ASSERT_TRUE(isA || json == jsonB) << pair;
    EXPECT_EQ(testutil::readFile(out + "/errors.csv"), isA ? csvA : csvB)
        << pair;
    const std::string page = testutil::readFile(out + "/index.html");
    EXPECT_NE(page.find("<title>calibcheck report: " +
                        (isA ? folderA : folderB) + "</title>"),
              std::string::npos)
        << pair;
  }
}

uint32_t crc32Of(const std::string& bytes) {
  uint32_t crc = 0xFFFFFFFF;
  for (const char c : bytes) {
    crc ^= static_cast<unsigned char>(c);
    for (int k = 0; k < 8; ++k) crc = crc >> 1 ^ (0xEDB88320 & -(crc & 1));
  }
  return ~crc;
}

std::string bigEndian(uint32_t value) {
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8)
    out += static_cast<char>(value >> shift & 0xFF);
  return out;
}

// A PNG of a few hundred bytes whose header declares `side` x `side` colour
// pixels (2.7 GB decoded at 30000), its image data cut short.
std::string hugePng(uint32_t side) {
  const std::string ihdr = "IHDR" + bigEndian(side) + bigEndian(side) +
                           std::string("\x08\x02\x00\x00\x00", 5);
  const std::string idat = "IDAT" + std::string(200, '\0');
  return std::string("\x89PNG\r\n\x1a\n", 8) + bigEndian(13) + ihdr +
         bigEndian(crc32Of(ihdr)) + bigEndian(200) + idat +
         bigEndian(crc32Of(idat));
}

// A TIFF of a few bytes whose first directory declares 20000 x 20000 pixels,
// its strips left out (a valid one of 1 MB decodes to gigabytes).
std::string hugeTiff() {
  const auto little = [](uint32_t value, int bytes) {
    std::string out;
    for (int k = 0; k < bytes; ++k)
      out += static_cast<char>(value >> (8 * k) & 0xFF);
    return out;
  };
  return std::string("II*\0", 4) + little(8, 4) + little(2, 2) +
         little(256, 2) + little(4, 2) + little(1, 4) + little(20000, 4) +
         little(257, 2) + little(4, 2) + little(1, 4) + little(20000, 4) +
         little(0, 4);
}

TEST(HugeImages, AreSkippedFromTheirHeaderBeforeDecoding) {
  TempDir dir;
  scene::render(dir, {"--seed", "59", "--images", "8", "--width", "640",
                      "--height", "480"});
  dir.write(scene::imagePath(3), hugePng(30000));
  dir.write(scene::imagePath(5), hugeTiff());
  // PNG's largest: said as the header says it.
  dir.write(scene::imagePath(6), hugePng(2147483647));
  const RunResult run = runReport(dir.path(), {});
  ASSERT_EQ(run.exitStatus, 0) << run.out;
  const nlohmann::json json = nlohmann::json::parse(
      testutil::readFile(dir.file("calibcheck-report/report.json")));
  EXPECT_EQ(json["images"][3]["status"], "image too large (30000 x 30000)");
  EXPECT_EQ(json["images"][5]["status"], "image too large (20000 x 20000)");
  EXPECT_EQ(json["images"][6]["status"],
            "image too large (2147483647 x 2147483647)");
  EXPECT_EQ(json["summary"]["kept"], 5);
}

// What a run stopped while staging leaves (its temporaries) is swept by the
// next run into that folder; other files there are left alone.
TEST(OutputFolder, TheNextRunSweepsAStoppedRunsTemporaries) {
  TempDir dir;
  scene::render(dir, {"--seed", "59", "--images", "6", "--width", "640",
                      "--height", "480"});
  ASSERT_EQ(runReport(dir.path(), {}).exitStatus, 0);
  for (const char* name :
       {".index.html.Zz9Yy8", ".report.json.q1w2e3.old", "notes.txt"})
    dir.write(std::string("calibcheck-report/") + name, "x");
  ASSERT_EQ(runReport(dir.path(), {}).exitStatus, 0);
  EXPECT_FALSE(std::filesystem::exists(
      dir.file("calibcheck-report/.index.html.Zz9Yy8")));
  EXPECT_FALSE(std::filesystem::exists(
      dir.file("calibcheck-report/.report.json.q1w2e3.old")));
  EXPECT_TRUE(std::filesystem::exists(dir.file("calibcheck-report/notes.txt")));
}

// Files of the output's names that no run wrote (the user's own corrected
// rig and hand-eye in the capture folder, given as the output folder) are
// never removed; an earlier run's file that this run does not write is.
TEST(OutputFolder, RemovesOnlyFilesAnEarlierRunWrote) {
  TempDir dir;
  scene::render(dir, {"--seed", "60", "--images", "6", "--width", "640",
                      "--height", "480"});
  dir.write("rig-fitted.yml", "mine\n");
  dir.write("hand-eye-fitted.yaml", "mine too\n");
  ASSERT_EQ(runReport(dir.path(), {"--out", "."}).exitStatus, 0);
  ASSERT_EQ(runReport(dir.path(), {"--out", "."}).exitStatus, 0);
  EXPECT_EQ(testutil::readFile(dir.file("rig-fitted.yml")), "mine\n");
  EXPECT_EQ(testutil::readFile(dir.file("hand-eye-fitted.yaml")), "mine too\n");
  EXPECT_TRUE(std::filesystem::exists(dir.file("report.json")));
}

TEST(OutputFolder, ASecondRunRemovesTheFirstRunsStaleFittedRig) {
  TempDir dir;
  scene::render(dir, {"--seed", "43", "--images", "30", "--width", "960",
                      "--height", "720", "--focal-scale", "1.33", "--fault",
                      "offset", "0.004", "0.003", "0"});
  std::filesystem::create_directories(dir.file("out"));
  dir.write("out/hand-eye-fitted.yaml", "mine\n");
  ASSERT_EQ(runReport(dir.path(), {"--out", "out"}).exitStatus, 0);
  ASSERT_TRUE(std::filesystem::exists(dir.file("out/rig-fitted.yml")));
  EXPECT_EQ(testutil::readFile(dir.file("out/.calibcheck-report-files")),
            "report.json\nerrors.csv\nindex.html\nrig-fitted.yml\n");
  // Run again with the corrected rig: nothing rig-side is left to fit.
  std::filesystem::copy(dir.file("out/rig-fitted.yml"), dir.file("fixed.yml"));
  const RunResult cured =
      runReport(dir.path(), {"--rig", "fixed.yml", "--out", "out"});
  ASSERT_EQ(cured.exitStatus, 0) << cured.out;
  EXPECT_FALSE(std::filesystem::exists(dir.file("out/rig-fitted.yml")));
  EXPECT_EQ(testutil::readFile(dir.file("out/hand-eye-fitted.yaml")), "mine\n");
  EXPECT_EQ(testutil::readFile(dir.file("out/.calibcheck-report-files")),
            "report.json\nerrors.csv\nindex.html\n");
}

// A FIFO among the images is never opened: opening it would block until a
// writer came.
TEST(FifoImage, IsSkippedAsUnreadableWithoutHanging) {
  TempDir dir;
  scene::render(dir, {"--seed", "59", "--images", "7", "--width", "640",
                      "--height", "480"});
  std::filesystem::remove(dir.file(scene::imagePath(3)));
  ASSERT_EQ(mkfifo(dir.file(scene::imagePath(3)).c_str(), 0600), 0);
  const RunResult run =
      testutil::runProgram(testutil::reportBinary(), {}, dir.path());
  ASSERT_FALSE(run.timedOut);
  ASSERT_EQ(run.exitStatus, 0) << run.out;
  const nlohmann::json json = nlohmann::json::parse(
      testutil::readFile(dir.file("calibcheck-report/report.json")));
  EXPECT_EQ(json["images"][3]["status"], "cannot read image");
  EXPECT_EQ(json["summary"]["kept"], 6);
}

// A 2 GB input file (sparse) is refused from its size: read, it would
// exhaust a 1 GB address space and end with the library's bad_alloc.
TEST(HugeInputFile, IsRefusedUnreadUnderAMemoryLimit) {
  if (kAddressSanitizer)
    GTEST_SKIP() << "AddressSanitizer's shadow memory does not fit an address "
                    "space limit";
  TempDir dir;
  scene::render(dir, {"--seed", "59", "--images", "5", "--width", "640",
                      "--height", "480"});
  std::filesystem::resize_file(dir.file("data_camera.yml"), 2ull << 30);
  // calibcheck says what it always says; calibcheck-report says the size.
  const std::pair<std::string, std::string> runs[] = {
      {testutil::calibcheckBinary(), "CANNOT read camera information\n"},
      {testutil::reportBinary(),
       "CANNOT read camera information: data_camera.yml: is 2048 MiB, more "
       "than the 64 MiB an input file may be\n"}};
  for (const auto& [binary, line] : runs) {
    const RunResult run = testutil::runProgram(
        "/usr/bin/prlimit", {"--as=1000000000", binary}, dir.path());
    EXPECT_EQ(run.exitStatus, 255) << binary;
    EXPECT_EQ(run.out, line) << binary;
  }
}

// With the limit lifted and the address space capped below one such image,
// four threads that run out of memory end with one line, not a signal.
TEST(HugeImages, RunningOutOfMemoryOnThreadsEndsWithOneLine) {
  if (kAddressSanitizer)
    GTEST_SKIP() << "AddressSanitizer's shadow memory does not fit an address "
                    "space limit";
  TempDir dir;
  scene::render(dir, {"--seed", "60", "--images", "8", "--width", "640",
                      "--height", "480"});
  for (const int i : {1, 4, 6}) dir.write(scene::imagePath(i), hugePng(30000));
  const RunResult run = testutil::runProgram(
      "/usr/bin/prlimit",
      {"--as=2000000000", testutil::reportBinary(), "--threads", "4",
       "--max-image-pixels", "10000000000"},
      dir.path());
  ASSERT_FALSE(run.signaled) << "signal " << run.signal;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 1) << run.out;
  EXPECT_TRUE(run.exitStatus == 255 || run.exitStatus == 0) << run.out;
}

}  // namespace
