// A ROS 2 bag's storage, read as rosbag2 writes it: topics and their
// messages' serialized bytes, in one .db3 (SQLite) or .mcap file. Nothing
// here writes to the file read, nor knows what the messages mean.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// One topic as the storage declares it.
struct TopicInfo {
  std::string name;           // "/camera/image_raw"
  std::string type;           // "sensor_msgs/msg/Image"
  std::string serialization;  // "cdr"
};

// Where one message lies in its storage, and what the recorder stamped.
struct StoredMessage {
  int topic = -1;         // index into topics()
  int64_t logTimeNs = 0;  // the recorder's receive time, ns since the epoch
  uint64_t where = 0;     // SQLite: the row id; MCAP: the file offset of
                          // its chunk record (or of the message record)
  uint64_t within = 0;    // MCAP: offset of the message record within the
                          // chunk's uncompressed records; else 0
  uint64_t size = 0;      // bytes of serialized data
  int file = 0;           // a split bag's file, in metadata.yaml's order
};

// Receives each message scanned: its place and the first `length` bytes of
// its serialized data (length = min(size, the topic's prefix)).
using MessageVisitor = std::function<void(const StoredMessage& message,
                                          const uint8_t* data, size_t length)>;

class BagStorage {
 public:
  virtual ~BagStorage() = default;
  // The file read, as given.
  virtual const std::string& path() const = 0;
  virtual const std::vector<TopicInfo>& topics() const = 0;
  // Visits every message of each topic whose prefixBytes[topic] > 0 (a
  // vector as long as topics()), in storage order, with at most that many
  // of its first bytes (SIZE_MAX: all). A storage that has an index (the
  // SQLite table, MCAP's chunk indexes) reads only what holds those topics;
  // one without is scanned from start to end. False, with one line in
  // `error`, on a fault that leaves the messages unsure (a CRC mismatch, an
  // unknown compression, a corrupt record); a truncated end is read up to
  // its last whole record and said in warnings().
  virtual bool scan(const std::vector<size_t>& prefixBytes,
                    const MessageVisitor& visit, std::string& error) = 0;
  // The whole serialized data of a message scan() visited. Safe to call
  // from several threads at once.
  virtual bool read(const StoredMessage& message, std::vector<uint8_t>& data,
                    std::string& error) = 0;
  // What a scan read but the run should be told: "bag.mcap: ends within a
  // chunk at byte 1234567: the messages after byte 1200000 are lost".
  virtual std::vector<std::string> warnings() const = 0;
};

// Writes a bag storage file, as rosbag2's recorder lays it out: topics,
// then messages in the order given.
class BagStorageWriter {
 public:
  virtual ~BagStorageWriter() = default;
  // The new topic's index; `definition` is the message type's text as ROS
  // prints it (MCAP keeps it as the schema; may be empty).
  virtual int addTopic(const TopicInfo& topic,
                       const std::string& definition) = 0;
  virtual bool write(int topic, int64_t logTimeNs, const uint8_t* data,
                     size_t size, std::string& error) = 0;
  // Finishes the file (MCAP's summary and footer); false, with one line,
  // when it cannot be written.
  virtual bool close(std::string& error) = 0;
};
