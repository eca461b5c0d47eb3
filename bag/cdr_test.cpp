// CDR and the four message types, against bytes laid out by hand from the
// .msg definitions as XCDR1 puts them (rmw_fastrtps, rmw_cyclonedds): each
// primitive aligned to its size counted from the end of the 4-byte header.
#include "bag/cdr.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "bag/messages.h"
#include "tests/util/test_util.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Writes values at body offsets worked out by hand (offset 0 is the first
// byte after the encapsulation header); every byte not written is padding
// and holds `pad`, so that a reader that looks at padding is caught.
class Laid {
 public:
  // `bodySize` leaves out the 4 header bytes. `pad` fills the whole buffer first and the header is
  // written over it, so garbage padding never reaches the encapsulation bytes or the options.
  Laid(size_t bodySize, bool littleEndian, uint8_t pad = 0)
      : bytes_(4 + bodySize, pad), le_(littleEndian) {
    bytes_[0] = 0x00;
    bytes_[1] = littleEndian ? 0x01 : 0x00;
    bytes_[2] = bytes_[3] = 0x00;
  }
  Laid& u8(size_t at, uint8_t v) {
    // at() throws when an offset lies past the body, so a mistake in a hand-made layout ends the
    // test instead of writing outside the buffer.
    bytes_.at(4 + at) = v;
    return *this;
  }
  Laid& u32(size_t at, uint32_t v) { return put(at, v, 4); }
  Laid& f64(size_t at, double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, 8);
    return put(at, bits, 8);
  }
  // A string's uint32 length (with the NUL) at `at`, its characters after.
  Laid& str(size_t at, const std::string& s) {
    // Takes s.size() + 5 bytes in all: "cam" at 8 puts the length 4 at 8, the letters at 12 to 14
    // and the NUL at 15. The next field's offset must be worked out from that, padding included.
    u32(at, uint32_t(s.size() + 1));
    // The bound is inclusive because c_str()[s.size()] is the NUL, which has to be written as
    // well; with garbage padding the byte would otherwise hold `pad`.
    for (size_t i = 0; i <= s.size(); ++i)
      u8(at + 4 + i, uint8_t(s.c_str()[i]));
    return *this;
  }
  const Bytes& bytes() const { return bytes_; }

 private:
  // Stores the low `size` bytes of `v` at exactly `at`. Nothing is aligned here: the caller's
  // offsets are the expected alignment, so the layout stays independent of the code under test.
  Laid& put(size_t at, uint64_t v, int size) {
    for (int i = 0; i < size; ++i) {
      // In little-endian, byte 0 takes the lowest bits. In big-endian a 4-byte value starts with
      // shift 24 and ends with 0.
      const int shift = 8 * (le_ ? i : size - 1 - i);
      bytes_.at(4 + at + size_t(i)) = uint8_t(v >> shift);
    }
    return *this;
  }
  Bytes bytes_;
  bool le_;
};

// sensor_msgs/Image {stamp 1 s 2 ns, "cam", 2x3 mono8, step 3, 6 bytes},
// little-endian, byte for byte.
const Bytes kImageLe = {
    0x00, 0x01, 0x00, 0x00,              // CDR little-endian
    0x01, 0x00, 0x00, 0x00,              // 0: header.stamp.sec 1
    0x02, 0x00, 0x00, 0x00,              // 4: header.stamp.nanosec 2
    0x04, 0x00, 0x00, 0x00,              // 8: frame_id length 4
    'c',  'a',  'm',  0x00,              // 12: "cam"
    0x02, 0x00, 0x00, 0x00,              // 16: height 2
    0x03, 0x00, 0x00, 0x00,              // 20: width 3
    0x06, 0x00, 0x00, 0x00,              // 24: encoding length 6
    'm',  'o',  'n',  'o',  '8',  0x00,  // 28: "mono8"
    0x00,                                // 34: is_bigendian
    0x00,                                // 35: padding to 4
    0x03, 0x00, 0x00, 0x00,              // 36: step 3
    0x06, 0x00, 0x00, 0x00,              // 40: data count 6
    0x10, 0x20, 0x30, 0x40, 0x50, 0x60,  // 44: data
};

// The same Image laid out at the offsets above, in either byte order.
Bytes imageLaid(bool le, uint8_t pad) {
  // The data starts at 44 and has 6 bytes, hence a body of 50. Only offsets 35 (after
  // is_bigendian) and those outside the written fields keep `pad`.
  Laid l(50, le, pad);
  l.u32(0, 1).u32(4, 2).str(8, "cam").u32(16, 2).u32(20, 3).str(24, "mono8");
  l.u8(34, 0).u32(36, 3).u32(40, 6);
  // Gives 0x10, 0x20 up to 0x60, as in the literal.
  for (int i = 0; i < 6; ++i) l.u8(44 + size_t(i), uint8_t(0x10 * (i + 1)));
  return l.bytes();
}

// tf2_msgs/TFMessage with one transform world -> tool at 1700000000.5 us.
const Bytes kTfLe = {
    0x00, 0x01, 0x00, 0x00,                          // CDR little-endian
    0x01, 0x00, 0x00, 0x00,                          // 0: transforms count 1
    0x00, 0xF1, 0x53, 0x65,                          // 4: sec 1700000000
    0xF4, 0x01, 0x00, 0x00,                          // 8: nanosec 500
    0x06, 0x00, 0x00, 0x00,                          // 12: frame_id length 6
    'w',  'o',  'r',  'l',  'd',  0x00,              // 16: "world"
    0x00, 0x00,                                      // 22: padding to 4
    0x05, 0x00, 0x00, 0x00,                          // 24: child length 5
    't',  'o',  'o',  'l',  0x00,                    // 28: "tool"
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,        // 33: padding to 8
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF0, 0x3F,  // 40: x 1.0
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF8, 0xBF,  // 48: y -1.5
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xE0, 0x3F,  // 56: z 0.5
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xE0, 0x3F,  // 64: qx 0.5
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xE0, 0xBF,  // 72: qy -0.5
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xE0, 0x3F,  // 80: qz 0.5
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xE0, 0x3F,  // 88: qw 0.5
};

