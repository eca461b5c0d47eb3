/*
 * Turns a bag folder's metadata.yaml into a BagMetadata and back with yaml-cpp. Reading loads the
 * document through loadPlainYaml, takes the map under rosbag2_bagfile_information and hands it to
 * readMetadataNode, which stops at the first entry it cannot use and says why in `what`;
 * readBagMetadata puts the path before that text. Writing builds the whole tree in memory before
 * it opens the output, so an exception while building leaves an existing file as it was. Both
 * public functions turn a std::exception, which yaml-cpp's own derive from, into false and a line
 * in `error`.
 */
#include "bag/metadata.h"

#include <yaml-cpp/yaml.h>

#include <exception>
#include <fstream>

#include "io/plain_yaml.h"

namespace {

// A scalar's text, or false when the node is missing or not a scalar.
bool scalar(const YAML::Node& node, std::string& value) {
  // IsDefined has to come first: asking the node of a missing key for its type throws in yaml-cpp.
  // A null is not a scalar and fails here, while a quoted empty string passes with empty text.
  if (!node.IsDefined() || !node.IsScalar()) return false;
  value = node.Scalar();
  return true;
}

// Fills `metadata` as it goes, so a false return can leave it half filled and the caller has to
// reset it. The version must be there as a scalar, but its value is neither compared nor kept.
bool readMetadataNode(const YAML::Node& info, BagMetadata& metadata,
                      std::string& what) {
  if (!info.IsMap()) {
    what = "rosbag2_bagfile_information is not a map";
    return false;
  }
  std::string version;
  if (!scalar(info["version"], version)) {
    what = "no version";
    return false;
  }
  if (!scalar(info["storage_identifier"], metadata.storage)) {
    what = "no storage_identifier";
    return false;
  }
  // The list is required but may be empty, which leaves `files` empty.
  const YAML::Node files = info["relative_file_paths"];
  if (!files.IsDefined() || !files.IsSequence()) {
    what = "no list relative_file_paths";
    return false;
  }
  for (const YAML::Node& file : files) {
    std::string path;
    // An empty string is a scalar too, hence the second test.
    if (!scalar(file, path) || path.empty()) {
      what = "relative_file_paths holds an entry that is not a file name";
      return false;
    }
    metadata.files.push_back(path);
  }
  // Version 3 added compression; older files have none.
  const YAML::Node format = info["compression_format"];
  const YAML::Node mode = info["compression_mode"];
  // A null counts as a missing key, and both leave the field's empty default. A list or a map here
  // is an error.
  if (format.IsDefined() && !format.IsNull() &&
      !scalar(format, metadata.compressionFormat)) {
    what = "compression_format is not text";
    return false;
  }
  if (mode.IsDefined() && !mode.IsNull() &&
      !scalar(mode, metadata.compressionMode)) {
    what = "compression_mode is not text";
    return false;
  }
  const YAML::Node topics = info["topics_with_message_count"];
  if (topics.IsDefined() && !topics.IsNull()) {
    if (!topics.IsSequence()) {
      what = "topics_with_message_count is not a list";
      return false;
    }
    for (const YAML::Node& entry : topics) {
      // An entry that is no map becomes an undefined node, because looking up a key in a scalar
      // throws. The test below then reports it with its own message instead of yaml-cpp's.
      const YAML::Node topic = entry.IsMap()
                                   ? entry["topic_metadata"]
                                   : YAML::Node(YAML::NodeType::Undefined);
      TopicInfo t;
      if (!topic.IsDefined() || !topic.IsMap() ||
          !scalar(topic["name"], t.name) || !scalar(topic["type"], t.type) ||
          !scalar(topic["serialization_format"], t.serialization)) {
        what =
            "topics_with_message_count holds an entry without "
            "topic_metadata name, type and serialization_format";
        return false;
      }
      metadata.topics.push_back(t);
    }
  }
  return true;
}

}  // namespace

