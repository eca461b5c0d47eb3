// The MCAP reader and writer: round trips through our writer, files as other
// writers write them (foxglove/mcap's conformance inputs and its TypeScript
// writer, in bag/testdata/mcap), faults one at a time, truncated recordings
// and the chunk index's use.
#include "bag/mcap.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/util/test_util.h"

namespace {

using testutil::TempDir;

// BAG_TESTDATA has to be a string literal, because it is joined to "/mcap" by literal
// concatenation.
const std::string kFixtures = BAG_TESTDATA "/mcap";

using Bytes = std::vector<uint8_t>;

// One visitor call, copied, so that a test can compare it after the scan has returned without
// leaning on the visitor's pointer.
struct Visited {
  StoredMessage message;
  Bytes data;  // the prefix the visitor was given
};

// Everything one open and scan of a file gives.
struct Reading {
  // Kept alive after the scan, since tests go on to call read(), topics() and warnings() on it.
  // Null when the open failed.
  std::unique_ptr<BagStorage> storage;
  // False both when the scan failed and when the file never opened.
  bool scanned = false;
  // Filled by whichever of the open and the scan failed.
  std::string error;
  std::vector<Visited> messages;
};

// Opens `path` and scans the topics named in `wanted` (all when empty) with
// `prefix` bytes each.
Reading readAll(const std::string& path, std::set<std::string> wanted = {},
                size_t prefix = SIZE_MAX) {
  Reading r;
  r.storage = openMcap(path, r.error);
  // A failed open leaves scanned false and messages empty, so a test must check storage before it
  // asks for topics.
  if (!r.storage) return r;
  // One entry per topic, in the order of topics(). A prefix of 0 marks a topic as not wanted, and
  // the tests expect no visit at all for its messages.
  std::vector<size_t> prefixes;
  for (const TopicInfo& t : r.storage->topics())
    prefixes.push_back(wanted.empty() || wanted.count(t.name) ? prefix : 0);
  r.scanned = r.storage->scan(
      prefixes,
      [&](const StoredMessage& m, const uint8_t* data, size_t length) {
        // Bytes are copied here. With the default prefix of SIZE_MAX the tests expect the whole
        // message.
        r.messages.push_back({m, Bytes(data, data + length)});
      },
      r.error);
  return r;
}

std::string fileBytes(const std::string& path) {
  return testutil::readFile(path);
}

// Little-endian field helpers for patching and crafting files.
std::string le(uint64_t v, int bytes) {
  // Lowest byte first: le(300, 2) gives 2C 01. At most 8 bytes may be asked for, as a larger shift
  // of a 64-bit value is undefined.
  std::string out;
  for (int i = 0; i < bytes; ++i) out.push_back(char(v >> (8 * i)));
  return out;
}
uint64_t readLe(const std::string& s, size_t at, int bytes) {
  // Starts at the highest byte and shifts it up: 2C 01 gives 1, then 1 * 256 + 44 = 300. The
  // uint8_t cast keeps a char above 0x7F from being sign-extended over the bytes already read.
  uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = v << 8 | uint8_t(s[at + i]);
  return v;
}
// A string as MCAP stores it, a 4-byte length and then the characters: str("cdr") takes 7 bytes.
// Searching a file for str(x) is therefore stricter than searching for x alone.
std::string str(const std::string& s) { return le(s.size(), 4) + s; }
// Opcode, 8-byte length, content. The length leaves out these first 9 bytes, which is why the
// walks below step by 9 plus the length.
std::string record(uint8_t op, const std::string& content) {
  return std::string(1, char(op)) + le(content.size(), 8) + content;
}
const std::string kMagic("\x89MCAP0\r\n", 8);

// ---------------------------------------------------------------------------
// Our writer's files.

struct Message {
  // Index into the topic list given to writeSample, and the topic number expected back from the
  // reader.
  int topic;
  int64_t logTime;
  Bytes data;
};

// Three topics, the last without messages; image-like messages of varying
// size on the first, small ones on the second.
std::vector<Message> sampleMessages() {
  // Every fourth message goes to topic 1, so 45 image-like messages and 15 small ones interleave.
  // Their payloads add up to 49065 bytes, about twelve times the 4096-byte chunk setting used
  // below.
  std::vector<Message> out;
  for (int k = 0; k < 60; ++k) {
    int topic = k % 4 == 3 ? 1 : 0;
    // Image sizes run from 700 bytes at k = 0 to 1454 at k = 58, so a message returned in place of
    // another one shows up by its size as well as by its bytes.
    Bytes data(topic == 0 ? 700 + 13 * k : 40);
    for (size_t j = 0; j < data.size(); ++j)
      data[j] = uint8_t(k * 7 + j * 3 + topic);
    out.push_back({topic, 1700000000000000000 + k * 33000000LL, data});
  }
  return out;
}

// The order matters: Message::topic indexes this list, and the tests expect topics() to return it
// in the same order. The third entry checks that a topic without messages is still reported.
const std::vector<TopicInfo> kTopics = {
    {"/camera/image_raw", "sensor_msgs/msg/Image", "cdr"},
    {"/tf", "tf2_msgs/msg/TFMessage", "cdr"},
    {"/camera/camera_info", "sensor_msgs/msg/CameraInfo", "cdr"},
};

// Writes a complete file: all topics are added first, then the messages in order, then close(). A
// failed ASSERT leaves only this function, so the calling test goes on and fails at its own
// checks.
void writeSample(const std::string& path, const McapWriteOptions& options,
                 const std::vector<TopicInfo>& topics,
                 const std::vector<Message>& messages) {
  std::string error;
  auto writer = createMcap(path, options, error);
  ASSERT_TRUE(writer) << error;
  // The topic number in each message is passed to write() as it stands, which relies on addTopic
  // numbering the topics from 0 in this order.
  for (const TopicInfo& t : topics)
    ASSERT_GE(writer->addTopic(t, "# " + t.type + "\n"), 0);
  for (const Message& m : messages)
    ASSERT_TRUE(
        writer->write(m.topic, m.logTime, m.data.data(), m.data.size(), error))
        << error;
  // close() can fail like any write, so its result is checked too.
  ASSERT_TRUE(writer->close(error)) << error;
}

struct RoundTripCase {
  std::string name;
  McapCompression compression;
  bool summary;
  // Empty for uncompressed chunks, as MCAP names no compression with an empty string.
  std::string compressionField;  // as the chunk records name it
};

// Empty on purpose: it only gives the parameterized tests a suite name that the instantiation can
// refer to.
class McapRoundTrip : public testing::TestWithParam<RoundTripCase> {};

// Checks one file three ways: the layout in its raw bytes, a full scan, and single reads by the
// positions the scan returned.
TEST_P(McapRoundTrip, ReadsBackTopicsMessagesAndData) {
  TempDir dir;
  const std::string path = dir.file("bag.mcap");
  McapWriteOptions options;
  options.compression = GetParam().compression;
  options.summary = GetParam().summary;
  options.chunkBytes = 4096;  // several chunks
  const auto messages = sampleMessages();
  writeSample(path, options, kTopics, messages);
  // Taken before the reader opens the file, so the last line of the test can show that reading
  // left it unchanged.
  const std::string before = fileBytes(path);

  // The layout asked for: profile, compression, summary or none.
  EXPECT_NE(before.find(str("ros2") + str("calibcheck")), std::string::npos);
  EXPECT_NE(before.find(str("ros2msg")), std::string::npos);
  EXPECT_NE(before.find(str(GetParam().compressionField)), std::string::npos);
  // The file ends with the footer's 20 content bytes and the 8-byte magic, and the summary's
  // offset is the first footer field. In a 1000-byte file it is read at 972. Zero means there is
  // no summary.
  const uint64_t summaryStart = readLe(before, before.size() - 8 - 20, 8);
  EXPECT_EQ(summaryStart != 0, GetParam().summary);

  Reading r = readAll(path);
  ASSERT_TRUE(r.storage) << r.error;
  ASSERT_TRUE(r.scanned) << r.error;
  ASSERT_EQ(r.storage->topics().size(), kTopics.size());
  for (size_t i = 0; i < kTopics.size(); ++i) {
    EXPECT_EQ(r.storage->topics()[i].name, kTopics[i].name);
    EXPECT_EQ(r.storage->topics()[i].type, kTopics[i].type);
    EXPECT_EQ(r.storage->topics()[i].serialization, "cdr");
  }
  EXPECT_TRUE(r.storage->warnings().empty());
  ASSERT_EQ(r.messages.size(), messages.size());
  // `where` is the same for messages of one chunk, so the distinct values count the chunks that
  // were visited.
  std::set<uint64_t> chunks;
  for (size_t k = 0; k < messages.size(); ++k) {
    const Visited& v = r.messages[k];
    EXPECT_EQ(v.message.topic, messages[k].topic) << k;
    EXPECT_EQ(v.message.logTimeNs, messages[k].logTime) << k;
    EXPECT_EQ(v.message.size, messages[k].data.size()) << k;
    EXPECT_EQ(v.data, messages[k].data) << k;
    chunks.insert(v.message.where);
  }
  // Guards the test itself: with only one or two chunks, the reads below would hardly leave the
  // chunk they started in.
  EXPECT_GT(chunks.size(), 5u);

  // read() of messages in the first, a middle and the last chunk, in an
  // order that defeats the one-chunk cache.
  for (size_t k : {size_t(59), size_t(0), size_t(30), size_t(31), size_t(1)}) {
    Bytes data;
    std::string error;
    ASSERT_TRUE(r.storage->read(r.messages[k].message, data, error)) << error;
    EXPECT_EQ(data, messages[k].data) << k;
  }
  EXPECT_EQ(fileBytes(path), before);  // the reader never writes
}

// Topics left out must give no visits at all, and the wanted one only its first bytes.
TEST_P(McapRoundTrip, GivesOnlyTheAskedPrefixOfTheWantedTopic) {
  TempDir dir;
  const std::string path = dir.file("bag.mcap");
  McapWriteOptions options;
  options.compression = GetParam().compression;
  options.summary = GetParam().summary;
  options.chunkBytes = 4096;
  const auto messages = sampleMessages();
  writeSample(path, options, kTopics, messages);

  Reading r = readAll(path, {"/tf"}, 10);
  ASSERT_TRUE(r.scanned) << r.error;
  // The expected messages, picked from the input in file order: k = 3, 7, 11 and so on up to 59.
  std::vector<Message> tf;
  for (const Message& m : messages)
    if (m.topic == 1) tf.push_back(m);
  ASSERT_EQ(r.messages.size(), tf.size());
  for (size_t k = 0; k < tf.size(); ++k) {
    EXPECT_EQ(r.messages[k].message.topic, 1);
    EXPECT_EQ(r.messages[k].message.logTimeNs, tf[k].logTime);
    // The reported size stays that of the whole message, although the visitor was given only 10
    // bytes of it.
    EXPECT_EQ(r.messages[k].message.size, 40u);
    EXPECT_EQ(r.messages[k].data,
              Bytes(tf[k].data.begin(), tf[k].data.begin() + 10));
  }
}

// Each compression runs with and without a summary, since the reader finds chunks by the index in
// one case and by walking the file in the other.
INSTANTIATE_TEST_SUITE_P(
    McapLayouts, McapRoundTrip,
    testing::Values(
        RoundTripCase{"ZstdWithSummary", McapCompression::zstd, true, "zstd"},
        RoundTripCase{"ZstdNoSummary", McapCompression::zstd, false, "zstd"},
        RoundTripCase{"Lz4WithSummary", McapCompression::lz4, true, "lz4"},
        RoundTripCase{"Lz4NoSummary", McapCompression::lz4, false, "lz4"},
        RoundTripCase{"NoneWithSummary", McapCompression::none, true, ""},
        RoundTripCase{"NoneNoSummary", McapCompression::none, false, ""}),
    testutil::byName);

// One storage object is shared by all threads, so whatever read() keeps between calls has to hold
// up under concurrent use.
TEST(McapRead, ManyThreadsReadTheSameFileAtOnce) {
  TempDir dir;
  const std::string path = dir.file("bag.mcap");
  McapWriteOptions options;
  options.chunkBytes = 4096;
  const auto messages = sampleMessages();
  writeSample(path, options, kTopics, messages);
  Reading r = readAll(path);
  ASSERT_TRUE(r.scanned) << r.error;
  ASSERT_EQ(r.messages.size(), messages.size());

  // One counter per thread, so the threads share no counter and need no lock. Failures are counted
  // here and reported by the main thread.
  std::vector<int> wrong(8, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      // Repeated rounds give the threads more chances to overlap inside read().
      for (int round = 0; round < 20; ++round)
        for (size_t k = size_t(t); k < messages.size(); k += 3) {
          // Local to each read, so that the storage is the only thing the threads contend for.
          Bytes data;
          std::string error;
          if (!r.storage->read(r.messages[k].message, data, error) ||
              data != messages[k].data)
            ++wrong[size_t(t)];
        }
    });
  // All threads must be joined before the counters are read and before `r` and `messages`, which
  // they hold by reference, go out of scope.
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < 8; ++t) EXPECT_EQ(wrong[size_t(t)], 0) << t;
}

