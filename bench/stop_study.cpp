// How the stops found in a rendered recording compare with where the arm
// stood: the renderer's schedule (tools/scene_bag.h) puts stop i from
// start + i (stop + move) for one stop's time. Prints one line:
//   poses found matched missed false chosen_in_stop
//
//   stop_study BAG POSES [MM DEG]
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bag/recording.h"
#include "tools/scene_bag.h"

int main(int argc, char** argv) {
  if (argc != 3 && argc != 5) {
    std::fprintf(stderr, "usage: stop_study BAG POSES [MM DEG]\n");
    return 2;
  }
  const int poses = std::atoi(argv[2]);
  RecordingOptions options;
  options.needCameraInfo = false;
  if (argc == 5) {
    options.still.distance = std::atof(argv[3]) * 1e-3;
    options.still.angleDeg = std::atof(argv[4]);
  }
  Recording recording;
  std::string error;
  if (!readRecording(argv[1], options, recording, error) &&
      error.find("has a pose") == std::string::npos &&
      error.find("never stood still") == std::string::npos) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  const int64_t stopNs = static_cast<int64_t>(kSceneStopSeconds * 1e9);
  const int64_t periodNs =
      stopNs + static_cast<int64_t>(kSceneMoveSeconds * 1e9);
  const auto trueStop = [&](int64_t stampNs) {
    const int64_t t = stampNs - kSceneStartNs;
    const int64_t i = t / periodNs;
    return t >= 0 && i < poses && t - i * periodNs <= stopNs ? int(i) : -1;
  };
  std::vector<int> matchedBy(poses, 0);
  int falseStops = 0;
  for (const Stop& stop : recording.stops) {
    // A found stop matches the true stop its middle lies in.
    const int i = trueStop(stop.startNs + (stop.endNs - stop.startNs) / 2);
    if (i < 0)
      ++falseStops;
    else
      ++matchedBy[i];
  }
  int matched = 0, missed = 0;
  for (int count : matchedBy) {
    matched += count > 0;
    missed += count == 0;
    falseStops += count > 1 ? count - 1 : 0;  // one stop found as several
  }
  int inStop = 0;
  for (const RecordedImage& image : recording.images)
    inStop += trueStop(image.stampNs) >= 0;
  std::printf("%d %zu %d %d %d %d\n", poses, recording.stops.size(), matched,
              missed, falseStops, inStop);
  return 0;
}
