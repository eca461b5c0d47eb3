#include "measure/image_header.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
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

bool fits(uint64_t width, uint64_t height, DeclaredSize& size) {
  size = {width, height};
  return true;
}

// JPEG: the first start-of-frame marker (SOF0 to SOF15 but DHT, JPG and
// DAC) holds height and width. Markers are found as libjpeg's next_marker
// finds them: any bytes before an 0xFF are discarded, fill 0xFF bytes
// swallowed, and 0xFF 0x00 (stuffed data) skipped.
bool jpegSize(std::istream& in, DeclaredSize& size) {
  in.seekg(2);
  for (int segments = 0; segments < 10000; ++segments) {
    int byte = in.get();
    while (byte >= 0 && byte != 0xFF) byte = in.get();
    while (byte == 0xFF) byte = in.get();
    if (byte < 0) return false;
    const int marker = byte;
    if (marker == 0x00 || (marker >= 0xD0 && marker <= 0xD7) || marker == 0x01)
      continue;  // stuffed zero, and markers without a length
    // A second SOI, EOI or SOS before any frame: libjpeg gives up.
    if (marker == 0xD8 || marker == 0xD9 || marker == 0xDA) return false;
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

// One number of a PNM header as OpenCV's PNM reader reads it: white space
// and comments ('#' to the end of a line, '\n' or '\r') before it, then
// every digit. OpenCV refuses a value above INT_MAX, and so does this.
bool pnmNumber(std::istream& in, uint64_t& value) {
  int c = in.get();
  while (!std::isdigit(c)) {
    if (c == '#') {
      do c = in.get();
      while (c >= 0 && c != '\n' && c != '\r');
      c = in.get();
    } else if (c >= 0 && std::isspace(c)) {
      c = in.get();
    } else {
      return false;
    }
  }
  value = 0;
  for (; std::isdigit(c); c = in.get()) {
    value = value * 10 + static_cast<uint64_t>(c - '0');
    if (value > INT_MAX) return false;
  }
  return true;
}

// PNM: "P1" to "P6", then width and height as decimal numbers, with white
// space and comments between.
bool pnmSize(std::istream& in, DeclaredSize& size) {
  in.seekg(2);
  uint64_t width = 0, height = 0;
  return pnmNumber(in, width) && pnmNumber(in, height) &&
         fits(width, height, size);
}

uint32_t littleEndianU(const unsigned char* p, int bytes) {
  uint32_t value = 0;
  for (int k = bytes - 1; k >= 0; --k) value = value << 8 | p[k];
  return value;
}

// The next `count` bytes, or false at the end of the file.
bool readBytes(std::istream& in, unsigned char* out, std::streamsize count) {
  return static_cast<bool>(in.read(reinterpret_cast<char*>(out), count));
}

// TIFF: the first image file directory's ImageWidth (256) and ImageLength
// (257), SHORT or LONG, in the file's byte order. libtiff keeps the first
// of a tag given twice. OpenCV decodes through a buffer of one tile
// (TileWidth 322 x TileLength 323) or strip (width x RowsPerStrip 278), so
// a tile or strip larger than the image counts at its own size.
bool tiffSize(std::istream& in, bool little, DeclaredSize& size) {
  const auto number = [little](const unsigned char* p, int bytes) {
    return little ? littleEndianU(p, bytes) : bigEndian(p, bytes);
  };
  unsigned char offset[4];
  in.seekg(4);
  if (!readBytes(in, offset, 4)) return false;
  in.seekg(number(offset, 4));
  unsigned char count[2];
  if (!readBytes(in, count, 2)) return false;
  enum { kWidth, kLength, kRowsPerStrip, kTileWidth, kTileLength, kTags };
  static const uint32_t tags[kTags] = {256, 257, 278, 322, 323};
  bool seen[kTags] = {};
  uint64_t values[kTags] = {};
  const uint32_t entries = number(count, 2);
  if (entries > 4096) return false;
  for (uint32_t k = 0; k < entries; ++k) {
    unsigned char entry[12];
    if (!readBytes(in, entry, 12)) return false;
    const uint32_t tag = number(entry, 2), type = number(entry + 2, 2);
    const uint32_t* found = std::find(tags, tags + kTags, tag);
    if (found == tags + kTags || seen[found - tags]) continue;
    seen[found - tags] = true;
    // Another type or a count other than 1: unsure what libtiff makes of
    // it, so nothing is decoded.
    if (number(entry + 4, 4) != 1 || (type != 3 && type != 4)) return false;
    values[found - tags] =
        type == 3 ? number(entry + 8, 2) : number(entry + 8, 4);
  }
  uint64_t width = values[kWidth], height = values[kLength];
  if (width == 0 || height == 0) return false;
  if (seen[kTileWidth] || seen[kTileLength]) {
    // A tile side missing or 0: unsure what it decodes through, refused.
    if (values[kTileWidth] == 0 || values[kTileLength] == 0) return false;
    width = std::max(width, values[kTileWidth]);
    height = std::max(height, values[kTileLength]);
  } else if (seen[kRowsPerStrip] && values[kRowsPerStrip] != 0xFFFFFFFFu) {
    // 0 and 2^32 - 1 both mean one strip of the whole image.
    height = std::max(height, values[kRowsPerStrip]);
  }
  return fits(width, height, size);
}

// WebP: the RIFF container's first chunk, lossy (VP8), lossless (VP8L) or
// extended (VP8X, the canvas).
bool webpSize(std::istream& in, DeclaredSize& size) {
  unsigned char chunk[30];
  in.seekg(0);
  if (!readBytes(in, chunk, 30)) return false;
  if (std::equal(chunk + 12, chunk + 16, "VP8 ") && chunk[23] == 0x9D &&
      chunk[24] == 0x01 && chunk[25] == 0x2A)
    return fits(littleEndianU(chunk + 26, 2) & 0x3FFF,
                littleEndianU(chunk + 28, 2) & 0x3FFF, size);
  if (std::equal(chunk + 12, chunk + 16, "VP8L") && chunk[20] == 0x2F) {
    const uint32_t bits = littleEndianU(chunk + 21, 4);
    return fits((bits & 0x3FFF) + 1, (bits >> 14 & 0x3FFF) + 1, size);
  }
  if (std::equal(chunk + 12, chunk + 16, "VP8X"))
    return fits(littleEndianU(chunk + 24, 3) + 1,
                littleEndianU(chunk + 27, 3) + 1, size);
  return false;
}

// JPEG 2000: a raw codestream's SIZ segment, or a JP2 file's image header
// box (ihdr) inside its header box (jp2h).
bool jpeg2000Size(std::istream& in, bool codestream, DeclaredSize& size) {
  if (codestream) {
    unsigned char siz[22];
    in.seekg(2);
    if (!readBytes(in, siz, 22) || siz[0] != 0xFF || siz[1] != 0x51)
      return false;
    const uint32_t x = bigEndian(siz + 6, 4), y = bigEndian(siz + 10, 4);
    const uint32_t x0 = bigEndian(siz + 14, 4), y0 = bigEndian(siz + 18, 4);
    return x > x0 && y > y0 && fits(x - x0, y - y0, size);
  }
  uint64_t at = 0, end = UINT64_MAX;
  for (int boxes = 0; boxes < 1000 && at < end; ++boxes) {
    unsigned char box[8];
    in.seekg(static_cast<std::streamoff>(at));
    if (!readBytes(in, box, 8)) return false;
    uint64_t length = bigEndian(box, 4);
    uint64_t header = 8;
    if (length == 1) {
      unsigned char large[8];
      if (!readBytes(in, large, 8)) return false;
      length = static_cast<uint64_t>(bigEndian(large, 4)) << 32 |
               bigEndian(large + 4, 4);
      header = 16;
    }
    if (std::equal(box + 4, box + 8, "jp2h")) {
      // Descend into the header box.
      end = length == 0 ? UINT64_MAX : at + length;
      at += header;
      continue;
    }
    if (std::equal(box + 4, box + 8, "ihdr")) {
      unsigned char ihdr[8];
      if (!readBytes(in, ihdr, 8)) return false;
      return fits(bigEndian(ihdr + 4, 4), bigEndian(ihdr, 4), size);
    }
    if (length < header) return false;
    at += length;
  }
  return false;
}

// OpenEXR: the header's dataWindow attribute (box2i: xMin, yMin, xMax,
// yMax).
bool exrSize(std::istream& in, DeclaredSize& size) {
  in.seekg(8);
  for (int attributes = 0; attributes < 1000; ++attributes) {
    std::string name, type;
    for (std::string* text : {&name, &type}) {
      for (int c = in.get(); c != 0; c = in.get()) {
        if (c < 0 || text->size() > 255) return false;
        *text += static_cast<char>(c);
      }
    }
    if (name.empty()) return false;
    unsigned char length[4];
    if (!readBytes(in, length, 4)) return false;
    const uint32_t bytes = littleEndianU(length, 4);
    if (name == "dataWindow" && type == "box2i" && bytes == 16) {
      unsigned char box[16];
      if (!readBytes(in, box, 16)) return false;
      const int64_t width =
          int64_t{littleEndian32(box + 8)} - littleEndian32(box) + 1;
      const int64_t height =
          int64_t{littleEndian32(box + 12)} - littleEndian32(box + 4) + 1;
      return width > 0 && height > 0 && fits(width, height, size);
    }
    in.seekg(bytes, std::ios::cur);
  }
  return false;
}

// The next line as fgets reads it into OpenCV's RGBE header buffer of 128
// bytes: at most 127 bytes, ending after a '\n'. As a C string, so up to a
// NUL.
bool rgbeLine(std::istream& in, std::string& line) {
  line.clear();
  int c = 0;
  while (line.size() < 127 && (c = in.get()) >= 0) {
    line += static_cast<char>(c);
    if (c == '\n') break;
  }
  if (line.empty()) return false;
  line.resize(std::strlen(line.c_str()));
  return true;
}

// A number as sscanf's %d reads it: white space, a sign, digits. Refused
// above INT_MAX, where %d's result is undefined.
bool scanInt(const char*& p, int64_t& value) {
  while (std::isspace(static_cast<unsigned char>(*p))) ++p;
  const bool negative = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
  value = 0;
  for (; std::isdigit(static_cast<unsigned char>(*p)); ++p) {
    value = value * 10 + (*p - '0');
    if (value > INT_MAX) return false;
  }
  if (negative) value = -value;
  return true;
}

// Radiance HDR, as OpenCV's RGBE reader reads it: the first line, header
// lines up to one that starts with '\n', then "-Y <rows> +X <columns>", each
// line in pieces of at most 127 bytes (a longer line is several).
bool hdrSize(std::istream& in, DeclaredSize& size) {
  in.seekg(0);
  std::string line;
  if (!rgbeLine(in, line)) return false;
  for (int lines = 0;; ++lines) {
    if (lines > 100000 || !rgbeLine(in, line)) return false;
    if (line[0] == '\n') break;
  }
  if (!rgbeLine(in, line)) return false;
  // sscanf(line, "-Y %d +X %d"): a space there matches any white space.
  const char* p = line.c_str();
  int64_t height = 0, width = 0;
  if (p[0] != '-' || p[1] != 'Y') return false;
  p += 2;
  if (!scanInt(p, height)) return false;
  while (std::isspace(static_cast<unsigned char>(*p))) ++p;
  if (p[0] != '+' || p[1] != 'X') return false;
  p += 2;
  if (!scanInt(p, width)) return false;
  return width > 0 && height > 0 && fits(width, height, size);
}

}  // namespace

bool operator==(const DeclaredSize& a, const DeclaredSize& b) {
  return a.width == b.width && a.height == b.height;
}

bool operator==(const DeclaredSize& a, const cv::Size& b) {
  return b.width >= 0 && b.height >= 0 &&
         a.width == static_cast<uint64_t>(b.width) &&
         a.height == static_cast<uint64_t>(b.height);
}

std::ostream& operator<<(std::ostream& out, const DeclaredSize& size) {
  return out << size.width << " x " << size.height;
}

bool readImageSize(const std::string& path, DeclaredSize& size) {
  // Only a regular file (also through a symlink) is opened: opening a FIFO
  // blocks for ever, and a device such as /dev/zero never ends.
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) return false;
  std::ifstream in(path, std::ios::binary);
  return readImageSize(in, size);
}

