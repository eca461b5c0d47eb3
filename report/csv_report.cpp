#include "report/csv_report.h"

#include "io/number_text.h"

std::string csvField(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string out = "\"";
  for (const char c : text) {
    out += c;
    if (c == '"') out += '"';
  }
  return out + "\"";
}

std::string toCsv(const Analysis& analysis) {
  std::string out =
      "path,status,error,loo_error,outlier,rob_x,rob_y,cam_x,cam_y,"
      "sight_error,depth_error,tag_error,sight_angle\r\n";
  for (const ImageResult& image : analysis.images) {
    out += csvField(image.path) + "," + statusText(image);
    if (image.kept()) {
      out += "," + shortestDecimal(image.error) + "," +
             (image.hasLooError ? shortestDecimal(image.looError) : "") + "," +
             (image.outlier ? "1" : "0") + "," +
             shortestDecimal(image.plane.robPlane.x) + "," +
             shortestDecimal(image.plane.robPlane.y) + "," +
             shortestDecimal(image.plane.camPlane.x) + "," +
             shortestDecimal(image.plane.camPlane.y) + "," +
             shortestDecimal(image.atTag.sightError) + "," +
             shortestDecimal(image.atTag.depthError) + "," +
             shortestDecimal(image.atTag.tagError) + "," +
             shortestDecimal(image.atTag.sightAngle);
    } else {
      out += ",,,,,,,,,,,";
    }
    out += "\r\n";
  }
  return out;
}