Bytes tfLaid(bool le, uint8_t pad) {
  // The last float64, qw, starts at 88 and ends at 96. The gaps left to `pad` are 22 to 23, after
  // "world", and 33 to 39, after "tool".
  Laid l(96, le, pad);
  l.u32(0, 1).u32(4, 1700000000).u32(8, 500).str(12, "world").str(24, "tool");
  l.f64(40, 1.0).f64(48, -1.5).f64(56, 0.5);
  l.f64(64, 0.5).f64(72, -0.5).f64(80, 0.5).f64(88, 0.5);
  return l.bytes();
}

// sensor_msgs/CameraInfo, plumb_bob with five coefficients: the float64s
// start at 48 (d's count at 40, then 4 bytes of padding to 8).
Bytes cameraInfoLaid(bool le, uint8_t pad) {
  // "plumb_bob" and its NUL end at 38, so d's count moves to 40. Then d fills 48 to 87, k 88 to
  // 159, r 160 to 231, p 232 to 327, six uint32s 328 to 351, and the final byte sits at 352, which
  // makes 353.
  Laid l(353, le, pad);
  l.u32(0, 10).u32(4, 20).str(8, "c").u32(16, 480).u32(20, 640);
  l.str(24, "plumb_bob").u32(40, 5);
  for (int i = 0; i < 5; ++i) l.f64(48 + 8 * size_t(i), 0.1 * (i + 1));
  for (int i = 0; i < 9; ++i) l.f64(88 + 8 * size_t(i), 100.0 + i);
  // Indexes 0, 4 and 8 are the diagonal of a 3x3 matrix stored row by row, so r is the identity.
  for (int i = 0; i < 9; ++i) l.f64(160 + 8 * size_t(i), i % 4 == 0 ? 1 : 0);
  for (int i = 0; i < 12; ++i) l.f64(232 + 8 * size_t(i), 200.0 + i);
  // The values 2 to 7 all differ, so two fields read in the wrong order show up. The region's
  // height (6) comes before its width (7) on the wire.
  l.u32(328, 2).u32(332, 3).u32(336, 4).u32(340, 5).u32(344, 6).u32(348, 7);
  l.u8(352, 1);
  return l.bytes();
}

// The same without coefficients: k still starts at an 8-byte boundary, 48.
Bytes cameraInfoNoDLaid(bool le) {
  // Five float64s fewer than above: 353 - 40 = 313. The count at 40 ends at 44, and the 4 bytes of
  // padding now belong to k's alignment, since an empty d takes none.
  Laid l(313, le);
  l.u32(0, 10).u32(4, 20).str(8, "c").u32(16, 480).u32(20, 640);
  l.str(24, "plumb_bob").u32(40, 0);
  for (int i = 0; i < 9; ++i) l.f64(48 + 8 * size_t(i), 100.0 + i);
  for (int i = 0; i < 9; ++i) l.f64(120 + 8 * size_t(i), i % 4 == 0 ? 1 : 0);
  for (int i = 0; i < 12; ++i) l.f64(192 + 8 * size_t(i), 200.0 + i);
  l.u32(288, 2).u32(292, 3).u32(296, 4).u32(300, 5).u32(304, 6).u32(308, 7);
  l.u8(312, 1);
  return l.bytes();
}

// sensor_msgs/CompressedImage {3 s 4 ns, "", "jpeg", FF D8 FF}.
Bytes compressedLaid(bool le, uint8_t pad) {
  // The empty string still takes a length of 1 and a NUL at 12, then padding to 16. "jpeg" ends at
  // 25, so the data count moves to 28 and the three bytes follow at 32.
  Laid l(35, le, pad);
  l.u32(0, 3).u32(4, 4).str(8, "").str(16, "jpeg").u32(28, 3);
  l.u8(32, 0xFF).u8(33, 0xD8).u8(34, 0xFF);
  return l.bytes();
}

void expectImage(const ImageMessage& m) {
  // 1 s and 2 ns join into one count: 1 * 1000000000 + 2.
  EXPECT_EQ(m.header.stampNs, 1000000002);
  EXPECT_EQ(m.header.frameId, "cam");
  EXPECT_EQ(m.height, 2u);
  EXPECT_EQ(m.width, 3u);
  EXPECT_EQ(m.encoding, "mono8");
  EXPECT_EQ(m.isBigendian, 0);
  EXPECT_EQ(m.step, 3u);
  // Size and pointer are asserted, not just expected, because the comparison below reads six bytes
  // through the pointer.
  ASSERT_EQ(m.dataSize, 6u);
  ASSERT_NE(m.data, nullptr);
  EXPECT_EQ(Bytes(m.data, m.data + 6),
            (Bytes{0x10, 0x20, 0x30, 0x40, 0x50, 0x60}));
}

// Exact comparison is right for these doubles: reading only reassembles their bits, with no
// arithmetic that could round.
void expectTf(const std::vector<TransformMessage>& t) {
  ASSERT_EQ(t.size(), 1u);
  EXPECT_EQ(t[0].header.stampNs, 1700000000000000500);
  EXPECT_EQ(t[0].header.frameId, "world");
  EXPECT_EQ(t[0].childFrameId, "tool");
  EXPECT_EQ(t[0].translation[0], 1.0);
  EXPECT_EQ(t[0].translation[1], -1.5);
  EXPECT_EQ(t[0].translation[2], 0.5);
  EXPECT_EQ(t[0].rotationXyzw[0], 0.5);
  EXPECT_EQ(t[0].rotationXyzw[1], -0.5);
  EXPECT_EQ(t[0].rotationXyzw[2], 0.5);
  EXPECT_EQ(t[0].rotationXyzw[3], 0.5);
}

