// Helpers shared by the unit and end-to-end tests: scratch folders with
// inline fixture files, and runs of a built program inside such a folder.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace testutil {

// Names a parameterised test's case by its parameter's `name`:
// INSTANTIATE_TEST_SUITE_P(..., testing::Values(...), testutil::byName).
struct ByName {
  template <typename Info>
  std::string operator()(const Info& info) const {
    return info.param.name;
  }
};
inline constexpr ByName byName{};

// A fresh folder under the system temp dir, removed with everything in it
// when the object goes out of scope.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  // Writes `content` to `name` inside the folder, replacing any old file.
  void write(const std::string& name, const std::string& content) const;

 private:
  std::string path_;
};

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& content);

struct RunResult {
  std::string out;
  std::string err;
  int exitStatus = -1;  // valid when !signaled
  bool signaled = false;
  int signal = 0;
  bool timedOut = false;  // killed after the time limit (then signaled)
};

// Runs `program` with `args` in working folder `cwd`, with standard input
// closed, and collects both output streams. A run still going after
// `limitSeconds` is killed, so that a hang fails its test rather than the
// whole suite's time limit; both streams then end with a line saying so.
// The limit is far above any run's time on an idle machine (a few
// seconds), since a loaded CI machine running the tests under the
// sanitizers may be fifty times slower.
constexpr int kRunLimitSeconds = 600;
RunResult runProgram(const std::string& program,
                     const std::vector<std::string>& args,
                     const std::string& cwd,
                     int limitSeconds = kRunLimitSeconds);

// Paths of the built binaries, set by the build.
std::string calibcheckBinary();

}  // namespace testutil

namespace testutil {

// Text of one OpenCV YAML matrix node: `key: !!opencv-matrix` with rows,
// cols, dt ("d", "f", "i", ...) and the elements in row order.
std::string yamlMatrix(const std::string& key, int rows, int cols,
                       const std::string& dt, const std::string& data);

// A camera file, image list (XML, one <_> element per path, so that a
// one-path list is still a sequence) and robot file that load cleanly, for
// tests to break one piece at a time.
std::string goodCameraFile();
std::string imageListFile(const std::vector<std::string>& paths);
std::string robotFile(const std::string& quaternionRows,
                      const std::string& positionRows, int rows);

}  // namespace testutil

namespace testutil {
std::string renderBinary();
std::string reportBinary();

// Runs the built calibcheck-report with `args` in working folder `folder`.
RunResult runReport(const std::string& folder,
                    const std::vector<std::string>& args,
                    int limitSeconds = kRunLimitSeconds);

// The records of an RFC 4180 CSV text, one per CRLF-ended line (the tool
// writes no line breaks in fields); fails the test when the last record is
// unterminated.
std::vector<std::vector<std::string>> parseCsv(const std::string& text);

// What `action` writes to std::cout, which is restored afterwards.
std::string captureStdout(const std::function<void()>& action);

// `piece` written `times` times in a row.
std::string repeat(const std::string& piece, int times);
}  // namespace testutil
