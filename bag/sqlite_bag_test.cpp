// rosbag2's SQLite storage and metadata.yaml: our writer against rosbag2's
// schema, and bags rosbag2 itself recorded (testdata/db3, from ros2/rosbag2).
#include "bag/sqlite_bag.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "bag/cdr.h"
#include "bag/metadata.h"
#include "tests/util/test_util.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// BAG_TESTDATA has to be a string literal, since it is joined to "/db3/" by literal concatenation
// at compile time.
std::string fixture(const std::string& name) {
  return std::string(BAG_TESTDATA "/db3/") + name;
}

// What one visitor call received. The bytes are copied out of the callback, so a test can compare
// them after the scan has ended, whatever happened to the buffer they came from.
struct Visited {
  StoredMessage message;
  Bytes prefix;
};

// Runs one scan and keeps what it visited, in visiting order. `prefixes` holds one length per
// topic, in the order of bag.topics(): 0 leaves the topic out, SIZE_MAX asks for whole messages.
// It checks with EXPECT because ASSERT cannot be used in a function that returns a value. The
// error text stays in here, so a test that wants to compare it must call scan() itself.
std::vector<Visited> scanAll(BagStorage& bag, std::vector<size_t> prefixes,
                             bool expectOk = true) {
  std::vector<Visited> visited;
  std::string error;
  const bool ok = bag.scan(
      prefixes,
      [&](const StoredMessage& m, const uint8_t* data, size_t length) {
        visited.push_back({m, Bytes(data, data + length)});
      },
      error);
  EXPECT_EQ(ok, expectOk) << error;
  return visited;
}

// Runs `sql` on a database of our own making (test set-up only).
void exec(sqlite3* db, const std::string& sql) {
  char* message = nullptr;
  // A failed ASSERT returns from this function only; the calling test goes on with its next
  // statement.
  ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message),
            SQLITE_OK)
      << (message != nullptr ? message : "") << " in " << sql;
}

// Returns the first column of each row as text, which lets one string comparison cover numbers
// too: schema_version 4 comes back as "4". SQL NULL becomes the word NULL. It goes through plain
// SQLite rather than our reader, so that the writer's output is judged independently of it.
std::vector<std::string> column(const std::string& path,
                                const std::string& sql) {
  sqlite3* db = nullptr;
  std::vector<std::string> values;
  EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr),
            SQLITE_OK);
  sqlite3_stmt* s = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr), SQLITE_OK)
      << sqlite3_errmsg(db);
  // `s` stays null when the statement did not compile; the loop is then skipped and an empty list
  // returned, and finalizing a null statement does nothing. A step that fails ends the loop just
  // as the last row does.
  while (s != nullptr && sqlite3_step(s) == SQLITE_ROW) {
    // The text belongs to the statement and lasts only until the next step, so it is copied into a
    // string at once.
    const unsigned char* text = sqlite3_column_text(s, 0);
    values.push_back(text != nullptr ? reinterpret_cast<const char*>(text)
                                     : "NULL");
  }
  // The statement must go before the connection: sqlite3_close refuses to close a database that
  // still has one.
  sqlite3_finalize(s);
  sqlite3_close(db);
  return values;
}

// writeBag adds the three topics in the order image, camera info, tf, which makes them topics 0, 1
// and 2 for the writer and ids 1, 2 and 3 in the topics table.
const TopicInfo kImageTopic{"/camera/image_raw", "sensor_msgs/msg/Image",
                            "cdr"};
const TopicInfo kInfoTopic{"/camera/camera_info", "sensor_msgs/msg/CameraInfo",
                           "cdr"};
const TopicInfo kTfTopic{"/tf", "tf2_msgs/msg/TFMessage", "cdr"};

// A bag of three topics; the messages given out of time order, as a
// recorder may receive them, and one image of 300 kB (overflow pages).
struct Written {
  // Three parallel lists: entry i of each describes the message written i-th, whose row in the
  // messages table is i + 1. `topic` holds the index addTopic returned, not the id in the file.
  std::vector<int> topic;
  std::vector<int64_t> time;
  std::vector<Bytes> data;
};

// Writes the bag that many tests below share, and returns what went in, for comparison with what
// comes out. On failure it records the fault and still returns, so callers meet it again when they
// open the file.
Written writeBag(const std::string& path) {
  Written w;
  // By time the messages run 1, 4, 0, 2, 3, 5. Messages 0 and 2 share time 2000 and messages 3 and
  // 5 share 3000, so the order among equal times is tested as well. Changing these lists changes
  // the orders and counts that the tests expect.
  w.topic = {0, 2, 1, 0, 2, 2};
  w.time = {2000, 1000, 2000, 3000, 1500, 3000};
  for (size_t i = 0; i < w.topic.size(); ++i) {
    // The sizes are 10, 13, 16, 300000, 22 and 25 bytes: all different, so a size alone tells
    // which message was read.
    Bytes b(i == 3 ? 300000 : 10 + i * 3);
    // The pattern starts at i and steps by 31 modulo 256, so message 1 begins 1, 32, 63. Two
    // messages differ at every shared offset, and a shifted read of one message does not match
    // either.
    for (size_t j = 0; j < b.size(); ++j) b[j] = uint8_t(j * 31 + i);
    w.data.push_back(b);
  }
  std::string error;
  auto writer = createSqliteBag(path, error);
  EXPECT_NE(writer, nullptr) << error;
  if (writer == nullptr) return w;
  // The returned index is checked because w.topic relies on it: the write loop below passes those
  // numbers straight to the writer.
  EXPECT_EQ(writer->addTopic(kImageTopic, "uint8[] data\n"), 0);
  EXPECT_EQ(writer->addTopic(kInfoTopic, ""), 1);
  EXPECT_EQ(writer->addTopic(kTfTopic, "x\n"), 2);
  for (size_t i = 0; i < w.topic.size(); ++i) {
    EXPECT_TRUE(writer->write(w.topic[i], w.time[i], w.data[i].data(),
                              w.data[i].size(), error))
        << error;
  }
  // The bag is closed before any test opens it; a bag still being recorded is a case of its own,
  // in ReadsTheWriteAheadLogOfAnOpenBag.
  EXPECT_TRUE(writer->close(error)) << error;
  return w;
}

