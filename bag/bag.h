// A ROS 2 bag as `ros2 bag record` leaves it: a folder with metadata.yaml
// and its storage files (a split bag has several), or one .db3 or .mcap
// file given alone. Read-only.
#pragma once

#include <memory>
#include <string>

#include "bag/storage.h"

// The bag at `path` as one storage: a split bag's files read in
// metadata.yaml's order, its topics merged by name. Null, with one line in
// `error` naming the path, when it is not a bag this reader can use.
std::unique_ptr<BagStorage> openBag(const std::string& path,
                                    std::string& error);

// Creates the bag file `path` (replacing it), .mcap (zstd chunks) or .db3
// by its extension; null, with one line, for another extension.
std::unique_ptr<BagStorageWriter> createBagFile(const std::string& path,
                                                std::string& error);