// ---------------------------------------------------------------------------
// Other writers' files.

struct FixtureCase {
  std::string name;
  std::string file;
  // In the order the reader must report them. An empty list means the file has to give no topics.
  std::vector<TopicInfo> topics;
  std::vector<int64_t> logTimes;  // of the messages, in file order
};

// The conformance inputs' expectations (their .json beside each .mcap in
// foxglove/mcap): topic "example", schema "Example", encoding "a", data
// {1, 2, 3} in every message.
const std::vector<TopicInfo> kExample = {{"example", "Example", "a"}};
// Out of order and with a repeated 3, so a reader that sorted messages by time or dropped
// duplicates would fail.
const std::vector<int64_t> kTenTimes = {0, 2, 1, 3, 3, 5, 4, 7, 8, 9};

// Separate from the round trips because these files were not made by our writer, so a mistake
// shared by our reader and writer cannot hide here.
class McapConformance : public testing::TestWithParam<FixtureCase> {};

// Each message is compared twice, as the scan delivers it and as read() fetches it again from its
// recorded position.
TEST_P(McapConformance, ReadsTopicsAndMessagesAsTheirJsonSays) {
  Reading r = readAll(kFixtures + "/" + GetParam().file);
  ASSERT_TRUE(r.storage) << r.error;
  ASSERT_TRUE(r.scanned) << r.error;
  const auto& topics = r.storage->topics();
  ASSERT_EQ(topics.size(), GetParam().topics.size());
  for (size_t i = 0; i < topics.size(); ++i) {
    EXPECT_EQ(topics[i].name, GetParam().topics[i].name);
    EXPECT_EQ(topics[i].type, GetParam().topics[i].type);
    EXPECT_EQ(topics[i].serialization, GetParam().topics[i].serialization);
  }
  // A file that ends properly must not produce a warning, even when it has no summary or no chunk
  // index.
  EXPECT_TRUE(r.storage->warnings().empty());
  ASSERT_EQ(r.messages.size(), GetParam().logTimes.size());
  for (size_t k = 0; k < r.messages.size(); ++k) {
    // No fixture here has more than one topic, so every message belongs to index 0.
    EXPECT_EQ(r.messages[k].message.topic, 0);
    EXPECT_EQ(r.messages[k].message.logTimeNs, GetParam().logTimes[k]) << k;
    EXPECT_EQ(r.messages[k].data, Bytes({1, 2, 3})) << k;
    // For the loose-record files this also shows that read() can find a message that lies outside
    // any chunk.
    Bytes data;
    std::string error;
    ASSERT_TRUE(r.storage->read(r.messages[k].message, data, error)) << error;
    EXPECT_EQ(data, Bytes({1, 2, 3}));
  }
}