TEST(SqliteRoundTrip, TopicsScanAndRead) {
  testutil::TempDir dir;
  const std::string path = dir.file("bag_0.db3");
  const Written w = writeBag(path);
  std::string error;
  auto bag = openSqliteBag(path, error);
  ASSERT_NE(bag, nullptr) << error;
  EXPECT_EQ(bag->path(), path);
  // The size is asserted, not merely expected, since the lines below index into the list.
  ASSERT_EQ(bag->topics().size(), 3u);
  EXPECT_EQ(bag->topics()[0].name, kImageTopic.name);
  EXPECT_EQ(bag->topics()[0].type, kImageTopic.type);
  EXPECT_EQ(bag->topics()[0].serialization, "cdr");
  EXPECT_EQ(bag->topics()[1].name, kInfoTopic.name);
  EXPECT_EQ(bag->topics()[2].name, kTfTopic.name);

  // Images: 8 bytes each; camera info: none; tf: all.
  const std::vector<Visited> v = scanAll(*bag, {8, 0, SIZE_MAX});
  // By time, then by insertion for equal times.
  const std::vector<size_t> order = {1, 4, 0, 3, 5};
  // With camera info left out, message 2 is missing from the order: times 1000, 1500, 2000, 3000,
  // 3000 remain. Of the last two, the image (message 3) was written first and comes first. The
  // loop indexes `v` by this list, so the sizes must agree before it starts.
  ASSERT_EQ(v.size(), order.size());
  for (size_t i = 0; i < order.size(); ++i) {
    const size_t k = order[i];
    SCOPED_TRACE("message " + std::to_string(k));
    EXPECT_EQ(v[i].message.topic, w.topic[k]);
    EXPECT_EQ(v[i].message.logTimeNs, w.time[k]);
    // The size is that of the whole message even where the prefix was cut: message 3 reports
    // 300000 with a prefix of 8 bytes.
    EXPECT_EQ(v[i].message.size, w.data[k].size());
    EXPECT_EQ(v[i].message.within, 0u);
    // Both images are longer than 8 bytes (10 and 300000), so their prefixes are exactly 8 long;
    // the tf messages asked for SIZE_MAX and come whole.
    const size_t length = w.topic[k] == 0 ? 8 : w.data[k].size();
    EXPECT_EQ(v[i].prefix, Bytes(w.data[k].begin(),
                                 w.data[k].begin() + std::ptrdiff_t(length)));
    Bytes whole;
    // read() finds the message from what the scan handed out, and returns all of it no matter how
    // short the prefix was.
    ASSERT_TRUE(bag->read(v[i].message, whole, error)) << error;
    EXPECT_EQ(whole, w.data[k]);
  }
  EXPECT_TRUE(bag->warnings().empty());
  // With all topics left out the scan still succeeds; it just visits nothing.
  EXPECT_TRUE(scanAll(*bag, {0, 0, 0}).empty());
}

TEST(SqliteRoundTrip, ScanRefusesPrefixesNotOnePerTopic) {
  testutil::TempDir dir;
  writeBag(dir.file("b.db3"));
  std::string error;
  auto bag = openSqliteBag(dir.file("b.db3"), error);
  ASSERT_NE(bag, nullptr) << error;
  // The bag has three topics and two lengths are given. The visitor accepts any arguments because
  // nothing is expected to reach it.
  EXPECT_FALSE(bag->scan(
      {1, 1}, [](auto&&...) {}, error));
  EXPECT_EQ(error,
            dir.file("b.db3") + ": scan given 2 prefix lengths for 3 topics");
}

// A scan reads an image's first bytes only, not its chain of overflow
// pages: with a page late in the chain broken, the scan still reads the
// prefix, and only read() of the whole message meets the damage.
TEST(SqliteRoundTrip, ScanReadsPrefixesOnly) {
  testutil::TempDir dir;
  const std::string path = dir.file("b.db3");
  // At 4096 bytes a page, less 4 for the link to the next, 300000 bytes make a chain of over 70
  // overflow pages, and offset 200000 lies deep inside it.
  Bytes image(300000, 0x55);
  const std::string marker = "OVERFLOW-MARKER!";
  // The marker has to fall inside one page. Were it split across two, the link between them would
  // break it up and the search in the file below would not find it.
  std::copy(marker.begin(), marker.end(), image.begin() + 200000);
  image[0] = 0x00;
  image[1] = 0x01;
  std::string error;
  {
    // The writer is closed and destroyed in this block, before the test reads and rewrites the
    // file behind SQLite's back.
    auto writer = createSqliteBag(path, error);
    ASSERT_NE(writer, nullptr) << error;
    writer->addTopic(kImageTopic, "");
    ASSERT_TRUE(writer->write(0, 5, image.data(), image.size(), error));
    ASSERT_TRUE(writer->close(error)) << error;
  }
  std::string file = testutil::readFile(path);
  // The marker's place in the file gives away the page that holds that part of the image, without
  // any need to walk the database's structure.
  const size_t at = file.find(marker);
  ASSERT_NE(at, std::string::npos);
  // An overflow page starts with the number of the next one: make it point
  // past the end of the file.
  const size_t page = at / 4096 * 4096;
  // Rounding down gives the start of the page: a marker at 210000 would give 51 * 4096 = 208896.
  // This check makes sure the damage lands beyond the first four pages of the file.
  ASSERT_GT(page, 4096u * 3);
  // SQLite stores the link big-endian, so this is page 0xFFFFFF7F. None of the four bytes is zero,
  // which matters: the replacement is read as a C string, and a zero byte would shorten it and
  // shift the rest of the file.
  file.replace(page, 4, "\xFF\xFF\xFF\x7F");
  testutil::writeFile(path, file);

  auto bag = openSqliteBag(path, error);
  ASSERT_NE(bag, nullptr) << error;
  // The first 16 bytes of a row this large are kept in the table's own page, ahead of the overflow
  // chain.
  const std::vector<Visited> v = scanAll(*bag, {16});
  ASSERT_EQ(v.size(), 1u);
  // The full size is known despite the broken chain, because SQLite records a value's length at
  // the start of the row.
  EXPECT_EQ(v[0].message.size, image.size());
  EXPECT_EQ(v[0].prefix, Bytes(image.begin(), image.begin() + 16));
  Bytes whole;
  // Only now must the chain be followed past the broken link. The message names the row, 1 being
  // the first that was written.
  EXPECT_FALSE(bag->read(v[0].message, whole, error));
  EXPECT_EQ(error, path + ": message row 1: database disk image is malformed");
}

// The reader opens a file: URI; the characters URIs reserve are escaped.
TEST(SqliteRoundTrip, PathWithUriCharacters) {
  testutil::TempDir dir;
  // Unescaped in a URI, the # would begin a fragment and the ? a query, both cutting the path
  // short, and %41 would be decoded to the letter A. Any of these would open a different file.
  const std::string path = dir.file("a bag #1?x=%41&y.db3");
  const Written w = writeBag(path);
  std::string error;
  auto bag = openSqliteBag(path, error);
  ASSERT_NE(bag, nullptr) << error;
  // Each topic is asked for one byte, so all six messages must be visited.
  EXPECT_EQ(scanAll(*bag, {1, 1, 1}).size(), w.data.size());
}

