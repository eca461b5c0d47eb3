#include "tests/scene_util.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace scene {

namespace {

namespace fs = std::filesystem;

// FNV-1a, 64 bits: a cache key, not a defence against anyone.
void hashBytes(std::uint64_t& hash, const char* data, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) {
    hash ^= static_cast<unsigned char>(data[i]);
    hash *= 1099511628211ull;
  }
}

// What a rendered scene follows from: the renderer's own bytes (its static
// libraries are linked in), the OpenCV it runs on and every option in order.
// The whole text is kept beside the cached scene, so that a hash collision
// cannot hand out another scene.
std::string keyText(const std::vector<std::string>& options) {
  std::uint64_t binaryHash = 14695981039346656037ull;
  std::ifstream binary(testutil::renderBinary(), std::ios::binary);
  char block[1 << 16];
  std::uintmax_t size = 0;
  while (binary.read(block, sizeof(block)) || binary.gcount() > 0) {
    hashBytes(binaryHash, block, static_cast<std::size_t>(binary.gcount()));
    size += static_cast<std::uintmax_t>(binary.gcount());
  }
  std::string text = "renderer " + testutil::renderBinary() + " " +
                     std::to_string(size) + " " + std::to_string(binaryHash) +
                     "\nopencv " SCENE_CACHE_OPENCV "\n";
  for (const std::string& option : options) text += option + "\n";
  return text;
}

std::string hexHash(const std::string& text) {
  std::uint64_t hash = 14695981039346656037ull;
  hashBytes(hash, text.data(), text.size());
  char hex[17];
  std::snprintf(hex, sizeof(hex), "%016llx",
                static_cast<unsigned long long>(hash));
  return hex;
}

// Runs the renderer into `out`; fails the test and returns false when it
// fails.
bool renderInto(const std::string& out,
                const std::vector<std::string>& options) {
  std::vector<std::string> args = {"--out", out};
  args.insert(args.end(), options.begin(), options.end());
  const testutil::RunResult run =
      testutil::runProgram(testutil::renderBinary(), args, out);
  EXPECT_EQ(run.exitStatus, 0) << run.err;
  return !run.signaled && run.exitStatus == 0;
}

// An exclusive lock on a file, held while the object lives; parallel test
// processes asking for the same scene wait here while one renders it.
class FileLock {
 public:
  explicit FileLock(const std::string& path)
      : fd_(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {
    if (fd_ >= 0) {
      while (flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
      }
    }
  }
  ~FileLock() {
    if (fd_ >= 0) close(fd_);
  }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  bool held() const { return fd_ >= 0; }

 private:
  int fd_;
};

}  // namespace

// Each scene is rendered once into the build's cache (SCENE_CACHE_DIR) and
// copied into the test's folder: tests may change their copy, never the
// cached one. A cached scene counts only once its folder has been renamed
// into place beside a key file that matches in full.
void render(const testutil::TempDir& dir,
            const std::vector<std::string>& options) {
  render(dir.path(), options);
}

void render(const std::string& path, const std::vector<std::string>& options) {
  std::error_code made;
  fs::create_directories(path, made);
  ASSERT_FALSE(made) << "cannot make " << path << ": " << made.message();
  const std::string key = keyText(options);
  const std::string name = hexHash(key);
  const fs::path root = SCENE_CACHE_DIR;
  const fs::path cached = root / name;
  const fs::path keyFile = root / (name + ".key");
  std::error_code error;
  fs::create_directories(root, error);
  ASSERT_FALSE(error) << "cannot make " << root << ": " << error.message();
  {
    const FileLock lock((root / (name + ".lock")).string());
    ASSERT_TRUE(lock.held()) << "cannot lock the scene cache in " << root;
    if (fs::is_directory(cached) &&
        testutil::readFile(keyFile.string()) != key) {
      // Another scene with the same hash: render this one uncached.
      renderInto(path, options);
      return;
    }
    if (!fs::is_directory(cached)) {
      const fs::path partial = root / (name + ".partial");
      fs::remove_all(partial, error);
      fs::create_directories(partial, error);
      ASSERT_FALSE(error) << "cannot make " << partial << ": "
                          << error.message();
      if (!renderInto(partial.string(), options)) {
        fs::remove_all(partial, error);
        return;
      }
      testutil::writeFile(keyFile.string(), key);
      fs::rename(partial, cached, error);
      ASSERT_FALSE(error) << "cannot store the scene in " << cached << ": "
                          << error.message();
    }
  }
  fs::copy(cached, path,
           fs::copy_options::recursive | fs::copy_options::overwrite_existing,
           error);
  ASSERT_FALSE(error) << "cannot copy " << cached << " into " << path << ": "
                      << error.message();
}

std::string imagePath(int i) {
  char name[32];
  std::snprintf(name, sizeof(name), "images/img_%03d.png", i);
  return name;
}

}  // namespace scene
