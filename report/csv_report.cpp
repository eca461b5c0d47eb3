/*
 * Builds the analysis as CSV text: a header, then rows in list order, with CRLF line ends. A kept
 * image without points gives one row from its own values; one with points gives a row for each
 * point, and these share the image's status, leave-one-out error and outlier flag. The path is the
 * only field that goes through the quoting.
 */
#include "report/csv_report.h"

#include <algorithm>

#include "io/number_text.h"

std::string csvField(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string out = "\"";
  // A quote inside the text is doubled, so a"b becomes "a""b".
  for (const char c : text) {
    out += c;
    if (c == '"') out += '"';
  }
  return out + "\"";
}

namespace {

// A kept point's columns from `error` on; the image's leave-one-out error
// and outlier flag are its points'.
std::string pointFields(const ImageResult& image, const PointResult& point) {
  // Without a leave-one-out error the field stays empty instead of 0, which would read as a
  // perfect image.
  return shortestDecimal(point.error) + "," +
         (image.hasLooError ? shortestDecimal(image.looError) : "") + "," +
         (image.outlier ? "1" : "0") + "," +
         shortestDecimal(point.plane.robPlane.x) + "," +
         shortestDecimal(point.plane.robPlane.y) + "," +
         shortestDecimal(point.plane.camPlane.x) + "," +
         shortestDecimal(point.plane.camPlane.y) + "," +
         shortestDecimal(point.atTag.sightError) + "," +
         shortestDecimal(point.atTag.depthError) + "," +
         shortestDecimal(point.atTag.tagError) + "," +
         shortestDecimal(point.atTag.sightAngle);
}

}  // namespace

std::string toCsv(const Analysis& analysis) {
  // Several tags: a row per tag seen, its id in `tag_id`.
  const bool byPoint = std::any_of(
      analysis.images.begin(), analysis.images.end(),
      [](const ImageResult& image) { return !image.points.empty(); });
  // One image with points gives the whole table the tag_id column, so rows without a point must
  // leave that field empty to stay aligned.
  std::string out = byPoint ? "path,tag_id," : "path,";
  out +=
      "status,error,loo_error,outlier,rob_x,rob_y,cam_x,cam_y,"
      "sight_error,depth_error,tag_error,sight_angle\r\n";
  for (const ImageResult& image : analysis.images) {
    const std::string path = csvField(image.path);
    if (!image.kept()) {
      out +=
          path + (byPoint ? ",," : ",") + statusText(image) + ",,,,,,,,,,,\r\n";
    } else if (image.points.empty()) {
      // The image is passed as its own single point.
      out += path + (byPoint ? ",," : ",") + statusText(image) + "," +
             pointFields(image, image) + "\r\n";
    }
    for (const PointResult& point : image.points)
      out += path + "," + std::to_string(point.id) + "," + statusText(image) +
             "," + pointFields(image, point) + "\r\n";
  }
  return out;
}