// `coefficients` is the expected length of d, 5 or 0, and the fields after d are the same either
// way, so a wrong alignment after an empty d shows in k, r and p.
void expectCameraInfo(const CameraInfoMessage& m, size_t coefficients) {
  EXPECT_EQ(m.header.stampNs, 10000000020);
  EXPECT_EQ(m.header.frameId, "c");
  EXPECT_EQ(m.height, 480u);
  EXPECT_EQ(m.width, 640u);
  EXPECT_EQ(m.distortionModel, "plumb_bob");
  ASSERT_EQ(m.d.size(), coefficients);
  // 0.1 has no exact binary form, but the layout computes the same product, so both sides round
  // alike and compare equal.
  for (size_t i = 0; i < coefficients; ++i) EXPECT_EQ(m.d[i], 0.1 * (i + 1));
  for (int i = 0; i < 9; ++i) EXPECT_EQ(m.k[i], 100.0 + i);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(m.r[i], i % 4 == 0 ? 1 : 0);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(m.p[i], 200.0 + i);
  EXPECT_EQ(m.binningX, 2u);
  EXPECT_EQ(m.binningY, 3u);
  EXPECT_EQ(m.roiX, 4u);
  EXPECT_EQ(m.roiY, 5u);
  EXPECT_EQ(m.roiHeight, 6u);
  EXPECT_EQ(m.roiWidth, 7u);
  EXPECT_TRUE(m.roiRectify);
}

TEST(CdrLaidBytes, LittleEndianLiteralsMatchTheLayout) {
  // The literals and the offset tables describe the same bytes.
  EXPECT_EQ(imageLaid(true, 0), kImageLe);
  EXPECT_EQ(tfLaid(true, 0), kTfLe);
}

// Each message type read from the hand-laid bytes in both byte orders, and
// with padding that holds garbage (a writer need not clear it).
struct LaidCase {
  std::string name;
  bool littleEndian;
  uint8_t pad;
};

// Each test below runs once for each row of the table, with the expected values unchanged: neither
// the byte order nor what the padding holds may alter a decoded field.
class MessageLaidTest : public testing::TestWithParam<LaidCase> {};

TEST_P(MessageLaidTest, ImageReads) {
  const Bytes b = imageLaid(GetParam().littleEndian, GetParam().pad);
  ImageMessage m;
  std::string error;
  ASSERT_TRUE(decodeImage(b.data(), b.size(), m, error)) << error;
  expectImage(m);
  // Body offset 44 plus the 4 header bytes gives 48. The message therefore depends on `b` staying
  // alive and unmoved while `data` is used.
  EXPECT_EQ(m.data, b.data() + 48);  // a view, not a copy
}

TEST_P(MessageLaidTest, CompressedImageReads) {
  const Bytes b = compressedLaid(GetParam().littleEndian, GetParam().pad);
  CompressedImageMessage m;
  std::string error;
  ASSERT_TRUE(decodeCompressedImage(b.data(), b.size(), m, error)) << error;
  EXPECT_EQ(m.header.stampNs, 3000000004);
  EXPECT_EQ(m.header.frameId, "");
  EXPECT_EQ(m.format, "jpeg");
  // Asserted first so that the range built from the pointer below has a known length.
  ASSERT_EQ(m.dataSize, 3u);
  EXPECT_EQ(Bytes(m.data, m.data + 3), (Bytes{0xFF, 0xD8, 0xFF}));
}

TEST_P(MessageLaidTest, CameraInfoReads) {
  const Bytes b = cameraInfoLaid(GetParam().littleEndian, GetParam().pad);
  CameraInfoMessage m;
  std::string error;
  ASSERT_TRUE(decodeCameraInfo(b.data(), b.size(), m, error)) << error;
  expectCameraInfo(m, 5);
}

TEST_P(MessageLaidTest, TfMessageReads) {
  const Bytes b = tfLaid(GetParam().littleEndian, GetParam().pad);
  std::vector<TransformMessage> t;
  std::string error;
  ASSERT_TRUE(decodeTfMessage(b.data(), b.size(), t, error)) << error;
  expectTf(t);
}

INSTANTIATE_TEST_SUITE_P(
    Message, MessageLaidTest,
    testing::Values(LaidCase{"LittleEndian", true, 0x00},
                    LaidCase{"BigEndian", false, 0x00},
                    LaidCase{"LittleEndianGarbagePadding", true, 0xEE},
                    LaidCase{"BigEndianGarbagePadding", false, 0xEE}),
    testutil::byName);

TEST(MessageLaid, CameraInfoWithoutCoefficientsAlignsKToEight) {
  for (bool le : {true, false}) {
    // `le` picks the byte order; padding keeps its default of zero here.
    const Bytes b = cameraInfoNoDLaid(le);
    CameraInfoMessage m;
    std::string error;
    ASSERT_TRUE(decodeCameraInfo(b.data(), b.size(), m, error)) << error;
    expectCameraInfo(m, 0);
  }
}

