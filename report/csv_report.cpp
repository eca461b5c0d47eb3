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
    out += csvField(image.path) + "," + image.status;
    if (image.kept()) {
      out += "," + significantDigits(image.error, 17) + "," +
             (image.hasLooError ? significantDigits(image.looError, 17) : "") +
             "," + (image.outlier ? "1" : "0") + "," +
             significantDigits(image.plane.robPlane.x, 17) + "," +
             significantDigits(image.plane.robPlane.y, 17) + "," +
             significantDigits(image.plane.camPlane.x, 17) + "," +
             significantDigits(image.plane.camPlane.y, 17) + "," +
             significantDigits(image.atTag.sightError, 17) + "," +
             significantDigits(image.atTag.depthError, 17) + "," +
             significantDigits(image.atTag.tagError, 17) + "," +
             significantDigits(image.atTag.sightAngle, 17);
    } else {
      out += ",,,,,,,,,,,";
    }
    out += "\r\n";
  }
  return out;
}
