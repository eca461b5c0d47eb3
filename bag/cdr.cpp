/*
 * Reads and writes CDR byte streams. The reader's methods go through take(), which skips alignment
 * padding, checks that the value fits and leaves offset_ on its first byte; the method then loads
 * the bytes and moves offset_ past them. The first failure stays in ok_ and problem_, so a caller
 * may read a run of fields and test ok() once. CdrWriter does the reverse into a growing vector,
 * in little-endian only, while the reader takes the byte order from the header.
 */
#include "bag/cdr.h"

#include <cstring>

namespace {

// XCDR's encapsulation identifiers (the header's first two bytes, big-endian)
// that this reader does not read, for a clearer problem than "unknown".
const char* encapsulationName(unsigned id) {
  switch (id) {
    case 0x0002:
      return "PL_CDR big-endian";
    case 0x0003:
      return "PL_CDR little-endian";
    case 0x0006:
      return "XCDR2 big-endian";
    case 0x0007:
      return "XCDR2 little-endian";
    case 0x0008:
      return "XCDR2 delimited big-endian";
    case 0x0009:
      return "XCDR2 delimited little-endian";
    case 0x000a:
      return "XCDR2 parameter list big-endian";
    case 0x000b:
      return "XCDR2 parameter list little-endian";
    default:
      return "unknown";
  }
}

std::string hex2(unsigned v) {
  static const char kDigits[] = "0123456789abcdef";
  return std::string{kDigits[(v >> 4) & 15], kDigits[v & 15]};
}

uint32_t load32(const uint8_t* p, bool littleEndian) {
  if (littleEndian) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 |
           uint32_t{p[3]} << 24;
  }
  return uint32_t{p[3]} | uint32_t{p[2]} << 8 | uint32_t{p[1]} << 16 |
         uint32_t{p[0]} << 24;
}

uint64_t load64(const uint8_t* p, bool littleEndian) {
  const uint64_t a = load32(p, littleEndian), b = load32(p + 4, littleEndian);
  // `a` is the word at the lower address: the low half in little-endian data, the high half in
  // big-endian.
  return littleEndian ? a | b << 32 : b | a << 32;
}

double loadF64(const uint8_t* p, bool littleEndian) {
  const uint64_t bits = load64(p, littleEndian);
  double v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

}  // namespace

CdrReader::CdrReader(const uint8_t* data, size_t size)
    : data_(data), size_(size) {
  // With ok_ false from the start, take() returns before it computes with size_, so neither null
  // data nor a short buffer is touched later.
  if (data == nullptr || size < 4) {
    ok_ = false;
    problem_ = "ends at byte " + std::to_string(size) +
               " within the encapsulation header";
    return;
  }
  const unsigned id = unsigned{data[0]} << 8 | data[1];
  if (id == 0x0001) {
    littleEndian_ = true;
  } else if (id == 0x0000) {
    littleEndian_ = false;
  } else {
    ok_ = false;
    problem_ = "encapsulation " + hex2(data[0]) + " " + hex2(data[1]) + " (" +
               encapsulationName(id) +
               ") is not read: only plain CDR (00 00, 00 01)";
  }
}

void CdrReader::fail(const std::string& problem) {
  if (!ok_) return;
  ok_ = false;
  problem_ = problem;
}

// Moves offset_ over padding only; the caller consumes the value. A failure leaves offset_ where
// it was.
bool CdrReader::take(size_t size, size_t align, const char* what) {
  if (!ok_) return false;
  // Alignment is relative to the end of the 4-byte header.
  const size_t body = offset_ - 4;
  // Rounds up to a multiple of `align`: offset_ 13 with align 8 is body 9, rounded to 16, so
  // padded is 20.
  const size_t padded = 4 + (body + align - 1) / align * align;
  // The first test must come first: it keeps size_ - padded from wrapping, and no sum with a huge
  // `size` is ever formed.
  if (padded > size_ || size > size_ - padded) {
    ok_ = false;
    problem_ = "ends at byte " + std::to_string(size_) + " within " +
               (field_ != nullptr ? std::string("the ") + what + " " + field_
                                  : std::string("a ") + what);
    return false;
  }
  offset_ = padded;
  return true;
}

uint8_t CdrReader::u8() {
  if (!take(1, 1, "uint8")) return 0;
  return data_[offset_++];
}

uint32_t CdrReader::u32() {
  if (!take(4, 4, "uint32")) return 0;
  const uint32_t v = load32(data_ + offset_, littleEndian_);
  offset_ += 4;
  return v;
}

int32_t CdrReader::i32() {
  if (!take(4, 4, "int32")) return 0;
  const uint32_t v = load32(data_ + offset_, littleEndian_);
  offset_ += 4;
  int32_t out;
  std::memcpy(&out, &v, sizeof out);
  return out;
}

