/*
 * Opens a recording from a folder or a single file and gives callers one BagStorage, whatever lies
 * behind it. A folder is judged by its metadata.yaml, which names the storage kind and the files;
 * a lone file is judged by its ending. Several files are wrapped in a SplitBag, which renumbers
 * topics so that callers see one list and stamps each message with its file, so that read can find
 * it again. Failures return null or false and leave one line in `error`.
 */
#include "bag/bag.h"

#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>

#include "bag/mcap.h"
#include "bag/metadata.h"
#include "bag/sqlite_bag.h"

namespace {

bool endsWith(const std::string& text, const std::string& end) {
  // The length test must come first: for a shorter text the subtraction would wrap around and
  // compare would throw.
  return text.size() >= end.size() &&
         text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Whether the file at `path` begins as a ROS 1 bag does.
bool isRos1Bag(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  char head[13] = {};
  file.read(head, sizeof(head));
  // A file shorter than 13 bytes sets the stream's fail state, so `file` is false and the
  // comparison is skipped.
  return file && std::string(head, sizeof(head)) == "#ROSBAG V2.0\n";
}

std::unique_ptr<BagStorage> openFile(const std::string& path,
                                     std::string& error) {
  if (endsWith(path, ".mcap")) return openMcap(path, error);
  if (endsWith(path, ".db3")) return openSqliteBag(path, error);
  // Looked at only when the ending is unknown, and only to give a more helpful message; the file
  // is refused either way.
  if (isRos1Bag(path)) {
    error = path +
            ": a ROS 1 bag, which this reader cannot read: convert "
            "it to a ROS 2 bag first";
    return nullptr;
  }
  error = path +
          ": not a bag: expected a folder with metadata.yaml, a .db3 "
          "or a .mcap file";
  return nullptr;
}

// A split bag's files as one storage: topics merged by name (their type
// must agree), messages visited file by file.
class SplitBag : public BagStorage {
 public:
  SplitBag(std::string path, std::vector<std::unique_ptr<BagStorage>> files)
      : path_(std::move(path)), files_(std::move(files)) {}

  // False, with one line, when two files give one topic two types.
  bool mergeTopics(std::string& error) {
    std::map<std::string, int> byName;
    for (size_t f = 0; f < files_.size(); ++f) {
      std::vector<int> map;
      for (const TopicInfo& topic : files_[f]->topics()) {
        const auto found = byName.find(topic.name);
        if (found == byName.end()) {
          byName[topic.name] = static_cast<int>(topics_.size());
          map.push_back(static_cast<int>(topics_.size()));
          topics_.push_back(topic);
        } else if (topics_[found->second].type != topic.type) {
          error = path_ + ": " + topic.name + " is " +
                  topics_[found->second].type + " in one file and " +
                  topic.type + " in " + files_[f]->path();
          return false;
        } else {
          map.push_back(found->second);
        }
      }
      topicMaps_.push_back(std::move(map));
    }
    return true;
  }

  const std::string& path() const override { return path_; }
  const std::vector<TopicInfo>& topics() const override { return topics_; }

  bool scan(const std::vector<size_t>& prefixBytes, const MessageVisitor& visit,
            std::string& error) override {
    for (size_t f = 0; f < files_.size(); ++f) {
      const std::vector<int>& map = topicMaps_[f];
      std::vector<size_t> prefix(map.size());
      // The caller gives one length per merged topic, but a file expects them in its own order:
      // with the map {1, 2}, the file's topic 0 takes prefixBytes[1].
      for (size_t t = 0; t < map.size(); ++t) prefix[t] = prefixBytes[map[t]];
      const auto inFile = [&](const StoredMessage& message, const uint8_t* data,
                              size_t length) {
        // The visitor gets a changed copy: the topic number becomes the merged one, and the file
        // index is what read later uses to choose the storage.
        StoredMessage merged = message;
        merged.topic = map[message.topic];
        merged.file = static_cast<int>(f);
        visit(merged, data, length);
      };
      if (!files_[f]->scan(prefix, inFile, error)) return false;
    }
    return true;
  }

  bool read(const StoredMessage& message, std::vector<uint8_t>& data,
            std::string& error) override {
    // The index comes back from the caller, so it is checked before it is used on files_.
    if (message.file < 0 || message.file >= static_cast<int>(files_.size())) {
      error = path_ + ": no file " + std::to_string(message.file);
      return false;
    }
    return files_[message.file]->read(message, data, error);
  }

  std::vector<std::string> warnings() const override {
    std::vector<std::string> all;
    for (const auto& file : files_)
      for (const std::string& warning : file->warnings())
        all.push_back(warning);
    return all;
  }

 private:
  std::string path_;
  std::vector<std::unique_ptr<BagStorage>> files_;
  std::vector<TopicInfo> topics_;
  std::vector<std::vector<int>> topicMaps_;  // per file: its topic -> ours
};

std::unique_ptr<BagStorage> openFolder(const std::string& path,
                                       std::string& error) {
  const std::string metadataPath = path + "/metadata.yaml";
  std::error_code exists;
  // The error_code form does not throw; a path that cannot be examined counts as having no
  // metadata.
  if (!std::filesystem::is_regular_file(metadataPath, exists)) {
    error = path + ": a folder without metadata.yaml, not a ROS 2 bag";
    return nullptr;
  }
  BagMetadata metadata;
  if (!readBagMetadata(metadataPath, metadata, error)) return nullptr;
  // rosbag2 writes an uncompressed bag's mode as "" or "NONE".
  std::string mode;
  // Upper case makes "none" and "NONE" equal. The cast is needed because toupper is undefined for
  // negative char values.
  for (char c : metadata.compressionMode)
    mode += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Either field is enough to refuse the bag: a named format counts as compression even when the
  // mode is empty or NONE.
  if (!metadata.compressionFormat.empty() ||
      (!mode.empty() && mode != "NONE")) {
    error = path + ": compressed by rosbag2 (compression_mode " +
            metadata.compressionMode + ", compression_format " +
            metadata.compressionFormat +
            "), which this reader cannot read: decompress it first, with "
            "ros2 bag convert";
    return nullptr;
  }
  if (metadata.storage != "sqlite3" && metadata.storage != "mcap") {
    error = path + ": storage " + metadata.storage +
            ", which this reader cannot read (sqlite3 or mcap)";
    return nullptr;
  }
  if (metadata.files.empty()) {
    error = metadataPath + ": relative_file_paths lists no file";
    return nullptr;
  }
  std::vector<std::unique_ptr<BagStorage>> files;
  for (const std::string& relative : metadata.files) {
    // A file named by the folder's metadata stays within the folder.
    const std::filesystem::path name(relative);
    // An empty name would mean the folder itself. The dots are looked for anywhere in the text, so
    // a name such as a..b.mcap is refused as well.
    if (name.is_absolute() || name.empty() ||
        relative.find("..") != std::string::npos) {
      error = path + ": metadata.yaml names " + relative +
              ", outside the bag's folder";
      return nullptr;
    }
    const std::string file = path + "/" + relative;
    // The storage kind from the metadata picks the reader, not the file's ending.
    std::unique_ptr<BagStorage> storage = metadata.storage == "mcap"
                                              ? openMcap(file, error)
                                              : openSqliteBag(file, error);
    if (!storage) return nullptr;
    files.push_back(std::move(storage));
  }
  // One file needs no renumbering, so its storage is returned as it is and keeps its own path and
  // topic order.
  if (files.size() == 1) return std::move(files.front());
  auto split = std::make_unique<SplitBag>(path, std::move(files));
  // Must succeed before the bag is handed out, since scan indexes topicMaps_ for every file.
  if (!split->mergeTopics(error)) return nullptr;
  return split;
}

}  // namespace

std::unique_ptr<BagStorage> openBag(const std::string& path,
                                    std::string& error) {
  std::error_code status;
  if (std::filesystem::is_directory(path, status))
    return openFolder(path, error);
  if (!std::filesystem::exists(path, status)) {
    error = path + ": no such bag";
    return nullptr;
  }
  // Pipes and devices stop here, before openFile could try to read from them.
  if (!std::filesystem::is_regular_file(path, status)) {
    error = path + ": not a regular file";
    return nullptr;
  }
  return openFile(path, error);
}

// Only the ending chooses the format, and a single file is created, without a folder or
// metadata.yaml.
std::unique_ptr<BagStorageWriter> createBagFile(const std::string& path,
                                                std::string& error) {
  if (endsWith(path, ".mcap"))
    return createMcap(path, McapWriteOptions(), error);
  if (endsWith(path, ".db3")) return createSqliteBag(path, error);
  error = path + ": a bag file ends in .mcap or .db3";
  return nullptr;
}
