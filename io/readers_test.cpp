/*
 * Checks three readers: camera parameters, a list of paths and the robot's matrices. A test writes
 * a small file into a fresh temporary folder, calls the reader and compares both the returned bool
 * and the outputs. The two kinds of reader fail differently: the matrix readers leave their
 * outputs as they were, which marker() and isMarker() show, while the list reader empties its
 * list, which a "stale" entry shows. The robot reader takes no path, so its tests change the
 * working folder of the whole process for their duration.
 */
#include "io/readers.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "tests/util/test_util.h"

namespace {

using testutil::TempDir;

// The robot reader opens its fixed file name in the working folder.
class InWorkingFolder {
 public:
  // getcwd(nullptr, 0) allocates the buffer itself, so old_ is owned here and released with free,
  // not delete. The checks are EXPECT because ASSERT returns from the function, which a
  // constructor does not allow.
  explicit InWorkingFolder(const std::string& path) {
    old_ = getcwd(nullptr, 0);
    EXPECT_EQ(chdir(path.c_str()), 0);
  }
  // Objects are destroyed in reverse order, so declaring this after the TempDir makes the process
  // step out of the folder before the TempDir object goes.
  ~InWorkingFolder() {
    EXPECT_EQ(chdir(old_), 0);
    free(old_);
  }

