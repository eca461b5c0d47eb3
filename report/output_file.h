// Output files that readers never see half written, written as one set.
#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <vector>

// A file written in full to a temporary beside its final path, not yet
// renamed into place.
struct StagedFile {
  std::string path;
  std::string temporary;
};

// Writes what `write` streams to a new temporary file in `path`'s folder,
// created with O_CREAT | O_EXCL (mkstemp), so that no link planted under a
// temporary's name is ever followed. On failure returns false with the
// reason in `error` and leaves nothing behind.
bool stageFile(const std::string& path,
               const std::function<void(std::ostream&)>& write,
               StagedFile& staged, std::string& error);

// Renames every staged file into place (a link at a final path is replaced,
// not followed), after checking that no final path holds a folder, so that
// a set is replaced whole or, on failure, not at all: the files it replaced
// are put back from links taken first, and the temporaries removed. Then
// removes the files `obsolete` (paths), which the set no longer holds.
// Under removeStagedOnSignals a signal during the commit likewise puts the
// previous set back, or completes the new one once every rename is done.
// `betweenRenames(k)`, called after the k-th rename when another follows,
// lets a test stop the process there.
bool commitFiles(std::vector<StagedFile>& files, std::string& error,
                 const std::vector<std::string>& obsolete = {},
                 const std::function<void(size_t)>& betweenRenames = {});

// Removes what a run stopped while staging left in `folder`: the
// temporaries and backups of the files `names` (".report.json.AbC123",
// ".report.json.AbC123.old"). Call it holding the folder's lock.
void sweepStagedFiles(const std::string& folder,
                      const std::vector<std::string>& names);

// The names a list file holds, one a line; none when it is missing, not a
// plain file (a link is not followed) or cannot be read.
std::vector<std::string> readNameList(const std::string& path);

// From now on SIGINT and SIGTERM first remove the temporaries staged and
// not yet committed or discarded, then end the process as they would.
void removeStagedOnSignals();

// Removes the temporaries of files that are not to be committed.
void discardFiles(std::vector<StagedFile>& files);

// An exclusive lock (flock) on a folder itself, held while the object
// lives: one run at a time writes into a folder.
class FolderLock {
 public:
  // Takes the lock, waiting for another run that holds it; `waiting` is
  // called once first when it must wait. held() is false when the lock
  // could not be taken, with the reason in `error`.
  FolderLock(const std::string& folder, const std::function<void()>& waiting,
             std::string& error);
  ~FolderLock();
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};
