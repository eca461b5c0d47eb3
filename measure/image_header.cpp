#include "measure/image_header.h"

#include <cctype>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <vector>

namespace {

uint32_t bigEndian(const unsigned char* p, int bytes) {
  uint32_t value = 0;
  for (int k = 0; k < bytes; ++k) value = value << 8 | p[k];
  return value;
}

int32_t littleEndian32(const unsigned char* p) {
  return static_cast<int32_t>(p[0] | p[1] << 8 | p[2] << 16 |
                              static_cast<uint32_t>(p[3]) << 24);
}

bool fits(uint64_t width, uint64_t height, cv::Size& size) {
  // Larger than an int side: the size is only a count to compare.
  const uint64_t limit = 1u << 30;
  size = cv::Size(static_cast<int>(std::min(width, limit)),
                  static_cast<int>(std::min(height, limit)));
  return true;
}

// JPEG: the first start-of-frame marker (SOF0 to SOF15 but DHT, JPG and
// DAC) holds height and width.
bool jpegSize(std::ifstream& in, cv::Size& size) {
  in.seekg(2);
  for (int segments = 0; segments < 10000; ++segments) {
    int byte = in.get();
    while (byte == 0xFF) byte = in.get();  // fill bytes
    if (byte < 0) return false;
    const int marker = byte;
    if (marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7) || marker == 0x01)
      continue;  // markers without a length
    unsigned char length[2];
    if (!in.read(reinterpret_cast<char*>(length), 2)) return false;
    const uint32_t segment = bigEndian(length, 2);
    if (segment < 2) return false;
    const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 &&
                       marker != 0xC8 && marker != 0xCC;
    if (frame) {
      unsigned char sof[5];
      if (!in.read(reinterpret_cast<char*>(sof), 5)) return false;
      return fits(bigEndian(sof + 3, 2), bigEndian(sof + 1, 2), size);
    }
    in.seekg(segment - 2, std::ios::cur);
  }
  return false;
}

// PNM: "P1" to "P6", then width and height as decimal numbers, with white
// space and comments between.
bool pnmSize(std::ifstream& in, cv::Size& size) {
  in.seekg(2);
  uint64_t values[2] = {0, 0};
  for (uint64_t& value : values) {
    int c = in.get();
    while (c == '#' || std::isspace(c)) {
      if (c == '#')
        while (c >= 0 && c != '\n') c = in.get();
      c = in.get();
    }
    if (!std::isdigit(c)) return false;
    for (int digits = 0; std::isdigit(c) && digits < 12; ++digits) {
      value = value * 10 + (c - '0');
      c = in.get();
    }
  }
  return fits(values[0], values[1], size);
}

}  // namespace

bool readImageSize(const std::string& path, cv::Size& size) {
  // Only a regular file (also through a symlink) is opened: opening a FIFO
  // blocks for ever, and a device such as /dev/zero never ends.
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) return false;
  std::ifstream in(path, std::ios::binary);
  unsigned char head[26] = {};
  if (!in.read(reinterpret_cast<char*>(head), 2)) return false;
  in.read(reinterpret_cast<char*>(head + 2), sizeof(head) - 2);
  const std::streamsize read = 2 + in.gcount();
  in.clear();
  static const unsigned char png[8] = {0x89, 'P',  'N',  'G',
                                       '\r', '\n', 0x1A, '\n'};
  if (read >= 24 && std::equal(png, png + 8, head) &&
      std::equal(head + 12, head + 16, "IHDR")) {
    return fits(bigEndian(head + 16, 4), bigEndian(head + 20, 4), size);
  }
  if (head[0] == 0xFF && head[1] == 0xD8) return jpegSize(in, size);
  if (read >= 26 && head[0] == 'B' && head[1] == 'M') {
    const int64_t width = littleEndian32(head + 18);
    const int64_t height = littleEndian32(head + 22);  // negative: top down
    return fits(width < 0 ? -width : width, height < 0 ? -height : height,
                size);
  }
  if (head[0] == 'P' && head[1] >= '1' && head[1] <= '6')
    return pnmSize(in, size);
  return false;
}
