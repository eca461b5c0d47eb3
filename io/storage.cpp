#include "io/storage.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

int nestingDepth(const std::string& text) {
  int flow = 0;    // open [ and {
  int markup = 0;  // open XML elements
  bool inTag = false, closingTag = false;
  std::vector<size_t> indents;  // YAML block levels, outside flow and markup
  size_t maxDepth = 0;
  bool lineStart = true;
  for (size_t i = 0; i < text.size(); ++i) {
    if (lineStart) {
      lineStart = false;
      size_t indent = 0;
      while (i + indent < text.size() && text[i + indent] == ' ') ++indent;
      const size_t first = i + indent;
      const bool blank = first >= text.size() || text[first] == '\n' ||
                         text[first] == '\r' || text[first] == '#';
      if (!blank && flow == 0 && markup == 0) {
        while (!indents.empty() && indents.back() >= indent) indents.pop_back();
        indents.push_back(indent);
      }
      i = first;
      if (i >= text.size()) break;
    }
    switch (text[i]) {
      case '\n':
        lineStart = true;
        break;
      case '[':
      case '{':
        ++flow;
        break;
      case ']':
      case '}':
        flow = std::max(flow - 1, 0);
        break;
      case '<': {
        const char next = i + 1 < text.size() ? text[i + 1] : '\0';
        if (next != '?' && next != '!') {
          inTag = true;
          closingTag = next == '/';
        }
        break;
      }
      case '>':
        if (inTag) {
          if (closingTag) {
            markup = std::max(markup - 1, 0);
          } else if (text[i - 1] != '/') {
            ++markup;
          }
          inTag = false;
        }
        break;
      default:
        break;
    }
    maxDepth = std::max(maxDepth, flow + markup + indents.size());
  }
  return static_cast<int>(std::min<size_t>(maxDepth, 1u << 30));
}

