/*
 * Checks openBag against bags built on the spot in a temporary folder: .db3 files from
 * createSqliteBag, listed in a metadata.yaml from writeBagMetadata. One test opens a folder of two
 * files, scans it, then reads a scanned message back through its StoredMessage. The table of
 * refusals hands openBag paths it must turn down and compares the start of the one-line error. The
 * helpers use ASSERT macros, which on failure leave only the helper, so the calling test still
 * runs on to its own checks.
 */
#include "bag/bag.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bag/metadata.h"
#include "bag/sqlite_bag.h"
#include "tests/util/test_util.h"

namespace {

using testutil::TempDir;

// A .db3 file of one topic and `count` messages, each its index's byte.
void writeDb3(const std::string& path, const TopicInfo& topic, int first,
              int count) {
  std::string error;
  std::unique_ptr<BagStorageWriter> bag = createSqliteBag(path, error);
  ASSERT_TRUE(bag) << error;
  const int id = bag->addTopic(topic, "");
  // `first` lets two files share one numbering: (0, 3) writes bytes 0, 1, 2 and (3, 2) writes 3,
  // 4, so the order of reading shows in the bytes alone.
  for (int i = first; i < first + count; ++i) {
    const uint8_t byte = static_cast<uint8_t>(i);
    ASSERT_TRUE(bag->write(id, 1000 + i, &byte, 1, error)) << error;
  }
  ASSERT_TRUE(bag->close(error)) << error;
}

// The listed files need not exist, which the refusal cases use. No compression format is set, so
// the expected text below has nothing after "compression_format".
void writeMetadata(const TempDir& dir, const std::vector<std::string>& files,
                   const std::string& compressionMode = "") {
  BagMetadata metadata;
  metadata.storage = "sqlite3";
  metadata.files = files;
  metadata.compressionMode = compressionMode;
  std::string error;
  ASSERT_TRUE(
      writeBagMetadata(dir.file("metadata.yaml"), metadata, {}, 0, 0, error))
      << error;
}

const TopicInfo kTf{"/tf", "tf2_msgs/msg/TFMessage", "cdr"};

// A split bag is one storage: its files' topics merged by name, their
// messages visited file by file and read back from their own file.
TEST(OpenBag, ReadsASplitBagsFilesInOrder) {
  TempDir dir;
  writeDb3(dir.file("cell_0.db3"), kTf, 0, 3);
  writeDb3(dir.file("cell_1.db3"), kTf, 3, 2);
  writeMetadata(dir, {"cell_0.db3", "cell_1.db3"});
  std::string error;
  std::unique_ptr<BagStorage> bag = openBag(dir.path(), error);
  ASSERT_TRUE(bag) << error;
  ASSERT_EQ(bag->topics().size(), 1u);
  std::vector<StoredMessage> seen;
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(bag->scan(
      {SIZE_MAX},
      [&](const StoredMessage& m, const uint8_t* data, size_t size) {
        seen.push_back(m);
        // A payload that is not one byte long becomes 0xFF, which the expected list lacks, so a
        // wrong size fails the comparison and an empty payload is not dereferenced.
        bytes.push_back(size == 1 ? data[0] : 0xFF);
      },
      error))
      << error;
  EXPECT_EQ(bytes, (std::vector<uint8_t>{0, 1, 2, 3, 4}));
  ASSERT_EQ(seen.size(), 5u);
  // File indexes count from 0, so the fifth message belongs to cell_1.db3.
  EXPECT_EQ(seen[4].file, 1);
  std::vector<uint8_t> data;
  ASSERT_TRUE(bag->read(seen[4], data, error)) << error;
  EXPECT_EQ(data, std::vector<uint8_t>{4});
}

struct Refused {
  const char* name;
  // Runs inside the test, on that test's own folder, so each case starts from an empty one.
  std::function<std::string(const TempDir&)> make;  // the path to open
  // Only the start of the reason is needed: the last case stops at "in ", before the rest of the
  // message.
  const char* says;
};

class OpenBagRefuses : public ::testing::TestWithParam<Refused> {};

TEST_P(OpenBagRefuses, InOneLineNamingThePath) {
  TempDir dir;
  const std::string path = GetParam().make(dir);
  std::string error;
  EXPECT_FALSE(openBag(path, error));
  // The 2 counts the ": " between path and reason.
  EXPECT_EQ(error.substr(0, path.size() + 2 + std::strlen(GetParam().says)),
            path + ": " + GetParam().says);
  EXPECT_EQ(error.find('\n'), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OpenBagRefuses,
    ::testing::Values(
        Refused{"NoSuchPath",
                [](const TempDir& d) { return d.file("nothing.mcap"); },
                "no such bag"},
        Refused{"AFolderWithoutMetadata",
                [](const TempDir& d) { return d.path(); },
                "a folder without metadata.yaml, not a ROS 2 bag"},
        Refused{"ARos1Bag",
                [](const TempDir& d) {
                  d.write("cell.bag", "#ROSBAG V2.0\nE\0\0\0");
                  return d.file("cell.bag");
                },
                "a ROS 1 bag, which this reader cannot read: convert it to "
                "a ROS 2 bag first"},
        Refused{"AnotherFile",
                [](const TempDir& d) {
                  d.write("poses.csv", "1,2,3\n");
                  return d.file("poses.csv");
                },
                "not a bag: expected a folder with metadata.yaml, a .db3 or "
                "a .mcap file"},
        Refused{"CompressedByRosbag2",
                [](const TempDir& d) {
                  writeMetadata(d, {"cell_0.db3.zstd"}, "FILE");
                  return d.path();
                },
                "compressed by rosbag2 (compression_mode FILE, "
                "compression_format ), which this reader cannot read: "
                "decompress it first, with ros2 bag convert"},
        Refused{"AFileOutsideTheFolder",
                [](const TempDir& d) {
                  writeMetadata(d, {"../elsewhere.db3"});
                  return d.path();
                },
                "metadata.yaml names ../elsewhere.db3, outside the bag's "
                "folder"},
        Refused{"SplitFilesOfTwoTypes",
                [](const TempDir& d) {
                  // Both files hold the topic name /tf but with different types, so merging by
                  // name cannot work.
                  writeDb3(d.file("a.db3"), kTf, 0, 1);
                  writeDb3(d.file("b.db3"),
                           {"/tf", "geometry_msgs/msg/TransformStamped", "cdr"},
                           0, 1);
                  writeMetadata(d, {"a.db3", "b.db3"});
                  return d.path();
                },
                "/tf is tf2_msgs/msg/TFMessage in one file and "
                "geometry_msgs/msg/TransformStamped in "}),
    testutil::byName);

}  // namespace
