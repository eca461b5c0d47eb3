// MCAP files, in the format mcap.dev publishes, as rosbag2's mcap storage and
// other writers write them: a header, a data section of chunks (uncompressed,
// zstd or lz4) or loose records, and a summary with chunk indexes.
#pragma once

#include <memory>
#include <string>

#include "bag/storage.h"

// Opens `path` for reading (the header and footer checked, the summary read
// where present); null, with one line in `error`, when it is not an MCAP
// file this reader can use.
std::unique_ptr<BagStorage> openMcap(const std::string& path,
                                     std::string& error);

enum class McapCompression { none, zstd, lz4 };

struct McapWriteOptions {
  McapCompression compression = McapCompression::zstd;
  size_t chunkBytes = 4 << 20;  // a chunk is closed past this many bytes
  bool summary = true;          // false: no summary section, as a writer
                                // that stopped before its end leaves it
};

// Creates `path` (replacing it) for writing with profile "ros2", schemas
// in "ros2msg" and messages in "cdr"; null, with one line, on failure.
std::unique_ptr<BagStorageWriter> createMcap(const std::string& path,
                                             const McapWriteOptions& options,
                                             std::string& error);
