#include "measure/image_header.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <opencv2/imgcodecs.hpp>
#include <string>

#include "tests/util/test_util.h"

namespace {

using testutil::TempDir;

std::string littleEndian(uint32_t value, int bytes) {
  std::string out;
  for (int k = 0; k < bytes; ++k)
    out += static_cast<char>(value >> (8 * k) & 0xFF);
  return out;
}

std::string bigEndian(uint32_t value, int bytes) {
  std::string out;
  for (int k = bytes - 1; k >= 0; --k)
    out += static_cast<char>(value >> (8 * k) & 0xFF);
  return out;
}

// Every format this build of OpenCV writes: its header gives the size the
// image has. JPEG 2000 and OpenEXR are optional in OpenCV's builds.
TEST(ImageHeader, GivesTheSizeOfEveryFormatOpenCvWrites) {
  TempDir dir;
  const cv::Mat image(45, 67, CV_8UC3, cv::Scalar(10, 200, 90));
  cv::Mat floats;
  image.convertTo(floats, CV_32FC3, 1 / 255.0);
  struct Format {
    std::string extension;
    bool floating, optional;
  };
  for (const Format& f :
       {Format{".png", false, false}, Format{".jpg", false, false},
        Format{".bmp", false, false}, Format{".ppm", false, false},
        Format{".pfm", true, false}, Format{".tif", false, false},
        Format{".webp", false, false}, Format{".hdr", true, false},
        Format{".ras", false, false}, Format{".jp2", false, true},
        Format{".exr", true, true}}) {
    const std::string path = dir.file("image" + f.extension);
    bool saved = false;
    try {
      saved = cv::imwrite(path, f.floating ? floats : image);
    } catch (const cv::Exception&) {
      saved = false;
    }
    if (!saved) {
      EXPECT_TRUE(f.optional) << f.extension << " not written";
      continue;
    }
    cv::Size size;
    EXPECT_TRUE(readImageSize(path, size)) << f.extension;
    EXPECT_EQ(size, cv::Size(67, 45)) << f.extension;
  }
}

// Small files that declare huge images, and what is no image of a known
// format: the size as declared, or nothing to decode.
TEST(ImageHeader, ReadsWhatSmallFilesDeclare) {
  struct Row {
    const char* name;
    std::string bytes;
    bool known;
    cv::Size size;
  };
  const std::string tiffEntries =
      littleEndian(2, 2) + littleEndian(256, 2) + littleEndian(4, 2) +
      littleEndian(1, 4) + littleEndian(20000, 4) + littleEndian(257, 2) +
      littleEndian(3, 2) + littleEndian(1, 4) + littleEndian(20000, 2) +
      std::string(2, '\0');
  const Row rows[] = {
      {"tiffLittleEndian",
       std::string("II*\0", 4) + littleEndian(8, 4) + tiffEntries,
       true,
       {20000, 20000}},
      {"tiffBigEndian",
       std::string("MM\0*", 4) + bigEndian(8, 4) + bigEndian(1, 2) +
           bigEndian(256, 2) + bigEndian(3, 2) + bigEndian(1, 4) +
           bigEndian(640, 2) + std::string(2, '\0'),
       false,
       {}},
      {"bmpOs2CoreHeader",
       "BM" + std::string(12, '\0') + littleEndian(12, 4) +
           littleEndian(60000, 2) + littleEndian(50000, 2) +
           std::string(8, '\0'),
       true,
       {60000, 50000}},
      {"webpExtendedCanvas",
       "RIFF" + littleEndian(30, 4) + "WEBPVP8X" + littleEndian(10, 4) +
           std::string(4, '\0') + littleEndian(19999, 3) +
           littleEndian(29999, 3),
       true,
       {20000, 30000}},
      {"gif",
       "GIF89a" + littleEndian(640, 2) + littleEndian(480, 2),
       true,
       {640, 480}},
      {"sunRaster",
       std::string("\x59\xA6\x6A\x95", 4) + bigEndian(40000, 4) +
           bigEndian(30000, 4),
       true,
       {40000, 30000}},
      {"radianceHdr",
       "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 480 +X 640\n",
       true,
       {640, 480}},
      {"jpeg2000Codestream",
       std::string("\xFF\x4F\xFF\x51", 4) + bigEndian(41, 2) + bigEndian(0, 2) +
           bigEndian(30000, 4) + bigEndian(20000, 4) + bigEndian(0, 4) +
           bigEndian(0, 4),
       true,
       {30000, 20000}},
      {"text", "not an image at all\n", false, {}},
      {"truncatedPng", std::string("\x89PNG\r\n\x1a\n", 8), false, {}},
  };
  TempDir dir;
  for (const Row& row : rows) {
    dir.write(row.name, row.bytes);
    cv::Size size;
    EXPECT_EQ(readImageSize(dir.file(row.name), size), row.known) << row.name;
    if (row.known) {
      EXPECT_EQ(size, row.size) << row.name;
    }
  }
}

TEST(ImageHeader, NeverOpensAFifo) {
  TempDir dir;
  ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
  cv::Size size;
  EXPECT_FALSE(readImageSize(dir.file("fifo"), size));
}

}  // namespace
