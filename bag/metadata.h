// A ROS 2 bag folder's metadata.yaml (rosbag2_bagfile_information): which
// storage, which files.
#pragma once

#include <string>
#include <vector>

#include "bag/storage.h"

struct BagMetadata {
  std::string storage;             // storage_identifier: "sqlite3" or "mcap"
  std::vector<std::string> files;  // relative_file_paths, in order
  std::string compressionFormat;   // "" or "zstd"
  std::string compressionMode;     // "", "FILE" or "MESSAGE"
  std::vector<TopicInfo> topics;   // topics_with_message_count
};

// Reads `path` (a metadata.yaml); false, with one line in `error`.
bool readBagMetadata(const std::string& path, BagMetadata& metadata,
                     std::string& error);

// Writes `metadata` as rosbag2 5 does, with message counts per topic.
bool writeBagMetadata(const std::string& path, const BagMetadata& metadata,
                      const std::vector<uint64_t>& messageCounts,
                      int64_t startNs, int64_t durationNs, std::string& error);
