// Bad inputs of every kind, run through the built tool: none may crash it,
// hang it or print more than its one clear line per problem. Each row checks
// the whole standard output, the exit status, that no signal ended the
// process, and that standard error is empty.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "tests/e2e_case.h"

namespace {

using testutil::repeat;

using namespace e2e;
using testutil::TempDir;
using testutil::yamlMatrix;

// Expected alone where loading the file yields nothing usable; where the content loads but breaks
// a rule, the cases append a colon and the detail.
const std::string kCam = "CANNOT read camera information";
const std::string kList = "CANNOT read image list";
const std::string kRob = "CANNOT read robot information";
// The length is given because the text starts with a zero byte: built from the pointer alone the
// string would be empty, and the garbage rows would repeat the empty-file rows. The count is 4
// bytes before the word, 7 letters and 3 bytes after it.
const std::string kGarbage("\x00\x9c\xff\x13garbage\x00\x01\xfe", 14);

// The final line of a run in which too few images showed a tag. `kept` counts detected tags, not
// listed or readable images, so a picture that decodes but shows no tag does not add to it.
std::string tooFew(int kept) {
  return "CANNOT solve camera pose: " + std::to_string(kept) +
         " images with a detected tag, at least 5 are needed";
}

// Loadable files for a run over `images`, with one robot row each.
Files runOver(const std::vector<std::string>& images) {
  // The inner call swaps the image list and the outer one the robot file. Both follow the size of
  // `images`, so a case over bad images is not refused for a row count that disagrees with the
  // list.
  return with(
      with(goodFiles(), "imageFile.xml", testutil::imageListFile(images)),
      "data_robot.yml", identityRobot(static_cast<int>(images.size())));
}

// `image` encoded in the format of `name`'s extension, cut to the first
// `keep` of its bytes.
void writeImage(const TempDir& dir, const std::string& name,
                const cv::Mat& image, double keep = 1.0) {
  std::vector<uchar> bytes;
  // The extension goes to the encoder with its dot, so "cut.png" gives ".png". A name without a
  // dot makes substr throw.
  cv::imencode(name.substr(name.rfind('.')), image, bytes);
  // The cast drops the fraction: 1001 bytes at 0.5 keep 500. `keep` has to stay within 0 and 1,
  // since a larger value would make resize append zero bytes instead of cutting.
  bytes.resize(static_cast<size_t>(bytes.size() * keep));
  dir.write(name, std::string(bytes.begin(), bytes.end()));
}

// A real tag image shown five times with one robot pose: every
// correspondence of the solve is the same point.
void copyGoldenImage(const TempDir& dir) {
  // The copy's name must match the one in the case's image list and in kTagBlock. One file is
  // enough, as the list repeats the name five times.
  std::filesystem::copy_file(std::string(GOLDEN_DIR) + "/images/img_000.png",
                             dir.file("tag.png"));
}
// The text expected for one listing of the image. The differences are tag minus gripper: 0.087 -
// 0, 0.032 - 0 and 0.7 - 0.7, and the distance is the root of 0.087² + 0.032², about 0.0927. The
// spaces before some line ends count, because the whole output is compared.
const std::string kTagBlock =
    "tag.png\nlocationGripper  \n[0, 0, 0.7]\nlocationArucoTag \n[0.087, "
    "0.032, 0.7]\n"
    "dx = 0.087 dy = 0.032 dz = 0\ndistance 0.0926984\n\n";

// The names point into a folder that the case does not create, so a run over them has to report
// ten thousand failures, one for each name.
std::vector<std::string> tenThousandMissing() {
  std::vector<std::string> images;
  for (int i = 0; i < 10000; ++i)
    images.push_back("missing/" + std::to_string(i) + ".png");
  return images;
}
// Builds the expected output from the same name list the run gets, in list order, so a dropped,
// repeated or reordered line shows up. No image is readable, hence the closing count of 0.
std::string tenThousandSkipped() {
  std::string out;
  for (const std::string& path : tenThousandMissing()) {
    out += "SKIPPED " + path + ": cannot read image\n";
  }
  return out + tooFew(0);
}

// A Unix socket bound at `path`; its descriptor stays open for the run.
void makeSocket(const std::string& path) {
  // The descriptor is not closed here and the function does not hand it back, so it lives until
  // the test process ends.
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  // The braces zero the whole structure. The path is copied in below without its terminator, and
  // these zeros supply it.
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Strictly less, so that one zero byte remains after the path. The field is short on Unix
  // systems, and a deep temporary folder fails here rather than running past its end.
  ASSERT_LT(path.size(), sizeof(address.sun_path));
  path.copy(address.sun_path, path.size());
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)),
            0);
}