// The writer lays out exactly what the hand-laid bytes hold.
TEST(MessageEncode, WritesTheLaidBytes) {
  // isBigendian is not set, so the comparison with the literal, which has 0 at offset 34, also
  // fixes the default of that field.
  ImageMessage image;
  image.header = {1000000002, "cam"};
  image.height = 2;
  image.width = 3;
  image.encoding = "mono8";
  image.step = 3;
  const Bytes pixels = {0x10, 0x20, 0x30, 0x40, 0x50, 0x60};
  // The message holds only a pointer to the pixels, so `pixels` must outlive the encode call.
  image.data = pixels.data();
  image.dataSize = pixels.size();
  EXPECT_EQ(encodeImage(image), kImageLe);

  TransformMessage t;
  t.header = {1700000000000000500, "world"};
  t.childFrameId = "tool";
  const double translation[3] = {1.0, -1.5, 0.5};
  const double rotation[4] = {0.5, -0.5, 0.5, 0.5};
  std::memcpy(t.translation, translation, sizeof translation);
  std::memcpy(t.rotationXyzw, rotation, sizeof rotation);
  // The encoder takes a list of transforms; a list of one gives the count 1 at offset 0 of the
  // literal.
  EXPECT_EQ(encodeTfMessage({t}), kTfLe);

  CameraInfoMessage info;
  info.header = {10000000020, "c"};
  info.height = 480;
  info.width = 640;
  info.distortionModel = "plumb_bob";
  for (int i = 0; i < 5; ++i) info.d.push_back(0.1 * (i + 1));
  for (int i = 0; i < 9; ++i) info.k[i] = 100.0 + i;
  for (int i = 0; i < 9; ++i) info.r[i] = i % 4 == 0 ? 1 : 0;
  for (int i = 0; i < 12; ++i) info.p[i] = 200.0 + i;
  info.binningX = 2;
  info.binningY = 3;
  info.roiX = 4;
  info.roiY = 5;
  info.roiHeight = 6;
  info.roiWidth = 7;
  info.roiRectify = true;
  // The encoder writes its padding as zeros, so only the layouts made with pad 0 can match.
  EXPECT_EQ(encodeCameraInfo(info), cameraInfoLaid(true, 0));
  // Reuses the filled message, so the one difference between the two encodings is the missing d
  // and what it does to the alignment of k.
  info.d.clear();
  EXPECT_EQ(encodeCameraInfo(info), cameraInfoNoDLaid(true));

  CompressedImageMessage jpeg;
  jpeg.header = {3000000004, ""};
  jpeg.format = "jpeg";
  const Bytes soi = {0xFF, 0xD8, 0xFF};
  jpeg.data = soi.data();
  jpeg.dataSize = soi.size();
  EXPECT_EQ(encodeCompressedImage(jpeg), compressedLaid(true, 0));
}

TEST(MessageRoundTrip, ManyTransformsAndEmptyFields) {
  std::vector<TransformMessage> in(3);
  for (size_t i = 0; i < in.size(); ++i) {
    // The stamps are 7, 1234567898 and 2469135789 ns, so seconds of 0, 1 and 2 are all split and
    // joined again.
    in[i].header = {int64_t(i) * 1234567891 + 7, "base_" + std::to_string(i)};
    // Child names of 0, 5 and 10 letters leave 3, 2 and 5 bytes of padding before the transforms'
    // float64s. A reader that counted alignment from the start of a transform would drift.
    in[i].childFrameId = std::string(i * 5, 'x');  // "" first
    for (int j = 0; j < 3; ++j) in[i].translation[j] = 0.001 * (j + 1) * i;
    for (int j = 0; j < 4; ++j) in[i].rotationXyzw[j] = -0.25 * j + i;
  }
  const Bytes b = encodeTfMessage(in);
  std::vector<TransformMessage> out;
  std::string error;
  ASSERT_TRUE(decodeTfMessage(b.data(), b.size(), out, error)) << error;
  ASSERT_EQ(out.size(), in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    EXPECT_EQ(out[i].header.stampNs, in[i].header.stampNs);
    EXPECT_EQ(out[i].header.frameId, in[i].header.frameId);
    EXPECT_EQ(out[i].childFrameId, in[i].childFrameId);
    for (int j = 0; j < 3; ++j) {
      EXPECT_EQ(out[i].translation[j], in[i].translation[j]);
    }
    for (int j = 0; j < 4; ++j) {
      EXPECT_EQ(out[i].rotationXyzw[j], in[i].rotationXyzw[j]);
    }
  }
  const Bytes none = encodeTfMessage({});
  // An empty list is the header and a count of 0, eight bytes in all, with nothing for the
  // elements' alignment.
  EXPECT_EQ(none, (Bytes{0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}));
  // `out` still holds three transforms from the decode above, so finding it empty also shows that
  // decoding replaces what the vector held.
  ASSERT_TRUE(decodeTfMessage(none.data(), none.size(), out, error));
  EXPECT_TRUE(out.empty());
}

TEST(MessageRoundTrip, ImageOfAMegabyte) {
  // 1 << 20 is 1048576 bytes, which matches 512 rows of step 2048 in mono8.
  Bytes pixels(1 << 20);
  // 7 is odd, so the low byte of i * 7 runs through all 256 values before it repeats, and data
  // shifted by a few bytes would not compare equal.
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t(i * 7);
  ImageMessage in;
  // A stamp of -1 ns has to survive the split into sec -1 and nanosec 999999999.
  in.header = {-1, "camera_optical_frame"};
  in.height = 512;
  in.width = 2048;
  in.encoding = "mono8";
  in.isBigendian = 1;
  in.step = 2048;
  in.data = pixels.data();
  in.dataSize = pixels.size();
  const Bytes b = encodeImage(in);
  ImageMessage out;
  std::string error;
  ASSERT_TRUE(decodeImage(b.data(), b.size(), out, error)) << error;
  EXPECT_EQ(out.header.stampNs, -1);
  EXPECT_EQ(out.header.frameId, in.header.frameId);
  EXPECT_EQ(out.isBigendian, 1);
  ASSERT_EQ(out.dataSize, pixels.size());
  EXPECT_EQ(std::memcmp(out.data, pixels.data(), pixels.size()), 0);
}

// builtin_interfaces/Time <-> ns since the epoch.
struct TimeCase {
  std::string name;
  int32_t sec;
  uint32_t nanosec;
  // Equals sec * 1000000000 + nanosec, where nanosec counts forward even before the epoch: sec -1
  // with 500000000 is -500000000, not -1500000000.
  int64_t ns;
};

class MessageTimeTest : public testing::TestWithParam<TimeCase> {};