// The file as rosbag2_storage_sqlite3 (Iron, schema version 4) creates it.
TEST(SqliteWriter, SchemaAsRosbag2CreatesIt) {
  testutil::TempDir dir;
  const std::string path = dir.file("bag_0.db3");
  writeBag(path);
  // SQLite keeps the text of each CREATE statement, so the comparison covers spacing too, such as
  // the blank before "data BLOB". Ordering by rowid also pins the order in which the tables were
  // created.
  EXPECT_EQ(column(path, "SELECT sql FROM sqlite_master ORDER BY rowid"),
            (std::vector<std::string>{
                "CREATE TABLE schema(schema_version INTEGER PRIMARY "
                "KEY,ros_distro TEXT NOT NULL)",
                "CREATE TABLE metadata(id INTEGER PRIMARY KEY,metadata_version "
                "INTEGER NOT NULL,metadata TEXT NOT NULL)",
                "CREATE TABLE topics(id INTEGER PRIMARY KEY,name TEXT NOT "
                "NULL,type TEXT NOT NULL,serialization_format TEXT NOT "
                "NULL,offered_qos_profiles TEXT NOT NULL,type_description_hash "
                "TEXT NOT NULL)",
                "CREATE TABLE message_definitions(id INTEGER PRIMARY "
                "KEY,topic_type TEXT NOT NULL,encoding TEXT NOT "
                "NULL,encoded_message_definition TEXT NOT "
                "NULL,type_description_hash TEXT NOT NULL)",
                "CREATE TABLE messages(id INTEGER PRIMARY KEY,topic_id INTEGER "
                "NOT NULL,timestamp INTEGER NOT NULL, data BLOB NOT NULL)",
                "CREATE INDEX timestamp_idx ON messages (timestamp ASC)"}));
  EXPECT_EQ(column(path, "SELECT schema_version FROM schema"),
            (std::vector<std::string>{"4"}));
  // Joining a NULL with || makes the whole result NULL, so these rows also show that no column was
  // left NULL. The ids are the writer's topic indexes plus one; QoS profiles and hash are written
  // as empty text.
  EXPECT_EQ(column(path,
                   "SELECT id || ' ' || name || ' ' || type || ' ' || "
                   "serialization_format || ' [' || offered_qos_profiles || "
                   "'] [' || type_description_hash || ']' FROM topics"),
            (std::vector<std::string>{
                "1 /camera/image_raw sensor_msgs/msg/Image cdr [] []",
                "2 /camera/camera_info sensor_msgs/msg/CameraInfo cdr [] []",
                "3 /tf tf2_msgs/msg/TFMessage cdr [] []"}));
  // A topic added with a definition gets the encoding ros2msg. Camera info was added with an empty
  // one and gets unknown, which leaves the space at the end of its row.
  EXPECT_EQ(
      column(path,
             "SELECT topic_type || ' ' || encoding || ' ' || "
             "encoded_message_definition FROM message_definitions"),
      (std::vector<std::string>{"sensor_msgs/msg/Image ros2msg uint8[] data\n",
                                "sensor_msgs/msg/CameraInfo unknown ",
                                "tf2_msgs/msg/TFMessage ros2msg x\n"}));
  // Rows are stored in the order of writing, not of time: topic 0 at 2000 precedes topic 2 at
  // 1000, under the ids 1 and 3. typeof shows that the data went in as a blob and not as text.
  EXPECT_EQ(column(path,
                   "SELECT topic_id || ' ' || timestamp || ' ' || "
                   "typeof(data) FROM messages ORDER BY id LIMIT 2"),
            (std::vector<std::string>{"1 2000 blob", "3 1000 blob"}));
  // No journal left beside it.
  EXPECT_FALSE(fs::exists(path + "-journal"));
  EXPECT_FALSE(fs::exists(path + "-wal"));
}

TEST(SqliteWriter, ReplacesAnOldFileAndRefusesUnknownTopics) {
  testutil::TempDir dir;
  const std::string path = dir.file("b.db3");
  // These bytes are no SQLite database, so creating the bag can only work if the old file is
  // really replaced and not opened.
  testutil::writeFile(path, "old contents");
  std::string error;
  auto writer = createSqliteBag(path, error);
  ASSERT_NE(writer, nullptr) << error;
  const uint8_t byte = 1;
  // No topic has been added yet, so even index 0 is unknown. The refusal does not spoil the
  // writer: the same call succeeds once the topic exists.
  EXPECT_FALSE(writer->write(0, 1, &byte, 1, error));
  EXPECT_EQ(error, path + ": no topic 0");
  EXPECT_EQ(writer->addTopic(kTfTopic, ""), 0);
  EXPECT_TRUE(writer->write(0, 1, &byte, 1, error)) << error;
  // A null pointer with length 0 is a valid empty message. It must be stored as an empty blob, not
  // as SQL NULL: a NULL makes the scan fail, as the NullData case further down shows.
  EXPECT_TRUE(writer->write(0, 2, nullptr, 0, error)) << error;
  EXPECT_TRUE(writer->close(error)) << error;
  // After close() the writer refuses further messages with an error.
  EXPECT_FALSE(writer->write(0, 3, &byte, 1, error));
  auto bag = openSqliteBag(path, error);
  ASSERT_NE(bag, nullptr) << error;
  const std::vector<Visited> v = scanAll(*bag, {SIZE_MAX});
  // Of four writes only the two accepted ones left a row; neither the write before addTopic nor
  // the one after close() did.
  ASSERT_EQ(v.size(), 2u);
  EXPECT_EQ(v[0].prefix, Bytes{1});
  EXPECT_EQ(v[1].message.size, 0u);
  EXPECT_TRUE(v[1].prefix.empty());
}

TEST(SqliteWriter, CannotCreateInAMissingFolder) {
  testutil::TempDir dir;
  std::string error;
  EXPECT_EQ(createSqliteBag(dir.file("no/such/b.db3"), error), nullptr);
  // rfind with position 0 tests whether the text starts with the prefix. The reason after it is
  // not compared.
  EXPECT_EQ(error.rfind(dir.file("no/such/b.db3") + ": cannot create: ", 0), 0u)
      << error;
}

// std_msgs/String's data, from its CDR.
std::string stringMessage(const Bytes& b) {
  // The reader is given the whole message, including the four header bytes in front of the string.
  CdrReader r(b.data(), b.size());
  const std::string s = r.string();
  // Whether decoding worked is asked after the read, since string() itself returns only a value.
  EXPECT_TRUE(r.ok()) << r.problem();
  return s;
}