// Adds nothing to the parameter fixture; it only gives the Files and Images tables below one
// shared test body.
class BadInput : public testing::TestWithParam<Case> {};

TEST_P(BadInput, GetsOneClearLineAndNoCrash) { runCase(GetParam()); }

// Each row takes the good set and spoils one file, so the expected line names that file. The good
// set lists images that do not exist, so a fault that slipped through would print SKIPPED lines
// and fail the comparison. The matrix row declares 2,000,000,000 x 3 doubles, about 48 GB, but
// supplies three numbers: it must be refused without that memory being needed. A row with a setup
// step has to spell out the status 255, because that field comes before the step.
INSTANTIATE_TEST_SUITE_P(
    Files, BadInput,
    testing::Values(
        Case{"EmptyCameraFile", with(goodFiles(), "data_camera.yml", ""), kCam},
        Case{"EmptyImageList", with(goodFiles(), "imageFile.xml", ""), kList},
        Case{"EmptyRobotFile", with(goodFiles(), "data_robot.yml", ""), kRob},
        Case{"GarbageCameraFile",
             with(goodFiles(), "data_camera.yml", kGarbage), kCam},
        Case{"GarbageImageList", with(goodFiles(), "imageFile.xml", kGarbage),
             kList},
        Case{"GarbageRobotFile", with(goodFiles(), "data_robot.yml", kGarbage),
             kRob},
        Case{"YamlSyntaxError",
             with(goodFiles(), "data_robot.yml",
                  kHeader + "quaternions: [1, 2\n"),
             kRob},
        Case{"XmlSyntaxError",
             with(goodFiles(), "imageFile.xml",
                  "<?xml version=\"1.0\"?>\n<opencv_storage>\n<images>a.png\n"),
             kList},
        Case{"TopLevelScalar",
             with(goodFiles(), "data_camera.yml", kHeader + "42\n"), kCam},
        Case{"KeyHoldsAString",
             with(goodFiles(), "data_camera.yml",
                  kHeader + "camera_matrix: \"fx\"\n"),
             kCam},
        Case{"KeyHoldsASequence",
             with(goodFiles(), "data_robot.yml",
                  kHeader + "quaternions: [1, 0, 0, 0]\n" + kGoodPosition),
             kRob},
        // A key given twice would be read as one of its values.
        Case{"RobotKeyGivenTwice",
             with(goodFiles(), "data_robot.yml",
                  robot(kGoodQuaternions, kGoodPosition + kGoodPosition)),
             kRob + ": the key position is given twice"},
        Case{"IntegerQuaternions",
             with(goodFiles(), "data_robot.yml",
                  robot(yamlMatrix("quaternions", 3, 4, "i",
                                   "1,0,0,0,1,0,0,0,1,0,0,0"),
                        kGoodPosition)),
             kRob + ": quaternions has type CV_32SC1, expected CV_64FC1"},
        Case{"NotANumberPosition",
             with(goodFiles(), "data_robot.yml",
                  robot(kGoodQuaternions,
                        yamlMatrix("position", 3, 3, "d",
                                   ".nan, 0, 0.7, 0, 0, 1, 0, 0, 1"))),
             kRob + ": position row 0 is not finite: -nan 0 0.7"},
        Case{"MatrixDeclaresBillionsOfElements",
             with(goodFiles(), "data_camera.yml",
                  camera(yamlMatrix("camera_matrix", 2000000000, 3, "d",
                                    "1, 2, 3"),
                         kGoodDist)),
             kCam},
        Case{"DeepBracketNesting",
             with(goodFiles(), "data_camera.yml",
                  kHeader + "camera_matrix: " + repeat("[", 50000) +
                      repeat("]", 50000) + "\n"),
             kCam},
        Case{"DeepElementNesting",
             with(goodFiles(), "imageFile.xml",
                  "<?xml version=\"1.0\"?>\n<opencv_storage>" +
                      repeat("<a>", 50000)),
             kList},
        Case{"DeepMapNesting",
             with(goodFiles(), "data_robot.yml",
                  kHeader + "a: " + repeat("{b: ", 50000)),
             kRob},
        Case{"ParserEndlessLoop",
             with(goodFiles(), "data_robot.yml", "%YAML:1.0\n x: 1\n- --\n"),
             kRob},
        Case{"ParserLengthError",
             with(goodFiles(), "imageFile.xml",
                  "%YAML:1.0---\nquaternions: !!opeatrix\n   rows: 8\n   cols: "
                  "4\n"
                  "   : [5691 ]\n"),
             kList},
        Case{"FolderForCameraFile", without(goodFiles(), "data_camera.yml"),
             kCam, 255,
             [](const TempDir& dir) {
               // The good file was taken out of the set first, since a folder and a file cannot
               // share the name. On Linux a folder can be opened for reading and fails only at the
               // first read, so a test of the open alone would miss it.
               std::filesystem::create_directory(dir.file("data_camera.yml"));
             }}),
    testutil::byName);