TEST_P(MessageTimeTest, ReadsAndWritesSecAndNanosec) {
  const TimeCase& c = GetParam();
  // Two empty strings, each a length of 1 and a NUL: frame_id at 8 to 12, format at 16 to 20. The
  // body ends there at 21, with no data count.
  Laid l(21, true);
  l.u32(0, uint32_t(c.sec)).u32(4, c.nanosec).str(8, "").str(16, "");
  const Bytes b = l.bytes();
  CompressedImageMessage m;
  std::string error;
  // The last argument asks for the fields before the data only. Without it this buffer would be
  // refused, because it stops before the count.
  ASSERT_TRUE(decodeCompressedImage(b.data(), b.size(), m, error, true))
      << error;
  EXPECT_EQ(m.header.stampNs, c.ns);

  CompressedImageMessage w;
  w.header.stampNs = c.ns;
  const Bytes written = encodeCompressedImage(w);
  // Asserted because the iterators below reach up to byte 12.
  ASSERT_GE(written.size(), 12u);
  // Bytes 4 to 11 are sec and nanosec. The rest is left out, since the encoder goes on to write a
  // data count that the laid-out bytes do not have.
  EXPECT_EQ(Bytes(written.begin() + 4, written.begin() + 12),
            Bytes(b.begin() + 4, b.begin() + 12));
}

INSTANTIATE_TEST_SUITE_P(
    Message, MessageTimeTest,
    testing::Values(
        TimeCase{"Epoch", 0, 0, 0},
        TimeCase{"Recent", 1700000000, 123456789, 1700000000123456789},
        TimeCase{"HalfSecondBeforeEpoch", -1, 500000000, -500000000},
        TimeCase{"OneNanosecondBeforeEpoch", -1, 999999999, -1},
        TimeCase{"LatestInt32", std::numeric_limits<int32_t>::max(), 999999999,
                 int64_t{std::numeric_limits<int32_t>::max()} * 1000000000 +
                     999999999},
        TimeCase{"EarliestInt32", std::numeric_limits<int32_t>::min(), 0,
                 int64_t{std::numeric_limits<int32_t>::min()} * 1000000000}),
    testutil::byName);

// The largest int64 is about 9223372036 s in nanoseconds, far beyond the 2147483647 that sec can
// hold. The encoder must clamp to the nearest end, not wrap: the top end is the last nanosecond of
// the last second, the bottom end has nanosec 0.
TEST(MessageTime, StampsBeyondInt32SecondsSaturate) {
  CompressedImageMessage w;
  w.header.stampNs = std::numeric_limits<int64_t>::max();
  Bytes b = encodeCompressedImage(w);
  CompressedImageMessage r;
  std::string error;
  ASSERT_TRUE(decodeCompressedImage(b.data(), b.size(), r, error)) << error;
  EXPECT_EQ(
      r.header.stampNs,
      int64_t{std::numeric_limits<int32_t>::max()} * 1000000000 + 999999999);
  // The same message is reused with the lowest stamp, and `r` is decoded again over the earlier
  // result.
  w.header.stampNs = std::numeric_limits<int64_t>::min();
  b = encodeCompressedImage(w);
  ASSERT_TRUE(decodeCompressedImage(b.data(), b.size(), r, error)) << error;
  EXPECT_EQ(r.header.stampNs,
            int64_t{std::numeric_limits<int32_t>::min()} * 1000000000);
}

// A scan hands the reader the first bytes of an image only.
struct PrefixCase {
  std::string name;
  // Counts bytes from the start of kImageLe, header included, so it is the body offset plus 4.
  size_t length;
  bool ok;
  // The declared count when it lies wholly within the prefix, otherwise 0; it can exceed the bytes
  // actually present.
  size_t dataSize;
  std::string error;
};

class MessageImagePrefixTest : public testing::TestWithParam<PrefixCase> {};

TEST_P(MessageImagePrefixTest, HeaderOnlyStopsBeforeData) {
  const PrefixCase& c = GetParam();
  ImageMessage m;
  std::string error;
  EXPECT_EQ(decodeImage(kImageLe.data(), c.length, m, error, true), c.ok);
  // Checked for successes too: a prefix that ends before or within the count must leave the error
  // empty.
  EXPECT_EQ(error, c.error);
  // After a refusal the message's fields carry no promise, so none are looked at.
  if (!c.ok) return;
  // expectImage also compares pixels, which a header-only read does not give. The copy borrows
  // data and size from the literal, so the check covers the earlier fields, and the two lines
  // below test the real `m`.
  expectImage([&] {
    ImageMessage full = m;  // the fields before data, as the full read
    full.data = kImageLe.data() + 48;
    full.dataSize = 6;
    return full;
  }());
  EXPECT_EQ(m.data, nullptr);
  EXPECT_EQ(m.dataSize, c.dataSize);
}

// The data count occupies bytes 44 to 47: a length of 48 includes it, 44 stops just before it and
// 46 splits it. A length of 34 leaves two of the encoding's six bytes, which start at 32, and the
// fields before the data are then incomplete, so the read fails.
INSTANTIATE_TEST_SUITE_P(
    Message, MessageImagePrefixTest,
    testing::Values(
        PrefixCase{"Whole", 54, true, 6, ""},
        PrefixCase{"ThroughCount", 48, true, 6, ""},
        PrefixCase{"EndsBeforeCount", 44, true, 0, ""},
        PrefixCase{"EndsWithinCount", 46, true, 0, ""},
        PrefixCase{"EndsWithinEncoding", 34, false, 0,
                   "ends at byte 34 within the string encoding (declared 6 "
                   "bytes)"}),
    testutil::byName);