// A bag rosbag2 recorded (ros2/rosbag2, rosbag2_py/test/resources/sqlite3/
// talker): the demo talker's /topic and /rosout, and /parameter_events with
// no messages; topics ids 1, 2, 3, its topics table altered to carry
// type_description_hash.
TEST(SqliteFixture, RosbagTalker) {
  std::string error;
  auto bag = openSqliteBag(fixture("talker/talker.db3"), error);
  ASSERT_NE(bag, nullptr) << error;
  // The order here is that of the database. The same bag's metadata.yaml lists /topic first, so
  // the two lists must be matched by name and not by position.
  ASSERT_EQ(bag->topics().size(), 3u);
  EXPECT_EQ(bag->topics()[0].name, "/rosout");
  EXPECT_EQ(bag->topics()[0].type, "rcl_interfaces/msg/Log");
  EXPECT_EQ(bag->topics()[1].name, "/parameter_events");
  EXPECT_EQ(bag->topics()[2].name, "/topic");
  EXPECT_EQ(bag->topics()[2].type, "std_msgs/msg/String");
  EXPECT_EQ(bag->topics()[2].serialization, "cdr");

  const std::vector<Visited> all =
      scanAll(*bag, {SIZE_MAX, SIZE_MAX, SIZE_MAX});
  ASSERT_EQ(all.size(), 20u);
  EXPECT_EQ(all.front().message.logTimeNs, 1585866235112411371);
  EXPECT_EQ(all.back().message.logTimeNs, 1585866239643508139);
  std::vector<int> count(3);
  for (size_t i = 0; i < all.size(); ++i) {
    // `topic` is a position in bag->topics(), not an id from the file, so it can index the
    // counters directly.
    ++count[size_t(all[i].message.topic)];
    if (i > 0) {
      // Less or equal, because messages may share a timestamp.
      EXPECT_LE(all[i - 1].message.logTimeNs, all[i].message.logTimeNs);
    }
  }
  EXPECT_EQ(count, (std::vector<int>{10, 0, 10}));

  // /topic only, its first message byte for byte: "Hello, world! 0".
  const std::vector<Visited> topic = scanAll(*bag, {0, 0, SIZE_MAX});
  ASSERT_EQ(topic.size(), 10u);
  // `where` carries the row id in the messages table: the first /topic message is row 2, as a
  // message of another topic was recorded before it.
  EXPECT_EQ(topic[0].message.where, 2u);
  EXPECT_EQ(topic[0].message.logTimeNs, 1585866235112609068);
  // 24 bytes are 4 of CDR header, 4 of string length and 16 of text: the 15 characters of "Hello,
  // world! 0" and the closing zero, which CDR counts in the length, hence the 0x10 below.
  EXPECT_EQ(topic[0].message.size, 24u);
  EXPECT_EQ(topic[0].prefix,
            (Bytes{0x00, 0x01, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00,
                   'H',  'e',  'l',  'l',  'o',  ',',  ' ',  'w',
                   'o',  'r',  'l',  'd',  '!',  ' ',  '0',  0x00}));
  // Reading each message whole shows that the scan's order is also the talker's counting order, 0
  // to 9.
  for (size_t i = 0; i < topic.size(); ++i) {
    Bytes whole;
    ASSERT_TRUE(bag->read(topic[i].message, whole, error)) << error;
    EXPECT_EQ(stringMessage(whole), "Hello, world! " + std::to_string(i));
  }
  // /rosout's 176-byte rcl_interfaces/Log, its first 12 bytes: the header
  // and stamp.sec 1585866235.
  const std::vector<Visited> rosout = scanAll(*bag, {12, 0, 0});
  ASSERT_EQ(rosout.size(), 10u);
  EXPECT_EQ(rosout[0].message.size, 176u);
  // Little-endian after the 4 header bytes: FB 65 86 5E is 0x5E8665FB = 1585866235 seconds, and 80
  // FA AE 06 is 0x06AEFA80 = 112130688 nanoseconds, slightly before the log time of the bag's
  // first message.
  EXPECT_EQ(rosout[0].prefix, (Bytes{0x00, 0x01, 0x00, 0x00, 0xFB, 0x65, 0x86,
                                     0x5E, 0x80, 0xFA, 0xAE, 0x06}));
}

// ros2/rosbag2's rosbag2_tests/resources/sqlite3/cdr_test: schema version 4
// as rosbag2 creates it, with a metadata table.
TEST(SqliteFixture, RosbagCdrTest) {
  std::string error;
  auto bag = openSqliteBag(fixture("cdr_test/cdr_test_0.db3"), error);
  ASSERT_NE(bag, nullptr) << error;
  ASSERT_EQ(bag->topics().size(), 2u);
  EXPECT_EQ(bag->topics()[0].name, "/test_topic");
  EXPECT_EQ(bag->topics()[0].type, "test_msgs/msg/BasicTypes");
  EXPECT_EQ(bag->topics()[1].name, "/array_topic");
  EXPECT_EQ(bag->topics()[1].type, "test_msgs/msg/Arrays");
  // /test_topic is read whole and /array_topic only up to its 4 header bytes, so one scan covers
  // both kinds of request.
  const std::vector<Visited> v = scanAll(*bag, {SIZE_MAX, 4});
  ASSERT_EQ(v.size(), 7u);
  std::vector<int> topics;
  for (const Visited& m : v) topics.push_back(m.message.topic);
  // The two topics take turns until the end, where /array_topic has one message more: three
  // against four.
  EXPECT_EQ(topics, (std::vector<int>{0, 1, 0, 1, 0, 1, 1}));
  // The 48 bytes of the layout below and 4 of header.
  EXPECT_EQ(v[0].message.size, 52u);
  EXPECT_EQ(v[0].prefix.size(), 52u);
  // test_msgs/BasicTypes as XCDR1 lays it out: bool, byte, char at 0..2,
  // float32 at 4, float64 at 8, int8, uint8, int16, uint16 at 16..21,
  // int32 at 24 (123 here), uint32 at 28, int64 at 32, uint64 at 40: 48.
  EXPECT_EQ(v[0].prefix[4 + 24], 0x7B);
  // The size stays that of the stored message, 696 bytes, although only 4 were asked for.
  EXPECT_EQ(v[1].message.size, 696u);
  EXPECT_EQ(v[1].prefix, (Bytes{0x00, 0x01, 0x00, 0x00}));
}

// Foxy and Galactic (schema versions 1 and 2) had no schema table; their
// statements, as rosbag2_storage_default_plugins issued them.
TEST(SqliteFixture, FoxySchema) {
  testutil::TempDir dir;
  const std::string path = dir.file("foxy_0.db3");
  // The file is built with plain SQLite, because our writer creates only the newer schema.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  exec(db, "PRAGMA journal_mode=MEMORY;");
  exec(db, "PRAGMA synchronous=OFF;");
  exec(db,
       "CREATE TABLE topics(id INTEGER PRIMARY KEY,name TEXT NOT NULL,type "
       "TEXT NOT NULL,serialization_format TEXT NOT "
       "NULL,offered_qos_profiles TEXT NOT NULL);");
  exec(db,
       "CREATE TABLE messages(id INTEGER PRIMARY KEY,topic_id INTEGER NOT "
       "NULL,timestamp INTEGER NOT NULL, data BLOB NOT NULL);");
  exec(db, "CREATE INDEX timestamp_idx ON messages (timestamp ASC);");
  // Ids that neither start at 1 nor follow on from each other show that the reader maps id to
  // position: 3 becomes topic 0 and 7 becomes topic 1.
  exec(db,
       "INSERT INTO topics (id, name, type, serialization_format, "
       "offered_qos_profiles) VALUES (7, '/tf', 'tf2_msgs/msg/TFMessage', "
       "'cdr', ''), (3, '/image', 'sensor_msgs/msg/Image', 'cdr', '');");
  // The rows get ids 1, 2 and 3 in this order, with times 5, 4 and 6, so a scan by time meets row
  // 2 before row 1. Row 3 names topic 9, which has no entry in topics.
  exec(db,
       "INSERT INTO messages (timestamp, topic_id, data) VALUES "
       "(5, 7, x'00010000AA'), (4, 3, x'00010000BB'), (6, 9, x'00');");
  sqlite3_close(db);
  std::string error;
  auto bag = openSqliteBag(path, error);
  ASSERT_NE(bag, nullptr) << error;
  ASSERT_EQ(bag->topics().size(), 2u);
  EXPECT_EQ(bag->topics()[0].name, "/image");  // id 3 before id 7
  EXPECT_EQ(bag->topics()[1].name, "/tf");
  const std::vector<Visited> v = scanAll(*bag, {SIZE_MAX, SIZE_MAX});
  ASSERT_EQ(v.size(), 2u);  // topic 9 is not in the table: skipped
  // The message at time 4, from topic id 3.
  EXPECT_EQ(v[0].message.topic, 0);
  EXPECT_EQ(v[0].prefix, (Bytes{0x00, 0x01, 0x00, 0x00, 0xBB}));
  EXPECT_EQ(v[1].message.topic, 1);
  // The /tf message is visited second but was inserted first, so its row id is 1: `where` follows
  // the row, not the visiting order.
  EXPECT_EQ(v[1].message.where, 1u);
}