namespace {

// A read-only stream over bytes in memory, without copying them.
struct MemoryBuffer : std::streambuf {
  MemoryBuffer(const uint8_t* data, size_t size) {
    char* begin = reinterpret_cast<char*>(const_cast<uint8_t*>(data));
    setg(begin, begin, begin + size);
  }
  pos_type seekoff(off_type offset, std::ios_base::seekdir dir,
                   std::ios_base::openmode) override {
    char* base = dir == std::ios_base::beg   ? eback()
                 : dir == std::ios_base::cur ? gptr()
                                             : egptr();
    if (offset < eback() - base || offset > egptr() - base)
      return pos_type(off_type(-1));
    setg(eback(), base + offset, egptr());
    return pos_type(gptr() - eback());
  }
  pos_type seekpos(pos_type position, std::ios_base::openmode which) override {
    return seekoff(off_type(position), std::ios_base::beg, which);
  }
};

}  // namespace

bool readImageSize(const uint8_t* data, size_t bytes, DeclaredSize& size) {
  MemoryBuffer buffer(data, bytes);
  std::istream in(&buffer);
  return readImageSize(in, size);
}

bool readImageSize(std::istream& in, DeclaredSize& size) {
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
    // The OS/2 core header (12 bytes) has 16-bit sides; the others 32-bit
    // ones, a negative height for rows top down.
    if (littleEndianU(head + 14, 4) == 12)
      return fits(littleEndianU(head + 18, 2), littleEndianU(head + 20, 2),
                  size);
    const int64_t width = littleEndian32(head + 18);
    const int64_t height = littleEndian32(head + 22);
    return fits(width < 0 ? -width : width, height < 0 ? -height : height,
                size);
  }
  // PNM, and PFM (its float sibling) alike.
  if (head[0] == 'P' &&
      ((head[1] >= '1' && head[1] <= '6') || head[1] == 'F' || head[1] == 'f'))
    return pnmSize(in, size);
  if (read >= 8 && (std::equal(head, head + 4, "II*") ||
                    std::equal(head, head + 4, "MM\0*")))
    return tiffSize(in, head[0] == 'I', size);
  if (read >= 16 && std::equal(head, head + 4, "RIFF") &&
      std::equal(head + 8, head + 12, "WEBP"))
    return webpSize(in, size);
  static const unsigned char jp2[12] = {0,   0,   0,    0x0C, 'j',  'P',
                                        ' ', ' ', '\r', '\n', 0x87, '\n'};
  if (read >= 12 && std::equal(jp2, jp2 + 12, head))
    return jpeg2000Size(in, false, size);
  if (head[0] == 0xFF && head[1] == 0x4F) return jpeg2000Size(in, true, size);
  if (read >= 4 && head[0] == 0x76 && head[1] == 0x2F && head[2] == 0x31 &&
      head[3] == 0x01)
    return exrSize(in, size);
  if (read >= 12 && head[0] == 0x59 && head[1] == 0xA6 && head[2] == 0x6A &&
      head[3] == 0x95)
    return fits(bigEndian(head + 4, 4), bigEndian(head + 8, 4), size);
  if (read >= 10 && (std::equal(head, head + 6, "GIF87a") ||
                     std::equal(head, head + 6, "GIF89a")))
    return fits(littleEndianU(head + 6, 2), littleEndianU(head + 8, 2), size);
  if (std::equal(head, head + 2, "#?")) return hdrSize(in, size);
  return false;
}