TEST(MessagePrefix, CompressedHeaderOnly) {
  const Bytes b = compressedLaid(true, 0);
  CompressedImageMessage m;
  std::string error;
  // 36 bytes reach just past the count at body offset 28, so the size is known while no data byte
  // is present.
  ASSERT_TRUE(decodeCompressedImage(b.data(), 36, m, error, true)) << error;
  EXPECT_EQ(m.format, "jpeg");
  EXPECT_EQ(m.data, nullptr);
  EXPECT_EQ(m.dataSize, 3u);
  // The letters of "jpeg" begin at byte 24, so 26 leaves two of the five declared bytes.
  EXPECT_FALSE(decodeCompressedImage(b.data(), 26, m, error, true));
  EXPECT_EQ(error,
            "ends at byte 26 within the string format (declared 5 bytes)");
}

// Chooses the decoder in decodeError, which lets one table of malformed bytes cover all four
// message types.
enum class Kind { kImage, kCompressed, kCameraInfo, kTf };

// Decodes into a message that is thrown away and turns the outcome into one string to compare.
// Success gives "(read)", and a failure that left no text gets its own marker, so a silent refusal
// cannot pass for a success or for a real problem.
std::string decodeError(Kind kind, const uint8_t* data, size_t size) {
  std::string error;
  bool ok = false;
  switch (kind) {
    case Kind::kImage: {
      ImageMessage m;
      ok = decodeImage(data, size, m, error);
      break;
    }
    case Kind::kCompressed: {
      CompressedImageMessage m;
      ok = decodeCompressedImage(data, size, m, error);
      break;
    }
    case Kind::kCameraInfo: {
      CameraInfoMessage m;
      ok = decodeCameraInfo(data, size, m, error);
      break;
    }
    case Kind::kTf: {
      std::vector<TransformMessage> t;
      ok = decodeTfMessage(data, size, t, error);
      break;
    }
  }
  if (ok) return "(read)";
  return error.empty() ? "(failed without a problem)" : error;
}

// Works on a copy, so the shared literals stay as they are. The value goes in little-endian, so
// `b` must be a little-endian message.
Bytes withU32(Bytes b, size_t bodyOffset, uint32_t v) {
  for (int i = 0; i < 4; ++i)
    b.at(4 + bodyOffset + size_t(i)) = uint8_t(v >> 8 * i);
  return b;
}

// Changes only the two identifier bytes and leaves the options and body valid, so a refusal can
// come only from the encapsulation.
Bytes withHeader(Bytes b, uint8_t first, uint8_t second) {
  b[0] = first;
  b[1] = second;
  return b;
}

// `length` includes the header and must not exceed b.size(), since the iterator would then pass
// the end.
Bytes cut(const Bytes& b, size_t length) {
  return Bytes(b.begin(), b.begin() + std::ptrdiff_t(length));
}

struct MalformedCase {
  std::string name;
  Kind kind;
  Bytes bytes;
  std::string error;
};

class CdrMalformedTest : public testing::TestWithParam<MalformedCase> {};

TEST_P(CdrMalformedTest, RefusedWithTheProblem) {
  const MalformedCase& c = GetParam();
  // A copy of exactly the given length, so that a read past it is caught
  // by the sanitizers.
  const std::unique_ptr<uint8_t[]> data(new uint8_t[c.bytes.size()]);
  // For the empty case this copies nothing, and new uint8_t[0] is not null, so that case tests the
  // size and not a missing pointer.
  std::copy(c.bytes.begin(), c.bytes.end(), data.get());
  EXPECT_EQ(decodeError(c.kind, data.get(), c.bytes.size()), c.error);
}

