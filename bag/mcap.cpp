// MCAP reading and writing, in the format mcap.dev publishes. The reader never
// loads the whole file: it reads records with pread, one chunk at a time, and
// uses the summary's chunk indexes where the file has them. The writer lays
// files out as the foxglove C++ writer that rosbag2's mcap storage uses does.
#include "bag/mcap.h"

#include <fcntl.h>
#include <lz4frame.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zstd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>

namespace {

// The same eight bytes stand at both ends of a closed file. open() compares them at byte 0 to
// accept the file at all, and at the last 8 bytes to decide whether a footer can be looked for.
constexpr uint8_t kMagic[8] = {0x89, 'M', 'C', 'A', 'P', '0', '\r', '\n'};
// Every record starts with these 9 bytes, so a walk goes from one record to the next by adding
// kRecordHeader plus the content length.
constexpr uint64_t kRecordHeader = 9;  // opcode u8 + content length u64
// Two u64 offsets and a u32 CRC: 8 + 8 + 4 = 20. With the record header that makes 29 bytes, and
// the trailing magic ends 37 bytes after the footer starts.
constexpr uint64_t kFooterContent = 20;
constexpr uint64_t kFooterRecord = kRecordHeader + kFooterContent;
// A chunk (compressed or not) or a loose record larger than this is taken
// as corrupt rather than allocated.
constexpr uint64_t kMaxRecordBytes = uint64_t(1) << 30;
// Chunks a scan decompresses at once, each on its own thread.
constexpr size_t kChunksInFlight = 8;

// Loose records are read in blocks of this size when only their CRC is
// needed.
constexpr size_t kBlockBytes = 1 << 20;

// Opcodes this code reads or writes. A record with another nonzero opcode, such as an attachment,
// is stepped over by its length; the linear scan still feeds its bytes to the data section's CRC.
enum Opcode : uint8_t {
  kHeader = 0x01,
  kFooter = 0x02,
  kSchema = 0x03,
  kChannel = 0x04,
  kMessage = 0x05,
  kChunk = 0x06,
  kMessageIndex = 0x07,
  kChunkIndex = 0x08,
  kStatistics = 0x0B,
  kSummaryOffset = 0x0E,
  kDataEnd = 0x0F,
};

// Message record fields before its data: channel_id u16, sequence u32,
// log_time u64, publish_time u64.
constexpr uint64_t kMessageFields = 2 + 4 + 8 + 8;

// CRC-32 as zlib computes it (reflected polynomial 0xEDB88320), slice by 8.
struct CrcTables {
  // t[s][i] is the CRC register contribution of byte i with s zero bytes after it. That lets eight
  // input bytes be looked up at once, the earliest in t[7] and the latest in t[0].
  uint32_t t[8][256];
  CrcTables() {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      // Shifts one bit out per round and folds the polynomial in when that bit was 1. For i = 128,
      // seven plain shifts leave 1, and the eighth yields 0xEDB88320.
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[0][i] = c;
    }
    // Each table comes from the one before by pushing one more zero byte through t[0], so t[0]
    // must be complete before this loop starts.
    for (uint32_t i = 0; i < 256; ++i)
      for (int s = 1; s < 8; ++s)
        t[s][i] = (t[s - 1][i] >> 8) ^ t[0][t[s - 1][i] & 0xFF];
  }
};