// The state of a bag and its folder at one moment. The modification time reveals a rewrite that
// left the bytes the same, and the file names reveal anything created or removed beside the bag.
struct FileStamp {
  std::string bytes;
  struct timespec mtime;
  std::vector<std::string> folder;
};

// Takes the stamp by reading the file, which leaves its modification time alone. The access time
// may change and is not part of the stamp.
FileStamp stamp(const std::string& path) {
  FileStamp s;
  s.bytes = testutil::readFile(path);
  struct stat st;
  EXPECT_EQ(::stat(path.c_str(), &st), 0);
  s.mtime = st.st_mtim;
  for (const auto& e : fs::directory_iterator(fs::path(path).parent_path())) {
    s.folder.push_back(e.path().filename().string());
  }
  // A directory is listed in no particular order; sorted, two listings can be compared directly.
  std::sort(s.folder.begin(), s.folder.end());
  return s;
}

// Reading writes nothing: not the bag, and no journal, -wal or -shm beside
// it (SQLite's plain read-only open of a WAL-mode file creates both).
struct UnchangedCase {
  // Becomes part of the test's name through testutil::byName, so it has to be unique within the
  // suite and made of letters, digits and underscores only, as GoogleTest demands.
  std::string name;
  std::function<void(const std::string& path)> make;
};

// Carries only the parameter; each test makes its own temporary folder and bag.
class SqliteReadOnlyTest : public testing::TestWithParam<UnchangedCase> {};

TEST_P(SqliteReadOnlyTest, FileUnchangedAfterReading) {
  testutil::TempDir dir;
  const std::string path = dir.file("bag_0.db3");
  GetParam().make(path);
  // Taken after `make` is done, so nothing the set-up itself left in the folder counts as a
  // change.
  const FileStamp before = stamp(path);
  {
    // The block destroys the bag before the second stamp, so whatever closing it might write is
    // caught too.
    std::string error;
    auto bag = openSqliteBag(path, error);
    ASSERT_NE(bag, nullptr) << error;
    EXPECT_EQ(stamp(path).folder, before.folder);  // while open, too
    std::vector<size_t> prefixes(bag->topics().size(), SIZE_MAX);
    // The last topic is cut to 3 bytes while the others are read whole, so both ways of scanning
    // run. This needs a bag with at least one topic.
    prefixes.back() = 3;
    const std::vector<Visited> visited = scanAll(*bag, prefixes);
    EXPECT_FALSE(visited.empty());
    for (const Visited& v : visited) {
      Bytes whole;
      EXPECT_TRUE(bag->read(v.message, whole, error)) << error;
    }
    EXPECT_TRUE(bag->warnings().empty());
  }
  const FileStamp after = stamp(path);
  // Compared inside EXPECT_TRUE, because EXPECT_EQ would print both files in full when they
  // differ.
  EXPECT_TRUE(after.bytes == before.bytes);
  EXPECT_EQ(after.mtime.tv_sec, before.mtime.tv_sec);
  EXPECT_EQ(after.mtime.tv_nsec, before.mtime.tv_nsec);
  EXPECT_EQ(after.folder, before.folder);
}

INSTANTIATE_TEST_SUITE_P(
    Sqlite, SqliteReadOnlyTest,
    testing::Values(
        UnchangedCase{"RosbagTalker",
                      [](const std::string& path) {
                        // Works on a copy, so the test data stays untouched and the temporary
                        // folder holds nothing but the bag.
                        fs::copy_file(fixture("talker/talker.db3"), path);
                      }},
        // rosbag2's "resilient" preset records with journal_mode=WAL; a
        // bag it closed has no -wal, and its header still says WAL.
        UnchangedCase{"ClosedWalBag",
                      [](const std::string& path) {
                        writeBag(path);
                        sqlite3* db = nullptr;
                        ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
                        // The journal mode is stored in the file's header, so it outlives this
                        // connection.
                        exec(db, "PRAGMA journal_mode=WAL;");
                        sqlite3_close(db);
                        // Closing the last connection moves the log into the main file and deletes
                        // it. If it were still there, the test would cover a bag that is still
                        // open and not a closed one.
                        ASSERT_FALSE(fs::exists(path + "-wal"));
                      }}),
    testutil::byName);

// A recorder with rosbag2's "resilient" preset (journal_mode=WAL) that has
// not closed its bag: the last messages are in the -wal file only.
TEST(SqliteReadOnly, ReadsTheWriteAheadLogOfAnOpenBag) {
  testutil::TempDir dir;
  const std::string path = dir.file("live_0.db3");
  writeBag(path);
  // This connection stays open for the whole test, playing the recorder; the -wal file exists only
  // as long as it does.
  sqlite3* recorder = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &recorder), SQLITE_OK);
  exec(recorder, "PRAGMA journal_mode=WAL;");
  // Turns off automatic checkpoints, so the new row stays in the log and is not moved into the
  // main file.
  exec(recorder, "PRAGMA wal_autocheckpoint=0;");
  // Topic id 3 is /tf in the bag from writeBag, and time 9000 is later than all its messages, so
  // the new one must come last.
  exec(recorder,
       "INSERT INTO messages (timestamp, topic_id, data) VALUES "
       "(9000, 3, x'0001000001020304');");
  ASSERT_TRUE(fs::exists(path + "-wal"));
  // Kept to show below that reading the log did not fold it into the main file.
  const std::string mainBytes = testutil::readFile(path);
  {
    std::string error;
    auto bag = openSqliteBag(path, error);
    ASSERT_NE(bag, nullptr) << error;
    const std::vector<Visited> v = scanAll(*bag, {0, 0, SIZE_MAX});
    // The three /tf messages from writeBag and the one that is only in the log. A reader that
    // ignored the log would find three.
    ASSERT_EQ(v.size(), 4u);
    EXPECT_EQ(v.back().message.logTimeNs, 9000);
    EXPECT_EQ(v.back().prefix,
              (Bytes{0x00, 0x01, 0x00, 0x00, 0x01, 0x02, 0x03, 0x04}));
    // A log left behind does not stop the bag from opening; it is reported as a single warning
    // naming both files.
    ASSERT_EQ(bag->warnings().size(), 1u);
    EXPECT_EQ(bag->warnings()[0],
              path + ": has a write-ahead log (" + path +
                  "-wal): its recorder did not close it; read with the log");
  }
  EXPECT_TRUE(testutil::readFile(path) == mainBytes);
  // Closed only after the comparison above, because this close writes the log into the main file
  // and so changes its bytes.
  sqlite3_close(recorder);
}

