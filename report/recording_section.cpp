/*
 * Presents what was taken from a recording in three forms: an HTML section, a JSON object and a
 * short plain-text summary. All three read the same Recording, and the first two also read the
 * options it was processed with; nothing here changes either or keeps state between calls. The
 * HTML section draws its timeline through a helper that writes to the same stream, so the order of
 * the calls is the order on the page. Text helpers return unescaped strings, and escaping happens
 * once, where a string enters the markup.
 */
#include "report/recording_section.h"

#include <algorithm>

#include "report/page.h"
#include "report/words.h"

namespace {

// "tool0 -> flange -> base_link", each link marked fixed or moving.
std::string chainText(const std::vector<std::string>& frames,
                      const std::vector<bool>& moves) {
  // moves[i] describes the link from frames[i] to frames[i + 1], so it needs one entry fewer than
  // frames. A link without an entry is written as moving. Frames tool0, flange, base_link with
  // moves false, true give "tool0 -(fixed)-> flange -> base_link"; no frames give an empty string.
  std::string text;
  for (size_t i = 0; i < frames.size(); ++i) {
    text += frames[i];
    if (i + 1 < frames.size())
      text += i < moves.size() && !moves[i] ? " -(fixed)-> " : " -> ";
  }
  return text;
}

// Marks every link as moving so that none gets the "(fixed)" label. The camera chain uses this, as
// its sentence on the page already ends in "fixed".
std::string chainText(const std::vector<std::string>& frames) {
  return chainText(frames, std::vector<bool>(frames.size(), true));
}

// Subtract stamps as integers before calling this. A double holds whole numbers exactly only up to
// 2^53, about 9e15, while nanoseconds since 1970 are above 1e18.
double seconds(int64_t ns) { return static_cast<double>(ns) * 1e-9; }

// Gives the encoding alone when no image size is known, rather than "0 x 0 px". The result is not
// escaped; the caller passes it through html().
std::string sizeWords(const Recording& recording) {
  if (recording.imageSize.empty()) return recording.encoding;
  return recording.encoding + ", " + std::to_string(recording.imageSize.width) +
         " x " + std::to_string(recording.imageSize.height) + " px";
}

// The stops, the images checked and those left out along the recording's
// time, as an inline SVG.
void writeTimeline(std::ostream& out, const Recording& recording) {
  // The axis starts from the recording's own range and is widened by each checked or left-out
  // image whose stamp lies outside it, so that no image mark falls off the chart.
  int64_t first = recording.firstNs, last = recording.lastNs;
  for (const RecordedImage& image : recording.images) {
    first = std::min(first, image.stampNs);
    last = std::max(last, image.stampNs);
  }
  for (const SkippedRecordedImage& image : recording.skipped) {
    first = std::min(first, image.stampNs);
    last = std::max(last, image.stampNs);
  }
  const double width = 720, left = 10, right = 10, height = 64;
  // At least 1 ns, so that a recording whose stamps are all equal does not divide by zero; its
  // marks then all land on the left edge.
  const double span = std::max<double>(static_cast<double>(last - first), 1);
  // Maps a stamp to a horizontal position: first goes to 10 and last to 710. In a 10 s recording,
  // a stamp 4 s after first lands at 10 + 700 * 0.4 = 290.
  const auto x = [&](int64_t ns) {
    return left +
           (width - left - right) * static_cast<double>(ns - first) / span;
  };
  out << "<svg class=\"chart\" viewBox=\"0 0 " << width << " " << height
      << "\" width=\"" << width << "\" height=\"" << height
      << "\" role=\"img\" aria-label=\"the stops found along the recording\" "
         "xmlns=\"http://www.w3.org/2000/svg\">"
      << "<line x1=\"" << left << "\" y1=\"30\" x2=\"" << width - right
      << "\" y2=\"30\" stroke=\"#999\"/>";
  for (size_t s = 0; s < recording.stops.size(); ++s) {
    const Stop& stop = recording.stops[s];
    // A stop is drawn at least 1 unit wide so it stays visible in a long recording: 1 s out of
    // 1000 s would be only 0.7 wide. The tooltip keeps the real times, counted from first.
    out << "<rect x=\"" << shortly(x(stop.startNs), 6) << "\" y=\"20\" width=\""
        << shortly(std::max(1.0, x(stop.endNs) - x(stop.startNs)), 6)
        << "\" height=\"20\" fill=\"#9bc\"><title>stop " << s + 1 << ": "
        << shortly(seconds(stop.startNs - first), 6) << " to "
        << shortly(seconds(stop.endNs - first), 6) << " s</title></rect>";
  }
  // Written after the stops because SVG paints later elements on top. The ticks run from 14 to 46,
  // past the stop's 20 to 40 on both sides, so they show against it.
  for (const RecordedImage& image : recording.images)
    out << "<line x1=\"" << shortly(x(image.stampNs), 6) << "\" y1=\"14\" x2=\""
        << shortly(x(image.stampNs), 6)
        << "\" y2=\"46\" stroke=\"#134\" stroke-width=\"2\"><title>checked: "
        << shortly(seconds(image.stampNs - first), 6) << " s</title></line>";
  // These dots sit on their own row below the ticks, so a left-out image close to a checked one
  // stays visible.
  for (const SkippedRecordedImage& image : recording.skipped)
    out << "<circle cx=\"" << shortly(x(image.stampNs), 6)
        << "\" cy=\"54\" r=\"3\" fill=\"#b33\"><title>left out: "
        << html(image.reason) << "</title></circle>";
  out << "<text x=\"" << left << "\" y=\"12\">0 s</text><text x=\""
      << width - right << "\" y=\"12\" text-anchor=\"end\">"
      << shortly(seconds(last - first), 4) << " s</text></svg>";
}

// Left-out images shown on the page; the rest are counted.
constexpr size_t kListedSkipped = 40;

}  // namespace