double CdrReader::f64() {
  // XCDR1 aligns 8-byte primitives to 8 (XCDR2 would use 4).
  if (!take(8, 8, "float64")) return 0;
  const double v = loadF64(data_ + offset_, littleEndian_);
  offset_ += 8;
  return v;
}

std::string CdrReader::string() {
  if (!take(4, 4, "string")) return {};
  const uint32_t length = load32(data_ + offset_, littleEndian_);
  offset_ += 4;
  if (!take(length, 1, "string")) {
    // The reader was still good before this take(), so problem_ is the text just written and the
    // length belongs to it.
    problem_ += " (declared " + std::to_string(length) + " bytes)";
    return {};
  }
  // The length counts the terminating NUL; a writer that leaves it out (or
  // writes 0 for an empty string) is read as meant.
  size_t chars = length;
  if (chars > 0 && data_[offset_ + chars - 1] == '\0') --chars;
  std::string s(reinterpret_cast<const char*>(data_ + offset_), chars);
  // Moves by the declared length, not by `chars`, so a dropped NUL is skipped too.
  offset_ += length;
  return s;
}

// The view points into the buffer given to the constructor and lasts no longer than it. An empty
// sequence gives count 0 with ok() still true; a failure gives null.
const uint8_t* CdrReader::bytes(size_t& count) {
  count = 0;
  if (!take(4, 4, "uint8[]")) return nullptr;
  const uint32_t n = load32(data_ + offset_, littleEndian_);
  offset_ += 4;
  if (!take(n, 1, "uint8[]")) {
    problem_ += " (declared " + std::to_string(n) + " bytes)";
    return nullptr;
  }
  const uint8_t* view = data_ + offset_;
  offset_ += n;
  count = n;
  return view;
}

std::vector<double> CdrReader::f64Sequence() {
  if (!take(4, 4, "float64[]")) return {};
  const uint32_t n = load32(data_ + offset_, littleEndian_);
  offset_ += 4;
  // Padding to 8 belongs to the first element, so an empty sequence takes none.
  if (n == 0) return {};
  // Checked before allocating, so that a corrupt count cannot ask for 32 GB.
  if (!take(size_t{n} * 8, 8, "float64[]")) {
    problem_ += " (declared " + std::to_string(n) + " elements)";
    return {};
  }
  std::vector<double> v(n);
  for (uint32_t i = 0; i < n; ++i) {
    v[i] = loadF64(data_ + offset_, littleEndian_);
    offset_ += 8;
  }
  return v;
}

void CdrReader::f64Array(double* out, size_t count) {
  if (count == 0) return;
  // Bounding count by division first keeps count * 8 from overflowing.
  if (count > size_ / 8 || !take(count * 8, 8, "float64 array")) {
    // Records the problem when the division test stopped things before take(); after a failed
    // take() it changes nothing.
    fail("ends at byte " + std::to_string(size_) + " within " +
         (field_ != nullptr ? std::string("the float64 array ") + field_
                            : std::string("a float64 array")));
    for (size_t i = 0; i < count; ++i) out[i] = 0;
    return;
  }
  for (size_t i = 0; i < count; ++i) {
    out[i] = loadF64(data_ + offset_, littleEndian_);
    offset_ += 8;
  }
}

CdrWriter::CdrWriter() : data_{0x00, 0x01, 0x00, 0x00} {}

// Zero-fills up to the boundary: 5 bytes with size 8 is body offset 1, so the vector grows to 12.
void CdrWriter::align(size_t size) {
  while ((data_.size() - 4) % size != 0) data_.push_back(0);
}

void CdrWriter::u8(uint8_t v) { data_.push_back(v); }

void CdrWriter::u32(uint32_t v) {
  align(4);
  // Shifting, not copying memory, gives little-endian bytes on a host of either order.
  for (int i = 0; i < 4; ++i) data_.push_back(uint8_t(v >> (8 * i)));
}

void CdrWriter::i32(int32_t v) {
  uint32_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  u32(bits);
}

void CdrWriter::f64(double v) {
  align(8);
  uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  for (int i = 0; i < 8; ++i) data_.push_back(uint8_t(bits >> (8 * i)));
}

void CdrWriter::string(const std::string& s) {
  // The length counts the NUL: "cam" is written as 4.
  u32(uint32_t(s.size() + 1));
  data_.insert(data_.end(), s.begin(), s.end());
  data_.push_back(0);
}

void CdrWriter::bytes(const uint8_t* data, size_t count) {
  u32(uint32_t(count));
  if (count > 0) data_.insert(data_.end(), data, data + count);
}

void CdrWriter::f64Sequence(const std::vector<double>& v) {
  u32(uint32_t(v.size()));
  f64Array(v.data(), v.size());
}

void CdrWriter::f64Array(const double* v, size_t count) {
  for (size_t i = 0; i < count; ++i) f64(v[i]);
}