TEST(SqliteRead, ConcurrentReadsAndReadsFromTheVisitor) {
  testutil::TempDir dir;
  const std::string path = dir.file("b.db3");
  const Written w = writeBag(path);
  std::string error;
  auto bag = openSqliteBag(path, error);
  ASSERT_NE(bag, nullptr) << error;
  std::vector<StoredMessage> messages;
  std::string visitorError;
  int readInVisitor = 0;
  // read() is called from within the visitor, while the scan is still under way, so the two must
  // not disturb each other on the same bag.
  ASSERT_TRUE(bag->scan(
      {1, 1, 1},
      [&](const StoredMessage& m, const uint8_t*, size_t) {
        messages.push_back(m);
        Bytes whole;
        // Uses an error string of its own, since `error` is in the hands of the running scan.
        // Successes are counted and checked once the scan is over.
        readInVisitor += bag->read(m, whole, visitorError) ? 1 : 0;
      },
      error))
      << error;
  EXPECT_EQ(readInVisitor, 6) << visitorError;
  // One counter per thread: each thread touches only its own element, so no lock is needed.
  std::vector<int> bad(4, 0);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < bad.size(); ++t) {
    // `t` is captured by value because the loop goes on changing it while the thread runs; the
    // rest is shared by reference and outlives the threads, which are joined below.
    threads.emplace_back([&, t] {
      // Four threads of 20 rounds over 6 messages make 480 reads through one bag object.
      for (int round = 0; round < 20; ++round) {
        for (const StoredMessage& m : messages) {
          Bytes whole;
          std::string e;
          if (!bag->read(m, whole, e) || whole.size() != m.size) ++bad[t];
        }
      }
    });
  }
  // The counters may be read only after all threads have ended.
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(bad, std::vector<int>(4, 0));
}

TEST(SqliteRead, UnknownRowIsOneLine) {
  std::string error;
  auto bag = openSqliteBag(fixture("talker/talker.db3"), error);
  ASSERT_NE(bag, nullptr) << error;
  // A message that no scan has handed out, with only its row set; the talker bag holds 20 messages
  // and none in row 999.
  StoredMessage m;
  m.where = 999;
  // Filled beforehand to show that a failed read empties the buffer and does not leave old bytes
  // that could pass for a message.
  Bytes data{1, 2};
  EXPECT_FALSE(bag->read(m, data, error));
  EXPECT_TRUE(data.empty());
  EXPECT_EQ(
      error.rfind(fixture("talker/talker.db3") + ": message row 999: ", 0), 0u)
      << error;
  EXPECT_EQ(error.find('\n'), std::string::npos);
}

// Files that are not a rosbag2 bag, or are damaged.
struct FaultCase {
  std::string name;
  // Leaves the faulty file at `path`, or nothing at all for the case of a missing file.
  std::function<void(const std::string& path)> make;
  std::string error;  // after "path: "
  // When false, opening must already fail and give no bag. When true, the fault lies in the
  // messages, so opening succeeds and the scan must fail.
  bool failsAtScan = false;
};

class SqliteFaultTest : public testing::TestWithParam<FaultCase> {};

// Creates a database at `path` and runs `sql`, which may hold several statements separated by
// semicolons.
void makeTables(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  exec(db, sql);
  sqlite3_close(db);
}

// The first `length` bytes of the talker bag, as an interrupted copy would leave them. A length
// beyond the end of the file would give the whole file, and no damage.
std::string talkerCut(size_t length) {
  return testutil::readFile(fixture("talker/talker.db3")).substr(0, length);
}

std::string cdrTestCut(size_t length) {
  return testutil::readFile(fixture("cdr_test/cdr_test_0.db3"))
      .substr(0, length);
}

// Shared by the cuts that are noticed on opening; a cut that only reaches the messages has its own
// text, given by the scan.
const char kDamaged[] =
    "damaged (truncated or overwritten): database disk image is malformed";

TEST_P(SqliteFaultTest, OneLineNeverACrash) {
  const FaultCase& c = GetParam();
  testutil::TempDir dir;
  const std::string path = dir.file("bag.db3");
  c.make(path);
  std::string error;
  auto bag = openSqliteBag(path, error);
  if (c.failsAtScan) {
    ASSERT_NE(bag, nullptr) << error;
    // Whole messages are scanned first and 4-byte prefixes second, and both must fail. scanAll
    // keeps its error to itself, so the text compared at the end comes from the second scan.
    scanAll(*bag, std::vector<size_t>(bag->topics().size(), SIZE_MAX), false);
    EXPECT_FALSE(bag->scan(
        std::vector<size_t>(bag->topics().size(), 4), [](auto&&...) {}, error));
  } else {
    EXPECT_EQ(bag, nullptr);
  }
  // Set by openSqliteBag or by the last scan, depending on the case; both begin with the path.
  EXPECT_EQ(error, path + ": " + c.error);
  EXPECT_EQ(error.find('\n'), std::string::npos) << error;
}

// Two results may surprise: a folder is reported as "no such file", and an empty file is a valid,
// empty database to SQLite, so it fails for its missing tables and not for its format.
INSTANTIATE_TEST_SUITE_P(
    Sqlite, SqliteFaultTest,
    testing::Values(
        FaultCase{"NoSuchFile", [](const std::string&) {}, "no such file"},
        FaultCase{"Folder",
                  [](const std::string& p) { fs::create_directory(p); },
                  "no such file"},
        FaultCase{"TextFile",
                  [](const std::string& p) {
                    // 630 bytes in all, longer than SQLite's 100-byte header, so it is the wrong
                    // opening bytes that give the file away and not its length.
                    testutil::writeFile(p, "rosbag2_bagfile_information:\n" +
                                               std::string(600, ' ') + "\n");
                  },
                  "not a SQLite file: file is not a database"},
        FaultCase{"EmptyFile",
                  [](const std::string& p) { testutil::writeFile(p, ""); },
                  "not a rosbag2 SQLite file: no table topics"},
        FaultCase{"NoMessagesTable",
                  [](const std::string& p) {
                    makeTables(p,
                               "CREATE TABLE topics(id INTEGER PRIMARY "
                               "KEY,name TEXT NOT NULL,type TEXT NOT "
                               "NULL,serialization_format TEXT NOT NULL);");
                  },
                  "not a rosbag2 SQLite file: no table messages"},
        FaultCase{"NoTopicsTable",
                  [](const std::string& p) {
                    // Only topics is missing here. The empty file lacks both tables and is also
                    // reported by topics, which is therefore the first to be named.
                    makeTables(p, "CREATE TABLE messages(id INTEGER);");
                  },
                  "not a rosbag2 SQLite file: no table topics"},
        FaultCase{"TopicsWithoutType",
                  [](const std::string& p) {
                    // Both tables exist, so the check for tables passes and the missing column is
                    // reported in SQLite's own words.
                    makeTables(p,
                               "CREATE TABLE topics(id INTEGER PRIMARY KEY, "
                               "name TEXT); CREATE TABLE messages(id "
                               "INTEGER PRIMARY KEY, topic_id INTEGER, "
                               "timestamp INTEGER, data BLOB);");
                  },
                  "not a rosbag2 SQLite file: no such column: type"},
        FaultCase{"NullData",
                  [](const std::string& p) {
                    // The columns lack rosbag2's NOT NULL, which lets the NULL in. The schema is
                    // otherwise usable, so the bag opens, and the fault appears only when the scan
                    // reaches row 1.
                    makeTables(p,
                               "CREATE TABLE topics(id INTEGER PRIMARY KEY, "
                               "name TEXT, type TEXT, serialization_format "
                               "TEXT); CREATE TABLE messages(id INTEGER "
                               "PRIMARY KEY, topic_id INTEGER, timestamp "
                               "INTEGER, data BLOB); INSERT INTO topics "
                               "VALUES (1, '/a', 't', 'cdr'); INSERT INTO "
                               "messages VALUES (1, 1, 5, NULL);");
                  },
                  "message row 1: cannot open value of type null", true},
        FaultCase{
            "TruncatedInTheHeader",
            [](const std::string& p) { testutil::writeFile(p, talkerCut(60)); },
            kDamaged},
        FaultCase{"TruncatedToItsFirstPage",
                  [](const std::string& p) {
                    // The header is complete here, but the pages after the first one are gone.
                    testutil::writeFile(p, talkerCut(4096));
                  },
                  kDamaged},
        FaultCase{"TruncatedInAPage",
                  [](const std::string& p) {
                    // Four whole pages and 1000 bytes of the fifth, 17384 bytes in all, so the
                    // file ends in the middle of a page.
                    testutil::writeFile(p, talkerCut(4 * 4096 + 1000));
                  },
                  kDamaged},
        // The tables are whole; the messages' last page is not.
        FaultCase{"TruncatedInTheMessages",
                  [](const std::string& p) {
                    // Six whole pages and 2000 bytes of the seventh. Opening needs only the
                    // tables' definitions and the topics, so it succeeds, and the scan runs into
                    // the cut.
                    testutil::writeFile(p, cdrTestCut(6 * 4096 + 2000));
                  },
                  "cannot read the messages: database disk image is malformed",
                  true}),
    testutil::byName);

}  // namespace