void writeRecordingSection(std::ostream& out, const Recording& recording,
                           const RecordingOptions& options) {
  // Paths, topics and frame names come from the recording and may hold markup characters, so each
  // goes through html(). chainText's arrows contain ">" too, which is why the joined chain is
  // escaped and not each name.
  out << "<section id=\"bag\"><h2>From the bag</h2><p>" << html(recording.path)
      << ": " << recording.imageMessages << " images on "
      << html(recording.imageTopic) << " (" << html(sizeWords(recording))
      << "); the intrinsics "
      << (recording.cameraInfoTopic.empty()
              ? std::string("from the camera file given")
              : "from " + html(recording.cameraInfoTopic))
      << ".</p><p>The gripper's pose at each image's stamp: tf from "
      << html(chainText(recording.chainFrames, recording.chainMoves))
      << ", each moving link interpolated between its samples (none further "
         "than "
      << shortly(seconds(options.toleranceNs), 3) << " s from the stamp).</p>";
  if (recording.hasCameraPose)
    out << "<p>The hand-eye checked: tf from "
        << html(chainText(recording.cameraChainFrames)) << ", fixed.</p>";
  // still.distance is in metres and is shown in millimetres: 0.002 becomes 2 mm.
  out << "<p>" << recording.stops.size()
      << (recording.stops.size() == 1 ? " stop" : " stops")
      << " found (the gripper within "
      << shortly(options.still.distance * 1e3, 3) << " mm and "
      << shortly(options.still.angleDeg, 3) << "&#176; for at least "
      << shortly(seconds(options.still.durationNs), 3) << " s); "
      << recording.images.size() << " images checked, "
      << (options.everyImage ? "every image"
                             : "the one nearest each stop's "
                               "middle")
      << ".</p>";
  writeTimeline(out, recording);
  for (const std::string& warning : recording.warnings)
    out << "<p class=\"flag\">" << html(warning) << "</p>";
  if (!recording.skipped.empty()) {
    out << "<table><thead><tr><th>stamp</th><th>left out</th></tr></thead>"
           "<tbody>";
    // Stops at the cap or at the end of the list, whichever comes first. With 45 left out, 40 rows
    // are written and the line below the table says 5 more; its unsigned subtraction cannot wrap,
    // because it runs only above the cap.
    for (size_t i = 0; i < recording.skipped.size() && i < kListedSkipped; ++i)
      out << "<tr><td>" << html(stampText(recording.skipped[i].stampNs))
          << "</td><td>" << html(recording.skipped[i].reason) << "</td></tr>";
    out << "</tbody></table>";
    if (recording.skipped.size() > kListedSkipped)
      out << "<p>and " << recording.skipped.size() - kListedSkipped
          << " more (report.json lists them all).</p>";
  }
  out << "</section>\n";
}