namespace {

// Most processor time a child may spend parsing one input file; real files
// take milliseconds. Processor time, not the clock's, so that a loaded
// machine does not refuse a sound file; the clock's limit only ends a child
// that the scheduler starves for a minute.
constexpr rlim_t kParseCpuSeconds = 3;
constexpr unsigned kParseWallSeconds = 60;

// The library's YAML parser loops forever on some malformed files (one is
// "%YAML:1.0\n x: 1\n- --\n"), and no pre-check can foresee them all. So a
// file is parsed first in a child process that a timer ends; the caller
// parses only a file that the child parsed cleanly.
bool parsesInChild(const std::string& path) {
  const pid_t pid = fork();
  if (pid < 0) return true;  // no process to spare: parse in-process
  if (pid == 0) {
    signal(SIGALRM, SIG_DFL);
    signal(SIGXCPU, SIG_DFL);
    const rlimit cpu{kParseCpuSeconds, kParseCpuSeconds + 1};
    setrlimit(RLIMIT_CPU, &cpu);
    alarm(kParseWallSeconds);
    int status = 1;
    try {
      cv::FileStorage storage(path, cv::FileStorage::READ);
      status = storage.isOpened() ? 0 : 1;
    } catch (...) {
    }
    _exit(status);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

bool openStorage(const std::string& path, cv::FileStorage& storage) {
  // Checked here so that a missing file never reaches the library, which
  // would log its own complaint to standard error.
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) return false;
  // No input of this tool comes near the cap: a 2 GB file must not take
  // half a minute and 4 GB before it is refused.
  std::string text;
  if (!readSmallFile(path, text)) return false;
  if (nestingDepth(text) > kMaxNestingDepth) return false;
  if (!parsesInChild(path)) return false;
  try {
    return storage.open(path, cv::FileStorage::READ);
  } catch (const std::exception&) {
    // cv::Exception mostly, but some malformed tags reach the standard
    // library first (std::length_error).
    return false;
  }
}

bool readMatrixNode(const cv::FileNode& node, cv::Mat& matrix) {
  if (node.isMap()) {
    // rows and cols converted as the library converts them: a string such
    // as "$5" reads as INT_MAX.
    const std::string dt = node["dt"].isString() ? node["dt"].string() : "";
    int64_t channels = 0;
    size_t at = 0;
    for (; at < dt.size() && std::isdigit(static_cast<unsigned char>(dt[at]));
         ++at) {
      channels = std::min<int64_t>(channels * 10 + (dt[at] - '0'), 1 << 20);
    }
    if (at == 0) channels = 1;
    const int64_t declared =
        static_cast<int64_t>(static_cast<int>(node["rows"])) *
        static_cast<int>(node["cols"]) * channels;
    if (declared != static_cast<int64_t>(node["data"].size())) return false;
  }
  node >> matrix;
  return true;
}

// Reads the matrix nodes `firstKey` and then `secondKey` of the file at
// `path`. On failure both outputs keep their contents.
bool readMatrixPair(const std::string& path, const char* firstKey,
                    cv::Mat& first, const char* secondKey, cv::Mat& second) {
  cv::FileStorage storage;
  if (!openStorage(path, storage)) return false;
  cv::Mat firstRead, secondRead;
  try {
    if (!readMatrixNode(storage[firstKey], firstRead) ||
        !readMatrixNode(storage[secondKey], secondRead)) {
      return false;
    }
  } catch (const std::exception&) {
    return false;
  }
  storage.release();
  first = firstRead;
  second = secondRead;
  return true;
}

bool readStatedImageSize(const std::string& path, cv::Size& size,
                         std::string& problem) {
  size = cv::Size();
  cv::FileStorage storage;
  if (!openStorage(path, storage)) {
    problem = "cannot be read";
    return false;
  }
  const cv::FileNode width = storage["image_width"];
  const cv::FileNode height = storage["image_height"];
  if (width.empty() && height.empty()) return true;
  // A whole number of pixels, written as an integer or a real.
  const auto whole = [](const cv::FileNode& node, int& out) {
    if (!node.isInt() && !node.isReal()) return false;
    const double value = node.real();
    if (!(value >= 1 && value <= 1e6) || value != std::floor(value))
      return false;
    out = static_cast<int>(value);
    return true;
  };
  cv::Size read;
  if (!whole(width, read.width) || !whole(height, read.height)) {
    problem = "image_width and image_height must be whole numbers from 1";
    return false;
  }
  size = read;
  return true;
}

namespace {

std::string largerThan(size_t maxBytes) {
  return "is larger than " + std::to_string(maxBytes >> 20) + " MiB";
}

// Opens `path` for reading without blocking on a FIFO that replaced the file
// after it was checked; -1 with errno set on failure.
int openInput(const std::string& path) {
  return open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
}

}  // namespace

std::string unreadableReason(const std::string& path, size_t maxBytes) {
  struct stat status {};
  if (stat(path.c_str(), &status) != 0) {
    if (errno == ENOENT || errno == ENOTDIR || path.empty())
      return "does not exist";
    return std::string("cannot be read: ") + std::strerror(errno);
  }
  if (S_ISDIR(status.st_mode)) return "is a folder, not a file";
  if (!S_ISREG(status.st_mode)) return "is not a regular file";
  if (static_cast<uintmax_t>(status.st_size) > maxBytes)
    return largerThan(maxBytes);
  const int fd = openInput(path);
  if (fd < 0) return std::string("cannot be read: ") + std::strerror(errno);
  close(fd);
  return "";
}

bool readSmallFile(const std::string& path, std::string& text,
                   size_t maxBytes) {
  const int fd = openInput(path);
  if (fd < 0) return false;
  // Checked on the open file: the path may have changed since a caller's
  // check.
  struct stat status {};
  std::string read;
  bool ok = fstat(fd, &status) == 0 && S_ISREG(status.st_mode) &&
            static_cast<uintmax_t>(status.st_size) <= maxBytes;
  if (ok) {
    read.resize(static_cast<size_t>(status.st_size));
    size_t at = 0;
    // A file that grows while read is read up to the cap and one byte more.
    while (ok) {
      if (at == read.size()) {
        if (read.size() > maxBytes) break;
        read.resize(
            std::min(std::max<size_t>(read.size() * 2, 4096), maxBytes + 1));
      }
      const ssize_t got = ::read(fd, &read[at], read.size() - at);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) ok = false;
      if (got <= 0) break;
      at += static_cast<size_t>(got);
    }
    read.resize(at);
    if (read.size() > maxBytes) ok = false;
  }
  close(fd);
  if (ok) text = std::move(read);
  return ok;
}

bool readSmallFile(const std::string& path, std::string& text, std::string& why,
                   size_t maxBytes) {
  if (readSmallFile(path, text, maxBytes)) return true;
  why = unreadableReason(path, maxBytes);
  // Readable now, but not when read: it changed, or a read failed.
  if (why.empty()) why = "cannot be read";
  return false;
}

std::string repeatedTopLevelKey(const std::string& path) {
  cv::FileStorage storage;
  if (!openStorage(path, storage)) return "";
  try {
    const cv::FileNode root = storage.root();
    if (!root.isMap()) return "";
    std::vector<std::string> keys;
    for (const cv::FileNode& node : root) {
      const std::string key = node.name();
      if (std::find(keys.begin(), keys.end(), key) != keys.end()) return key;
      keys.push_back(key);
    }
  } catch (const std::exception&) {
  }
  return "";
}