// The first five cases hold the same ten messages in different layouts and share one expectation:
// the layout must not change what is read. The last case has no topics and no messages, and still
// has to open and scan without an error.
INSTANTIATE_TEST_SUITE_P(
    McapInputs, McapConformance,
    testing::Values(
        // Chunked, message and chunk indexes, repeated schema and channel.
        FixtureCase{"IndexedChunks",
                    "TenMessages-ch-chx-mx-rch-rsh-st-sum.mcap", kExample,
                    kTenTimes},
        // Chunk indexes without message index offsets, padded records.
        FixtureCase{"ChunkIndexWithoutMessageIndexPadded",
                    "TenMessages-ch-chx-pad-rch-rsh-st-sum.mcap", kExample,
                    kTenTimes},
        // Summary without chunk indexes: scanned linearly.
        FixtureCase{"SummaryWithoutChunkIndex",
                    "TenMessages-ch-mx-rch-rsh-st-sum.mcap", kExample,
                    kTenTimes},
        // Chunks and message indexes, no summary.
        FixtureCase{"ChunksWithoutSummary", "TenMessages-ch-mx.mcap", kExample,
                    kTenTimes},
        // Loose records only.
        FixtureCase{"LooseRecords", "TenMessages.mcap", kExample, kTenTimes},
        FixtureCase{"LoosePadded", "OneMessage-pad.mcap", kExample, {2}},
        // Chunk indexes, but the channel only in the data section's chunk.
        FixtureCase{"ChannelOnlyInChunk",
                    "OneMessage-ch-chx-mx-st-sum.mcap",
                    kExample,
                    {2}},
        FixtureCase{"Schemaless",
                    "OneSchemalessMessage-ch-chx-mx-rch-st-sum.mcap",
                    {{"example", "", "text"}},
                    {2}},
        FixtureCase{
            "AttachmentOnly", "OneAttachment-ax-pad-st-sum.mcap", {}, {}}),
    testutil::byName);

