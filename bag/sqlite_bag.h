// rosbag2's SQLite storage (.db3): the topics and messages tables, as
// rosbag2_storage_sqlite3 writes them, opened read-only.
#pragma once

#include <memory>
#include <string>

#include "bag/storage.h"

std::unique_ptr<BagStorage> openSqliteBag(const std::string& path,
                                          std::string& error);

// Creates `path` (replacing it) with rosbag2's schema.
std::unique_ptr<BagStorageWriter> createSqliteBag(const std::string& path,
                                                  std::string& error);
