// calibcheck-report's answers to input paths that are not readable files,
// and its page for image names that are not printable text.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <tuple>

#include "io/text.h"
#include "tests/scene_util.h"
#include "tests/util/test_util.h"

namespace {

using testutil::runReport;
using testutil::RunResult;
using testutil::TempDir;

// A path "bad" in the run's folder, made unreadable one way.
struct BadFile {
  std::string name;
  std::function<void(const TempDir&)> make;
  std::string reason;
  bool needsUnprivileged = false;  // root reads a file of mode 000
};

// Which option is given the bad path, and the line it answers with.
struct BadOption {
  std::string name;
  std::string option;
  std::string message;
};

class UnreadableInput
    : public testing::TestWithParam<std::tuple<BadFile, BadOption>> {};

TEST_P(UnreadableInput, SaysWhyInOneLine) {
  const auto& [file, option] = GetParam();
  if (file.needsUnprivileged && geteuid() == 0)
    GTEST_SKIP() << "root reads a file of mode 000";
  TempDir dir;
  scene::render(dir, {"--seed", "4", "--images", "6", "--width", "640",
                      "--height", "480"});
  file.make(dir);
  // A FIFO opened for reading blocks until a writer comes: the run ending
  // within the limit shows it was not opened.
  const RunResult run = runReport(dir.path(), {option.option, "bad"});
  ASSERT_FALSE(run.signaled || run.timedOut);
  EXPECT_EQ(run.exitStatus, 255);
  EXPECT_EQ(run.out, option.message + "bad: " + file.reason + "\n");
  EXPECT_EQ(run.err, "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnreadableInput,
    testing::Combine(
        testing::Values(
            BadFile{"Missing", [](const TempDir&) {}, "does not exist"},
            BadFile{"Folder",
                    [](const TempDir& dir) {
                      std::filesystem::create_directory(dir.file("bad"));
                    },
                    "is a folder, not a file"},
            BadFile{"Fifo",
                    [](const TempDir& dir) {
                      ASSERT_EQ(mkfifo(dir.file("bad").c_str(), 0600), 0);
                    },
                    "is not a regular file"},
            // Sparse: 65 MiB on the file system's word, no blocks.
            BadFile{"LargerThanTheCap",
                    [](const TempDir& dir) {
                      dir.write("bad", "");
                      std::filesystem::resize_file(dir.file("bad"),
                                                   std::uintmax_t{65} << 20);
                    },
                    "is larger than 64 MiB"},
            BadFile{"SymlinkLoop",
                    [](const TempDir& dir) {
                      std::filesystem::create_symlink("bad", dir.file("bad"));
                    },
                    "cannot be read: Too many levels of symbolic links"},
            BadFile{"NoReadPermission",
                    [](const TempDir& dir) {
                      dir.write("bad", "unit: mm\n");
                      std::filesystem::permissions(
                          dir.file("bad"), std::filesystem::perms::none);
                    },
                    "cannot be read: Permission denied", true}),
        testing::Values(BadOption{"HandEye", "--hand-eye",
                                  "CANNOT read hand-eye calibration: "},
                        BadOption{"Rig", "--rig", "CANNOT read rig file: "})),
    [](const testing::TestParamInfo<UnreadableInput::ParamType>& info) {
      return std::get<0>(info.param).name + "_" + std::get<1>(info.param).name;
    });

// Image names are the user's bytes: on a page that declares UTF-8 they must
// come out as UTF-8, and their control characters visible, not raw.
TEST(PageText, ControlCharactersAndInvalidUtf8InImageNamesAreShownSafely) {
  TempDir dir;
  scene::render(dir, {"--seed", "4", "--images", "6", "--width", "640",
                      "--height", "480"});
  const std::string odd[] = {"bell\x07.png", "esc\x1b[31m.png", "byte\xff.png"};
  std::string list;
  for (int i = 0; i < 6; ++i) {
    std::string name = scene::imagePath(i);
    if (i < 3) {
      std::filesystem::rename(dir.file(name), dir.file(odd[i]));
      name = odd[i];
    }
    list += name + "\n";
  }
  dir.write("list.txt", list);
  const RunResult run = runReport(dir.path(), {"--images", "list.txt"});
  ASSERT_FALSE(run.signaled || run.timedOut);
  ASSERT_EQ(run.exitStatus, 0) << run.out;
  const std::string page =
      testutil::readFile(dir.file("calibcheck-report/index.html"));
  EXPECT_TRUE(isValidUtf8(page));
  size_t control = std::string::npos;
  for (size_t i = 0; i < page.size() && control == std::string::npos; ++i) {
    const unsigned char c = static_cast<unsigned char>(page[i]);
    if (c < 0x20 ? c != '\n' && c != '\r' && c != '\t' : c == 0x7f) control = i;
  }
  EXPECT_EQ(control, std::string::npos)
      << "byte " << static_cast<int>(page[control]) << " at " << control;
  // Shown, not dropped: each name is still told apart from the others.
  EXPECT_NE(page.find("bell\\x07.png"), std::string::npos);
  EXPECT_NE(page.find("esc\\x1b[31m.png"), std::string::npos);
  EXPECT_NE(page.find("byte\xEF\xBF\xBD.png"), std::string::npos);
}

}  // namespace