// make-fixture.mjs's formula for message k of ros2-*.mcap.
Message fixtureMessage(int k) {
  // Has to stay in step with the generator: a change to either formula means the fixtures must be
  // made again.
  Message m;
  // Two image messages, then one transform: messages 2, 5, 8 and so on go to topic 1, which makes
  // 20 and 10 of the 30.
  m.topic = k % 3 == 2 ? 1 : 0;
  // The cast makes the product 64-bit. As an int it would overflow from k = 66 on.
  m.logTime = 1700000000000000000 + int64_t(k) * 33000000;
  m.data.resize(m.topic == 0 ? size_t(200 + 3 * k) : 40);
  // The 4-byte encapsulation header of little-endian CDR, which opens each serialized message.
  const uint8_t head[4] = {0, 1, 0, 0};
  // After the header each byte depends on topic, message and position: for k = 5 on topic 1, byte
  // 4 is 31 + 35 + 4 = 70.
  for (size_t j = 0; j < m.data.size(); ++j)
    m.data[j] = j < 4 ? head[j] : uint8_t(m.topic * 31 + k * 7 + int(j));
  return m;
}

// The parameter is the compression name, which is at once part of the file name, the string looked
// for in the file and the name of the test.
class McapTypescriptWriter : public testing::TestWithParam<std::string> {};

TEST_P(McapTypescriptWriter, ReadsEveryMessageTheGeneratorWrote) {
  const std::string path = kFixtures + "/ros2-" + GetParam() + ".mcap";
  // Makes sure the fixture really uses the compression it is named for, so that a mixed-up file
  // cannot pass unnoticed.
  EXPECT_NE(fileBytes(path).find(str(GetParam())), std::string::npos);
  Reading r = readAll(path);
  ASSERT_TRUE(r.storage) << r.error;
  ASSERT_TRUE(r.scanned) << r.error;
  const auto& topics = r.storage->topics();
  ASSERT_EQ(topics.size(), 2u);
  EXPECT_EQ(topics[0].name, "/camera/image_raw");
  EXPECT_EQ(topics[0].type, "sensor_msgs/msg/Image");
  EXPECT_EQ(topics[0].serialization, "cdr");
  EXPECT_EQ(topics[1].name, "/tf");
  EXPECT_EQ(topics[1].type, "tf2_msgs/msg/TFMessage");
  ASSERT_EQ(r.messages.size(), 30u);
  std::set<uint64_t> chunks;
  for (int k = 0; k < 30; ++k) {
    const Message expected = fixtureMessage(k);
    const Visited& v = r.messages[size_t(k)];
    EXPECT_EQ(v.message.topic, expected.topic) << k;
    EXPECT_EQ(v.message.logTimeNs, expected.logTime) << k;
    EXPECT_EQ(v.data, expected.data) << k;
    Bytes data;
    std::string error;
    ASSERT_TRUE(r.storage->read(v.message, data, error)) << error;
    EXPECT_EQ(data, expected.data) << k;
    chunks.insert(v.message.where);
  }
  // At least four chunks, so the reads above had to cross chunk borders.
  EXPECT_GT(chunks.size(), 3u);
}

// The parameters are plain alphanumeric words, so they can serve directly as test names.
INSTANTIATE_TEST_SUITE_P(McapCompressions, McapTypescriptWriter,
                         testing::Values("zstd", "lz4"),
                         [](const auto& info) { return info.param; });

// ---------------------------------------------------------------------------
// Faults.

// A file our writer wrote, then patched; or a file crafted byte by byte.
struct FaultCase {
  std::string name;
  // Writes the file at `path`; returns what the error line must contain.
  std::function<std::string(const std::string& path)> make;
};

