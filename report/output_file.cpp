#include "report/output_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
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

// The set being committed, for a signal handler to roll back or complete:
// paths prepared before the first rename, in the same fixed storage.
struct Committing {
  char path[4096];
  char temporary[4096];
  char backup[4096];
  volatile sig_atomic_t hasBackup;
  volatile sig_atomic_t renaming;  // its rename may have happened
};
Committing committing[kMaxStaged];
char obsoleteNames[kMaxStaged][4096];
volatile sig_atomic_t committingCount = 0;
volatile sig_atomic_t obsoleteCount = 0;
// 0: no commit; 1: backups taken or renames under way, a signal puts the
// previous set back; 2: every rename done, a signal completes the set.
volatile sig_atomic_t commitPhase = 0;

bool copyName(char (&to)[4096], const std::string& name) {
  if (name.size() >= sizeof(to)) return false;
  std::memcpy(to, name.c_str(), name.size() + 1);
  return true;
}

// Only rename, unlink and lstat: all three are async-signal-safe.
void settleCommit() {
  if (commitPhase == 2) {
    for (int k = 0; k < committingCount; ++k) unlink(committing[k].backup);
    for (int k = 0; k < obsoleteCount; ++k) unlink(obsoleteNames[k]);
    return;
  }
  if (commitPhase != 1) return;
  for (int k = 0; k < committingCount; ++k) {
    Committing& file = committing[k];
    struct stat status;
    // Renamed when its rename was started and its temporary is gone.
    if (file.renaming && lstat(file.temporary, &status) != 0) {
      if (file.hasBackup)
        rename(file.backup, file.path);
      else
        unlink(file.path);
    } else {
      unlink(file.temporary);
    }
    // A backup that is the same file as its path survives a rename onto it.
    unlink(file.backup);
  }
}

// SIGINT or SIGTERM while staging or committing: the previous set is put
// back (or the new one completed) and the temporaries go, then the signal
// does what it would have done.
void removeStagedAndDie(int signal) {
  settleCommit();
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
  // Either signal waits while the other's handler runs: one settles.
  struct sigaction action = {};
  action.sa_handler = removeStagedAndDie;
  sigemptyset(&action.sa_mask);
  sigaddset(&action.sa_mask, SIGINT);
  sigaddset(&action.sa_mask, SIGTERM);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

bool commitFiles(std::vector<StagedFile>& files, std::string& error,
                 const std::vector<std::string>& obsolete,
                 const std::function<void(size_t)>& betweenRenames) {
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
  // Every path the signal handler may touch, prepared before any backup.
  bool prepared = files.size() <= static_cast<size_t>(kMaxStaged) &&
                  obsolete.size() <= static_cast<size_t>(kMaxStaged);
  for (size_t k = 0; prepared && k < files.size(); ++k) {
    Committing& entry = committing[k];
    entry.hasBackup = 0;
    entry.renaming = 0;
    prepared = copyName(entry.path, files[k].path) &&
               copyName(entry.temporary, files[k].temporary) &&
               copyName(entry.backup, files[k].temporary + ".old");
  }
  for (size_t k = 0; prepared && k < obsolete.size(); ++k)
    prepared = copyName(obsoleteNames[k], obsolete[k]);
  if (!prepared) {
    error = (files.empty() ? std::string("") : files[0].path) +
            ": too many files or too long a path for one set";
    discardFiles(files);
    return false;
  }
  committingCount = static_cast<sig_atomic_t>(files.size());
  obsoleteCount = static_cast<sig_atomic_t>(obsolete.size());
  // The handler sees the prepared paths once it sees the phase.
  std::atomic_signal_fence(std::memory_order_seq_cst);
  commitPhase = 1;
  const auto endCommit = [&] {
    commitPhase = 0;
    committingCount = 0;
    obsoleteCount = 0;
  };
  // Each file the set replaces is first linked (or, where the file system
  // has no hard links, copied, a link as a link) to a backup beside it, so
  // that a rename failing half way (a full disk, an immutable file) or a
  // signal can put the previous set back whole.
  std::vector<std::string> backups(files.size());
  const auto dropBackups = [&] {
    for (const std::string& backup : backups)
      if (!backup.empty()) std::remove(backup.c_str());
  };
  for (size_t k = 0; k < files.size(); ++k) {
    struct stat target;
    if (lstat(files[k].path.c_str(), &target) != 0) continue;
    backups[k] = committing[k].backup;
    if (link(files[k].path.c_str(), backups[k].c_str()) != 0) {
      std::error_code copied;
      std::filesystem::copy(files[k].path, backups[k],
                            std::filesystem::copy_options::copy_symlinks,
                            copied);
      if (copied) {
        error = files[k].path + ": " + copied.message();
        backups[k].clear();
        dropBackups();
        discardFiles(files);
        endCommit();
        return false;
      }
    }
    committing[k].hasBackup = 1;
  }
  for (size_t k = 0; k < files.size(); ++k) {
    committing[k].renaming = 1;
    if (std::rename(files[k].temporary.c_str(), files[k].path.c_str()) == 0) {
      if (betweenRenames && k + 1 < files.size()) betweenRenames(k);
      continue;
    }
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
    endCommit();
    return false;
  }
  commitPhase = 2;
  dropBackups();
  for (const std::string& path : obsolete) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
  }
  for (const StagedFile& file : files) forgetStaged(file.temporary);
  files.clear();
  endCommit();
  return true;
}

std::vector<std::string> readNameList(const std::string& path) {
  std::vector<std::string> names;
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return names;
  struct stat status;
  std::string text;
  // A list of a few names: anything far longer is not one.
  if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode) &&
      status.st_size <= (1 << 16)) {
    char buffer[4096];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof(buffer))) > 0 ||
           (n < 0 && errno == EINTR)) {
      if (n > 0) text.append(buffer, n);
    }
  }
  close(fd);
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos;
       start = end + 1) {
    if (end > start) names.push_back(text.substr(start, end - start));
  }
  return names;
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