// ordered_json keeps keys in the order they are inserted, so the order of the assignments here is
// the order in the output. Values stay in stored units, metres and integer nanoseconds, without
// the page's rounding.
nlohmann::ordered_json recordingJson(const Recording& recording,
                                     const RecordingOptions& options) {
  nlohmann::ordered_json bag;
  bag["path"] = recording.path;
  bag["imageTopic"] = recording.imageTopic;
  bag["imageType"] = recording.imageType;
  bag["encoding"] = recording.encoding;
  bag["imageMessages"] = recording.imageMessages;
  bag["cameraInfoTopic"] = recording.cameraInfoTopic;
  bag["chain"] = recording.chainFrames;
  bag["chainMoves"] = recording.chainMoves;
  // The key is absent, not null or empty, when the recording gave no camera pose, so a reader must
  // test for it.
  if (recording.hasCameraPose) bag["cameraChain"] = recording.cameraChainFrames;
  bag["still"] = {{"distance", options.still.distance},
                  {"angleDeg", options.still.angleDeg},
                  {"durationNs", options.still.durationNs}};
  bag["everyImage"] = options.everyImage;
  // Created explicitly as an array: a default-constructed value is null, and a recording without
  // stops would then give null instead of []. The images and skipped lists below do the same.
  nlohmann::ordered_json stops = nlohmann::ordered_json::array();
  for (const Stop& stop : recording.stops)
    stops.push_back({{"startNs", stop.startNs}, {"endNs", stop.endNs}});
  bag["stops"] = stops;
  nlohmann::ordered_json images = nlohmann::ordered_json::array();
  // Goes by index because recordedImageName builds the name from the image's position in the list.
  // Reordering recording.images could therefore change which name goes with which pose.
  for (size_t i = 0; i < recording.images.size(); ++i) {
    const TfPose& pose = recording.images[i].baseFromGripper;
    const cv::Vec4d& q = pose.rotationXyzw;
    // The pose the check used: the gripper in the base frame, m.
    images.push_back(
        {{"name", recordedImageName(recording, static_cast<int>(i))},
         {"stampNs", recording.images[i].stampNs},
         {"stop", recording.images[i].stop},
         {"translation",
          {pose.translation[0], pose.translation[1], pose.translation[2]}},
         {"rotationXyzw", {q[0], q[1], q[2], q[3]}}});
  }
  bag["images"] = images;
  nlohmann::ordered_json skipped = nlohmann::ordered_json::array();
  for (const SkippedRecordedImage& image : recording.skipped)
    skipped.push_back({{"stampNs", image.stampNs}, {"reason", image.reason}});
  bag["skipped"] = skipped;
  bag["warnings"] = recording.warnings;
  return bag;
}

// Plain text, so nothing is escaped here. With 3 stops and 3 images checked out of 120 it begins
// "bag: 3 stops found, 3 of 120 images on", followed by the topic.
std::string recordingLine(const Recording& recording) {
  std::string line = "bag: " + std::to_string(recording.stops.size()) +
                     (recording.stops.size() == 1 ? " stop" : " stops") +
                     " found, " + std::to_string(recording.images.size()) +
                     " of " + std::to_string(recording.imageMessages) +
                     " images on " + recording.imageTopic + " checked";
  // Quotes only the first left-out image as a sample, to keep the line short; front() needs the
  // check that the list is not empty.
  if (!recording.skipped.empty())
    line += ", " + std::to_string(recording.skipped.size()) + " left out (" +
            stampText(recording.skipped.front().stampNs) + ": " +
            recording.skipped.front().reason +
            (recording.skipped.size() > 1 ? "; the page lists all)" : ")");
  // Each warning starts a new line with its own "bag: " prefix. No newline is added at the end.
  for (const std::string& warning : recording.warnings)
    line += "\nbag: " + warning;
  return line;
}
