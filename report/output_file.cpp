#include "report/output_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <streambuf>

namespace {

// An output stream buffer over a file descriptor.
class DescriptorBuffer : public std::streambuf {
 public:
  explicit DescriptorBuffer(int fd) : fd_(fd) {
    setp(buffer_, buffer_ + sizeof(buffer_));
  }
  int error() const { return error_; }

 protected:
  int_type overflow(int_type c) override {
    if (sync() != 0) return traits_type::eof();
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
      *pptr() = traits_type::to_char_type(c);
      pbump(1);
    }
    return traits_type::not_eof(c);
  }

  int sync() override {
    for (char* p = pbase(); p < pptr();) {
      const ssize_t n = ::write(fd_, p, pptr() - p);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        error_ = n < 0 ? errno : EIO;
        return -1;
      }
      p += n;
    }
    setp(buffer_, buffer_ + sizeof(buffer_));
    return 0;
  }

 private:
  int fd_;
  int error_ = 0;
  char buffer_[1 << 16];
};

std::string folderOf(const std::string& path) {
  const std::string folder = std::filesystem::path(path).parent_path().string();
  return folder.empty() ? "." : folder;
}

// The temporaries now on disk, for a signal handler to remove: fixed
// storage, since a handler may call nothing that allocates.
constexpr int kMaxStaged = 16;
char stagedNames[kMaxStaged][4096];
volatile sig_atomic_t stagedInUse[kMaxStaged];

void rememberStaged(const std::string& name) {
  if (name.size() >= sizeof(stagedNames[0])) return;
  for (int k = 0; k < kMaxStaged; ++k) {
    if (stagedInUse[k]) continue;
    std::memcpy(stagedNames[k], name.c_str(), name.size() + 1);
    stagedInUse[k] = 1;
    return;
  }
}

void forgetStaged(const std::string& name) {
  for (int k = 0; k < kMaxStaged; ++k)
    if (stagedInUse[k] && name == stagedNames[k]) stagedInUse[k] = 0;
}

// SIGINT or SIGTERM while staging: the temporaries go, then the signal
// does what it would have done.
void removeStagedAndDie(int signal) {
  for (int k = 0; k < kMaxStaged; ++k)
    if (stagedInUse[k]) unlink(stagedNames[k]);
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

}  // namespace

bool stageFile(const std::string& path,
               const std::function<void(std::ostream&)>& write,
               StagedFile& staged, std::string& error) {
  std::string name = folderOf(path) + "/." +
                     std::filesystem::path(path).filename().string() +
                     ".XXXXXX";
  const int fd = mkstemp(name.data());
  if (fd < 0) {
    error = std::strerror(errno);
    return false;
  }
  rememberStaged(name);
  // mkstemp makes the file 0600; give it the mode a plain create would.
  const mode_t mask = umask(0);
  umask(mask);
  fchmod(fd, 0666 & ~mask);
  DescriptorBuffer buffer(fd);
  std::ostream out(&buffer);
  write(out);
  out.flush();
  const int streamError = buffer.error();
  const bool written = out.good() && streamError == 0;
  const bool closed = close(fd) == 0;
  if (!written || !closed) {
    error = std::strerror(streamError != 0 ? streamError : errno ? errno : EIO);
    std::remove(name.c_str());
    forgetStaged(name);
    return false;
  }
  staged = {path, name};
  return true;
}

void discardFiles(std::vector<StagedFile>& files) {
  for (const StagedFile& file : files) {
    std::remove(file.temporary.c_str());
    forgetStaged(file.temporary);
  }
  files.clear();
}

void removeStagedOnSignals() {
  std::signal(SIGINT, removeStagedAndDie);
  std::signal(SIGTERM, removeStagedAndDie);
}

bool commitFiles(std::vector<StagedFile>& files, std::string& error) {
  for (const StagedFile& file : files) {
    // A rename replaces a file or a link (never writing through it), but
    // not a folder: find one before anything is renamed.
    struct stat target;
    if (lstat(file.path.c_str(), &target) == 0 && S_ISDIR(target.st_mode)) {
      error = file.path + ": a folder is in the way";
      discardFiles(files);
      return false;
    }
  }
  // Each file the set replaces is first linked (or, where the file system
  // has no hard links, copied, a link as a link) to a backup beside it, so
  // that a rename failing half way (a full disk, an immutable file) can
  // put the previous set back whole.
  std::vector<std::string> backups(files.size());
  const auto dropBackups = [&] {
    for (const std::string& backup : backups)
      if (!backup.empty()) std::remove(backup.c_str());
  };
  for (size_t k = 0; k < files.size(); ++k) {
    struct stat target;
    if (lstat(files[k].path.c_str(), &target) != 0) continue;
    backups[k] = files[k].temporary + ".old";
    if (link(files[k].path.c_str(), backups[k].c_str()) != 0) {
      std::error_code copied;
      std::filesystem::copy(files[k].path, backups[k],
                            std::filesystem::copy_options::copy_symlinks,
                            copied);
      if (!copied) continue;
      error = files[k].path + ": " + copied.message();
      backups[k].clear();
      dropBackups();
      discardFiles(files);
      return false;
    }
  }
  for (size_t k = 0; k < files.size(); ++k) {
    if (std::rename(files[k].temporary.c_str(), files[k].path.c_str()) == 0)
      continue;
    error = files[k].path + ": " + std::strerror(errno);
    for (size_t j = 0; j < k; ++j) {
      if (backups[j].empty()) {
        std::remove(files[j].path.c_str());
      } else if (std::rename(backups[j].c_str(), files[j].path.c_str()) == 0) {
        backups[j].clear();
      }
    }
    dropBackups();
    discardFiles(files);
    return false;
  }
  dropBackups();
  for (const StagedFile& file : files) forgetStaged(file.temporary);
  files.clear();
  return true;
}

void sweepStagedFiles(const std::string& folder,
                      const std::vector<std::string>& names) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    const std::string file = entry.path().filename().string();
    for (const std::string& name : names) {
      // "." name "." and mkstemp's six characters, maybe ".old" after.
      const std::string start = "." + name + ".";
      if (file.rfind(start, 0) != 0) continue;
      const std::string rest = file.substr(start.size());
      if (rest.size() == 6 || (rest.size() == 10 && rest.substr(6) == ".old")) {
        std::error_code ignored;
        std::filesystem::remove(entry.path(), ignored);
      }
    }
  }
}

FolderLock::FolderLock(const std::string& folder,
                       const std::function<void()>& waiting,
                       std::string& error) {
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    error = std::strerror(errno);
    return;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
    fd_ = fd;
    return;
  }
  if (errno == EWOULDBLOCK) {
    waiting();
    int locked;
    while ((locked = flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
    }
    if (locked == 0) {
      fd_ = fd;
      return;
    }
  }
  // A wait that fails is reported, not taken as held.
  error = std::strerror(errno);
  close(fd);
}

FolderLock::~FolderLock() {
  if (fd_ >= 0) close(fd_);
}