// zlib's crc32(crc, data, size): start from 0; crc32(crc32(0, a), b) is the
// CRC of a followed by b.
uint32_t crc32(uint32_t crc, const uint8_t* p, size_t n) {
  // Built on the first call. Initialisation of a local static is thread safe, which matters
  // because scan workers compute chunk CRCs at the same time.
  static const CrcTables tables;
  const auto& t = tables.t;
  // The inversion here undoes the one at the return, so a CRC returned by one call can be passed
  // in to continue. No bytes at all give back the value passed in.
  crc = ~crc;
  while (n >= 8) {
    // The running CRC is XORed into the first four bytes only; the other four are looked up as
    // they are. Assembling the word byte by byte keeps the result the same on any byte order and
    // alignment.
    uint32_t a = crc ^ (uint32_t(p[0]) | uint32_t(p[1]) << 8 |
                        uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
    crc = t[7][a & 0xFF] ^ t[6][(a >> 8) & 0xFF] ^ t[5][(a >> 16) & 0xFF] ^
          t[4][a >> 24] ^ t[3][p[4]] ^ t[2][p[5]] ^ t[1][p[6]] ^ t[0][p[7]];
    p += 8;
    n -= 8;
  }
  while (n--) crc = t[0][(crc ^ *p++) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

// Reads from the last byte down, so the last byte ends up highest: {0x34, 0x12} gives 0x1234. The
// caller must have checked that `bytes` bytes are there, and at most 8 fit the result.
uint64_t loadLe(const uint8_t* p, int bytes) {
  uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

// Reads the little-endian fields of one record's content; any read past its
// end leaves ok() false.
class Fields {
 public:
  // Keeps a pointer into the caller's buffer, not a copy, so the buffer must outlive this reader
  // and any sub-reader taken from it.
  Fields(const uint8_t* data, uint64_t size) : p_(data), n_(size) {}
  bool ok() const { return ok_; }
  uint64_t at() const { return at_; }
  // Zero after a failed read, so a loop that runs while something is left ends on damaged input
  // too.
  uint64_t left() const { return ok_ ? n_ - at_ : 0; }
  const uint8_t* here() const { return p_ + at_; }

  // Returns 0 when the bytes are not there. Parsers therefore read all their fields in a row and
  // test ok() once at the end, before they use a value.
  uint64_t u(int bytes) {
    if (!take(bytes)) return 0;
    return loadLe(p_ + at_ - bytes, bytes);
  }
  uint16_t u16() { return uint16_t(u(2)); }
  uint32_t u32() { return uint32_t(u(4)); }
  uint64_t u64() { return u(8); }
  // The length prefix is checked against what is left before the string is built, so a damaged
  // length cannot cause a huge allocation. If the prefix itself is missing, u32() has already
  // cleared ok_ and take(0) fails as well.
  std::string str() {
    uint32_t size = u32();
    if (!take(size)) return {};
    return std::string(reinterpret_cast<const char*>(p_ + at_ - size), size);
  }
  // A u32-length-prefixed field (bytes, map or array) as a sub-reader.
  Fields sub32() {
    uint32_t size = u32();
    // This empty sub-reader reports ok() itself. The failure is recorded in the parent, so callers
    // have to test the parent too.
    if (!take(size)) return Fields(nullptr, 0);
    return Fields(p_ + at_ - size, size);
  }
  bool skip(uint64_t size) { return take(size); }

 private:
  bool take(uint64_t size) {
    // at_ never exceeds n_, so the subtraction cannot wrap, while at_ + size could for a size near
    // 2^64. Once a take has failed, each later one fails too, even where it would fit.
    if (!ok_ || size > n_ - at_) {
      ok_ = false;
      return false;
    }
    at_ += size;
    return true;
  }
  const uint8_t* p_;
  uint64_t n_;
  uint64_t at_ = 0;
  bool ok_ = true;
};

// Text for error messages. The table is indexed by opcode, so its order must follow the format's
// numbering from 0x00 to 0x0F; higher values are printed as numbers, for example "opcode 0x10".
std::string opcodeName(uint8_t op) {
  static const char* const names[] = {
      "invalid",    "header",           "footer",
      "schema",     "channel",          "message",
      "chunk",      "message index",    "chunk index",
      "attachment", "attachment index", "statistics",
      "metadata",   "metadata index",   "summary offset",
      "data end"};
  if (op < sizeof names / sizeof names[0]) return names[op];
  char text[32];
  std::snprintf(text, sizeof text, "opcode 0x%02x", op);
  return text;
}

// Only the name is kept, since it becomes the topic's type. The definition text is stepped over
// when the record is parsed.
struct SchemaInfo {
  std::string name;
};

struct ChannelInfo {
  uint16_t schemaId = 0;
  std::string topic;
  std::string encoding;
};

// Returns false when a field runs past the record's end; `id` and `s` may then be partly filled
// and must not be used. Bytes after the last known field are ignored.
bool parseSchema(const uint8_t* p, uint64_t n, uint16_t& id, SchemaInfo& s) {
  Fields f(p, n);
  id = f.u16();
  s.name = f.str();
  f.str();    // encoding
  // The result is dropped, but the call still matters: it moves past the data and clears ok() if
  // its length does not fit the record.
  f.sub32();  // data
  return f.ok();
}

// Works as parseSchema does. The schema id is not looked up here, because channels and schemas are
// only joined in buildTopics.
bool parseChannel(const uint8_t* p, uint64_t n, uint16_t& id, ChannelInfo& c) {
  Fields f(p, n);
  id = f.u16();
  c.schemaId = f.u16();
  c.topic = f.str();
  c.encoding = f.str();
  f.sub32();  // metadata
  return f.ok();
}

// One chunk as the summary's chunk index (or the data section) places it.
struct ChunkRef {
  // Byte position of the chunk's opcode in the file. It also orders the chunks for a scan and
  // identifies the chunk in StoredMessage::where.
  uint64_t offset = 0;
  uint64_t length = 0;          // whole record, opcode and length included
  std::set<uint16_t> channels;  // from message_index_offsets; empty: unknown
};

// open() settles everything the other calls depend on: the topic list, the bounds of the data
// section, and whether scans go through chunk indexes or walk record by record. After that a scan
// changes no member, and a read changes only the one-chunk cache, under its mutex.
class McapReader : public BagStorage {
 public:
  ~McapReader() override {
    // fd_ is still -1 when open() could not open the file. After any later failure in open() the
    // descriptor is released here.
    if (fd_ >= 0) ::close(fd_);
  }

  bool open(const std::string& path, std::string& error);

  const std::string& path() const override { return path_; }
  const std::vector<TopicInfo>& topics() const override { return topics_; }
  std::vector<std::string> warnings() const override { return warnings_; }
  bool scan(const std::vector<size_t>& prefixBytes, const MessageVisitor& visit,
            std::string& error) override {
    // Sizes come from the file, so a buffer of up to about 1 GiB may be asked for. Running out of
    // memory becomes an ordinary error rather than an exception the caller has to expect.
    try {
      return scanRecords(prefixBytes, visit, error);
    } catch (const std::bad_alloc&) {
      return fail(error, "out of memory while reading");
    }
  }
  bool read(const StoredMessage& message, std::vector<uint8_t>& data,
            std::string& error) override {
    try {
      return readMessage(message, data, error);
    } catch (const std::bad_alloc&) {
      return fail(error, "out of memory while reading a message");
    }
  }

 private:
  // Prefixes the path and returns false, so that callers can write `return fail(...)`. Errors
  // passed up from a nested call already carry the path and are not wrapped again.
  bool fail(std::string& error, const std::string& text) const {
    error = path_ + ": " + text;
    return false;
  }
  bool scanRecords(const std::vector<size_t>& prefixBytes,
                   const MessageVisitor& visit, std::string& error);
  bool readMessage(const StoredMessage& message, std::vector<uint8_t>& data,
                   std::string& error);
  bool readAt(uint64_t offset, void* buffer, size_t size) const;
  bool readRecordHeader(uint64_t offset, uint64_t limit, uint8_t& op,
                        uint64_t& length, std::string& error) const;
  bool crcOfRange(uint64_t offset, uint64_t size, uint32_t& crc) const;
  bool readSummary(uint64_t start, uint64_t end, std::string& error);
  bool prepass(bool decompressAll, std::set<uint16_t>& unknown,
               std::string& error);
  bool loadChunk(uint64_t offset, uint64_t limit, std::vector<uint8_t>& out,
                 uint64_t* recordLength, std::string& error) const;
  bool addSchemaChannel(uint8_t op, const uint8_t* p, uint64_t n,
                        uint64_t offset, std::string& error);
  bool chunkMessages(uint64_t chunkOffset, const std::vector<uint8_t>& records,
                     const std::vector<size_t>& prefix,
                     const MessageVisitor& visit, std::string& error) const;
  void buildTopics();
  bool messageTopic(uint16_t channel, uint64_t offset, int& topic,
                    std::string& error) const;

  std::string path_;
  int fd_ = -1;
  uint64_t fileSize_ = 0;
  uint64_t dataStart_ = 0;  // first record after the header
  uint64_t dataLimit_ = 0;  // where the data section must end
  uint64_t walkEnd_ = 0;    // linear walks stop here (a truncation point)
  // Set when the file ends with the magic. Without it a record that is cut short counts as the end
  // of an unclosed recording; with it, the same thing is an error.
  bool hasFooter_ = false;
  // Chosen once in open(). True sends scanRecords through chunks_, false makes it walk the data
  // section up to walkEnd_.
  bool indexed_ = false;
  std::map<uint16_t, SchemaInfo> schemas_;
  std::map<uint16_t, ChannelInfo> channels_;
  // Channel id to index in topics_. Ids may have gaps while topic indexes do not, so the two must
  // not be mixed up.
  std::map<uint16_t, int> channelTopic_;
  std::vector<TopicInfo> topics_;
  std::vector<ChunkRef> chunks_;
  std::vector<std::string> warnings_;

  // Guards cachedChunk_ and cache_. Scans do not touch the cache, so they need no lock.
  mutable std::mutex cacheMutex_;
  // Offset of the chunk whose records are in cache_. The largest u64 stands for none, as no chunk
  // can start there.
  uint64_t cachedChunk_ = std::numeric_limits<uint64_t>::max();
  std::vector<uint8_t> cache_;
};

// Reads exactly `size` bytes or returns false, also at the end of the file. pread takes its own
// offset and leaves the descriptor's position alone, which is what lets several scan threads share
// fd_.
bool McapReader::readAt(uint64_t offset, void* buffer, size_t size) const {
  auto* out = static_cast<uint8_t*>(buffer);
  while (size > 0) {
    ssize_t got = ::pread(fd_, out, size, off_t(offset));
    // A signal can interrupt the call before anything is read; nothing has moved, so the same read
    // is tried again.
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    out += got;
    offset += uint64_t(got);
    size -= size_t(got);
  }
  return true;
}

// The record at `offset` must lie wholly before `limit`.
bool McapReader::readRecordHeader(uint64_t offset, uint64_t limit, uint8_t& op,
                                  uint64_t& length, std::string& error) const {
  uint8_t header[kRecordHeader];
  // The order matters: once offset is known not to exceed limit, limit - offset cannot wrap, and
  // the header is read only if 9 bytes fit.
  if (offset > limit || limit - offset < kRecordHeader ||
      !readAt(offset, header, sizeof header))
    return fail(error, "record at byte " + std::to_string(offset) +
                           " runs past byte " + std::to_string(limit));
  op = header[0];
  length = loadLe(header + 1, 8);
  // Compared by subtraction because the length is taken straight from the file. A length near 2^64
  // would wrap in offset + 9 + length and seem to fit. After this check callers can add the length
  // to the offset freely.
  if (length > limit - offset - kRecordHeader)
    return fail(error, opcodeName(op) + " record at byte " +
                           std::to_string(offset) + " claims " +
                           std::to_string(length) + " bytes, past byte " +
                           std::to_string(limit));
  return true;
}

// Continues `crc` over a range of the file, so ranges read one after another give the CRC of the
// whole. On failure `crc` may already cover part of the range.
bool McapReader::crcOfRange(uint64_t offset, uint64_t size,
                            uint32_t& crc) const {
  // No larger than the range itself, so a short record does not cost a full block.
  std::vector<uint8_t> block(size_t(std::min<uint64_t>(size, kBlockBytes)));
  while (size > 0) {
    size_t n = size_t(std::min<uint64_t>(size, block.size()));
    if (!readAt(offset, block.data(), n)) return false;
    crc = crc32(crc, block.data(), n);
    offset += n;
    size -= n;
  }
  return true;
}

bool McapReader::addSchemaChannel(uint8_t op, const uint8_t* p, uint64_t n,
                                  uint64_t offset, std::string& error) {
  uint16_t id = 0;
  if (op == kSchema) {
    SchemaInfo s;
    if (!parseSchema(p, n, id, s))
      return fail(error, "schema record at byte " + std::to_string(offset) +
                             " is cut short");
    // emplace keeps the first record seen for an id. Schemas and channels appear in the summary as
    // well as in chunks, and a second prepass meets them again, so repeats have to be harmless.
    if (id != 0) schemas_.emplace(id, std::move(s));  // id 0 is invalid
  } else if (op == kChannel) {
    ChannelInfo c;
    if (!parseChannel(p, n, id, c))
      return fail(error, "channel record at byte " + std::to_string(offset) +
                             " is cut short");
    channels_.emplace(id, std::move(c));
  }
  return true;
}

// Walks the records of [start, end) and collects schemas, channels and chunk indexes; others are
// stepped over without reading their content. It needs dataStart_ and dataLimit_ set beforehand,
// as chunk positions are checked against them.
bool McapReader::readSummary(uint64_t start, uint64_t end, std::string& error) {
  std::vector<uint8_t> content;
  for (uint64_t at = start; at < end;) {
    uint8_t op = 0;
    uint64_t length = 0;
    if (!readRecordHeader(at, end, op, length, error)) return false;
    if (op == kSchema || op == kChannel || op == kChunkIndex) {
      if (length > kMaxRecordBytes)
        return fail(error, opcodeName(op) + " record at byte " +
                               std::to_string(at) + " is too large");
      content.resize(size_t(length));
      if (!readAt(at + kRecordHeader, content.data(), content.size()))
        return fail(error, "cannot read byte " + std::to_string(at));
    }
    if (op == kSchema || op == kChannel) {
      if (!addSchemaChannel(op, content.data(), length, at, error))
        return false;
    } else if (op == kChunkIndex) {
      Fields f(content.data(), length);
      ChunkRef chunk;
      f.u64();  // message_start_time
      f.u64();  // message_end_time
      chunk.offset = f.u64();
      chunk.length = f.u64();
      Fields offsets = f.sub32();
      // Each map entry is 10 bytes, a u16 channel and a u64 offset. The offset is read to move on
      // and then dropped. A map with a partial last entry clears offsets.ok(), which ends the loop
      // and is reported below.
      while (offsets.ok() && offsets.left() > 0) {
        uint16_t channel = offsets.u16();
        offsets.u64();
        if (offsets.ok()) chunk.channels.insert(channel);
      }
      if (!f.ok() || !offsets.ok())
        return fail(error, "chunk index at byte " + std::to_string(at) +
                               " is cut short");
      // Each test guards the next: with the offset inside the section, dataLimit_ - offset cannot
      // wrap. With a data section of bytes 100 to 1000, a chunk at 900 may be at most 100 bytes
      // long.
      if (chunk.offset < dataStart_ || chunk.offset > dataLimit_ ||
          chunk.length > dataLimit_ - chunk.offset ||
          chunk.length < kRecordHeader)
        return fail(error, "chunk index at byte " + std::to_string(at) +
                               " points outside the data section");
      chunks_.push_back(std::move(chunk));
    }
    at += kRecordHeader + length;
  }
  return true;
}

// Reads one chunk record, decompresses it into `out` and checks it against its own size and CRC.
// It writes only to what the caller passes in, so threads may run it at once with separate
// buffers. On failure `out` may hold partial data.
bool McapReader::loadChunk(uint64_t offset, uint64_t limit,
                           std::vector<uint8_t>& out, uint64_t* recordLength,
                           std::string& error) const {
  const std::string where = "chunk at byte " + std::to_string(offset);
  uint8_t op = 0;
  uint64_t length = 0;
  if (!readRecordHeader(offset, limit, op, length, error)) return false;
  if (op != kChunk)
    return fail(error, "no chunk record at byte " + std::to_string(offset));
  // Set before the content is read or checked, so it can be filled even if the load then fails.
  if (recordLength) *recordLength = kRecordHeader + length;
  // The extra 64 bytes leave room for the chunk's own fields around a payload of 1 GiB: 8 + 8 + 8
  // + 4, the compression name with its prefix (8 bytes for "zstd"), and 8, in all 44.
  if (length > kMaxRecordBytes + 64)
    return fail(error, where + " is larger than this reader allows (1 GiB)");
  std::vector<uint8_t> content(static_cast<size_t>(length));
  if (!readAt(offset + kRecordHeader, content.data(), content.size()))
    return fail(error, "cannot read the " + where);
  Fields f(content.data(), length);
  f.u64();  // message_start_time
  f.u64();  // message_end_time
  uint64_t uncompressedSize = f.u64();
  uint32_t uncompressedCrc = f.u32();
  std::string compression = f.str();
  uint64_t compressedSize = f.u64();
  if (!f.ok() || compressedSize > f.left())
    return fail(error, where + " is cut short");
  // Points into `content`, which therefore has to stay unchanged until decompression is done.
  const uint8_t* compressed = f.here();
  if (uncompressedSize > kMaxRecordBytes)
    return fail(error, where + " claims " + std::to_string(uncompressedSize) +
                           " uncompressed bytes, more than this reader "
                           "allows (1 GiB)");
  if (compression.empty()) {
    // Without compression the two sizes describe the same bytes, so a difference means the record
    // is damaged.
    if (compressedSize != uncompressedSize)
      return fail(error, where + " holds " + std::to_string(compressedSize) +
                             " bytes but says " +
                             std::to_string(uncompressedSize));
    out.assign(compressed, compressed + compressedSize);
  } else if (compression == "zstd") {
    out.resize(size_t(uncompressedSize));
    // Output is limited to the size of `out`; a frame that holds more than the chunk claims comes
    // back as a zstd error. The comparison after it catches a frame that holds less.
    size_t got = ZSTD_decompress(out.data(), out.size(), compressed,
                                 size_t(compressedSize));
    if (ZSTD_isError(got))
      return fail(error, where + " does not decompress (zstd: " +
                             ZSTD_getErrorName(got) + ")");
    if (got != uncompressedSize)
      return fail(error, where + " decompresses to " + std::to_string(got) +
                             " bytes, not " + std::to_string(uncompressedSize));
  } else if (compression == "lz4") {
    out.resize(size_t(uncompressedSize));
    LZ4F_dctx* ctx = nullptr;
    if (LZ4F_isError(LZ4F_createDecompressionContext(&ctx, LZ4F_VERSION)))
      return fail(error, "cannot start lz4 for the " + where);
    size_t in = 0, done = 0;
    const char* problem = nullptr;
    // One call may take only part of the input, so the loop goes on until all of it is consumed.
    // dstSize and srcSize go in as the room and input available and come back as the amounts
    // written and used.
    while (in < compressedSize) {
      size_t dstSize = out.size() - done;
      size_t srcSize = size_t(compressedSize) - in;
      size_t r = LZ4F_decompress(ctx, out.data() + done, &dstSize,
                                 compressed + in, &srcSize, nullptr);
      if (LZ4F_isError(r)) {
        problem = LZ4F_getErrorName(r);
        break;
      }
      in += srcSize;
      done += dstSize;
      // No progress with input still left means the output buffer is full, so the frame holds more
      // than the chunk's stated size. Without this test the loop would never end.
      if (srcSize == 0 && dstSize == 0) {
        problem = "more data than the chunk says";
        break;
      }
      // A nonzero result means the decoder still expects input. With all the input used up, the
      // frame's end is missing.
      if (r != 0 && in == compressedSize) problem = "frame cut short";
    }
    // Reached on errors as well, since the loop leaves by `break` and not by returning; otherwise
    // each bad chunk would leak a context.
    LZ4F_freeDecompressionContext(ctx);
    if (problem)
      return fail(error, where + " does not decompress (lz4: " + problem + ")");
    if (done != uncompressedSize)
      return fail(error, where + " decompresses to " + std::to_string(done) +
                             " bytes, not " + std::to_string(uncompressedSize));
  } else {
    return fail(error, where + " is compressed with \"" + compression +
                           "\", which this reader cannot read (none, zstd "
                           "or lz4)");
  }
  // A stored CRC of 0 means the writer gave none, so there is nothing to compare. The CRC covers
  // the uncompressed records, which means it checks the decompression too.
  if (uncompressedCrc != 0 &&
      crc32(0, out.data(), out.size()) != uncompressedCrc)
    return fail(error, where +
                           " fails its CRC check: its records are "
                           "corrupt");
  return true;
}

// Turns a message's channel id into an index in topics_. It works from the map buildTopics() made,
// and an undeclared channel is an error rather than a skipped message.
bool McapReader::messageTopic(uint16_t channel, uint64_t offset, int& topic,
                              std::string& error) const {
  auto it = channelTopic_.find(channel);
  if (it == channelTopic_.end())
    return fail(error, "message at byte " + std::to_string(offset) +
                           " is on channel " + std::to_string(channel) +
                           ", which no channel record declares");
  topic = it->second;
  return true;
}

// Visits the wanted messages of one decompressed chunk in the order they are stored, which need
// not be log time order. The pointer handed to `visit` leads into `records`, which the scan
// reuses, so it holds only during the call.
bool McapReader::chunkMessages(uint64_t chunkOffset,
                               const std::vector<uint8_t>& records,
                               const std::vector<size_t>& prefix,
                               const MessageVisitor& visit,
                               std::string& error) const {
  const uint64_t n = records.size();
  for (uint64_t at = 0; at < n;) {
    // The 9 header bytes are known to be there before the length is read from them. This also lets
    // the loop end exactly at n, since no record can reach past it.
    if (n - at < kRecordHeader ||
        loadLe(records.data() + at + 1, 8) > n - at - kRecordHeader)
      return fail(error, "chunk at byte " + std::to_string(chunkOffset) +
                             " has a record at " + std::to_string(at) +
                             " that runs past its end");
    uint8_t op = records[at];
    uint64_t length = loadLe(records.data() + at + 1, 8);
    const uint8_t* content = records.data() + at + kRecordHeader;
    if (op == kMessage) {
      if (length < kMessageFields)
        return fail(error, "chunk at byte " + std::to_string(chunkOffset) +
                               " has a message cut short at " +
                               std::to_string(at));
      int topic = -1;
      if (!messageTopic(uint16_t(loadLe(content, 2)), chunkOffset, topic,
                        error))
        return false;
      // A prefix of 0 means the topic is not wanted. Its messages are passed over, but only after
      // their channel has been checked.
      if (prefix[size_t(topic)] > 0) {
        StoredMessage m;
        m.topic = topic;
        // log_time follows the u16 channel id and the u32 sequence, hence byte 6.
        m.logTimeNs = int64_t(loadLe(content + 6, 8));
        m.where = chunkOffset;
        // Position in the decompressed records, not in the file. Together with `where` it is what
        // readMessage needs to find the message again.
        m.within = at;
        m.size = length - kMessageFields;
        // m.size is the full data size, while the visitor gets at most the prefix asked for: with
        // a 1000-byte message and a prefix of 64 it sees 64 bytes and m.size is 1000.
        visit(m, content + kMessageFields,
              size_t(std::min<uint64_t>(m.size, prefix[size_t(topic)])));
      }
    }
    at += kRecordHeader + length;
  }
  return true;
}

// Reads the schema and channel records of the data section, so that a file
// without a usable index lists all its topics right after open. A chunk
// followed by message indexes that name only known channels is not
// decompressed (its channels were seen before); `unknown` collects the
// channels that message indexes name but no record read declared.
bool McapReader::prepass(bool decompressAll, std::set<uint16_t>& unknown,
                         std::string& error) {
  std::vector<uint8_t> content;
  std::vector<uint8_t> records;
  // A chunk's message indexes follow it: its channels are known only then.
  uint64_t pendingChunk = 0;
  // Channels named by the message indexes that have followed the pending chunk so far. If it is
  // still empty when the chunk is settled, nothing is known about its contents and it has to be
  // decompressed.
  std::set<uint16_t> pendingChannels;
  bool pending = false;
  // Decides about the last chunk seen, once its message indexes are over. Clearing `pending` first
  // makes a second call do nothing.
  auto settle = [&]() -> bool {
    if (!pending) return true;
    pending = false;
    bool known = !pendingChannels.empty();
    for (uint16_t c : pendingChannels)
      if (!channels_.count(c)) known = false;
    if (known && !decompressAll) return true;
    if (!loadChunk(pendingChunk, walkEnd_, records, nullptr, error))
      return false;
    for (uint64_t at = 0; at + kRecordHeader <= records.size();) {
      uint8_t op = records[at];
      uint64_t length = loadLe(records.data() + at + 1, 8);
      if (length > records.size() - at - kRecordHeader) break;  // scan says
      if (!addSchemaChannel(op, records.data() + at + kRecordHeader, length,
                            pendingChunk, error))
        return false;
      at += kRecordHeader + length;
    }
    // The chunk holds messages on these channels but not their declaration, which must then be in
    // a chunk that was skipped. open() reacts to this with a second pass that decompresses them
    // all.
    for (uint16_t c : pendingChannels)
      if (!channels_.count(c)) unknown.insert(c);
    return true;
  };

  uint64_t at = dataStart_;
  bool sawDataEnd = false;
  while (at < walkEnd_) {
    uint8_t op = 0;
    uint64_t length = 0;
    std::string cut;
    if (!readRecordHeader(at, walkEnd_, op, length, cut)) {
      // The message is kept in `cut` until it is clear what it means. A file with a footer was
      // closed, so a record that does not fit is damage; without one it is where the recording
      // stopped.
      if (hasFooter_) {
        error = cut;
        return false;
      }
      break;  // truncated: said below
    }
    if (op == 0)
      return fail(error,
                  "corrupt record (opcode 0) at byte " + std::to_string(at));
    // Any record but a message index ends the run that belongs to the last chunk. In chunk, index,
    // index, chunk, the first chunk is settled when the second is met, before `pending` is set for
    // it.
    if (op != kMessageIndex && !settle()) return false;
    if (op == kSchema || op == kChannel) {
      if (length > kMaxRecordBytes)
        return fail(error, opcodeName(op) + " record at byte " +
                               std::to_string(at) + " is too large");
      content.resize(size_t(length));
      if (!readAt(at + kRecordHeader, content.data(), content.size()))
        return fail(error, "cannot read byte " + std::to_string(at));
      if (!addSchemaChannel(op, content.data(), length, at, error))
        return false;
    } else if (op == kChunk) {
      pending = true;
      pendingChunk = at;
      pendingChannels.clear();
    } else if (op == kMessageIndex && pending) {
      // Only the channel id is read; the index entries themselves are not needed here.
      uint8_t id[2];
      if (length < 2 || !readAt(at + kRecordHeader, id, 2))
        return fail(error, "message index at byte " + std::to_string(at) +
                               " is cut short");
      pendingChannels.insert(uint16_t(loadLe(id, 2)));
    } else if (op == kDataEnd) {
      sawDataEnd = true;
      // Ends later walks just after this record. It is included so that scanRecords still meets it
      // and can compare the CRC.
      walkEnd_ = at + kRecordHeader + length;
      break;
    }
    at += kRecordHeader + length;
  }
  // The loop can end with a chunk still pending, when the walk runs out or is cut short before
  // another record settles it.
  if (!settle()) return false;
  // A second pass would find the same ending again, so the warning is added only if none is there
  // yet.
  if (!hasFooter_ && warnings_.empty()) {
    // The walk stopped at the data end record, at the first record that is
    // not whole, or at the end of the file.
    std::string line = path_ + ": ends at byte " + std::to_string(fileSize_) +
                       " without a footer (the recording was not closed): ";
    if (sawDataEnd) {
      line += "its summary is lost, no message is";
    } else if (at >= fileSize_) {
      line += "the records before it are whole, whatever followed is lost";
    } else {
      uint8_t op = 0;
      readAt(at, &op, 1);
      // A scan then stops before the partial record and succeeds with the messages ahead of it,
      // instead of failing on it.
      walkEnd_ = at;
      line =
          path_ + ": ends within " +
          (op == kChunk ? std::string("a chunk")
                        : "a " + opcodeName(op) + " record") +
          " at byte " + std::to_string(fileSize_) +
          " (the recording was not closed): " +
          (op == kChunk || op == kMessage
               ? "the messages after byte " + std::to_string(at) + " are lost"
               : "whatever followed byte " + std::to_string(at) + " is lost");
    }
    warnings_.push_back(line);
  }
  return true;
}

// Gives each channel its own topic, in order of channel id since channels_ is sorted: channels 3
// and 7 become topics 0 and 1. Two channels with the same topic name stay two topics. A channel
// whose schema is missing is still listed, with no type set.
void McapReader::buildTopics() {
  topics_.clear();
  channelTopic_.clear();
  for (const auto& [id, channel] : channels_) {
    TopicInfo topic;
    topic.name = channel.topic;
    auto schema = schemas_.find(channel.schemaId);
    if (schema != schemas_.end()) topic.type = schema->second.name;
    topic.serialization = channel.encoding;
    channelTopic_[id] = int(topics_.size());
    topics_.push_back(std::move(topic));
  }
}

bool McapReader::open(const std::string& path, std::string& error) {
  path_ = path;
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0)
    return fail(error, std::string("cannot open: ") + std::strerror(errno));
  struct stat st;
  // Records are found by offset and the file's size has to be known, which a pipe or device does
  // not offer.
  if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode))
    return fail(error, "is not a regular file");
  fileSize_ = uint64_t(st.st_size);

  uint8_t magic[8];
  if (fileSize_ < sizeof magic + kRecordHeader || !readAt(0, magic, 8) ||
      std::memcmp(magic, kMagic, 8) != 0)
    return fail(error, "is not an MCAP file (no MCAP magic at its start)");
  uint8_t op = 0;
  uint64_t length = 0;
  if (!readRecordHeader(8, fileSize_, op, length, error)) return false;
  if (op != kHeader) return fail(error, "has no header record after its magic");
  // The magic takes 8 bytes and the header record 9 plus its content, so a header with 20 bytes of
  // content puts the first data record at byte 37.
  dataStart_ = 8 + kRecordHeader + length;

  // The footer: trailing magic, then opcode 0x02 with 20 bytes of content.
  uint64_t footerAt = 0;
  // Makes sure that footer and magic fit after the header, so footerAt cannot wrap or fall inside
  // it. A shorter file is treated as having no footer.
  if (fileSize_ >= dataStart_ + kFooterRecord + 8) {
    footerAt = fileSize_ - 8 - kFooterRecord;
    uint8_t tail[kFooterRecord + 8];
    hasFooter_ = readAt(footerAt, tail, sizeof tail) &&
                 std::memcmp(tail + kFooterRecord, kMagic, 8) == 0;
    if (hasFooter_) {
      // From here on the trailing magic says the file was closed, so anything wrong in the footer
      // is an error and not a sign of truncation.
      if (tail[0] != kFooter || loadLe(tail + 1, 8) != kFooterContent)
        return fail(error, "ends with the MCAP magic but no footer record");
      // Offsets within the tail: opcode at 0, content length at 1, summary start at 9, summary
      // offset start at 17, CRC at 25.
      uint64_t summaryStart = loadLe(tail + 9, 8);
      uint64_t summaryOffsetStart = loadLe(tail + 17, 8);
      uint32_t summaryCrc = uint32_t(loadLe(tail + 25, 4));
      // 0 means there is no summary. Any other value has to lie between the first data record and
      // the footer, as it becomes the end of the data section and the start of a read.
      if (summaryStart != 0 &&
          (summaryStart < dataStart_ || summaryStart > footerAt))
        return fail(error, "footer's summary start " +
                               std::to_string(summaryStart) +
                               " is outside the file");
      if (summaryOffsetStart != 0 &&
          (summaryOffsetStart < summaryStart || summaryOffsetStart > footerAt))
        return fail(error, "footer's summary offset start " +
                               std::to_string(summaryOffsetStart) +
                               " is outside the summary");
      // Must be set before readSummary, which rejects chunk indexes that point past it.
      dataLimit_ = summaryStart != 0 ? summaryStart : footerAt;
      if (summaryStart != 0) {
        // The CRC covers the summary through the footer's
        // summary_offset_start field.
        if (summaryCrc != 0) {
          uint32_t crc = 0;
          if (!crcOfRange(summaryStart, footerAt - summaryStart, crc))
            return fail(error, "cannot read the summary");
          // Continues over the first 25 bytes of the footer record: the 9-byte header and the two
          // u64 offsets. The CRC field that follows cannot cover itself.
          crc = crc32(crc, tail, kRecordHeader + 16);
          if (crc != summaryCrc)
            return fail(error,
                        "summary fails its CRC check (summary at "
                        "byte " +
                            std::to_string(summaryStart) + ")");
        }
        // Summary offset records only say where the groups of the summary lie. They come last, so
        // reading stops where they start.
        if (!readSummary(
                summaryStart,
                summaryOffsetStart != 0 ? summaryOffsetStart : footerAt, error))
          return false;
      }
    }
  }
  // With no footer nothing marks the end of the data, so the walk may run to the end of the file.
  // prepass then pulls walkEnd_ back to the last whole record if it has to.
  if (!hasFooter_) dataLimit_ = fileSize_;
  walkEnd_ = dataLimit_;

  // The chunk indexes serve only when the summary declares every channel
  // they name; otherwise the topics come from a walk of the data section.
  indexed_ = hasFooter_ && !chunks_.empty() && !channels_.empty();
  for (const ChunkRef& chunk : chunks_)
    for (uint16_t c : chunk.channels)
      if (!channels_.count(c)) indexed_ = false;
  if (indexed_) {
    // A scan promises file order, and the summary need not list the chunks in it.
    std::sort(chunks_.begin(), chunks_.end(),
              [](const ChunkRef& a, const ChunkRef& b) {
                return a.offset < b.offset;
              });
  } else {
    // Channels and schemas that the summary did declare are kept; the walk adds to them.
    chunks_.clear();
    std::set<uint16_t> unknown;
    if (!prepass(false, unknown, error)) return false;
    // A channel declared in an earlier chunk that was skipped.
    if (!unknown.empty()) {
      unknown.clear();
      if (!prepass(true, unknown, error)) return false;
    }
  }
  buildTopics();
  return true;
}

bool McapReader::scanRecords(const std::vector<size_t>& prefixBytes,
                             const MessageVisitor& visit, std::string& error) {
  // One entry per topic is needed, since the prefixes are indexed by topic without further checks
  // from here on.
  if (prefixBytes.size() != topics_.size())
    return fail(error, "scan asked for " + std::to_string(prefixBytes.size()) +
                           " topics, the file has " +
                           std::to_string(topics_.size()));
  std::set<uint16_t> wanted;
  for (const auto& [channel, topic] : channelTopic_)
    if (prefixBytes[size_t(topic)] > 0) wanted.insert(channel);
  if (wanted.empty()) return true;
  std::vector<uint8_t> records;

  if (indexed_) {
    std::vector<const ChunkRef*> chosen;
    for (const ChunkRef& chunk : chunks_) {
      // A chunk whose index names no channels might hold anything, so it is loaded as well.
      bool visitIt = chunk.channels.empty();
      for (uint16_t c : chunk.channels) visitIt = visitIt || wanted.count(c);
      if (visitIt) chosen.push_back(&chunk);
    }
    // Decompressing and checking a chunk is most of a scan's time: a window
    // of chunks is loaded on as many threads, their messages then visited
    // in file order. Memory stays at one window of chunks.
    const size_t window = std::clamp<size_t>(
        std::thread::hardware_concurrency(), 1, kChunksInFlight);
    std::vector<std::vector<uint8_t>> loaded(window);
    std::vector<std::string> errors(window);
    std::vector<uint64_t> lengths(window);
    // Not vector<bool>, whose elements share bytes: threads that write neighbouring flags would
    // then race. Each worker touches only slot k of these four vectors.
    std::vector<char> ok(window);
    const auto load = [&](size_t k, const ChunkRef& chunk) {
      // An exception that leaves a thread's function ends the whole program, so it is turned into
      // this slot's error text here.
      try {
        ok[k] = loadChunk(chunk.offset, dataLimit_, loaded[k], &lengths[k],
                          errors[k]);
      } catch (const std::exception& e) {
        ok[k] = false;
        errors[k] = path_ + ": chunk at byte " + std::to_string(chunk.offset) +
                    ": " + e.what();
      }
    };
    for (size_t first = 0; first < chosen.size(); first += window) {
      const size_t count = std::min(window, chosen.size() - first);
      std::vector<std::thread> workers;
      // Slot 0 is loaded on the calling thread, so a window of one chunk starts no thread. Twenty
      // chosen chunks with a window of 8 are loaded as 8, 8 and 4.
      for (size_t k = 1; k < count; ++k)
        workers.emplace_back(load, k, std::cref(*chosen[first + k]));
      load(0, *chosen[first]);
      for (std::thread& worker : workers) worker.join();
      // Results are looked at in file order, whichever thread finished first. If chunk k failed,
      // the messages of the chunks before it have already been visited when the error is returned.
      for (size_t k = 0; k < count; ++k) {
        const ChunkRef& chunk = *chosen[first + k];
        if (!ok[k]) {
          error = errors[k];
          return false;
        }
        // The chunk's own header and its index give the length separately. A difference shows that
        // the index does not describe this file's chunk.
        if (lengths[k] != chunk.length)
          return fail(error, "chunk at byte " + std::to_string(chunk.offset) +
                                 " is " + std::to_string(lengths[k]) +
                                 " bytes long, its index says " +
                                 std::to_string(chunk.length));
        if (!chunkMessages(chunk.offset, loaded[k], prefixBytes, visit, error))
          return false;
      }
    }
    return true;
  }

  // Linear: every record from the header to the data end record (or the
  // truncation point open() found). The data section's CRC is checked here,
  // where every byte of it is read anyway, when its data end record has one.
  uint32_t crc = 0;
  if (!crcOfRange(0, dataStart_, crc))
    return fail(error, "cannot read the header");
  std::vector<uint8_t> content;
  for (uint64_t at = dataStart_; at < walkEnd_;) {
    uint8_t op = 0;
    uint64_t length = 0;
    if (!readRecordHeader(at, walkEnd_, op, length, error)) return false;
    if (op == kChunk) {
      uint64_t recordLength = 0;
      if (!loadChunk(at, walkEnd_, records, &recordLength, error)) return false;
      // Reads the record a second time, because the CRC is over the bytes as stored while
      // loadChunk hands back the decompressed ones.
      if (!crcOfRange(at, recordLength, crc))
        return fail(error, "cannot read byte " + std::to_string(at));
      if (!chunkMessages(at, records, prefixBytes, visit, error)) return false;
    } else if (op == kDataEnd) {
      uint8_t field[4];
      if (length < 4 || !readAt(at + kRecordHeader, field, 4))
        return fail(error, "data end record at byte " + std::to_string(at) +
                               " is cut short");
      uint32_t expected = uint32_t(loadLe(field, 4));
      // 0 means that no CRC was recorded. The data end record itself is not part of the sum, so
      // `crc` must not be updated before this comparison.
      if (expected != 0 && expected != crc)
        return fail(error,
                    "data section fails its CRC check (data end at "
                    "byte " +
                        std::to_string(at) + ")");
      break;
    } else if (op == kMessage && length <= kMaxRecordBytes) {
      // Header and content are read together, since the CRC covers both.
      content.resize(size_t(kRecordHeader + length));
      if (!readAt(at, content.data(), content.size()))
        return fail(error, "cannot read byte " + std::to_string(at));
      crc = crc32(crc, content.data(), content.size());
      const uint8_t* fields = content.data() + kRecordHeader;
      if (length < kMessageFields)
        return fail(error,
                    "message at byte " + std::to_string(at) + " is cut short");
      int topic = -1;
      if (!messageTopic(uint16_t(loadLe(fields, 2)), at, topic, error))
        return false;
      if (prefixBytes[size_t(topic)] > 0) {
        StoredMessage m;
        m.topic = topic;
        m.logTimeNs = int64_t(loadLe(fields + 6, 8));
        // For a loose message this is the offset of its own record. readMessage tells the two
        // cases apart by the opcode it finds there.
        m.where = at;
        m.size = length - kMessageFields;
        visit(m, fields + kMessageFields,
              size_t(std::min<uint64_t>(m.size, prefixBytes[size_t(topic)])));
      }
    } else if (op == kMessage) {
      return fail(error, "message at byte " + std::to_string(at) +
                             " is larger than this reader allows (1 GiB)");
    } else if (op == 0) {
      return fail(error,
                  "corrupt record (opcode 0) at byte " + std::to_string(at));
    } else {
      if (!crcOfRange(at, kRecordHeader + length, crc))
        return fail(error, "cannot read byte " + std::to_string(at));
    }
    at += kRecordHeader + length;
  }
  return true;
}

// Fetches the full data of a message that a scan reported. The position is not taken on faith:
// record type, size and topic must all match, so a StoredMessage from another file is rejected
// unless it happens to fit.
bool McapReader::readMessage(const StoredMessage& message,
                             std::vector<uint8_t>& data, std::string& error) {
  if (message.topic < 0 || size_t(message.topic) >= topics_.size())
    return fail(error, "no topic " + std::to_string(message.topic));
  uint8_t op = 0;
  uint64_t length = 0;
  if (!readRecordHeader(message.where, dataLimit_, op, length, error))
    return false;
  // Shared by loose and chunked messages; `fields` points at the message content in either case.
  // The length is tested first, as the size subtraction and the channel read rely on it.
  auto check = [&](const uint8_t* fields, uint64_t fieldsLength) -> bool {
    int topic = -1;
    if (fieldsLength < kMessageFields ||
        fieldsLength - kMessageFields != message.size ||
        !messageTopic(uint16_t(loadLe(fields, 2)), message.where, topic,
                      error) ||
        topic != message.topic)
      return fail(error,
                  "no message of " + topics_[size_t(message.topic)].name +
                      " at byte " + std::to_string(message.where) +
                      (op == kChunk ? " + " + std::to_string(message.within)
                                    : std::string()));
    data.assign(fields + kMessageFields, fields + fieldsLength);
    return true;
  };
  if (op == kMessage) {
    if (length > kMaxRecordBytes)
      return fail(error, "message at byte " + std::to_string(message.where) +
                             " is too large");
    std::vector<uint8_t> content(static_cast<size_t>(length));
    if (!readAt(message.where + kRecordHeader, content.data(), content.size()))
      return fail(error, "cannot read byte " + std::to_string(message.where));
    return check(content.data(), length);
  }
  if (op != kChunk)
    return fail(error,
                "no message or chunk at byte " + std::to_string(message.where));
  // Held until the data has been copied out, because another thread's read could replace cache_ in
  // between. Reads in the same chunk, one after another, decompress it once.
  std::lock_guard<std::mutex> lock(cacheMutex_);
  if (cachedChunk_ != message.where) {
    // loadChunk may leave cache_ half filled when it fails. Without this reset the old offset
    // would still vouch for those contents in the next read.
    cachedChunk_ = std::numeric_limits<uint64_t>::max();
    if (!loadChunk(message.where, dataLimit_, cache_, nullptr, error))
      return false;
    cachedChunk_ = message.where;
  }
  uint64_t at = message.within;
  // `within` comes from the caller, so position, opcode and length are all checked against the
  // chunk before anything is read there.
  if (at > cache_.size() || cache_.size() - at < kRecordHeader ||
      cache_[size_t(at)] != kMessage ||
      loadLe(&cache_[size_t(at)] + 1, 8) > cache_.size() - at - kRecordHeader)
    return fail(error, "no message at byte " + std::to_string(at) +
                           " of the chunk at byte " +
                           std::to_string(message.where));
  return check(&cache_[size_t(at)] + kRecordHeader,
               loadLe(&cache_[size_t(at)] + 1, 8));
}

// ---------------------------------------------------------------------------
// Writer

void putLe(std::vector<uint8_t>& out, uint64_t v, int bytes) {
  // Lowest byte first, the reverse of loadLe: 0x1234 in 4 bytes becomes 34 12 00 00. Higher bytes
  // that do not fit are dropped, so callers choose a width that holds their value.
  for (int i = 0; i < bytes; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

void putString(std::vector<uint8_t>& out, const std::string& s) {
  putLe(out, s.size(), 4);
  out.insert(out.end(), s.begin(), s.end());
}

// Appends <opcode><length u64><content>.
void putRecord(std::vector<uint8_t>& out, uint8_t op,
               const std::vector<uint8_t>& content) {
  out.push_back(op);
  putLe(out, content.size(), 8);
  out.insert(out.end(), content.begin(), content.end());
}

// What close() needs to write one chunk index record. It is gathered while the chunk is flushed,
// as the offsets are known only then.
struct ChunkIndexEntry {
  uint64_t startTime = 0, endTime = 0, offset = 0, length = 0;
  std::map<uint16_t, uint64_t> messageIndexOffsets;
  uint64_t messageIndexLength = 0;
  std::string compression;
  uint64_t compressedSize = 0, uncompressedSize = 0;
};

// Messages collect in chunk_ until flushChunk() packs them and passes them to emit(), the one
// place that writes to the file. The expected order is start(), then addTopic() and write() in any
// mix, then close(). The first write or compression failure is kept in failure_ and blocks later
// output, so close() can report it even when a step before it ignored the result.
class McapWriter : public BagStorageWriter {
 public:
  McapWriter(std::string path, const McapWriteOptions& options, FILE* file)
      : path_(std::move(path)), options_(options), file_(file) {}
  ~McapWriter() override {
    // Not closed: the file stays as a recorder that was stopped leaves it.
    if (file_) {
      flushChunk();
      std::fclose(file_);
    }
  }

  // Goes through emit() like the rest, so that position_ and crc_ count from byte 0 of the file.
  bool start(std::string& error) {
    std::vector<uint8_t> out(kMagic, kMagic + 8);
    std::vector<uint8_t> header;
    putString(header, "ros2");
    putString(header, "calibcheck");
    putRecord(out, kHeader, header);
    return emit(out) || failed(error);
  }

  int addTopic(const TopicInfo& topic, const std::string& definition) override;
  bool write(int topic, int64_t logTimeNs, const uint8_t* data, size_t size,
             std::string& error) override;
  bool close(std::string& error) override;

 private:
  struct Topic {
    TopicInfo info;
    uint16_t schemaId = 0;
    bool written = false;  // its channel record is in the file
    // Counts per topic, starting from 0, and is written into each message record.
    uint32_t sequence = 0;
    uint64_t count = 0;
  };
  struct Schema {
    std::string name, definition;
    bool written = false;
  };

  bool failed(std::string& error) {
    error = path_ + ": " + failure_;
    return false;
  }
  bool emit(const std::vector<uint8_t>& bytes);
  std::vector<uint8_t> schemaRecord(uint16_t id) const;
  std::vector<uint8_t> channelRecord(size_t topic) const;
  void declare(size_t topic);
  bool flushChunk();

  std::string path_;
  McapWriteOptions options_;
  FILE* file_;
  // Empty while all is well. Once set it stays set, and emit() and write() refuse to go on.
  std::string failure_;
  // Bytes written so far, and so the offset at which the next record will start. Chunk and index
  // offsets are taken from it just before each emit.
  uint64_t position_ = 0;
  uint32_t crc_ = 0;  // of everything written, for the data end record
  std::vector<Topic> topics_;
  std::vector<Schema> schemas_;  // id = index + 1
  std::vector<uint8_t> chunk_;
  uint64_t chunkStart_ = std::numeric_limits<uint64_t>::max(), chunkEnd_ = 0;
  // For the open chunk, by channel: log time and offset within the uncompressed records of each
  // message. It is emptied together with chunk_.
  std::map<uint16_t, std::vector<std::pair<uint64_t, uint64_t>>> chunkIndex_;
  std::vector<ChunkIndexEntry> chunkIndexes_;
  uint64_t messageCount_ = 0;
  uint64_t startTime_ = std::numeric_limits<uint64_t>::max(), endTime_ = 0;
};

bool McapWriter::emit(const std::vector<uint8_t>& bytes) {
  if (!failure_.empty()) return false;
  if (!bytes.empty() &&
      std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) {
    failure_ = std::string("cannot write: ") + std::strerror(errno);
    return false;
  }
  // Advanced only after a complete write, to keep the CRC and the position in step with the file.
  crc_ = crc32(crc_, bytes.data(), bytes.size());
  position_ += bytes.size();
  return true;
}

// Built the same way for a chunk and for the summary, so both copies agree. Ids start at 1 because
// 0 is not a valid schema id, hence the index id - 1.
std::vector<uint8_t> McapWriter::schemaRecord(uint16_t id) const {
  const Schema& s = schemas_[id - 1];
  std::vector<uint8_t> content, out;
  putLe(content, id, 2);
  putString(content, s.name);
  putString(content, "ros2msg");
  putString(content, s.definition);  // u32-prefixed bytes, as a string
  putRecord(out, kSchema, content);
  return out;
}

std::vector<uint8_t> McapWriter::channelRecord(size_t topic) const {
  const Topic& t = topics_[topic];
  std::vector<uint8_t> content, out;
  // The channel id is the topic's index plus 1. write() and close() work it out the same way, so
  // the three have to change together.
  putLe(content, topic + 1, 2);
  putLe(content, t.schemaId, 2);
  putString(content, t.info.name);
  putString(content, "cdr");
  putLe(content, 0, 4);  // metadata: empty map
  putRecord(out, kChannel, content);
  return out;
}

int McapWriter::addTopic(const TopicInfo& topic,
                         const std::string& definition) {
  // Channel ids are u16 and start at 1, which leaves room for 65535 topics. The number of schemas
  // cannot exceed that of topics, so schema ids fit as well.
  if (topics_.size() >= 0xFFFF) return -1;
  Topic t;
  t.info = topic;
  // Topics of one type share its schema, as rosbag2 registers them.
  for (size_t i = 0; i < schemas_.size(); ++i)
    if (schemas_[i].name == topic.type) t.schemaId = uint16_t(i + 1);
  if (t.schemaId == 0) {
    // The definition of the first topic of a type is the one written; those passed with later
    // topics of that type are not used.
    schemas_.push_back({topic.type, definition, false});
    t.schemaId = uint16_t(schemas_.size());
  }
  topics_.push_back(std::move(t));
  // This index is what write() expects as its `topic`. The channel record is not written yet;
  // declare() does that later.
  return int(topics_.size() - 1);
}

// Schema and channel go into the current chunk just before the channel's
// first message, as the foxglove C++ writer does.
void McapWriter::declare(size_t topic) {
  Topic& t = topics_[topic];
  if (t.written) return;
  Schema& s = schemas_[t.schemaId - 1];
  // Topics can share a schema, so it has its own flag: the second topic of a type adds only its
  // channel record. The schema goes first so that the channel refers to one already declared.
  if (!s.written) {
    auto record = schemaRecord(t.schemaId);
    chunk_.insert(chunk_.end(), record.begin(), record.end());
    s.written = true;
  }
  auto record = channelRecord(topic);
  chunk_.insert(chunk_.end(), record.begin(), record.end());
  t.written = true;
}

bool McapWriter::write(int topic, int64_t logTimeNs, const uint8_t* data,
                       size_t size, std::string& error) {
  if (topic < 0 || size_t(topic) >= topics_.size()) {
    error = path_ + ": no topic " + std::to_string(topic);
    return false;
  }
  if (!failure_.empty()) return failed(error);
  // The 64 bytes leave room for the 31 bytes of record header and message fields that go around
  // the data.
  if (size > kMaxRecordBytes - 64) {
    error = path_ + ": a message of " + std::to_string(size) +
            " bytes is larger than a chunk may be (1 GiB)";
    return false;
  }
  declare(size_t(topic));
  const uint64_t recordSize = kRecordHeader + kMessageFields + size;
  // Flushes first if this message would bring the chunk to its limit. With a limit of 1000, a
  // chunk of 900 bytes and 100 bytes of data, the record takes 131, and 1031 is too many. The
  // topic's declaration may then go out in the earlier chunk, whose indexes do not name the
  // channel; prepass needs its second pass for such files when there is no summary.
  if (!chunk_.empty() && chunk_.size() + recordSize >= options_.chunkBytes &&
      !flushChunk())
    return failed(error);
  Topic& t = topics_[size_t(topic)];
  const uint64_t logTime = uint64_t(logTimeNs);
  // Has to come after any flush and before the record is appended, so that chunk_.size() is where
  // the record starts in the chunk that will hold it.
  chunkIndex_[uint16_t(topic + 1)].emplace_back(logTime, chunk_.size());
  chunk_.push_back(kMessage);
  putLe(chunk_, kMessageFields + size, 8);
  putLe(chunk_, uint64_t(topic + 1), 2);
  putLe(chunk_, t.sequence++, 4);
  putLe(chunk_, logTime, 8);
  putLe(chunk_, logTime, 8);  // publish time: not known, so the log time
  chunk_.insert(chunk_.end(), data, data + size);
  ++t.count;
  ++messageCount_;
  chunkStart_ = std::min(chunkStart_, logTime);
  chunkEnd_ = std::max(chunkEnd_, logTime);
  startTime_ = std::min(startTime_, logTime);
  endTime_ = std::max(endTime_, logTime);
  // Catches a message that reaches the limit by itself, so that it does not wait in memory for the
  // next one.
  if (chunk_.size() >= options_.chunkBytes && !flushChunk())
    return failed(error);
  return true;
}

// Writes the chunk, always compressed as asked (the C++ writer leaves small
// chunks uncompressed; tests need the compression they ask for), then its
// message indexes.
bool McapWriter::flushChunk() {
  // An empty chunk is not written, so close() and the destructor can call this whether or not
  // anything is waiting.
  if (chunk_.empty()) return true;
  ChunkIndexEntry index;
  // The start time still has its initial value when the chunk holds only declarations. Such a
  // chunk gets 0 for both times.
  index.startTime =
      chunkStart_ == std::numeric_limits<uint64_t>::max() ? 0 : chunkStart_;
  index.endTime = chunkEnd_;
  index.uncompressedSize = chunk_.size();
  std::vector<uint8_t> packed;
  if (options_.compression == McapCompression::zstd) {
    index.compression = "zstd";
    // The bound is the most zstd can need, so the buffer cannot be too small. It is cut to the
    // real size afterwards.
    packed.resize(ZSTD_compressBound(chunk_.size()));
    size_t n = ZSTD_compress(packed.data(), packed.size(), chunk_.data(),
                             chunk_.size(), 3);
    if (ZSTD_isError(n)) {
      failure_ = std::string("zstd: ") + ZSTD_getErrorName(n);
      return false;
    }
    packed.resize(n);
  } else if (options_.compression == McapCompression::lz4) {
    index.compression = "lz4";
    LZ4F_preferences_t prefs;
    // Zeroed preferences select the library's defaults. The content size is then set so that the
    // frame header carries it.
    std::memset(&prefs, 0, sizeof prefs);
    prefs.frameInfo.contentSize = chunk_.size();
    packed.resize(LZ4F_compressFrameBound(chunk_.size(), &prefs));
    size_t n = LZ4F_compressFrame(packed.data(), packed.size(), chunk_.data(),
                                  chunk_.size(), &prefs);
    if (LZ4F_isError(n)) {
      failure_ = std::string("lz4: ") + LZ4F_getErrorName(n);
      return false;
    }
    packed.resize(n);
  } else {
    packed = chunk_;
  }
  index.compressedSize = packed.size();

  std::vector<uint8_t> content, out;
  putLe(content, index.startTime, 8);
  putLe(content, index.endTime, 8);
  putLe(content, chunk_.size(), 8);
  // Taken over the uncompressed records, which is what loadChunk compares after it has
  // decompressed them.
  putLe(content, crc32(0, chunk_.data(), chunk_.size()), 4);
  putString(content, index.compression);
  putLe(content, packed.size(), 8);
  content.insert(content.end(), packed.begin(), packed.end());
  putRecord(out, kChunk, content);
  // Read before emit() moves position_, so it is the offset of the chunk's opcode.
  index.offset = position_;
  index.length = out.size();
  if (!emit(out)) return false;

  const uint64_t indexStart = position_;
  for (const auto& [channel, entries] : chunkIndex_) {
    std::vector<uint8_t> record, fields;
    putLe(fields, channel, 2);
    // The array's length in bytes, not its count: each entry is two u64, so 3 messages give 48.
    putLe(fields, entries.size() * 16, 4);
    for (const auto& [time, offset] : entries) {
      putLe(fields, time, 8);
      putLe(fields, offset, 8);
    }
    putRecord(record, kMessageIndex, fields);
    index.messageIndexOffsets[channel] = position_;
    if (!emit(record)) return false;
  }
  // Total size of the message index records just written, without the chunk before them. It is 0
  // when the chunk held no messages.
  index.messageIndexLength = position_ - indexStart;
  chunkIndexes_.push_back(std::move(index));
  // The state is reset only after all records went out. The next chunk then starts with offsets
  // from 0 and its own time range.
  chunk_.clear();
  chunkIndex_.clear();
  chunkStart_ = std::numeric_limits<uint64_t>::max();
  chunkEnd_ = 0;
  return true;
}

bool McapWriter::close(std::string& error) {
  if (!file_) {
    error = path_ + ": already closed";
    return false;
  }
  // Topics without messages are declared still, so that no topic is lost,
  // in a chunk of their own: one without message indexes, which a reader
  // that skips chunks of known channels still opens.
  flushChunk();
  for (size_t i = 0; i < topics_.size(); ++i) declare(i);
  flushChunk();
  std::vector<uint8_t> out;
  std::vector<uint8_t> dataEnd;
  // Takes the CRC before the data end record is emitted, so it covers the file from the first
  // magic up to that record, as the linear scan computes it.
  putLe(dataEnd, crc_, 4);
  putRecord(out, kDataEnd, dataEnd);
  emit(out);

  uint64_t summaryStart = 0, summaryOffsetStart = 0;
  std::vector<uint8_t> summary;
  if (options_.summary) {
    // The data end record is already written, so the summary starts right behind it.
    summaryStart = position_;
    std::vector<std::pair<uint8_t, std::pair<uint64_t, uint64_t>>> groups;
    // Notes where a run of records of one kind lies in the file, for the summary offset records.
    // An empty group is left out. The summary is still in memory, so positions are summaryStart
    // plus the offset in the buffer.
    auto group = [&](uint8_t op, size_t from) {
      if (summary.size() > from)
        groups.push_back({op, {summaryStart + from, summary.size() - from}});
    };
    size_t from = summary.size();
    for (size_t i = 0; i < schemas_.size(); ++i) {
      auto r = schemaRecord(uint16_t(i + 1));
      summary.insert(summary.end(), r.begin(), r.end());
    }
    group(kSchema, from);
    from = summary.size();
    for (size_t i = 0; i < topics_.size(); ++i) {
      auto r = channelRecord(i);
      summary.insert(summary.end(), r.begin(), r.end());
    }
    group(kChannel, from);
    from = summary.size();
    std::vector<uint8_t> stats;
    putLe(stats, messageCount_, 8);
    putLe(stats, schemas_.size(), 2);
    putLe(stats, topics_.size(), 4);
    putLe(stats, 0, 4);  // attachments
    putLe(stats, 0, 4);  // metadata
    putLe(stats, chunkIndexes_.size(), 4);
    // With no messages startTime_ still holds the largest u64, so 0 is written instead; endTime_
    // starts at 0 and needs no such case.
    putLe(stats, messageCount_ ? startTime_ : 0, 8);
    putLe(stats, endTime_, 8);
    std::vector<uint8_t> counts;
    for (size_t i = 0; i < topics_.size(); ++i) {
      if (topics_[i].count == 0) continue;
      putLe(counts, i + 1, 2);
      putLe(counts, topics_[i].count, 8);
    }
    // Length in bytes of the per-channel counts, 10 for each channel that has messages. Channels
    // without any are not listed.
    putLe(stats, counts.size(), 4);
    stats.insert(stats.end(), counts.begin(), counts.end());
    putRecord(summary, kStatistics, stats);
    group(kStatistics, from);
    from = summary.size();
    for (const ChunkIndexEntry& c : chunkIndexes_) {
      std::vector<uint8_t> r;
      putLe(r, c.startTime, 8);
      putLe(r, c.endTime, 8);
      putLe(r, c.offset, 8);
      putLe(r, c.length, 8);
      // Again a byte length: u16 channel plus u64 offset make 10 bytes per entry. This is the map
      // that readSummary turns into ChunkRef::channels.
      putLe(r, c.messageIndexOffsets.size() * 10, 4);
      for (const auto& [channel, offset] : c.messageIndexOffsets) {
        putLe(r, channel, 2);
        putLe(r, offset, 8);
      }
      putLe(r, c.messageIndexLength, 8);
      putString(r, c.compression);
      putLe(r, c.compressedSize, 8);
      putLe(r, c.uncompressedSize, 8);
      putRecord(summary, kChunkIndex, r);
    }
    group(kChunkIndex, from);
    // The groups end here. This is fixed before the summary offset records are appended, since the
    // reader stops at this point.
    summaryOffsetStart = summaryStart + summary.size();
    for (const auto& [op, range] : groups) {
      std::vector<uint8_t> r;
      r.push_back(op);
      putLe(r, range.first, 8);
      putLe(r, range.second, 8);
      putRecord(summary, kSummaryOffset, r);
    }
  }
  // The footer is put together by hand instead of with putRecord, because its CRC covers its own
  // opcode, length and offsets and has to be computed before the last field is added.
  std::vector<uint8_t> footer;
  footer.push_back(kFooter);
  putLe(footer, kFooterContent, 8);
  putLe(footer, summaryStart, 8);
  putLe(footer, summaryOffsetStart, 8);
  uint32_t summaryCrc = 0;
  // At this point `footer` holds 25 bytes, the same that open() adds to its sum. Without a summary
  // the CRC and both offsets stay 0, which the reader takes as absent.
  if (options_.summary)
    summaryCrc = crc32(crc32(0, summary.data(), summary.size()), footer.data(),
                       footer.size());
  putLe(footer, summaryCrc, 4);
  summary.insert(summary.end(), footer.begin(), footer.end());
  summary.insert(summary.end(), kMagic, kMagic + 8);
  emit(summary);
  // Buffered data may reach the disk only now, so a full disk can first show up here and the
  // result has to be checked. The file is closed even after earlier failures.
  bool closed = std::fclose(file_) == 0;
  // Keeps the destructor from closing the file again, and makes a second close() return an error.
  file_ = nullptr;
  if (!closed && failure_.empty())
    failure_ = std::string("cannot write: ") + std::strerror(errno);
  if (!failure_.empty()) return failed(error);
  return true;
}

}  // namespace

std::unique_ptr<BagStorage> openMcap(const std::string& path,
                                     std::string& error) {
  auto reader = std::make_unique<McapReader>();
  // open() reads the summary or walks the data section, both with sizes taken from the file, so it
  // needs the same guard as scan() and read(). On either failure the reader is destroyed, which
  // closes the file.
  try {
    if (!reader->open(path, error)) return nullptr;
  } catch (const std::bad_alloc&) {
    error = path + ": out of memory while opening";
    return nullptr;
  }
  return reader;
}

std::unique_ptr<BagStorageWriter> createMcap(const std::string& path,
                                             const McapWriteOptions& options,
                                             std::string& error) {
  // "wb" empties a file that already exists at this path.
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) {
    error = path + ": cannot create: " + std::strerror(errno);
    return nullptr;
  }
  auto writer = std::make_unique<McapWriter>(path, options, file);
  // The writer owns `file` by now, so its destructor closes it when start() fails. The file itself
  // stays on disk.
  if (!writer->start(error)) return nullptr;
  return writer;
}
