// Runs the whole loading stage (the three readers, then the load checks) on
// a fuzzed camera file and robot file. The input is the camera file, then a
// line "#--robot--", then the robot file.
#include <cstddef>
#include <cstdint>
#include <string>

#include "app/load.h"
#include "fuzz/fuzz_util.h"
#include "io/readers.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  enterScratchFolder();
  const std::string list =
      "<?xml version=\"1.0\"?>\n<opencv_storage>\n<images>\n"
      "  a.png b.png c.png d.png e.png</images>\n</opencv_storage>\n";
  writeBytes(imageListName, list.data(), list.size());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::string separator = "\n#--robot--\n";
  const size_t split = input.find(separator);
  const std::string camera = input.substr(0, split);
  const std::string robot =
      split == std::string::npos ? "" : input.substr(split + separator.size());
  writeBytes(data_camera, camera.data(), camera.size());
  writeBytes(data_robot, robot.data(), robot.size());
  RunData run;
  loadInputs(run);
  return 0;
}