namespace {

// Compared byte for byte with what the writer produces, so indentation, key order and the missing
// last newline all count. The total of 5 is the sum of the topics' 3 and 2, and the single file's
// entry repeats the bag's start, duration and count.
const char kWrittenMetadata[] = R"(rosbag2_bagfile_information:
  version: 5
  storage_identifier: sqlite3
  duration:
    nanoseconds: 2500000000
  starting_time:
    nanoseconds_since_epoch: 1700000000000000000
  message_count: 5
  topics_with_message_count:
    - topic_metadata:
        name: /tf
        type: tf2_msgs/msg/TFMessage
        serialization_format: cdr
        offered_qos_profiles: ""
      message_count: 3
    - topic_metadata:
        name: /camera/image_raw
        type: sensor_msgs/msg/Image
        serialization_format: cdr
        offered_qos_profiles: ""
      message_count: 2
  compression_format: ""
  compression_mode: ""
  relative_file_paths:
    - bag_0.db3
  files:
    - path: bag_0.db3
      starting_time:
        nanoseconds_since_epoch: 1700000000000000000
      duration:
        nanoseconds: 2500000000
      message_count: 5)";

// Written key for key as rosbag2_storage's metadata_io (Humble, version 5)
// writes it, yaml-cpp's layout included (no newline at the end), and read
// back.
TEST(MetadataRoundTrip, AsRosbag2WritesIt) {
  testutil::TempDir dir;
  BagMetadata m;
  m.storage = "sqlite3";
  m.files = {"bag_0.db3"};
  m.topics = {kTfTopic, kImageTopic};
  std::string error;
  // The counts are matched to m.topics by position: 3 for /tf and 2 for the images. The start time
  // and the duration follow, both in nanoseconds.
  ASSERT_TRUE(writeBagMetadata(dir.file("metadata.yaml"), m, {3, 2},
                               1700000000000000000, 2500000000, error))
      << error;
  EXPECT_EQ(testutil::readFile(dir.file("metadata.yaml")), kWrittenMetadata);

  // A fresh object, so whatever it holds afterwards came from the file.
  BagMetadata r;
  ASSERT_TRUE(readBagMetadata(dir.file("metadata.yaml"), r, error)) << error;
  EXPECT_EQ(r.storage, "sqlite3");
  EXPECT_EQ(r.files, m.files);
  EXPECT_EQ(r.compressionFormat, "");
  EXPECT_EQ(r.compressionMode, "");
  ASSERT_EQ(r.topics.size(), 2u);
  EXPECT_EQ(r.topics[0].name, "/tf");
  EXPECT_EQ(r.topics[0].type, "tf2_msgs/msg/TFMessage");
  EXPECT_EQ(r.topics[0].serialization, "cdr");
  EXPECT_EQ(r.topics[1].name, "/camera/image_raw");
}

TEST(MetadataRoundTrip, CompressedMcapOfSeveralFiles) {
  testutil::TempDir dir;
  BagMetadata m;
  m.storage = "mcap";
  m.files = {"b_0.mcap.zstd", "b_1.mcap.zstd"};
  m.compressionFormat = "zstd";
  m.compressionMode = "FILE";
  m.topics = {kInfoTopic};
  std::string error;
  // 7 messages, starting at 5 ns and lasting 6 ns: small, distinct numbers that are easy to tell
  // apart in the text below.
  ASSERT_TRUE(writeBagMetadata(dir.file("metadata.yaml"), m, {7}, 5, 6, error))
      << error;
  BagMetadata r;
  ASSERT_TRUE(readBagMetadata(dir.file("metadata.yaml"), r, error)) << error;
  EXPECT_EQ(r.storage, "mcap");
  EXPECT_EQ(r.files, m.files);
  EXPECT_EQ(r.compressionFormat, "zstd");
  EXPECT_EQ(r.compressionMode, "FILE");
  ASSERT_EQ(r.topics.size(), 1u);
  EXPECT_EQ(r.topics[0].type, kInfoTopic.type);
  // Per-file counts are not known: none is claimed.
  const std::string text = testutil::readFile(dir.file("metadata.yaml"));
  // The second file's entry repeats the start and duration of the whole bag. Its count is 0,
  // whereas a bag of one file gives the total there, as in the test above.
  EXPECT_NE(text.find("    - path: b_1.mcap.zstd\n      starting_time:\n"
                      "        nanoseconds_since_epoch: 5\n      duration:\n"
                      "        nanoseconds: 6\n      message_count: 0"),
            std::string::npos)
      << text;
}

TEST(MetadataRoundTrip, WriteFaults) {
  testutil::TempDir dir;
  BagMetadata m;
  m.storage = "sqlite3";
  m.topics = {kTfTopic};
  std::string error;
  // One topic but no counts: refused before anything is said about the file.
  EXPECT_FALSE(writeBagMetadata(dir.file("m.yaml"), m, {}, 0, 0, error));
  EXPECT_EQ(error, dir.file("m.yaml") + ": 0 message counts for 1 topics");
  // The counts fit this time, so the missing folder is what fails; the writer does not create it.
  EXPECT_FALSE(writeBagMetadata(dir.file("no/m.yaml"), m, {1}, 0, 0, error));
  EXPECT_EQ(error, dir.file("no/m.yaml") + ": cannot be written");
}

