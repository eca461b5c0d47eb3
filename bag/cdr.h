// CDR, the serialisation of ROS 2's messages (OMG XCDR version 1, as
// rmw_fastrtps and rmw_cyclonedds write it): a 4-byte encapsulation header
// (0 1 for little-endian, 0 0 for big-endian, then 2 bytes of options),
// then each field in order, a primitive aligned to its own size counted
// from the end of the header, a string as a uint32 length with its
// terminating NUL, a sequence as a uint32 count then its elements.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Reads fields in order; the first that runs past the end (or is
// otherwise malformed) sets ok() false and every later read returns zeros.
class CdrReader {
 public:
  CdrReader(const uint8_t* data, size_t size);
  bool ok() const { return ok_; }
  // What went wrong first ("ends at byte 12 within a uint32"), or empty.
  const std::string& problem() const { return problem_; }
  // Names the fields read next in problem() ("the string encoding" in
  // place of "a string"); null: unnamed. Kept as a pointer: pass a literal.
  void field(const char* name) { field_ = name; }
  uint8_t u8();
  uint32_t u32();
  int32_t i32();
  double f64();
  std::string string();
  // A uint8 sequence: its count, then a view of its bytes (no copy).
  const uint8_t* bytes(size_t& count);
  std::vector<double> f64Sequence();
  void f64Array(double* out, size_t count);
  size_t offset() const { return offset_; }
  // Bytes after the current offset (0 once a read failed).
  size_t remaining() const { return ok_ ? size_ - offset_ : 0; }
  // Fails the reader with `problem` unless it already failed.
  void fail(const std::string& problem);

 private:
  bool take(size_t size, size_t align, const char* what);
  const uint8_t* data_;
  size_t size_, offset_ = 4;
  bool ok_ = true, littleEndian_ = true;
  const char* field_ = nullptr;
  std::string problem_;
};

// Writes fields in order, little-endian, with the encapsulation header.
class CdrWriter {
 public:
  CdrWriter();
  void u8(uint8_t v);
  void u32(uint32_t v);
  void i32(int32_t v);
  void f64(double v);
  void string(const std::string& s);
  void bytes(const uint8_t* data, size_t count);
  void f64Sequence(const std::vector<double>& v);
  void f64Array(const double* v, size_t count);
  const std::vector<uint8_t>& data() const { return data_; }

 private:
  void align(size_t size);
  std::vector<uint8_t> data_;
};