// Our writer's file: uncompressed chunks of one message each, with or
// without a summary.
std::string writtenFile(const std::string& path, bool summary,
                        McapCompression compression = McapCompression::none) {
  // Builds the file through the real writer and returns its bytes. A fault case patches this copy
  // and must write it back to `path` for the fault to take effect.
  McapWriteOptions options;
  options.compression = compression;
  options.summary = summary;
  // A limit of one byte is reached by any message, so each one closes its chunk and message n lies
  // in chunk n.
  options.chunkBytes = 1;
  // Six messages alternating between two topics, with log times 1000 to 1005. Each is 50 bytes
  // filled with its own number, so the content tells which message it is.
  std::vector<Message> messages;
  for (int k = 0; k < 6; ++k)
    messages.push_back({k % 2, 1000 + k, Bytes(50, uint8_t(k))});
  writeSample(path, options, {kTopics[0], kTopics[1]}, messages);
  return fileBytes(path);
}

// The offset of the n-th chunk record of our writer's file (its first
// record after the header is a chunk; records are walked by their lengths).
size_t chunkOffset(const std::string& file, int n) {
  // Skips the 8-byte magic and then the header record: 9 bytes of opcode and length plus its
  // content, whose length is at byte 9, after the magic and the opcode.
  size_t at = 8 + 9 + readLe(file, 9, 8);
  for (;;) {
    // `n--` runs only on chunk records, so message indexes and other records in between are not
    // counted. For n = 1 the first chunk lowers n to 0 and the second one matches. The file must
    // hold more than n chunks, as only a match ends the walk.
    if (uint8_t(file[at]) == 0x06 && n-- == 0) return at;
    at += 9 + readLe(file, at + 1, 8);
  }
}

// Crafted: a loose schema and channel, then one chunk compressed with
// `compression` holding `records`.
std::string craftedChunkFile(const std::string& compression,
                             const std::string& records,
                             uint64_t uncompressedSize,
                             size_t* chunkAt = nullptr) {
  // Builds the file by hand so that each field can be wrong on its own. `records` is stored as
  // given and nothing here compresses it, so compression name, bytes and declared size may
  // contradict each other.
  std::string f = kMagic + record(0x01, str("ros2") + str("test"));
  // Schema 1: id, name, encoding and an empty definition.
  f += record(0x03,
              le(1, 2) + str("std_msgs/msg/String") + str("ros2msg") + str(""));
  // Channel 1 on schema 1. The closing zero is the byte length of an empty metadata map.
  f += record(0x04,
              le(1, 2) + le(1, 2) + str("/chatter") + str("cdr") + le(0, 4));
  // Must be taken before the chunk is appended, as the current size is the offset where the chunk
  // will start.
  if (chunkAt) *chunkAt = f.size();
  // Start time, end time, declared size, CRC, compression, then the records with an 8-byte length.
  // A CRC of 0 means none was stored, so the fault under test is reported and not a checksum
  // failure.
  f += record(0x06, le(1, 8) + le(1, 8) + le(uncompressedSize, 8) + le(0, 4) +
                        str(compression) + le(records.size(), 8) + records);
  // The data section's CRC is left at 0 too, for the same reason.
  f += record(0x0F, le(0, 4));
  // A footer with all fields 0 declares no summary, which leaves the reader to walk the records.
  f += record(0x02, le(0, 8) + le(0, 8) + le(0, 4)) + kMagic;
  return f;
}

// Channel 1, sequence 0, log and publish time 5, then the data: 27 content bytes, or 36 with the
// opcode and length.
std::string oneMessageRecords() {
  return record(0x05, le(1, 2) + le(0, 4) + le(5, 8) + le(5, 8) + "hello");
}

class McapFault : public testing::TestWithParam<FaultCase> {};

// The fault may be noticed on opening or only in the scan. The test accepts either, but wants the
// same form of message.
TEST_P(McapFault, FailsWithOneLineNamingTheFault) {
  TempDir dir;
  const std::string path = dir.file("bag.mcap");
  // This call also writes the faulty file, so it has to come before readAll.
  const std::string expected = GetParam().make(path);
  Reading r = readAll(path);
  ASSERT_FALSE(r.storage && r.scanned) << "read a faulty file";
  EXPECT_NE(r.error.find(expected), std::string::npos) << r.error;
  EXPECT_EQ(r.error.find('\n'), std::string::npos) << r.error;
  // Searching backwards from position 0 can match only at the start, so this tests that the line
  // begins with the path.
  EXPECT_EQ(r.error.rfind(path + ": ", 0), 0u) << r.error;
}