// Cut lengths count the header, so a field at body offset n starts at byte n + 4. A cut at 39
// keeps is_bigendian at 38 but loses the padding after it, and the problem names the next field,
// step. For transforms, 72 is 16 bytes of stamp and string lengths plus seven float64s; a cut at
// 44 leaves 44 - 4 - 4 = 36 bytes after the count, too few for one.
INSTANTIATE_TEST_SUITE_P(
    Cdr, CdrMalformedTest,
    testing::Values(
        MalformedCase{"Empty",
                      Kind::kImage,
                      {},
                      "ends at byte 0 within the encapsulation header"},
        MalformedCase{"ImageCutInHeader", Kind::kImage, cut(kImageLe, 2),
                      "ends at byte 2 within the encapsulation header"},
        MalformedCase{"ImageCutBeforeSec", Kind::kImage, cut(kImageLe, 4),
                      "ends at byte 4 within the int32 stamp.sec"},
        MalformedCase{"ImageCutInNanosec", Kind::kImage, cut(kImageLe, 10),
                      "ends at byte 10 within the uint32 stamp.nanosec"},
        MalformedCase{"ImageCutBeforeFrameId", Kind::kImage, cut(kImageLe, 12),
                      "ends at byte 12 within the string frame_id"},
        MalformedCase{"ImageCutInFrameId", Kind::kImage, cut(kImageLe, 18),
                      "ends at byte 18 within the string frame_id (declared 4 "
                      "bytes)"},
        MalformedCase{"ImageCutBeforeHeight", Kind::kImage, cut(kImageLe, 20),
                      "ends at byte 20 within the uint32 height"},
        MalformedCase{"ImageCutInEncoding", Kind::kImage, cut(kImageLe, 34),
                      "ends at byte 34 within the string encoding (declared 6 "
                      "bytes)"},
        MalformedCase{"ImageCutBeforeIsBigendian", Kind::kImage,
                      cut(kImageLe, 38),
                      "ends at byte 38 within the uint8 is_bigendian"},
        MalformedCase{"ImageCutInStepPadding", Kind::kImage, cut(kImageLe, 39),
                      "ends at byte 39 within the uint32 step"},
        MalformedCase{"ImageCutBeforeData", Kind::kImage, cut(kImageLe, 44),
                      "ends at byte 44 within the uint8[] data"},
        MalformedCase{"ImageCutInData", Kind::kImage, cut(kImageLe, 50),
                      "ends at byte 50 within the uint8[] data (declared 6 "
                      "bytes)"},
        MalformedCase{"ImageDataCountHuge", Kind::kImage,
                      withU32(kImageLe, 40, 0xFFFFFFFF),
                      "ends at byte 54 within the uint8[] data (declared "
                      "4294967295 bytes)"},
        MalformedCase{"ImageFrameIdLengthHuge", Kind::kImage,
                      withU32(kImageLe, 8, 0xFFFFFFF0),
                      "ends at byte 54 within the string frame_id (declared "
                      "4294967280 bytes)"},
        MalformedCase{"CompressedCutInData", Kind::kCompressed,
                      cut(compressedLaid(true, 0), 38),
                      "ends at byte 38 within the uint8[] data (declared 3 "
                      "bytes)"},
        MalformedCase{"CameraInfoCutInD", Kind::kCameraInfo,
                      cut(cameraInfoLaid(true, 0), 64),
                      "ends at byte 64 within the float64[] d (declared 5 "
                      "elements)"},
        MalformedCase{"CameraInfoCutInK", Kind::kCameraInfo,
                      cut(cameraInfoLaid(true, 0), 104),
                      "ends at byte 104 within the float64 array k"},
        MalformedCase{"CameraInfoCutBeforeRoi", Kind::kCameraInfo,
                      cut(cameraInfoLaid(true, 0), 340),
                      "ends at byte 340 within the uint32 roi.x_offset"},
        MalformedCase{"CameraInfoCutBeforeDoRectify", Kind::kCameraInfo,
                      cut(cameraInfoLaid(true, 0), 356),
                      "ends at byte 356 within the uint8 roi.do_rectify"},
        MalformedCase{"CameraInfoDCountHuge", Kind::kCameraInfo,
                      withU32(cameraInfoLaid(true, 0), 40, 0x7FFFFFFF),
                      "ends at byte 357 within the float64[] d (declared "
                      "2147483647 elements)"},
        MalformedCase{"TfCutBeforeRotationW", Kind::kTf, cut(kTfLe, 92),
                      "ends at byte 92 within the float64 transform.rotation"},
        MalformedCase{"TfTooShortForItsCount", Kind::kTf, cut(kTfLe, 44),
                      "declares 1 transforms in 36 bytes (at least 72 each)"},
        MalformedCase{"TfCountHuge", Kind::kTf, withU32(kTfLe, 0, 0xFFFFFFFF),
                      "declares 4294967295 transforms in 92 bytes (at least "
                      "72 each)"},
        MalformedCase{"TfChildLengthHuge", Kind::kTf,
                      withU32(kTfLe, 24, 0x80000000),
                      "ends at byte 100 within the string child_frame_id "
                      "(declared 2147483648 bytes)"},
        MalformedCase{"Xcdr2LittleEndian", Kind::kTf,
                      withHeader(kTfLe, 0x00, 0x07),
                      "encapsulation 00 07 (XCDR2 little-endian) is not read: "
                      "only plain CDR (00 00, 00 01)"},
        MalformedCase{"ParameterListLittleEndian", Kind::kImage,
                      withHeader(kImageLe, 0x00, 0x03),
                      "encapsulation 00 03 (PL_CDR little-endian) is not "
                      "read: only plain CDR (00 00, 00 01)"},
        MalformedCase{"NotAnEncapsulation", Kind::kCameraInfo,
                      withHeader(cameraInfoLaid(true, 0), 0x7B, 0x22),
                      "encapsulation 7b 22 (unknown) is not read: only plain "
                      "CDR (00 00, 00 01)"}),
    testutil::byName);

// Every length short of the whole message fails, with a problem, and reads
// nothing past the length (run under the sanitizers to see it).
TEST(CdrMalformed, EveryTruncationFails) {
  const struct {
    Kind kind;
    Bytes bytes;
  } messages[] = {{Kind::kImage, kImageLe},
                  {Kind::kImage, imageLaid(false, 0)},
                  {Kind::kCompressed, compressedLaid(true, 0)},
                  {Kind::kCameraInfo, cameraInfoLaid(true, 0)},
                  {Kind::kCameraInfo, cameraInfoLaid(false, 0)},
                  {Kind::kTf, kTfLe},
                  {Kind::kTf, tfLaid(false, 0)}};
  for (const auto& m : messages) {
    // The whole message must decode first; otherwise a failure below could come from the bytes
    // themselves and not from the cut.
    ASSERT_EQ(decodeError(m.kind, m.bytes.data(), m.bytes.size()), "(read)");
    // Starts at 0 and stops one short of the full size, so cuts inside the header, the padding and
    // each field are all tried.
    for (size_t length = 0; length < m.bytes.size(); ++length) {
      const std::unique_ptr<uint8_t[]> data(new uint8_t[length]);
      std::copy(m.bytes.begin(), m.bytes.begin() + std::ptrdiff_t(length),
                data.get());
      const std::string error = decodeError(m.kind, data.get(), length);
      // rfind with position 0 tests for a prefix. The second form is needed for transforms, where
      // a count too large for the remaining bytes is refused before any element is read.
      EXPECT_TRUE(error.rfind("ends at byte " + std::to_string(length), 0) ==
                      0 ||
                  error.rfind("declares ", 0) == 0)
          << "length " << length << ": " << error;
    }
  }
}

TEST(CdrReader, FirstProblemSticksAndLaterReadsAreZero) {
  // The body is a uint32 of 42 and one byte 7, nine bytes with the header.
  const Bytes b = {0x00, 0x01, 0x00, 0x00, 0x2A, 0x00, 0x00, 0x00, 0x07};
  CdrReader r(b.data(), b.size());
  EXPECT_EQ(r.u32(), 42u);
  EXPECT_EQ(r.u8(), 7);
  EXPECT_TRUE(r.ok());
  // Reading exactly to the end is not a failure: nothing remains, yet ok() holds until the next
  // read.
  EXPECT_EQ(r.remaining(), 0u);
  // At offset 9 the uint32 would first be aligned to 12, which is already past the end.
  EXPECT_EQ(r.u32(), 0u);
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(r.problem(), "ends at byte 9 within a uint32");
  EXPECT_EQ(r.f64(), 0.0);
  EXPECT_EQ(r.string(), "");
  // Starts at a value that is not 0, so the check below shows that bytes() clears the count even
  // when the reader had failed before.
  size_t count = 99;
  EXPECT_EQ(r.bytes(count), nullptr);
  EXPECT_EQ(count, 0u);
  // Three more failed reads of other types have not replaced the first text.
  EXPECT_EQ(r.problem(), "ends at byte 9 within a uint32");
}