 private:
  char* old_;
};

// Matrices that a failed read must leave exactly as they were.
cv::Mat marker() { return (cv::Mat_<double>(1, 2) << 7, 8); }
// cv::Size is (width, height), so the 1 x 2 matrix of marker() has Size(2, 1). Size and type are
// tested first, so at<double> is not reached on a matrix of another shape or element type.
bool isMarker(const cv::Mat& m) {
  return m.size() == cv::Size(2, 1) && m.type() == CV_64F &&
         m.at<double>(0) == 7 && m.at<double>(1) == 8;
}

TEST(ReadCameraParameters, ReadsBothMatricesOfAGoodFile) {
  TempDir dir;
  dir.write("cam.yml", testutil::goodCameraFile());
  cv::Mat camera, dist;
  // ASSERT ends the test on failure; the element checks below would otherwise index empty
  // matrices.
  ASSERT_TRUE(readCameraParameters(dir.file("cam.yml"), camera, dist));
  EXPECT_EQ(camera.size(), cv::Size(3, 3));
  EXPECT_EQ(camera.type(), CV_64F);
  EXPECT_EQ(camera.at<double>(0, 2), 640);
  // One column by five rows: the coefficients arrive as a column, not a row.
  EXPECT_EQ(dist.size(), cv::Size(1, 5));
  EXPECT_EQ(dist.at<double>(0), -0.1);
}

TEST(ReadCameraParameters, ReadsXmlAndKeepsTheStoredElementType) {
  TempDir dir;
  dir.write(
      "cam.xml",
      "<?xml version=\"1.0\"?>\n<opencv_storage>\n"
      "<camera_matrix type_id=\"opencv-matrix\"><rows>3</rows><cols>3</cols>"
      "<dt>f</dt><data>1 0 2 0 1 3 0 0 1</data></camera_matrix>\n"
      "</opencv_storage>\n");
  cv::Mat camera, dist;
  ASSERT_TRUE(readCameraParameters(dir.file("cam.xml"), camera, dist));
  // The file's "f" stays 32-bit float, so a caller that uses at<double> has to convert the matrix
  // first.
  EXPECT_EQ(camera.type(), CV_32F);
  EXPECT_EQ(camera.at<float>(1, 2), 3.0f);
  EXPECT_TRUE(dist.empty()) << "a missing key reads as an empty matrix";
}

// Files the reader must refuse, leaving the caller's matrices untouched.
TEST(ReadCameraParameters, RefusesUnusableFilesAndKeepsOutputs) {
  const std::string header = "%YAML:1.0\n---\n";
  // The binary content gives its length explicitly, because a string built from the bare literal
  // would end at its leading zero byte. The cases all go into a file called cam.yml, the XML one
  // too.
  const struct {
    const char* name;
    std::string content;
  } cases[] = {
      {"empty file", ""},
      {"binary garbage", std::string("\x00\x01\x02\xff\xfe garbage", 14)},
      {"no YAML header", "camera_matrix: 1\n"},
      {"unclosed bracket", header + "camera_matrix: [1, 2\n"},
      {"top-level scalar", header + "42\n"},
      {"top-level sequence", header + "- 1\n- 2\n"},
      {"key holds a string", header + "camera_matrix: \"fx\"\n"},
      {"key holds a sequence", header + "camera_matrix: [1, 2, 3]\n"},
      {"too few elements",
       header + testutil::yamlMatrix("camera_matrix", 3, 3, "d", "1, 2")},
      {"declares far more elements than it holds",
       header + testutil::yamlMatrix("camera_matrix", 2000000000, 2000000000,
                                     "d", "1")},
      {"rows not a number",
       header +
           "camera_matrix: !!opencv-matrix\n   rows: $5\n   cols: 1\n   dt: d\n"
           "   data: [ 1 ]\n"},
      {"declares fewer elements than it holds",
       header + testutil::yamlMatrix("camera_matrix", 1, 1, "d", "1, 2")},
      {"broken type tag (std::length_error inside the parser)",
       "%YAML:1.0---\nquaternions: !!opeatrix\n   rows: 8\n   cols: 4\n   : "
       "[5691 ]\n"},
      {"sends the parser into an endless loop", "%YAML:1.0\n x: 1\n- --\n"},
      {"unknown element type",
       header + testutil::yamlMatrix("camera_matrix", 1, 1, "q", "1")},
      {"unterminated XML",
       "<?xml version=\"1.0\"?>\n<opencv_storage>\n<camera_matrix>\n"},
      {"deep nesting", header + "camera_matrix: " + std::string(100000, '[') +
                           std::string(100000, ']') + "\n"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    dir.write("cam.yml", c.content);
    // marker() runs twice so that the matrices own separate data; a copied cv::Mat would share it,
    // and one overwrite would show in both. New ones for each case keep one case's damage out of
    // the next.
    cv::Mat camera = marker(), dist = marker();
    // EXPECT lets the remaining cases run after a failure, and the streamed name tells which case
    // it was.
    EXPECT_FALSE(readCameraParameters(dir.file("cam.yml"), camera, dist))
        << c.name;
    EXPECT_TRUE(isMarker(camera) && isMarker(dist)) << c.name;
  }
}

TEST(ReadCameraParameters, RefusesMissingFileAndFolder) {
  TempDir dir;
  cv::Mat camera = marker(), dist = marker();
  EXPECT_FALSE(readCameraParameters(dir.file("absent.yml"), camera, dist));
  // A folder is its own case: on Linux, fopen for reading can succeed on a folder and only the
  // read then fails.
  EXPECT_FALSE(readCameraParameters(dir.path(), camera, dist));
  EXPECT_TRUE(isMarker(camera) && isMarker(dist));
}

TEST(ReadStringList, ReadsPathsInOrder) {
  TempDir dir;
  // "b.png" before "a.png" would reveal sorting, and the last entry covers an absolute path with a
  // space.
  dir.write("list.xml",
            testutil::imageListFile({"b.png", "a.png", "/abs/c d.png"}));
  std::vector<std::string> list;
  ASSERT_TRUE(readStringList(dir.file("list.xml"), list));
  EXPECT_EQ(list, (std::vector<std::string>{"b.png", "a.png", "/abs/c d.png"}));
}

TEST(ReadStringList, NonStringElementsReadAsEmpty) {
  TempDir dir;
  dir.write("list.yml",
            "%YAML:1.0\n---\nimages: [a.png, 3, [1, 2], {k: v}, b.png]\n");
  std::vector<std::string> list;
  ASSERT_TRUE(readStringList(dir.file("list.yml"), list));
  // The number, the list and the map each keep their place as an empty string, so b.png stays at
  // index 4. A caller has to expect empty names in a list that read well.
  EXPECT_EQ(list, (std::vector<std::string>{"a.png", "", "", "", "b.png"}));
}

TEST(ReadStringList, EmptySequenceIsAnEmptyList) {
  TempDir dir;
  // XML cannot hold an empty sequence: an empty element reads as no node.
  dir.write("list.yml", "%YAML:1.0\n---\nimages: []\n");
  // The old entry shows that a successful read replaces the list and does not append to it.
  std::vector<std::string> list = {"stale"};
  ASSERT_TRUE(readStringList(dir.file("list.yml"), list));
  EXPECT_TRUE(list.empty());
}

TEST(ReadStringList, RefusesFilesWithoutALeadingSequence) {
  // An empty sequence succeeds with an empty list, while these fail with one, so only the returned
  // bool tells the two apart.
  const struct {
    const char* name;
    std::string content;
  } cases[] = {
      {"first node is a map", "%YAML:1.0\n---\nimages:\n  a: b.png\n"},
      {"first node is a string", "%YAML:1.0\n---\nimages: a.png\n"},
      {"no nodes", "%YAML:1.0\n"},
      {"empty XML element", testutil::imageListFile({})},
      {"malformed", "%YAML:1.0\n---\nimages: [a.png\n"},
      {"XML text mixed with an element",
       "<?xml version=\"1.0\"?>\n<opencv_storage>\n<images>a.png "
       "<x>1</x></images>\n"
       "</opencv_storage>\n"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    dir.write("list.yml", c.content);
    std::vector<std::string> list = {"stale"};
    EXPECT_FALSE(readStringList(dir.file("list.yml"), list)) << c.name;
    EXPECT_TRUE(list.empty()) << c.name;
  }
}

TEST(ReadStringList, MissingFileEmptiesTheList) {
  TempDir dir;
  std::vector<std::string> list = {"stale"};
  EXPECT_FALSE(readStringList(dir.file("absent.xml"), list));
  EXPECT_TRUE(list.empty());
}

TEST(ReadRobotData, ReadsBothMatricesFromTheFixedFile) {
  TempDir dir;
  // Eight numbers make two quaternion rows of four, and six make two position rows of three. Row
  // 1, column 2 of the positions is therefore the last number, 6.
  dir.write("data_robot.yml", testutil::robotFile("1, 0, 0, 0, 0, 0, 0, 1",
                                                  "1, 2, 3, 4, 5, 6", 2));
  InWorkingFolder in(dir.path());
  cv::Mat positions, quaternions;
  ASSERT_TRUE(read_robot_data(positions, quaternions));
  EXPECT_EQ(quaternions.size(), cv::Size(4, 2));
  EXPECT_EQ(positions.size(), cv::Size(3, 2));
  EXPECT_EQ(positions.at<double>(1, 2), 6);
}

TEST(ReadRobotData, MisspelledKeyLeavesItsMatrixEmpty) {
  TempDir dir;
  dir.write("data_robot.yml",
            "%YAML:1.0\n---\n" +
                testutil::yamlMatrix("quaternions", 1, 4, "d", "1, 0, 0, 0") +
                testutil::yamlMatrix("positon", 1, 3, "d", "1, 2, 3"));
  InWorkingFolder in(dir.path());
  cv::Mat positions, quaternions;
  // True means that the file could be read, not that both keys were found: a caller must test each
  // matrix for being empty.
  ASSERT_TRUE(read_robot_data(positions, quaternions));
  EXPECT_TRUE(positions.empty());
  EXPECT_EQ(quaternions.size(), cv::Size(4, 1));
}

TEST(ReadRobotData, RefusesMissingOrMalformedFileAndKeepsOutputs) {
  TempDir dir;
  InWorkingFolder in(dir.path());
  cv::Mat positions = marker(), quaternions = marker();
  EXPECT_FALSE(read_robot_data(positions, quaternions));
  // The first call found no file; now the same name exists but its map is never closed. The
  // markers are checked once, after both failures.
  dir.write("data_robot.yml", "%YAML:1.0\n---\nquaternions: {\n");
  EXPECT_FALSE(read_robot_data(positions, quaternions));
  EXPECT_TRUE(isMarker(positions) && isMarker(quaternions));
}

}  // namespace