// Where it matters, a fault is tried with and without a summary, because the reader comes to the
// chunk by different routes. Expected texts are built from the real offsets, so an error that
// blames the wrong place fails as well.
INSTANTIATE_TEST_SUITE_P(
    McapFiles, McapFault,
    testing::Values(
        FaultCase{"FlippedByteInRecordsWithSummary",
                  [](const std::string& path) {
                    std::string f = writtenFile(path, true);
                    size_t chunk = chunkOffset(f, 2);
                    // One past the chunk's last byte: 9 bytes of opcode and length, then the
                    // content.
                    size_t end = chunk + 9 + readLe(f, chunk + 1, 8);
                    f[end - 1] ^= 0x40;  // the message's last data byte
                    testutil::writeFile(path, f);
                    return "chunk at byte " + std::to_string(chunk) +
                           " fails its CRC check";
                  }},
        FaultCase{"FlippedByteInRecordsNoSummary",
                  [](const std::string& path) {
                    std::string f = writtenFile(path, false);
                    size_t chunk = chunkOffset(f, 3);
                    size_t end = chunk + 9 + readLe(f, chunk + 1, 8);
                    // Still within the 50 data bytes at the end. The data section's CRC no longer
                    // matches either, but the error must name the chunk, which tells the user
                    // more.
                    f[end - 5] ^= 0x01;
                    testutil::writeFile(path, f);
                    return "chunk at byte " + std::to_string(chunk) +
                           " fails its CRC check";
                  }},
        FaultCase{"FlippedByteInZstdData",
                  [](const std::string& path) {
                    std::string f =
                        writtenFile(path, true, McapCompression::zstd);
                    size_t chunk = chunkOffset(f, 1);
                    size_t end = chunk + 9 + readLe(f, chunk + 1, 8);
                    f[end - 8] ^= 0xFF;  // inside the zstd frame
                    testutil::writeFile(path, f);
                    // Only the position is expected, since the decompressor or the CRC check may
                    // be the one to notice.
                    return "chunk at byte " + std::to_string(chunk);
                  }},
        FaultCase{"UnknownCompression",
                  [](const std::string& path) {
                    // Filled by craftedChunkFile in the next statement and used in the expected
                    // text after it.
                    size_t chunk = 0;
                    testutil::writeFile(
                        path,
                        craftedChunkFile("brotli", "\x1b\x02", 32, &chunk));
                    return "chunk at byte " + std::to_string(chunk) +
                           " is compressed with \"brotli\", which this "
                           "reader cannot read (none, zstd or lz4)";
                  }},
        FaultCase{"PatchedCompressionName",
                  [](const std::string& path) {
                    std::string f =
                        writtenFile(path, true, McapCompression::lz4);
                    // Searching from the first chunk's offset keeps the patch out of anything
                    // before it.
                    size_t at = f.find(str("lz4"), chunkOffset(f, 0));
                    // The 4 skips the length prefix and the 2 leads to the third letter. The name
                    // keeps its length, so every later field stays in place.
                    f[at + 4 + 2] = '5';  // "lz5", in the first chunk only
                    testutil::writeFile(path, f);
                    return "is compressed with \"lz5\"";
                  }},
        FaultCase{"AbsurdUncompressedSize",
                  [](const std::string& path) {
                    // A declared size of 1 TiB with only four bytes of records: the claim has to
                    // be refused for its size alone.
                    testutil::writeFile(
                        path, craftedChunkFile("zstd", "\x28\xb5\x2f\xfd",
                                               uint64_t(1) << 40));
                    return "more than this reader allows (1 GiB)";
                  }},
        FaultCase{"UncompressedSizeDisagrees",
                  [](const std::string& path) {
                    // The records take 36 bytes, but the chunk declares 999.
                    size_t chunk = 0;
                    testutil::writeFile(
                        path,
                        craftedChunkFile("", oneMessageRecords(), 999, &chunk));
                    return "chunk at byte " + std::to_string(chunk) + " holds";
                  }},
        FaultCase{"ChunkLengthPastEndWithSummary",
                  [](const std::string& path) {
                    std::string f = writtenFile(path, true);
                    // Found before the length is patched, because chunkOffset itself walks by
                    // these lengths.
                    size_t chunk = chunkOffset(f, 1);
                    f.replace(chunk + 1, 8, le(uint64_t(1) << 50, 8));
                    testutil::writeFile(path, f);
                    return "chunk record at byte " + std::to_string(chunk) +
                           " claims";
                  }},
        FaultCase{"ChunkLengthPastEndNoSummary",
                  [](const std::string& path) {
                    std::string f = writtenFile(path, false);
                    size_t chunk = chunkOffset(f, 1);
                    // Without a summary it is the walk over the records that meets the false
                    // length.
                    f.replace(chunk + 1, 8, le(uint64_t(1) << 50, 8));
                    testutil::writeFile(path, f);
                    return "chunk record at byte " + std::to_string(chunk) +
                           " claims";
                  }},
        FaultCase{"RecordInChunkPastItsEnd",
                  [](const std::string& path) {
                    // The inner record holds 27 bytes and claims 5000, while the chunk's own sizes
                    // are right. Only a bounds check on records inside the chunk can catch this.
                    std::string records = oneMessageRecords();
                    records.replace(1, 8, le(5000, 8));
                    testutil::writeFile(
                        path, craftedChunkFile("", records, records.size()));
                    return "runs past its end";
                  }},
        FaultCase{"FlippedByteInSummary",
                  [](const std::string& path) {
                    std::string f = writtenFile(path, true);
                    // Read from the footer, as in the round trip test. The chunks stay intact, so
                    // the error has to come from the summary's own checksum.
                    size_t summary = readLe(f, f.size() - 8 - 20, 8);
                    f[summary + 20] ^= 0x02;
                    testutil::writeFile(path, f);
                    return "summary fails its CRC check";
                  }},
        FaultCase{"FlippedByteInMessageIndexNoSummary",
                  [](const std::string& path) {
                    // Only the data section's CRC covers message indexes.
                    std::string f = writtenFile(path, false);
                    size_t chunk = chunkOffset(f, 0);
                    size_t index = chunk + 9 + readLe(f, chunk + 1, 8);
                    // Past opcode and length (9), channel id (2) and the array's byte length (4)
                    // comes the first entry's log time, of which this changes the fourth byte.
                    f[index + 9 + 2 + 4 + 3] ^= 0x10;  // its log time
                    testutil::writeFile(path, f);
                    return "data section fails its CRC check";
                  }},
        FaultCase{"MessageOnUndeclaredChannel",
                  [](const std::string& path) {
                    // The crafted file declares only channel 1. Sizes and structure are right, so
                    // the channel id is the sole fault.
                    std::string records = record(
                        0x05, le(7, 2) + le(0, 4) + le(5, 8) + le(5, 8) + "x");
                    testutil::writeFile(
                        path, craftedChunkFile("", records, records.size()));
                    return "on channel 7, which no channel record declares";
                  }},
        FaultCase{"Garbage",
                  [](const std::string& path) {
                    testutil::writeFile(path,
                                        "this is a text file, not a bag\n");
                    return "not an MCAP file";
                  }},
        FaultCase{"MagicOnly",
                  [](const std::string& path) {
                    // The right first 8 bytes are not enough: a bare magic must be refused like
                    // any other non-MCAP file.
                    testutil::writeFile(path, kMagic);
                    return "not an MCAP file";
                  }},
        FaultCase{"Empty",
                  [](const std::string& path) {
                    testutil::writeFile(path, "");
                    return "not an MCAP file";
                  }},
        FaultCase{"HeaderLengthPastEnd",
                  [](const std::string& path) {
                    // The largest 64-bit length. Adding the 9 bytes before the content would wrap
                    // round to 8, so a plain sum compared with the file size would let it pass.
                    testutil::writeFile(
                        path, kMagic + "\x01" + le(uint64_t(-1), 8) + "abc");
                    return "header record at byte 8 claims";
                  }},
        FaultCase{
            "Missing",
            [](const std::string&) { return std::string("cannot open"); }}),
    testutil::byName);