// Here the camera and robot files load, and the images are at fault. In the first row the five
// empty names serve only to get five robot rows; the list is then replaced by one with four
// elements that are no strings, which are reported under an empty name. The last row passes the
// minimum of five detected tags and is refused on the next condition, as its five centres are one
// point.
INSTANTIATE_TEST_SUITE_P(
    Images, BadInput,
    testing::Values(
        Case{"NonStringListElements",
             with(runOver({"", "", "", "", ""}), "imageFile.xml",
                  kHeader + "images: [1, [2], {a: b}, 3.5, x.png]\n"),
             repeat("SKIPPED : cannot read image\n", 4) +
                 "SKIPPED x.png: cannot read image\n" + tooFew(0)},
        Case{"FolderForImage", runOver({"images"}),
             "SKIPPED images: cannot read image\n" + tooFew(0), 255,
             [](const TempDir& dir) {
               // The path exists, so a mere existence test would accept it; it has to be reported
               // like a missing image.
               std::filesystem::create_directory(dir.file("images"));
             }},
        Case{"ZeroByteAndOnePixelImages", runOver({"zero.png", "one.png"}),
             "SKIPPED zero.png: cannot read image\nSKIPPED one.png: no tag "
             "detected\n" +
                 tooFew(0),
             255,
             [](const TempDir& dir) {
               // A regular file that opens normally and holds nothing, so the failure comes from
               // decoding and not from opening.
               dir.write("zero.png", "");
               // A complete image of a single pixel. It decodes, so the expected reason changes
               // from "cannot read image" to "no tag detected".
               writeImage(dir, "one.png",
                          cv::Mat(1, 1, CV_8UC3, cv::Scalar(1, 2, 3)));
             }},
        // The codecs' own complaints about the cut files stay off stderr.
        Case{"TruncatedPngAndJpeg", runOver({"cut.png", "cut.jpg"}),
             "SKIPPED cut.png: cannot read image\nSKIPPED cut.jpg: no tag "
             "detected\n" +
                 tooFew(0),
             255,
             [](const TempDir& dir) {
               // Noise, so that the JPEG cut falls inside its scan data.
               cv::Mat image(64, 64, CV_8UC3);
               // The fixed seed gives the same noise on each run, so both cuts stay at the same
               // place in the files.
               cv::RNG(3).fill(image, cv::RNG::UNIFORM, 0, 256);
               // Half of a PNG counts as unreadable, while the shortened JPEG below still decodes
               // to a picture without a tag. The two expected lines differ for that reason.
               writeImage(dir, "cut.png", image, 0.5);
               writeImage(dir, "cut.jpg", image, 0.7);
             }},
        // Opening a FIFO blocks until a writer comes, and a device may
        // never end: only regular files are read, also through symlinks.
        Case{"FifoDeviceAndSocketImages",
             runOver({"fifo.png", "to-fifo.png", "zero.png", "socket.png"}),
             "SKIPPED fifo.png: cannot read image\nSKIPPED to-fifo.png: "
             "cannot read image\nSKIPPED zero.png: cannot read image\n"
             "SKIPPED socket.png: cannot read image\n" +
                 tooFew(0),
             255,
             [](const TempDir& dir) {
               // The owner may read and write the FIFO, so its refusal must come from the file's
               // kind and not from its permissions.
               ASSERT_EQ(mkfifo(dir.file("fifo.png").c_str(), 0600), 0);
               // The target is relative and is resolved from the link's own folder, so the link
               // holds wherever the temporary folder lies.
               std::filesystem::create_symlink("fifo.png",
                                               dir.file("to-fifo.png"));
               // The link bears an image name but leads to a device that yields zeros without end;
               // reading it to its end would hang the run.
               std::filesystem::create_symlink("/dev/zero",
                                               dir.file("zero.png"));
               // The assertions inside the helper leave only the helper. A socket that could not
               // be made still marks the test as failed, but the run goes on.
               makeSocket(dir.file("socket.png"));
             }},
        Case{"TenThousandMissingImages", runOver(tenThousandMissing()),
             tenThousandSkipped()},
        Case{"AllTagsAtOnePoint",
             runOver(std::vector<std::string>(5, "tag.png")),
             repeat(kTagBlock, 5) + "CANNOT solve camera pose: only 1 "
                                    "distinct tag centre, at least 4 are "
                                    "needed",
             255, copyGoldenImage}),
    testutil::byName);