TEST(CdrReader, StringWithoutItsNulOrEmptyIsReadAsMeant) {
  // Length 0 (no NUL at all) and a length that leaves the NUL out.
  const Bytes b = {0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00,
                   0x00, 0x02, 0x00, 0x00, 0x00, 'o',  'k'};
  CdrReader r(b.data(), b.size());
  // A length of 0 takes only its four bytes, so the next length is read at body offset 4.
  EXPECT_EQ(r.string(), "");
  // The declared length is 2 and the last byte is 'k', not a NUL, so both letters are kept.
  EXPECT_EQ(r.string(), "ok");
  EXPECT_TRUE(r.ok()) << r.problem();
}

TEST(CdrWriter, AlignsFromTheEndOfTheHeader) {
  CdrWriter w;
  w.u8(1);
  w.f64(2.0);  // 7 bytes of padding: offset 1 -> 8
  w.u8(3);
  w.u32(4);  // 3 bytes of padding: offset 9 -> 12
  // 2.0 has only its top byte set, 0x40, which comes last in little-endian. The byte 3 lands at
  // body offset 16, and the uint32 after it is padded from 17 to 20.
  const Bytes expected = {
      0x00, 0x01, 0x00, 0x00,                          // header
      0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // 0: 1, padding
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x40,  // 8: 2.0
      0x03, 0x00, 0x00, 0x00,                          // 16: 3, padding
      0x04, 0x00, 0x00, 0x00,                          // 20: 4
  };
  EXPECT_EQ(w.data(), expected);
}

// The definitions MCAP schemas carry, in rosbag2's ros2msg layout: the
// type's own text, then each dependency after 80 '=' and "MSG: name",
// dependencies sorted and depth first, each named as its field names it.
TEST(MessageDefinition, ImageAsRosbag2WritesIt) {
  // The separator is written out here by count, so a rule of another length in the definition
  // fails the comparison.
  const std::string rule(80, '=');
  // The comparison is exact: one blank line stands before each rule, and none follows the last
  // definition.
  EXPECT_EQ(messageDefinition(kImageType),
            "std_msgs/Header header\n"
            "uint32 height\n"
            "uint32 width\n"
            "string encoding\n"
            "uint8 is_bigendian\n"
            "uint32 step\n"
            "uint8[] data\n"
            "\n" +
                rule +
                "\n"
                "MSG: std_msgs/Header\n"
                "builtin_interfaces/Time stamp\n"
                "string frame_id\n"
                "\n" +
                rule +
                "\n"
                "MSG: builtin_interfaces/Time\n"
                "int32 sec\n"
                "uint32 nanosec\n");
}

// The "MSG: " lines of a definition, in order.
std::vector<std::string> dependencies(const std::string& definition) {
  std::vector<std::string> names;
  size_t at = 0;
  // The leading newline makes only whole "MSG: " lines match, not the same text in the middle of a
  // line.
  while ((at = definition.find("\nMSG: ", at)) != std::string::npos) {
    // Skips the six characters of the match, so `at` points to the name and the next search starts
    // beyond this line's marker.
    at += 6;
    names.push_back(definition.substr(at, definition.find('\n', at) - at));
  }
  return names;
}

TEST(MessageDefinition, DependenciesInRosbag2Order) {
  EXPECT_EQ(
      dependencies(messageDefinition(kCompressedImageType)),
      (std::vector<std::string>{"std_msgs/Header", "builtin_interfaces/Time"}));
  // The two direct dependencies come sorted, sensor_msgs before std_msgs, and Time follows Header
  // because Header is what uses it.
  EXPECT_EQ(
      dependencies(messageDefinition(kCameraInfoType)),
      (std::vector<std::string>{"sensor_msgs/RegionOfInterest",
                                "std_msgs/Header", "builtin_interfaces/Time"}));
  const std::string tf = messageDefinition(kTfMessageType);
  // Depth first shows here: Transform brings in Quaternion and Vector3 before the list returns to
  // Header, the next dependency of TransformStamped.
  EXPECT_EQ(dependencies(tf),
            (std::vector<std::string>{
                "geometry_msgs/TransformStamped", "geometry_msgs/Transform",
                "geometry_msgs/Quaternion", "geometry_msgs/Vector3",
                "std_msgs/Header", "builtin_interfaces/Time"}));
  // A result of 0 means the text begins with this field; the blank line after it shows that it is
  // the message's only one.
  EXPECT_EQ(tf.rfind("geometry_msgs/TransformStamped[] transforms\n\n", 0), 0u);
  // The default values belong to the definition's text: w is 1 and the others 0, the identity
  // rotation.
  EXPECT_NE(tf.find("MSG: geometry_msgs/Quaternion\nfloat64 x 0\nfloat64 y "
                    "0\nfloat64 z 0\nfloat64 w 1\n"),
            std::string::npos);
  // The two spaces after float64[9] must be kept, because a schema is compared here as text and
  // not by its meaning.
  EXPECT_NE(messageDefinition(kCameraInfoType)
                .find("float64[9]  k\nfloat64[9]  r\nfloat64[12] p\n"),
            std::string::npos);
  // A type outside the known ones gives an empty string, which callers can test for.
  EXPECT_EQ(messageDefinition("std_msgs/msg/String"), "");
}

}  // namespace