// ---------------------------------------------------------------------------
// Truncated recordings: a recorder killed leaves no footer.

struct TruncationCase {
  std::string name;
  McapCompression compression;
  // Where to cut, from the file and the last chunk's offset.
  std::function<size_t(const std::string& file, size_t lastChunk)> cut;
  // A fragment that tells a cut inside a chunk from a cut elsewhere.
  std::string warning;  // in the one warning line
};

class McapTruncated : public testing::TestWithParam<TruncationCase> {};

// Compares a file before and after it is cut short. The cut must cost no message of a whole chunk,
// and the loss must be reported as a warning, not an error.
TEST_P(McapTruncated, ReadsEveryWholeRecordAndSaysWhereItEnds) {
  TempDir dir;
  const std::string path = dir.file("bag.mcap");
  McapWriteOptions options;
  options.compression = GetParam().compression;
  options.summary = false;
  options.chunkBytes = 4096;
  const auto messages = sampleMessages();
  writeSample(path, options, kTopics, messages);
  // Record lengths are still looked up in this copy after the file on disk has been cut.
  const std::string whole = fileBytes(path);
  Reading full = readAll(path);
  ASSERT_TRUE(full.scanned) << full.error;

  // The last chunk: the greatest `where` of any message.
  size_t lastChunk = 0;
  for (const Visited& v : full.messages)
    lastChunk = std::max(lastChunk, size_t(v.message.where));
  const size_t cut = GetParam().cut(whole, lastChunk);
  testutil::writeFile(path, whole.substr(0, cut));

  Reading r = readAll(path);
  ASSERT_TRUE(r.storage) << r.error;
  ASSERT_TRUE(r.scanned) << r.error;
  // The topics of the messages read; the one without messages is declared
  // only when the writer closes, so a cut before that loses it.
  ASSERT_GE(r.storage->topics().size(), 2u);
  EXPECT_EQ(r.storage->topics()[0].name, kTopics[0].name);
  EXPECT_EQ(r.storage->topics()[1].name, kTopics[1].name);
  // Every message of a whole chunk, none wrong, none of the cut chunk.
  size_t expected = 0;
  // A message counts when its chunk ends at or before the cut. A chunk that starts at 1000 with a
  // length of 491 ends at 1500, so a cut at 1500 keeps it and one at 1499 does not.
  for (const Visited& v : full.messages)
    if (v.message.where + 9 + readLe(whole, v.message.where + 1, 8) <= cut)
      ++expected;
  // Keeps the test from passing on nothing, and makes back() and `expected - 1` below valid.
  ASSERT_GT(expected, 0u);
  ASSERT_EQ(r.messages.size(), expected);
  // The cut takes away only the end, so the messages left are the first ones of the input, in the
  // same order.
  for (size_t k = 0; k < expected; ++k) {
    EXPECT_EQ(r.messages[k].data, messages[k].data) << k;
    EXPECT_EQ(r.messages[k].message.logTimeNs, messages[k].logTime) << k;
  }
  Bytes data;
  std::string error;
  // The last message left is the one nearest the cut, and read() must still be able to fetch it.
  ASSERT_TRUE(r.storage->read(r.messages.back().message, data, error)) << error;
  EXPECT_EQ(data, messages[expected - 1].data);

  ASSERT_EQ(r.storage->warnings().size(), 1u);
  const std::string line = r.storage->warnings()[0];
  EXPECT_NE(line.find(GetParam().warning), std::string::npos) << line;
  // The cut is also the new file size, that is, the byte where the recording ends.
  EXPECT_NE(line.find("at byte " + std::to_string(cut)), std::string::npos)
      << line;
  // Only a cut strictly inside the last chunk leaves a chunk behind which the loss can be placed.
  // A cut at its first byte removes it without a trace.
  if (cut > lastChunk &&
      cut < lastChunk + 9 + readLe(whole, lastChunk + 1, 8)) {
    EXPECT_NE(line.find("after byte " + std::to_string(lastChunk)),
              std::string::npos)
        << line;
  }
}