// Stands outside the tables because it may have to skip, which depends on the user running the
// tests.
TEST(BadInput, UnreadableCameraFile) {
  // The effective user is asked for, as that is the one the system's permission checks go by. For
  // root the file would open and the expected line would not appear.
  if (geteuid() == 0)
    GTEST_SKIP() << "root reads files without read permission";
  runCase(
      {"UnreadableCameraFile", goodFiles(), kCam, 255, [](const TempDir& dir) {
         // Removes all rights from the file itself. Deleting it afterwards depends on the rights
         // of its folder, so this does not block a cleanup.
         std::filesystem::permissions(dir.file("data_camera.yml"),
                                      std::filesystem::perms::none);
       }});
}

}  // namespace

namespace {

using namespace e2e;

// `matrix` holds nine numbers row by row, so element (r, c) is number 3r + c: fx is the first, cx
// the third, fy the fifth and cy the sixth. They are passed as text so that a case can write
// YAML's .nan and .inf. The default distortion is five zeros, leaving the matrix as the only
// possible fault.
Files withCamera(const std::string& matrix,
                 const std::string& dist = "0, 0, 0, 0, 0") {
  return with(
      goodFiles(), "data_camera.yml",
      camera(testutil::yamlMatrix("camera_matrix", 3, 3, "d", matrix),
             testutil::yamlMatrix("distortion_coefficients", 1, 5, "d", dist)));
}

// kCam with the separator that precedes the detail, since the cases below name the element and the
// value refused.
const std::string kCamera = "CANNOT read camera information: ";
// goodFiles() lists three images that do not exist.
const std::string kNoImages =
    "SKIPPED a.png: cannot read image\nSKIPPED b.png: cannot read "
    "image\nSKIPPED c.png: cannot read image\nCANNOT solve camera pose: 0 "
    "images with a detected tag, at least 5 are needed";

class Intrinsics : public testing::TestWithParam<Case> {};

TEST_P(Intrinsics, ThatDescribeNoCameraAreRefusedNamingTheElement) {
  runCase(GetParam());
}

// The principal point's limit is ten focal lengths, here 10 x 900 = 9000 px. The cy of -9001 lies
// just past it and shows that the size counts, not the sign. A NaN skew is reported as not finite,
// without the "(skew)" label that 0.5 gets. In the last row 9e-7 / 900 is one part in 10^9, which
// is let through, so the run goes on to the images and ends because they are missing.
INSTANTIATE_TEST_SUITE_P(
    Files, Intrinsics,
    testing::Values(
        Case{"NegativeFx", withCamera("-900, 0, 320, 0, 900, 240, 0, 0, 1"),
             kCamera + "camera_matrix element (0, 0) (fx) is -900, expected a "
                       "positive focal length in px"},
        Case{"ZeroFy", withCamera("900, 0, 320, 0, 0, 240, 0, 0, 1"),
             kCamera + "camera_matrix element (1, 1) (fy) is 0, expected a "
                       "positive focal length in px"},
        Case{"NanSkew", withCamera("900, .nan, 320, 0, 900, 240, 0, 0, 1"),
             kCamera + "camera_matrix element (0, 1) is nan, expected a finite "
                       "number"},
        Case{
            "Skew", withCamera("900, 0.5, 320, 0, 900, 240, 0, 0, 1"),
            kCamera + "camera_matrix element (0, 1) (skew) is 0.5, expected 0"},
        Case{"LowerLeft", withCamera("900, 0, 320, 3, 900, 240, 0, 0, 1"),
             kCamera + "camera_matrix element (1, 0) is 3, expected 0"},
        Case{"BottomRowOfOnes", withCamera("900, 0, 320, 0, 900, 240, 1, 1, 1"),
             kCamera + "camera_matrix row 2 is 1 1 1, expected 0 0 1"},
        Case{"InfinitePrincipalPoint",
             withCamera("900, 0, .inf, 0, 900, 240, 0, 0, 1"),
             kCamera + "camera_matrix element (0, 2) is inf, expected a finite "
                       "number"},
        Case{"PrincipalPointFarOutside",
             withCamera("900, 0, 1e6, 0, 900, 240, 0, 0, 1"),
             kCamera + "camera_matrix element (0, 2) (cx) is 1e+06, more than "
                       "10 focal lengths from the image origin"},
        Case{"NegativeCyFarOut",
             withCamera("900, 0, 320, 0, 900, -9001, 0, 0, 1"),
             kCamera + "camera_matrix element (1, 2) (cy) is -9001, more than "
                       "10 focal lengths from the image origin"},
        Case{
            "NanDistortion",
            withCamera("900, 0, 320, 0, 900, 240, 0, 0, 1", "0, 0, .nan, 0, 0"),
            kCamera + "distortion_coefficients element 2 is nan, expected a "
                      "finite number"},
        // Rounding in another tool's export leaves a skew of a part in 10^9.
        Case{"TinySkewIsAccepted",
             withCamera("900, 9e-7, 320, 0, 900, 240, 0, 0, 1"), kNoImages}),
    testutil::byName);

// The golden tag image under robot rows of `positions` (x y z per row,
// identity orientation): the camera side is one point, the robot side the
// rows' geometry, which the solve must refuse before trying.
Files tagAt(const std::vector<std::string>& positions) {
  std::string quaternions, rows;
  for (size_t i = 0; i < positions.size(); ++i) {
    // The separator is made a string first, because two literals cannot be added. In the next line
    // the position is a string already. Two positions give "1, 0, 0, 0, 1, 0, 0, 0", without a
    // leading comma.
    quaternions += std::string(i ? ", " : "") + "1, 0, 0, 0";
    rows += (i ? ", " : "") + positions[i];
  }
  // One count sets the length of the image list and the rows of both matrices. The texts must hold
  // 4n and 3n numbers, so an entry of `positions` needs exactly three.
  const int n = static_cast<int>(positions.size());
  return with(
      with(goodFiles(), "imageFile.xml",
           testutil::imageListFile(std::vector<std::string>(n, "tag.png"))),
      "data_robot.yml",
      robot(testutil::yamlMatrix("quaternions", n, 4, "d", quaternions),
            testutil::yamlMatrix("position", n, 3, "d", rows)));
}

// The parameters are the test's name, the robot positions and the reason expected after "CANNOT
// solve camera pose: ".
class Geometry
    : public testing::TestWithParam<
          std::tuple<const char*, std::vector<std::string>, std::string>> {};

// The whole report up to the refusal is the robot-side blocks; only the last
// line is checked here, and that nothing of a solve follows it.
TEST_P(Geometry, ThatFixesNoPoseIsRefused) {
  const auto& [name, positions, message] = GetParam();
  TempDir dir;
  // The files are written here instead of through runCase, since the blocks before the refusal are
  // not compared and the last line depends on the program.
  for (const auto& [file, content] : tagAt(positions)) dir.write(file, content);
  std::filesystem::copy_file(std::string(GOLDEN_DIR) + "/images/img_000.png",
                             dir.file("tag.png"));
  // Both programs run in the same folder, one after the other, and must refuse the same rows with
  // the same reason.
  for (const std::string& binary :
       {testutil::calibcheckBinary(), testutil::reportBinary()}) {
    const testutil::RunResult run =
        testutil::runProgram(binary, {}, dir.path());
    EXPECT_EQ(run.exitStatus, 255) << binary << " " << name;
    // The search below starts at the size minus 2, which needs output to be there; an empty one
    // stops the test here.
    ASSERT_FALSE(run.out.empty());
    // Starts the search before the final newline, so it finds the one that ends the line before.
    // For "a\nb\n" it starts at 2, finds 1 and cuts "b\n". With a single line nothing is found,
    // and npos + 1 wraps to 0, which takes the whole output.
    const std::string last =
        run.out.substr(run.out.rfind('\n', run.out.size() - 2) + 1);
    // calibcheck-report names its page of every image's status.
    const std::string page =
        binary == testutil::reportBinary()
            ? " (every image's status: calibcheck-report/index.html)"
            : "";
    EXPECT_EQ(last, "CANNOT solve camera pose: " + message + page + "\n")
        << binary;
    // Looks through the whole output, because a solve's result printed before the last line would
    // pass the comparison above.
    EXPECT_EQ(run.out.find("camera heigh"), std::string::npos);
  }
}

// The first row has six different centres, each a step of (0.1, 0.05, 0.02) from the one before,
// so it passes the count of distinct centres and fails only for lying on a line. The second has
// six images but alternates between two positions, so it fails on the count of distinct centres.
INSTANTIATE_TEST_SUITE_P(
    Rows, Geometry,
    testing::Values(
        std::make_tuple("AlongALine",
                        std::vector<std::string>{
                            "0, 0, 0.7", "0.1, 0.05, 0.72", "0.2, 0.1, 0.74",
                            "0.3, 0.15, 0.76", "0.4, 0.2, 0.78",
                            "0.5, 0.25, 0.8"},
                        std::string("the tag centres lie on one line")),
        std::make_tuple(
            "TwoPosesThreeTimes",
            std::vector<std::string>{"0, 0, 0.7", "0.3, 0.1, 0.8", "0, 0, 0.7",
                                     "0.3, 0.1, 0.8", "0, 0, 0.7",
                                     "0.3, 0.1, 0.8"},
            std::string("only 2 distinct tag centres, at least 4 are needed"))),
    [](const auto& info) { return std::string(std::get<0>(info.param)); });

}  // namespace
