// calibcheck-report: runs calibcheck's check on the capture folder it is
// started in and writes DIR/index.html, DIR/errors.csv and DIR/report.json,
// then prints a one-line summary.
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <exception>
#include <filesystem>
#include <iostream>
#include <opencv2/core/utils/logger.hpp>
#include <string>
#include <thread>

#include "app/load.h"
#include "measure/camera_tag.h"
#include "measure/robot_tag.h"
#include "report/analysis.h"
#include "report/writers.h"

namespace {

const char* kUsage =
    "usage: calibcheck-report [--out DIR] [--max-error E] [--threads N] "
    "[--tag-id ID] [--help] [--version]";

const char* kHelp = R"(
Runs calibcheck's check in the current folder (data_camera.yml,
imageFile.xml, data_robot.yml and the listed images) and writes
  DIR/index.html   a page with the verdict, a table-plane map, an error
                   chart, a table of every image and a thumbnail per tag
  DIR/errors.csv   one row per listed image
  DIR/report.json  every number, with the solved camera pose
then prints a one-line summary.

  --out DIR      output folder (default: calibcheck-report), created if needed
  --max-error E  fail (exit 1) when a kept image's error is above E,
                 in the robot positions' length unit
  --tag-id ID    measure only the marker with this id as the tag (an image
                 without it is skipped as "no tag detected"); without it the
                 first marker the detector reports is the tag, as in
                 calibcheck
  --threads N    observe images on N threads (default: every core this
                 process may use)

Exit status: 0 done (and within E), 1 an error above E, 2 bad options,
255 an input that cannot be used or an output folder that cannot be written.
)";

struct Options {
  std::string out = "calibcheck-report";
  bool hasThreshold = false;
  double threshold = 0;
  int threads = 0;
  int tagId = -1;
};

bool parseNumber(const std::string& text, double& value) {
  try {
    size_t used = 0;
    value = std::stod(text, &used);
    return used == text.size() && std::isfinite(value);
  } catch (const std::exception&) {
    return false;
  }
}

// Cores this process may run on (taskset and cgroup cpusets narrow them),
// which hardware_concurrency() does not see.
int usableCores() {
  cpu_set_t cpus;
  if (sched_getaffinity(0, sizeof(cpus), &cpus) == 0) {
    return std::max(1, CPU_COUNT(&cpus));
  }
  return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

// Returns -1 to go on, or the exit status.
int parseOptions(int argc, char** argv, Options& options) {
  for (int a = 1; a < argc; ++a) {
    const std::string option = argv[a];
    const bool hasValue = a + 1 < argc;
    double number = 0;
    if (option == "--help") {
      std::cout << kUsage << "\n" << kHelp;
      return 0;
    } else if (option == "--version") {
      std::cout << "calibcheck-report " << CALIBCHECK_VERSION << " (OpenCV "
                << cv::getVersionString() << ")\n";
      return 0;
    } else if (option == "--out" && hasValue) {
      options.out = argv[++a];
    } else if (option == "--max-error" && hasValue &&
               parseNumber(argv[a + 1], number) && number >= 0) {
      options.hasThreshold = true;
      options.threshold = number;
      ++a;
    } else if (option == "--tag-id" && hasValue &&
               parseNumber(argv[a + 1], number) && number >= 0 &&
               number < 1000 && number == std::floor(number)) {
      options.tagId = static_cast<int>(number);
      ++a;
    } else if (option == "--threads" && hasValue &&
               parseNumber(argv[a + 1], number) && number >= 1 &&
               number <= 1024 && number == std::floor(number)) {
      options.threads = static_cast<int>(number);
      ++a;
    } else {
      std::cerr << kUsage << "\n";
      return 2;
    }
  }
  if (options.threads == 0) options.threads = usableCores();
  return -1;
}

std::string localDate() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[64];
  std::strftime(text, sizeof(text), "%Y-%m-%d %H:%M %Z", &local);
  return text;
}

// Progress goes to a copy of standard error taken at start: decodes point
// descriptor 2 at /dev/null while they run.
void showProgress(int progressFd, int done, int total) {
  if (progressFd < 0) return;
  const std::string line = "\robserving " + std::to_string(done) + "/" +
                           std::to_string(total) + (done == total ? "\n" : "");
  if (write(progressFd, line.data(), line.size()) < 0) return;
}

int writeReport(const Options& options, const Analysis& analysis) {
  PageInfo info;
  info.folder = std::filesystem::current_path().filename().string();
  info.date = localDate();
  info.opencv = cv::getVersionString();
  info.hasThreshold = options.hasThreshold;
  info.threshold = options.threshold;
  info.tagId = options.tagId;
  info.suggestedTagId = likelyTagId(analysis.images);

  std::error_code made;
  std::filesystem::create_directories(options.out, made);
  if (made || !std::filesystem::is_directory(options.out)) {
    std::cout << "CANNOT write the report: " << options.out << ": "
              << (made ? made.message() : "not a folder") << std::endl;
    return -1;
  }
  // The page is streamed to its file: with every thumbnail inline it is
  // the one output that grows with the number of images.
  const std::pair<const char*, std::function<void(std::ostream&)>> files[] = {
      {"report.json",
       [&](std::ostream& out) { out << toJson(analysis, info.opencv); }},
      {"errors.csv", [&](std::ostream& out) { out << toCsv(analysis); }},
      {"index.html",
       [&](std::ostream& out) { writeHtml(out, analysis, info); }}};
  for (const auto& [name, write] : files) {
    std::string error;
    const std::string path = options.out + "/" + name;
    if (!writeFileAtomically(path, write, error)) {
      std::cout << "CANNOT write the report: " << path << ": " << error
                << std::endl;
      return -1;
    }
  }

  const Summary& s = analysis.summary;
  std::cout << analysis.images.size() << " images, " << s.kept << " kept, max "
            << "error " << s.maxError << ", rms " << s.rmsError << ", "
            << s.outliers << (s.outliers == 1 ? " outlier" : " outliers");
  if (s.outliers > 0) {
    std::cout << " (";
    bool first = true;
    for (const ImageResult& image : analysis.images) {
      if (!image.outlier) continue;
      const std::string& p = image.path;
      std::cout << (first ? "" : ", ") << p.substr(p.find_last_of('/') + 1);
      first = false;
    }
    std::cout << ")";
  }
  std::cout << ": " << options.out << "/index.html" << std::endl;
  int above = 0;
  return passes(analysis, info, above) ? 0 : 1;
}

int runReport(const Options& options) {
  RunData run;
  run.tagOffset = makeTagOffset();
  createDetector(run);
  if (!loadInputs(run)) return -1;

  // The images are spread over our threads; the library's own threads
  // inside one detection would only compete with them.
  if (options.threads > 1) cv::setNumThreads(1);
  const int progressFd =
      isatty(STDERR_FILENO) ? fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3) : -1;
  std::vector<ImageResult> images = observeImages(
      run, options.threads, options.tagId,
      [&](int done) { showProgress(progressFd, done, run.imageCount); });
  if (progressFd >= 0) close(progressFd);

  Analysis analysis;
  std::string message;
  if (!analyseRun(run, std::move(images), options.threads, analysis, message)) {
    std::cout << message << std::endl;
    return -1;
  }
  return writeReport(options, analysis);
}

}  // namespace

int main(int argc, char** argv) {
  cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
  Options options;
  const int status = parseOptions(argc, argv, options);
  if (status >= 0) return status;
  try {
    return runReport(options);
  } catch (const std::exception& error) {
    // A library error no check foresaw: one line rather than an abort.
    printUnforeseenFailure(error);
    return -1;
  }
}
