// Where a bag's reading goes: the scan of every message's first bytes (tf,
// camera_info, the images' headers) and the stops, then the chosen images
// read and decoded one after another. Prints seconds for each.
//
//   bag_scan BAG
#include <chrono>
#include <cstdio>
#include <string>

#include "bag/recording.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: bag_scan BAG\n");
    return 2;
  }
  using Clock = std::chrono::steady_clock;
  const auto seconds = [](Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
  };
  const Clock::time_point start = Clock::now();
  Recording recording;
  std::string error;
  RecordingOptions options;
  options.needCameraInfo = false;
  if (!readRecording(argv[1], options, recording, error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  const Clock::time_point scanned = Clock::now();
  size_t pixels = 0;
  for (size_t i = 0; i < recording.images.size(); ++i) {
    std::string why;
    pixels += decodeRecordedImage(recording, static_cast<int>(i), why).total();
  }
  const Clock::time_point decoded = Clock::now();
  std::printf(
      "%d images, %zu stops, %zu chosen: scan %.3f s, decode %.3f s (%zu px)\n",
      recording.imageMessages, recording.stops.size(), recording.images.size(),
      seconds(start, scanned), seconds(scanned, decoded), pixels);
  return 0;
}
