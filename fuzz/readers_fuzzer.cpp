// Feeds arbitrary bytes to each of the three readers as its file.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_util.h"
#include "io/readers.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  enterScratchFolder();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* bytes = reinterpret_cast<const char*>(data);
  // All three files get the same bytes and are rewritten for each input, so no reader meets what
  // an earlier input left.
  for (const std::string& name : {data_camera, imageListName, data_robot}) {
    writeBytes(name, bytes, size);
  }
  // What the readers return goes unchecked; an input passes if every read simply comes back.
  cv::Mat camera, dist, positions, quaternions;
  readCameraParameters(data_camera, camera, dist);
  std::vector<std::string> list;
  readStringList(imageListName, list);
  read_robot_data(positions, quaternions);
  return 0;
}