bool readBagMetadata(const std::string& path, BagMetadata& metadata,
                     std::string& error) {
  // Emptied here and again on the failures below that could leave it part filled, so a caller that
  // gets false finds no values of this file or of an earlier read.
  metadata = BagMetadata{};
  error.clear();
  try {
    YAML::Node root;
    std::string why;
    if (!loadPlainYaml(path, root, why)) {
      error = path + ": " + why;
      return false;
    }
    // (A default YAML::Node is defined, as null: test the root's key.)
    const YAML::Node info = root.IsMap()
                                ? root["rosbag2_bagfile_information"]
                                : YAML::Node(YAML::NodeType::Undefined);
    if (!info.IsDefined()) {
      error = path +
              ": not a rosbag2 metadata file: no rosbag2_bagfile_information";
      return false;
    }
    if (!readMetadataNode(info, metadata, why)) {
      metadata = BagMetadata{};
      error = path + ": not a rosbag2 metadata file: " + why;
      return false;
    }
    return true;
  } catch (const std::exception& e) {
    metadata = BagMetadata{};
    error = path + ": not a rosbag2 metadata file: " + e.what();
    return false;
  }
}

// messageCounts[i] belongs to metadata.topics[i]. The size check comes before anything is built,
// since the loop over the topics indexes both with one counter.
bool writeBagMetadata(const std::string& path, const BagMetadata& metadata,
                      const std::vector<uint64_t>& messageCounts,
                      int64_t startNs, int64_t durationNs, std::string& error) {
  error.clear();
  if (messageCounts.size() != metadata.topics.size()) {
    error = path + ": " + std::to_string(messageCounts.size()) +
            " message counts for " + std::to_string(metadata.topics.size()) +
            " topics";
    return false;
  }
  try {
    // Built as rosbag2_storage's metadata_io (Humble, version 5) builds its
    // node, key for key, and emitted by yaml-cpp as it emits it.
    uint64_t total = 0;
    for (uint64_t count : messageCounts) total += count;
    // A node of its own for each place: yaml-cpp writes a node met twice
    // as an alias (&1, *1), which rosbag2's files never hold.
    const auto duration = [durationNs] {
      YAML::Node node;
      node["nanoseconds"] = durationNs;
      return node;
    };
    const auto start = [startNs] {
      YAML::Node node;
      node["nanoseconds_since_epoch"] = startNs;
      return node;
    };
    YAML::Node info;
    info["version"] = 5;
    info["storage_identifier"] = metadata.storage;
    info["duration"] = duration();
    info["starting_time"] = start();
    info["message_count"] = total;
    YAML::Node topics(YAML::NodeType::Sequence);
    for (size_t i = 0; i < metadata.topics.size(); ++i) {
      // Made anew on each pass: a YAML::Node is a handle to shared data, so one node refilled in
      // the loop would put the same entry into the list again and again.
      YAML::Node topic;
      topic["name"] = metadata.topics[i].name;
      topic["type"] = metadata.topics[i].type;
      topic["serialization_format"] = metadata.topics[i].serialization;
      // No QoS is recorded: players then use their defaults.
      topic["offered_qos_profiles"] = "";
      YAML::Node entry;
      entry["topic_metadata"] = topic;
      entry["message_count"] = messageCounts[i];
      topics.push_back(entry);
    }
    info["topics_with_message_count"] = topics;
    info["compression_format"] = metadata.compressionFormat;
    info["compression_mode"] = metadata.compressionMode;
    YAML::Node paths(YAML::NodeType::Sequence);
    for (const std::string& file : metadata.files) paths.push_back(file);
    info["relative_file_paths"] = paths;
    // Per-file counts are known only for a bag of one file; a bag of
    // several gives each the bag's span and no count.
    YAML::Node files(YAML::NodeType::Sequence);
    for (const std::string& file : metadata.files) {
      YAML::Node entry;
      entry["path"] = file;
      entry["starting_time"] = start();
      entry["duration"] = duration();
      entry["message_count"] = metadata.files.size() == 1 ? total : uint64_t{0};
      files.push_back(entry);
    }
    info["files"] = files;
    YAML::Node root;
    root["rosbag2_bagfile_information"] = info;

    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << root;
    // Closed before the test, because a full disk may show only when the buffered bytes are
    // flushed. The one test then covers a failed open, write and close.
    out.close();
    if (!out) {
      error = path + ": cannot be written";
      return false;
    }
    return true;
  } catch (const std::exception& e) {
    error = path + ": cannot be written: " + e.what();
    return false;
  }
}