// rosbag2's own files: talker (version 4, written by rosbag2 of 2020) and
// cdr_test (version 7, with files, type_description_hash, custom_data).
TEST(MetadataFixture, RosbagTalker) {
  BagMetadata m;
  std::string error;
  ASSERT_TRUE(readBagMetadata(fixture("talker/metadata.yaml"), m, error))
      << error;
  EXPECT_EQ(m.storage, "sqlite3");
  EXPECT_EQ(m.files, std::vector<std::string>{"talker.db3"});
  EXPECT_EQ(m.compressionFormat, "");
  EXPECT_EQ(m.compressionMode, "");
  ASSERT_EQ(m.topics.size(), 3u);
  // The topics keep the order of the YAML file, which is not that of the database: there /rosout
  // comes first and /topic last.
  EXPECT_EQ(m.topics[0].name, "/topic");
  EXPECT_EQ(m.topics[0].type, "std_msgs/msg/String");
  EXPECT_EQ(m.topics[0].serialization, "cdr");
  EXPECT_EQ(m.topics[1].name, "/rosout");
  EXPECT_EQ(m.topics[1].type, "rcl_interfaces/msg/Log");
  EXPECT_EQ(m.topics[2].name, "/parameter_events");
}

TEST(MetadataFixture, RosbagCdrTest) {
  BagMetadata m;
  std::string error;
  ASSERT_TRUE(readBagMetadata(fixture("cdr_test/metadata.yaml"), m, error))
      << error;
  EXPECT_EQ(m.storage, "sqlite3");
  EXPECT_EQ(m.files, std::vector<std::string>{"cdr_test_0.db3"});
  ASSERT_EQ(m.topics.size(), 2u);
  // Here too the order differs from the database, which has /test_topic first.
  EXPECT_EQ(m.topics[0].name, "/array_topic");
  EXPECT_EQ(m.topics[0].type, "test_msgs/msg/Arrays");
  EXPECT_EQ(m.topics[1].name, "/test_topic");
  EXPECT_EQ(m.topics[1].type, "test_msgs/msg/BasicTypes");
}

struct MetadataFault {
  std::string name;
  std::string text;   // written to metadata.yaml; none when empty
  std::string error;  // after "path: "
};

// No state beyond the parameter; each test gets a folder of its own.
class MetadataFaultTest : public testing::TestWithParam<MetadataFault> {};

TEST_P(MetadataFaultTest, OneLine) {
  const MetadataFault& c = GetParam();
  testutil::TempDir dir;
  // An entry with empty text would leave the file out altogether, and the read would fail for that
  // reason.
  if (!c.text.empty()) dir.write("metadata.yaml", c.text);
  BagMetadata m;
  std::string error;
  EXPECT_FALSE(readBagMetadata(dir.file("metadata.yaml"), m, error));
  EXPECT_EQ(error, dir.file("metadata.yaml") + ": " + c.error);
  // A failed read hands back no partial result. TopicWithoutType and CompressionNotText test this
  // best, since their list of files is valid and the fault comes after it.
  EXPECT_TRUE(m.files.empty());
  EXPECT_TRUE(m.topics.empty());
}

// Shared by two inputs: plain words, which YAML reads as a single text, and a proper map that
// lacks the key.
const char kNoInfo[] =
    "not a rosbag2 metadata file: no rosbag2_bagfile_information";

// Each entry with a map under rosbag2_bagfile_information has a single fault and is valid up to
// it, so the expected text can only come from that fault. A new case should keep to this, or an
// earlier check may answer first.
INSTANTIATE_TEST_SUITE_P(
    Metadata, MetadataFaultTest,
    testing::Values(
        MetadataFault{"PlainText", "just some words\n", kNoInfo},
        MetadataFault{"CameraInfoYaml", "image_width: 640\nimage_height: 480\n",
                      kNoInfo},
        MetadataFault{"InformationNotAMap", "rosbag2_bagfile_information: 5\n",
                      "not a rosbag2 metadata file: "
                      "rosbag2_bagfile_information is not a map"},
        MetadataFault{"NoVersion",
                      "rosbag2_bagfile_information:\n  storage_identifier: "
                      "sqlite3\n  relative_file_paths: [a.db3]\n",
                      "not a rosbag2 metadata file: no version"},
        MetadataFault{"NoStorage",
                      "rosbag2_bagfile_information:\n  version: 5\n  "
                      "relative_file_paths: [a.db3]\n",
                      "not a rosbag2 metadata file: no storage_identifier"},
        MetadataFault{"FilesNotAList",
                      "rosbag2_bagfile_information:\n  version: 5\n  "
                      "storage_identifier: sqlite3\n  relative_file_paths: "
                      "a.db3\n",
                      "not a rosbag2 metadata file: no list "
                      "relative_file_paths"},
        MetadataFault{"FileNotAName",
                      "rosbag2_bagfile_information:\n  version: 5\n  "
                      "storage_identifier: sqlite3\n  relative_file_paths: "
                      "[{a: 1}]\n",
                      "not a rosbag2 metadata file: relative_file_paths "
                      "holds an entry that is not a file name"},
        MetadataFault{"TopicWithoutType",
                      "rosbag2_bagfile_information:\n  version: 5\n  "
                      "storage_identifier: sqlite3\n  relative_file_paths: "
                      "[a.db3]\n  topics_with_message_count:\n    - "
                      "topic_metadata:\n        name: /tf\n        "
                      "serialization_format: cdr\n      message_count: 1\n",
                      "not a rosbag2 metadata file: topics_with_message_count "
                      "holds an entry without topic_metadata name, type and "
                      "serialization_format"},
        MetadataFault{"CompressionNotText",
                      "rosbag2_bagfile_information:\n  version: 5\n  "
                      "storage_identifier: sqlite3\n  relative_file_paths: "
                      "[a.db3]\n  compression_format: [zstd]\n",
                      "not a rosbag2 metadata file: compression_format is "
                      "not text"}),
    testutil::byName);

TEST(MetadataFaults, MissingAndNotYaml) {
  testutil::TempDir dir;
  BagMetadata m;
  std::string error;
  // Nothing has been written to the folder yet, so this is the case of a missing file.
  EXPECT_FALSE(readBagMetadata(dir.file("metadata.yaml"), m, error));
  EXPECT_EQ(error, dir.file("metadata.yaml") + ": does not exist");
  // The brace and the bracket are never closed, so the YAML parser itself fails before any key is
  // looked at.
  dir.write("metadata.yaml", "rosbag2_bagfile_information: {version: [\n");
  EXPECT_FALSE(readBagMetadata(dir.file("metadata.yaml"), m, error));
  // Only the start is compared; what follows is the detail of the parse error, which must still
  // fit on one line.
  EXPECT_EQ(error.rfind(dir.file("metadata.yaml") + ": is not YAML", 0), 0u)
      << error;
  EXPECT_EQ(error.find('\n'), std::string::npos) << error;
}

}  // namespace
