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
// a set is replaced whole or, on failure, not at all; the temporaries are
// removed on failure.
bool commitFiles(std::vector<StagedFile>& files, std::string& error);

// Removes the temporaries of files that are not to be committed.
void discardFiles(std::vector<StagedFile>& files);

// Takes an exclusive lock (flock) on the folder `folder` itself, waiting
// for another run that holds it; `waiting` is called once first when it
// must wait. Returns the descriptor that holds the lock (closing it
// releases it), or -1 with the reason in `error`.
int lockFolder(const std::string& folder, const std::function<void()>& waiting,
               std::string& error);
