// Feeds arbitrary bytes to the bag readers: as an MCAP file (opened,
// scanned and each message read back) and as each of the four messages'
// CDR.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "bag/mcap.h"
#include "bag/messages.h"
#include "fuzz/fuzz_util.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  enterScratchFolder();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string error;
  ImageMessage image;
  decodeImage(data, size, image, error, true);
  decodeImage(data, size, image, error);
  CompressedImageMessage compressed;
  decodeCompressedImage(data, size, compressed, error);
  CameraInfoMessage info;
  decodeCameraInfo(data, size, info, error);
  std::vector<TransformMessage> transforms;
  decodeTfMessage(data, size, transforms, error);

  // A file starting with MCAP's magic is the likelier to reach its records.
  writeBytes("bag.mcap", reinterpret_cast<const char*>(data), size);
  std::unique_ptr<BagStorage> bag = openMcap("bag.mcap", error);
  if (!bag) return 0;
  std::vector<StoredMessage> messages;
  bag->scan(
      std::vector<size_t>(bag->topics().size(), 64),
      [&](const StoredMessage& m, const uint8_t*, size_t) {
        if (messages.size() < 64) messages.push_back(m);
      },
      error);
  std::vector<uint8_t> bytes;
  for (const StoredMessage& m : messages) bag->read(m, bytes, error);
  return 0;
}