INSTANTIATE_TEST_SUITE_P(
    McapCuts, McapTruncated,
    testing::Values(
        TruncationCase{"ZstdInLastChunk", McapCompression::zstd,
                       [](const std::string& f, size_t last) {
                         // Half way through the record, so the length is readable but the content
                         // is not complete.
                         return last + (9 + readLe(f, last + 1, 8)) / 2;
                       },
                       "ends within a chunk"},
        TruncationCase{"Lz4InLastChunkHeader", McapCompression::lz4,
                       [](const std::string&, size_t last) { return last + 5; },
                       "ends within a chunk"},
        TruncationCase{"NoneOneByteShortOfLastChunk", McapCompression::none,
                       [](const std::string& f, size_t last) {
                         // Uncompressed and short by one byte, so nearly all records could be
                         // parsed. The chunk must still be dropped as a whole.
                         return last + 9 + readLe(f, last + 1, 8) - 1;
                       },
                       "ends within a chunk"},
        TruncationCase{"ZstdAtARecordBoundary", McapCompression::zstd,
                       [](const std::string&, size_t last) { return last; },
                       "without a footer"},
        TruncationCase{"ZstdInTheSummary", McapCompression::zstd,
                       [](const std::string& f, size_t) {
                         // Leaves off the 8-byte magic and the footer's last two bytes. All chunks
                         // are whole, so every message is expected back.
                         return f.size() - 10;  // inside the footer
                       },
                       "no message is"}),
    testutil::byName);

// ---------------------------------------------------------------------------
// The chunk index: a scan of one topic reads only the chunks that hold it.

TEST(McapIndex, ScanOfOneTopicSkipsChunksWithoutIt) {
  TempDir dir;
  // The same damage is read with and without an index: only the index can tell the reader which
  // chunks it may leave alone.
  for (bool summary : {true, false}) {
    const std::string path =
        dir.file(summary ? "indexed.mcap" : "unindexed.mcap");
    std::string f = writtenFile(path, summary);  // one message per chunk
    Reading full = readAll(path);
    ASSERT_TRUE(full.scanned) << full.error;
    ASSERT_EQ(full.messages.size(), 6u);
    // Corrupt every chunk of /tf (topic 1).
    for (const Visited& v : full.messages) {
      if (v.message.topic != 1) continue;
      size_t chunk = v.message.where;
      // Flips a bit in the chunk's last byte, which is message data. Lengths stay right, so only a
      // reader that loads the chunk can notice.
      f[chunk + 9 + readLe(f, chunk + 1, 8) - 1] ^= 0x01;
    }
    testutil::writeFile(path, f);

    Reading image = readAll(path, {"/camera/image_raw"});
    Reading tf = readAll(path, {"/tf"});
    // Shows that the damage is really detected when these chunks are read, so the success of the
    // image scan below means they were skipped.
    EXPECT_FALSE(tf.scanned);
    EXPECT_NE(tf.error.find("fails its CRC check"), std::string::npos)
        << tf.error;
    if (summary) {
      ASSERT_TRUE(image.scanned) << image.error;
      ASSERT_EQ(image.messages.size(), 3u);
      for (size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(image.messages[k].message.topic, 0);
        // The image messages are numbers 0, 2 and 4 of the input, each filled with its own number:
        // the second one must hold 2s.
        EXPECT_EQ(image.messages[k].data, Bytes(50, uint8_t(2 * k)));
      }
    } else {
      // Without an index every chunk is read, the corrupt ones too.
      EXPECT_FALSE(image.scanned);
    }
  }
}

TEST(McapIndex, ChannelDeclaredInAnEarlierChunkIsFoundWithoutSummary) {
  // A channel record that lands in the chunk before its first message's
  // (our writer and the C++ one declare before they close a full chunk).
  TempDir dir;
  const std::string path = dir.file("bag.mcap");
  McapWriteOptions options;
  options.compression = McapCompression::zstd;
  options.summary = false;
  // The first message's 150 bytes fit, but another 150 would pass 200, so the second message has
  // to start a new chunk.
  options.chunkBytes = 200;
  std::vector<Message> messages = {
      {0, 1, Bytes(150, 1)}, {1, 2, Bytes(150, 2)}, {1, 3, Bytes(10, 3)}};
  writeSample(path, options, {kTopics[0], kTopics[1]}, messages);
  Reading r = readAll(path);
  ASSERT_TRUE(r.scanned) << r.error;
  ASSERT_EQ(r.storage->topics().size(), 2u);
  EXPECT_EQ(r.storage->topics()[1].name, "/tf");
  ASSERT_EQ(r.messages.size(), 3u);
  EXPECT_EQ(r.messages[1].message.topic, 1);
  // Confirms that the chunk change took place. In a single chunk the test would prove nothing.
  EXPECT_NE(r.messages[0].message.where, r.messages[1].message.where);
}

// The directory must not exist. The error has to carry the path and come from createMcap itself,
// before anything is written.
TEST(McapWriter, FailsOnAnUnwritablePath) {
  std::string error;
  EXPECT_FALSE(createMcap("/nonexistent-dir/bag.mcap", {}, error));
  EXPECT_NE(error.find("/nonexistent-dir/bag.mcap: cannot create"),
            std::string::npos)
      << error;
}

}  // namespace
