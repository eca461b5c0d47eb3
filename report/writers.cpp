/*
 * Turns an analysis into JSON, CSV and an HTML page, and puts content on disk by way of a
 * temporary file. The page is written front to back into one stream: verdict, map, error chart,
 * table, then thumbnails, with style and pictures embedded so that it needs no other file. Each
 * output walks analysis.images in list order and gives a skipped image only its path and status,
 * or a mark in the chart, because the measured fields are meant for kept ones. An image's index in
 * that full list is its link target, so the header, the table and the thumbnails must all count
 * skipped images too. Text from outside goes through html on its way into the page.
 */
#include "report/writers.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

// Counts into `above` the kept images that break the threshold, and passes when there are none.
// Without a threshold it returns true with `above` at 0, so a caller that words a verdict has to
// look at hasThreshold first, as writeHtml does.
bool passes(const Analysis& analysis, const PageInfo& info, int& above) {
  above = 0;
  if (!info.hasThreshold) return true;
  // The negated comparison matters: an error that is NaN compares false with everything, so it
  // counts as above the threshold, where a plain `>` would let it pass. An error equal to the
  // threshold passes.
  for (const ImageResult& image : analysis.images)
    above += image.kept() && !(image.error <= info.threshold);
  return above == 0;
}

namespace {

// Shortest text that reads back as the same double.
std::string exact(double value) {
  // 17 significant digits are enough for any double to read back unchanged; 0.1 comes out as
  // 0.10000000000000001. The longest such text, with sign and exponent, is 24 characters and fits
  // the buffer.
  char text[32];
  std::snprintf(text, sizeof(text), "%.17g", value);
  return text;
}

// `digits` significant digits, for people.
std::string shortly(double value, int digits = 4) {
  // The %g form drops trailing zeros and turns to an exponent for very large or small values: with
  // 4 digits 0.5 stays 0.5, while 12345.6 becomes 1.235e+04. In the drawings 6 digits are asked
  // for, to keep fractions of a pixel.
  char text[32];
  std::snprintf(text, sizeof(text), "%.*g", digits, value);
  return text;
}

// Escapes both kinds of quote as well, so the result can stand in a quoted attribute as in running
// text. It goes through the text once, so the ampersands it inserts are not escaped again; text
// that is already escaped must not be passed in. Other bytes, those of UTF-8 included, go through
// unchanged.
std::string html(const std::string& text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Packs three bytes at a time into 24 bits and writes them as four 6-bit digits. Missing bytes at
// the end count as zero and their digits become '=': the single byte 0x4D gives "TQ==". Empty
// input gives an empty string.
std::string base64(const std::vector<uchar>& bytes) {
  static const char* digits =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    const uint32_t n = bytes[i] << 16 |
                       (i + 1 < bytes.size() ? bytes[i + 1] << 8 : 0) |
                       (i + 2 < bytes.size() ? bytes[i + 2] : 0);
    out += digits[n >> 18 & 63];
    out += digits[n >> 12 & 63];
    out += i + 1 < bytes.size() ? digits[n >> 6 & 63] : '=';
    out += i + 2 < bytes.size() ? digits[n & 63] : '=';
  }
  return out;
}

// Only '/' separates folders here. A path without one comes back whole, and one that ends in '/'
// gives an empty name.
std::string baseName(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The id of an image's thumbnail and the target of the links to it. `i` must be the index in
// analysis.images, not a count of kept images, or the links lead to the wrong picture.
std::string anchor(size_t i) { return "image-" + std::to_string(i); }

// How far the measured tag centre lies from where the robot pose puts it, in pixels of the full
// image, not of the scaled thumbnail.
double pixelDistance(const ImageResult& image) {
  return cv::norm(image.pixel - image.robotPixel);
}

// A round length near `value`: 1, 2 or 5 times a power of ten.
double roundLength(double value) {
  // Written so that NaN is caught along with zero and negative values, none of which has a usable
  // logarithm.
  if (!(value > 0)) return 1;
  const double power = std::pow(10.0, std::floor(std::log10(value)));
  // Tried from the largest down, so the result is the largest round length not above `value`: for
  // 0.037 the power is 0.01, 0.05 is too long and 0.02 is returned.
  for (const double step : {5.0, 2.0, 1.0}) {
    if (step * power <= value) return step * power;
  }
  // Reached only when rounding in the logarithm or the power leaves `power` just above `value`.
  return power;
}

// Green (no error) to red (at or above `reference`).
std::string errorColour(double error, double reference) {
  // The clamp keeps errors beyond the reference at full red. An error of 0.5 against a reference
  // of 2 gives t = 0.25 and hue 90, a yellowish green. A reference of zero would divide by zero,
  // so everything is then green.
  const double t = reference > 0 ? std::clamp(error / reference, 0.0, 1.0) : 0;
  return "hsl(" + shortly(120 * (1 - t), 3) + ",75%,40%)";
}

// Table-plane map: per kept image an arrow from its robot-side offset
// towards its camera-side offset, the difference magnified.
void writeMap(std::ostream& out, const Analysis& analysis, double reference) {
  // Pointers into analysis.images, which stays unchanged while the map is drawn. The bounds
  // gathered along with them cover the robot-side offsets only, so a magnified arrow may reach
  // beyond the frame.
  std::vector<const ImageResult*> kept;
  double minX = INFINITY, maxX = -INFINITY, minY = INFINITY, maxY = -INFINITY;
  for (const ImageResult& image : analysis.images) {
    if (!image.kept()) continue;
    kept.push_back(&image);
    minX = std::min(minX, image.robPlane.x);
    maxX = std::max(maxX, image.robPlane.x);
    minY = std::min(minY, image.robPlane.y);
    maxY = std::max(maxY, image.robPlane.y);
  }
  // The floor keeps the scale finite when all kept images share one offset. With no kept image the
  // differences are minus infinity and the floor applies too; sx and sy are then never called.
  const double extent = std::max({maxX - minX, maxY - minY, 1e-9});
  // Typical arrows at about a twentieth of the map.
  const double typical = std::max(analysis.summary.medianError, 1e-12);
  // With an extent of 0.8 and a median error of 0.001 the ratio is 40, which rounds down to a
  // factor of 20. Arrows are never drawn shorter than the true difference, hence the lower limit
  // of 1.
  const double factor = std::max(1.0, roundLength(extent / 20 / typical));
  const double margin = 0.08 * extent;
  // The margin on both sides makes 1.16 times the extent fill the 500 pixels of the plot. One
  // scale serves both axes, so directions and distances on the table are not distorted.
  const double side = extent + 2 * margin;
  const double width = 760, height = 560, plot = 500;
  const double scale = plot / side;
  // Centres the narrower direction in the square plot; the wider one gets just its margin.
  const double left = 40 + (plot - (maxX - minX) * scale) / 2;
  const double top = 20 + (plot - (maxY - minY) * scale) / 2;
  // World x to the right and world y up, as seen from above the table.
  const auto sx = [&](double x) { return left + (x - minX) * scale; };
  // SVG counts y downwards, so the largest world y has to land nearest the top.
  const auto sy = [&](double y) { return top + (maxY - y) * scale; };

  out << "<svg id=\"map\" class=\"chart\" viewBox=\"0 0 " << width << " "
      << height << "\" width=\"" << width << "\" height=\"" << height
      << "\" role=\"img\" aria-label=\"table-plane map\" "
         "xmlns=\"http://www.w3.org/2000/svg\">\n"
      << "<defs><marker id=\"head\" viewBox=\"0 0 10 10\" refX=\"9\" "
         "refY=\"5\" markerWidth=\"6\" markerHeight=\"6\" "
         "orient=\"auto-start-reverse\"><path d=\"M0,0L10,5L0,10z\" "
         "fill=\"context-stroke\"/></marker></defs>\n"
      << "<rect x=\"30\" y=\"10\" width=\"" << plot + 20 << "\" height=\""
      << plot + 20 << "\" class=\"frame\"/>\n";
  for (const ImageResult* image : kept) {
    const cv::Point2d d = image->camPlane - image->robPlane;
    const double x0 = sx(image->robPlane.x), y0 = sy(image->robPlane.y);
    // The arrow starts at its true place, and only the difference is magnified. Its tip is
    // therefore not the camera-side offset unless the factor is 1.
    const double x1 = sx(image->robPlane.x + factor * d.x);
    const double y1 = sy(image->robPlane.y + factor * d.y);
    // The colour follows the image's unmagnified error, so it can be compared with the legend's
    // strip whatever the factor.
    const std::string colour = errorColour(image->error, reference);
    out << "<g class=\"arrow" << (image->outlier ? " outlier" : "")
        << "\"><title>" << html(image->path) << ": error "
        << shortly(image->error) << "</title>"
        << "<circle cx=\"" << shortly(x0, 6) << "\" cy=\"" << shortly(y0, 6)
        << "\" r=\"3\" fill=\"" << colour << "\"/>"
        << "<line x1=\"" << shortly(x0, 6) << "\" y1=\"" << shortly(y0, 6)
        << "\" x2=\"" << shortly(x1, 6) << "\" y2=\"" << shortly(y1, 6)
        << "\" stroke=\"" << colour << "\" marker-end=\"url(#head)\"/>";
    if (image->outlier) {
      out << "<circle cx=\"" << shortly(x0, 6) << "\" cy=\"" << shortly(y0, 6)
          << "\" r=\"10\" class=\"ring\"/><text x=\"" << shortly(x0 + 12, 6)
          << "\" y=\"" << shortly(y0 - 8, 6) << "\" class=\"label\">"
          << html(baseName(image->path)) << "</text>";
    }
    out << "</g>\n";
  }
  // Scale bar: a round length of the plane, and what it means for arrows.
  const double bar = roundLength(extent / 4);
  // Just right of the frame, which ends at x = 550. The bar is at most a quarter of the extent,
  // about 108 pixels, so it fits the drawing. In arrow terms its length is divided by the factor:
  // a bar of 0.2 at x20 stands for an error of 0.01.
  const double legendX = 560;
  out << "<g class=\"legend\"><line x1=\"" << legendX << "\" y1=\"40\" x2=\""
      << shortly(legendX + bar * scale, 6) << "\" y2=\"40\" class=\"bar\"/>"
      << "<text x=\"" << legendX << "\" y=\"60\">" << shortly(bar)
      << " on the plane</text>"
      << "<text x=\"" << legendX << "\" y=\"78\">arrows x" << shortly(factor)
      << ": bar = " << shortly(bar / factor) << " error</text>"
      << "<text x=\"" << legendX << "\" y=\"110\">dot: robot-side offset</text>"
      << "<text x=\"" << legendX << "\" y=\"128\">arrow: towards the</text>"
      << "<text x=\"" << legendX << "\" y=\"146\">camera-side offset</text>";
  // Five samples from zero to the reference, made by the same function as the arrows' colours:
  // hues 120, 90, 60, 30 and 0.
  for (int k = 0; k <= 4; ++k) {
    out << "<rect x=\"" << legendX + 30 * k << "\" y=\"170\" width=\"30\" "
        << "height=\"12\" fill=\"" << errorColour(k * reference / 4, reference)
        << "\"/>";
  }
  out << "<text x=\"" << legendX << "\" y=\"198\">error 0 to "
      << shortly(reference) << "</text>"
      << "<text x=\"" << legendX << "\" y=\"230\">ringed: outlier</text>"
      << "<text x=\"" << legendX << "\" y=\"260\">world x right, y up</text>"
      << "</g>\n</svg>\n";
}

// Error and leave-one-out error of every listed image, in list order.
void writeErrorChart(std::ostream& out, const Analysis& analysis,
                     const PageInfo& info) {
  const Summary& summary = analysis.summary;
  // The threshold and the leave-one-out errors can raise the top of the scale as well, so that
  // their line and rings stay inside the frame.
  double top =
      std::max(summary.maxError, info.hasThreshold ? info.threshold : 0);
  for (const ImageResult& image : analysis.images) {
    if (image.hasLooError) top = std::max(top, image.looError);
  }
  // A tenth of headroom above the highest mark. When everything is zero the scale runs to 1, since
  // y divides by `top`.
  top = top > 0 ? top * 1.1 : 1;
  const double width = 760, height = 300, left = 70, right = 20, plotTop = 20;
  const double plotHeight = 230;
  // At least one, so that an empty list does not divide by zero. Skipped images take a slot too,
  // which keeps positions in list order.
  const size_t count = std::max<size_t>(analysis.images.size(), 1);
  const double step = (width - left - right) / count;
  // The middle of the image's slot: with 10 images a slot is 67 wide and the first mark sits at
  // 103.5.
  const auto x = [&](size_t i) { return left + step * (i + 0.5); };
  const auto y = [&](double e) { return plotTop + plotHeight * (1 - e / top); };

  out << "<svg id=\"errors\" class=\"chart\" viewBox=\"0 0 " << width << " "
      << height << "\" width=\"" << width << "\" height=\"" << height
      << "\" role=\"img\" aria-label=\"error per image\" "
         "xmlns=\"http://www.w3.org/2000/svg\">\n"
      << "<rect x=\"" << left << "\" y=\"" << plotTop << "\" width=\""
      << width - left - right << "\" height=\"" << plotHeight
      << "\" class=\"frame\"/>\n";
  for (int k = 0; k <= 4; ++k) {
    const double e = top * k / 4;
    out << "<text x=\"" << left - 6 << "\" y=\"" << shortly(y(e) + 4, 6)
        << "\" class=\"tick\">" << shortly(e, 3) << "</text>";
  }
  // Draws a line across the plot with its name and value just above the right end. `cls` picks the
  // line's look from kStyle, and `name` goes out unescaped, so it has to be plain text.
  const auto level = [&](double e, const char* cls, const std::string& name) {
    out << "<line x1=\"" << left << "\" x2=\"" << width - right << "\" y1=\""
        << shortly(y(e), 6) << "\" y2=\"" << shortly(y(e), 6) << "\" class=\""
        << cls << "\"/><text x=\"" << width - right - 4 << "\" y=\""
        << shortly(y(e) - 4, 6) << "\" class=\"level\">" << name << " "
        << shortly(e) << "</text>\n";
  };
  level(summary.medianError, "median", "median");
  level(summary.p95Error, "p95", "p95");
  if (info.hasThreshold) level(info.threshold, "threshold", "threshold");
  for (size_t i = 0; i < analysis.images.size(); ++i) {
    const ImageResult& image = analysis.images[i];
    // A skipped image gets an x at the foot of its slot instead of a point, as it has no error to
    // place.
    if (!image.kept()) {
      out << "<text x=\"" << shortly(x(i), 6) << "\" y=\""
          << plotTop + plotHeight - 4 << "\" class=\"skip\">x</text>\n";
      continue;
    }
    const std::string cls = image.outlier ? " outlier" : "";
    out << "<g class=\"point" << cls << "\"><title>" << html(image.path)
        << ": error " << shortly(image.error);
    if (image.hasLooError) out << ", leave-one-out " << shortly(image.looError);
    out << "</title><circle cx=\"" << shortly(x(i), 6) << "\" cy=\""
        << shortly(y(image.error), 6) << "\" r=\"4\" class=\"error\"/>";
    if (image.hasLooError) {
      out << "<circle cx=\"" << shortly(x(i), 6) << "\" cy=\""
          << shortly(y(image.looError), 6) << "\" r=\"5\" class=\"loo\"/>";
    }
    if (image.outlier) {
      out << "<text x=\"" << shortly(x(i) + 8, 6) << "\" y=\""
          << shortly(y(std::max(image.error, image.looError)) - 6, 6)
          << "\" class=\"label\">" << html(baseName(image.path)) << "</text>";
    }
    out << "</g>\n";
  }
  out << "<text x=\"" << left << "\" y=\"" << height - 20
      << "\" class=\"axis\">images in list order (x: skipped); filled: error, "
         "ring: leave-one-out error</text>\n</svg>\n";
}

// Draws the crop with an overlay of the same side, so that detected corners, measured centre and
// robot-placed centre line up with the picture. Meant for kept images; `i` is the index in
// analysis.images that the links use.
void writeThumbnail(std::ostream& out, const ImageResult& image, size_t i) {
  const auto at = [&](const cv::Point2f& p) {
    // From full-image pixels to thumbnail pixels: the crop's origin is taken off before scaling.
    // With origin (100, 50) and scale 2, a corner at (130, 70) lands at (60, 40).
    const cv::Point2f q = (p - image.thumbnailOrigin) * image.thumbnailScale;
    return std::make_pair(shortly(q.x, 6), shortly(q.y, 6));
  };
  out << "<figure class=\"thumb" << (image.outlier ? " outlier" : "")
      << (image.warnings.empty() ? "" : " warned") << "\" id=\"" << anchor(i)
      << "\"><div class=\"crop\">"
      << "<img alt=\"tag in " << html(image.path) << "\" width=\""
      << kThumbnailSide << "\" height=\"" << kThumbnailSide
      << "\" src=\"data:image/jpeg;base64," << base64(image.thumbnail)
      << "\"><svg viewBox=\"0 0 " << kThumbnailSide << " " << kThumbnailSide
      << "\" xmlns=\"http://www.w3.org/2000/svg\"><polygon points=\"";
  for (const cv::Point2f& corner : image.corners) {
    const auto [x, y] = at(corner);
    out << x << "," << y << " ";
  }
  const auto [px, py] = at(image.pixel);
  // The cross is drawn in relative steps from this point: out to one corner, across, then up and
  // across again, so the two strokes meet exactly on the robot-placed centre.
  const auto [rx, ry] = at(image.robotPixel);
  out << "\" class=\"corners\"/>"
      << "<circle cx=\"" << px << "\" cy=\"" << py << "\" r=\"5\" "
      << "class=\"seen\"/>"
      << "<path d=\"M" << rx << " " << ry << "m-6,-6l12,12m0,-12l-12,12\" "
      << "class=\"placed\"/></svg></div><figcaption><b>"
      << html(baseName(image.path)) << "</b> error " << shortly(image.error)
      << "<br>" << shortly(pixelDistance(image), 3) << " px apart"
      << (image.outlier ? " <span class=\"flag\">outlier</span>" : "");
  for (const std::string& warning : image.warnings)
    out << "<br><span class=\"warn\">&#9888; " << html(warning) << "</span>";
  out << "</figcaption></figure>\n";
}

// The class names here must match those the writers above and writeHtml put out; without
// `fill:none`, for one, a frame or ring would be filled black and hide what lies under it. Order
// counts as well: the outlier outline follows the warned one with equal weight, so a thumbnail
// that is both shows red. Picture and overlay are both stretched to the same 200-pixel box, which
// keeps them aligned.
const char* kStyle = R"(
body{font:15px/1.4 system-ui,sans-serif;color:#222;margin:0 auto;max-width:1240px;padding:16px}
h1{font-size:26px;margin:0 0 8px}h2{font-size:19px;margin:24px 0 8px}
.verdict{border-left:10px solid #888;padding:12px 16px;background:#f4f4f4}
.verdict.pass{border-color:#2a7d2e}.verdict.fail{border-color:#c62828}
.stats{display:flex;flex-wrap:wrap;gap:6px 24px;margin:8px 0}
.stats div b{display:block;font-size:20px}
.meta{color:#555;margin:4px 0}
.chart{max-width:100%;height:auto;background:#fff}
.frame{fill:none;stroke:#bbb}.bar{stroke:#222;stroke-width:3}
.arrow line{stroke-width:2}.ring{fill:none;stroke:#c62828;stroke-width:2}
.label{font-size:12px;fill:#c62828;font-weight:bold}
.legend text,.axis,.level{font-size:12px;fill:#333}
.tick{font-size:11px;text-anchor:end;fill:#555}.level{text-anchor:end}
.median{stroke:#1565c0;stroke-dasharray:6 4}.p95{stroke:#6a1b9a;stroke-dasharray:2 3}
.threshold{stroke:#c62828;stroke-width:2}
.error{fill:#1565c0}.loo{fill:none;stroke:#ef6c00;stroke-width:1.5}
.outlier .error{fill:#c62828}.skip{font-size:12px;fill:#999;text-anchor:middle}
table{border-collapse:collapse;width:100%}th,td{padding:3px 8px;border-bottom:1px solid #ddd;text-align:right}
th:first-child,th:nth-child(2),th:last-child,td:first-child,td.status{text-align:left}tr.outlier td{background:#fdecea}
tr.skipped td{color:#777}.flag{color:#c62828;font-weight:bold}
.thumbs{display:flex;flex-wrap:wrap;gap:12px}
.thumb{margin:0;width:200px;break-inside:avoid}.thumb.warned .crop{outline:3px solid #ef6c00}.thumb.outlier .crop{outline:3px solid #c62828}
.warn{color:#b45309}td.warn{text-align:left;font-size:13px}.stats small{font-size:12px}
.crop{position:relative;width:200px;height:200px}.crop img,.crop svg{position:absolute;left:0;top:0;width:200px;height:200px}
.corners{fill:none;stroke:#00e5ff;stroke-width:1.5}
.seen{fill:none;stroke:#ffeb3b;stroke-width:2}.placed{stroke:#ff1744;stroke-width:2.5}
figcaption{font-size:13px}
.key span{display:inline-block;margin-right:16px}
@media print{body{max-width:none;font-size:11pt}.verdict{background:none}section{break-inside:avoid-page}}
)";

}  // namespace

// Writes through OpenCV's FileStorage in memory, where the ".json" name and the format flag choose
// JSON and no file is made. Keys and values are told apart by their order in the stream, so inside
// a map each key must be followed by exactly one value or one bracketed group.
std::string toJson(const Analysis& analysis, const std::string& opencv) {
  cv::FileStorage fs(".json", cv::FileStorage::WRITE | cv::FileStorage::MEMORY |
                                  cv::FileStorage::FORMAT_JSON);
  const auto pair = [&](const char* key, double a, double b) {
    fs << key << "[" << a << b << "]";
  };
  fs << "images"
     << "[";
  for (const ImageResult& image : analysis.images) {
    fs << "{"
       << "path" << image.path << "status" << image.status;
    // Skipped images end after path and status, so a reader must expect the other keys to be
    // missing. Likewise looError is left out, not written as zero, when there is none.
    if (image.kept()) {
      fs << "error" << image.error;
      if (image.hasLooError) fs << "looError" << image.looError;
      fs << "outlier" << static_cast<int>(image.outlier);
      fs << "markers" << static_cast<int>(image.markerIds.size());
      fs << "warnings"
         << "[";
      for (const std::string& warning : image.warnings) fs << warning;
      fs << "]";
      pair("robPlane", image.robPlane.x, image.robPlane.y);
      pair("camPlane", image.camPlane.x, image.camPlane.y);
      pair("pixel", image.pixel.x, image.pixel.y);
      pair("robotPixel", image.robotPixel.x, image.robotPixel.y);
    }
    fs << "}";
  }
  fs << "]";
  const Summary& s = analysis.summary;
  fs << "summary"
     << "{"
     << "kept" << s.kept << "skipped" << s.skipped << "maxError" << s.maxError
     << "rmsError" << s.rmsError << "medianError" << s.medianError << "p95Error"
     << s.p95Error << "outliers" << s.outliers << "warnings" << s.warnings
     << "}";
  // ptr reads the memory as it is, without converting: the three matrices must already hold
  // doubles, three in a row, or the figures come out as nonsense.
  const double* c = analysis.tvecRob.ptr<double>();
  const double* r = analysis.rvec.ptr<double>();
  const double* t = analysis.tvec.ptr<double>();
  fs << "camera"
     << "{"
     << "position"
     << "[" << c[0] << c[1] << c[2] << "]"
     << "height" << analysis.cameraHeight << "rvec"
     << "[" << r[0] << r[1] << r[2] << "]"
     << "tvec"
     << "[" << t[0] << t[1] << t[2] << "]"
     << "}";
  fs << "opencv" << opencv;
  // Closes the storage and hands over the finished text, so nothing can be added after this.
  return fs.releaseAndGetString();
}

// Quotes a field only when it holds a comma, a quote or a line break, and doubles the quotes
// inside: a"b,c becomes "a""b,c". Other text stays as it is.
std::string csvField(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string out = "\"";
  for (const char c : text) {
    out += c;
    if (c == '"') out += '"';
  }
  return out + "\"";
}

// One row per image, skipped ones included, in list order. Numbers are written with `exact`, so
// that calculations on the file start from the same doubles; a missing leave-one-out error leaves
// its field empty.
std::string toCsv(const Analysis& analysis) {
  std::string out =
      "path,status,error,loo_error,outlier,rob_x,rob_y,cam_x,cam_y\r\n";
  for (const ImageResult& image : analysis.images) {
    out += csvField(image.path) + "," + image.status;
    if (image.kept()) {
      out += "," + exact(image.error) + "," +
             (image.hasLooError ? exact(image.looError) : "") + "," +
             (image.outlier ? "1" : "0") + "," + exact(image.robPlane.x) + "," +
             exact(image.robPlane.y) + "," + exact(image.camPlane.x) + "," +
             exact(image.camPlane.y);
    } else {
      // Seven empty fields, so that a skipped row has the nine columns of the heading.
      out += ",,,,,,,";
    }
    out += "\r\n";
  }
  return out;
}

// Holds the whole page in memory, embedded thumbnails included; writeHtml gives the same page
// straight to a stream.
std::string toHtml(const Analysis& analysis, const PageInfo& info) {
  std::ostringstream out;
  writeHtml(out, analysis, info);
  return out.str();
}

void writeHtml(std::ostream& out, const Analysis& analysis,
               const PageInfo& info) {
  const Summary& s = analysis.summary;
  int above = 0;
  const bool pass = passes(analysis, info, above);
  out << "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
      << "<meta name=\"viewport\" content=\"width=device-width\">"
      << "<title>calibcheck report: " << html(info.folder) << "</title>"
      << "<style>" << kStyle << "</style></head><body>\n";

  // The missing threshold is tested first because `pass` is true then as well, and the page would
  // claim a pass that nothing was measured against. The class "none" has no rule of its own and
  // keeps the grey border.
  const char* verdictClass = !info.hasThreshold ? "none"
                             : pass             ? "pass"
                                                : "fail";
  out << "<header class=\"verdict " << verdictClass << "\"><h1>";
  if (!info.hasThreshold) {
    out << "No threshold given: maximal error " << shortly(s.maxError);
  } else if (pass) {
    out << "PASS: every error is at most " << shortly(info.threshold);
  } else {
    out << "FAIL: " << above << " of " << s.kept << " images above "
        << shortly(info.threshold);
  }
  out << "</h1><div class=\"stats\">";
  // Puts `value` in as markup, which the warnings figure below relies on for its <small> part.
  // Text from outside would have to go through html first.
  const auto stat = [&](const std::string& name, const std::string& value) {
    out << "<div><b>" << value << "</b>" << name << "</div>";
  };
  stat("kept", std::to_string(s.kept));
  stat("skipped", std::to_string(s.skipped));
  stat("max error", shortly(s.maxError));
  stat("RMS error", shortly(s.rmsError));
  stat("median error", shortly(s.medianError));
  stat("p95 error", shortly(s.p95Error));
  stat("outliers", std::to_string(s.outliers));
  stat("warnings", std::to_string(s.warnings) + " <small>on " +
                       std::to_string(s.imagesWithWarnings) +
                       " images</small>");
  const double* c = analysis.tvecRob.ptr<double>();
  out << "</div><p class=\"meta\">Camera at (" << shortly(c[0], 6) << ", "
      << shortly(c[1], 6) << ", " << shortly(c[2], 6)
      << ") in world coordinates, " << shortly(analysis.cameraHeight, 6)
      << " above the table. Lengths are in the robot positions' unit.</p>"
      << "<p class=\"meta\">Folder <b>" << html(info.folder) << "</b>, "
      << html(info.date) << ", OpenCV " << html(info.opencv) << ".</p>";
  if (s.outliers > 0) {
    out << "<p class=\"flag\">Outliers (they disagree with the pose the other "
           "images agree on; check their robot pose and image): ";
    bool first = true;
    // Runs over the full list, not a list of outliers, because the index is what ties each link to
    // its thumbnail.
    for (size_t i = 0; i < analysis.images.size(); ++i) {
      if (!analysis.images[i].outlier) continue;
      out << (first ? "" : ", ") << "<a href=\"#" << anchor(i) << "\">"
          << html(baseName(analysis.images[i].path)) << "</a>";
      first = false;
    }
    out << "</p>";
  }
  // The hint appears only when no tag was chosen and there is an id to offer. With neither a
  // chosen nor a suggested id the page says nothing about markers.
  if (info.tagId < 0 && info.suggestedTagId >= 0) {
    out << "<p class=\"warn\">Some images show more than one marker, and "
           "calibcheck measures whichever the detector reports first. If "
           "marker "
        << info.suggestedTagId << " is the tag, run again with <code>--tag-id "
        << info.suggestedTagId << "</code> to measure only it.</p>";
  } else if (info.tagId >= 0) {
    out << "<p class=\"meta\">Only marker " << info.tagId
        << " was measured as the tag (<code>--tag-id</code>).</p>";
  }
  out << "</header>\n";

  // The error shown in full red on the map. Without a threshold it is the 95th percentile, but at
  // least half the largest error: with p95 at 2 and a maximum of 10 it is 5, so a few large errors
  // do not turn every middling one red.
  const double reference = info.hasThreshold
                               ? info.threshold
                               : std::max(s.p95Error, s.maxError * 0.5);
  out << "<section><h2>Table-plane map</h2>";
  writeMap(out, analysis, reference);
  out << "</section>\n<section><h2>Error per image</h2>";
  writeErrorChart(out, analysis, info);
  out << "</section>\n<section><h2>Images</h2><table><thead><tr><th>image</th>"
         "<th>status</th><th>error</th><th>leave-one-out</th><th>pixels "
         "apart</th><th>flag</th><th>warnings</th></tr></thead><tbody>\n";
  for (size_t i = 0; i < analysis.images.size(); ++i) {
    const ImageResult& image = analysis.images[i];
    // A skipped row has no link, since no thumbnail is written for it, and five empty cells to
    // fill the seven columns.
    if (!image.kept()) {
      out << "<tr class=\"skipped\"><td>" << html(image.path)
          << "</td><td class=\"status\">skipped: " << html(image.status)
          << "</td><td></td><td></td><td></td><td></td><td></td></tr>\n";
      continue;
    }
    out << "<tr" << (image.outlier ? " class=\"outlier\"" : "")
        << "><td><a href=\"#" << anchor(i) << "\">" << html(image.path)
        << "</a></td><td class=\"status\">kept</td><td>" << shortly(image.error)
        << "</td><td>" << (image.hasLooError ? shortly(image.looError) : "")
        << "</td><td>" << shortly(pixelDistance(image), 3) << "</td><td>"
        << (image.outlier ? "<span class=\"flag\">outlier</span>" : "")
        << "</td><td class=\"warn\">";
    for (const std::string& warning : image.warnings)
      out << "<div>" << html(warning) << "</div>";
    out << "</td></tr>\n";
  }
  out << "</tbody></table></section>\n<section><h2>Tags as the camera saw "
         "them</h2><p class=\"key\"><span style=\"color:#00a5bf\">outline: "
         "detected corners</span><span style=\"color:#b8a000\">ring: "
         "measured centre (pixel)</span><span style=\"color:#ff1744\">cross: "
         "robot-placed centre (robotPixel)</span></p><div class=\"thumbs\">\n";
  // Passes the index in the full list, so the ids match the links written above even when images
  // in between were skipped.
  for (size_t i = 0; i < analysis.images.size(); ++i) {
    if (analysis.images[i].kept()) writeThumbnail(out, analysis.images[i], i);
  }
  out << "</div></section>\n</body></html>\n";
}

// Wraps the finished text in a callback, so both forms share the same handling of the temporary
// file and of errors.
bool writeFileAtomically(const std::string& path, const std::string& content,
                         std::string& error) {
  return writeFileAtomically(
      path,
      [&](std::ostream& out) { out.write(content.data(), content.size()); },
      error);
}

// Writes to a temporary file next to `path` and renames it into place, so that a reader finds
// either the old content or the complete new one, and a failed write leaves the old file alone.
// `error` is set only when the result is false.
bool writeFileAtomically(const std::string& path,
                         const std::function<void(std::ostream&)>& write,
                         std::string& error) {
  // In the same folder because a rename cannot cross file systems. The process id keeps two runs
  // that write the same path from sharing a temporary file.
  const std::string temporary =
      path + ".tmp-" + std::to_string(static_cast<long>(getpid()));
  {
    // Binary, so that line ends such as toCsv's reach the disk as written; truncated, so that a
    // leftover of the same name does not show through.
    std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
    if (file) write(file);
    // Closed by hand, not by the destructor, because buffered data may reach the disk only now: a
    // full disk then shows in the stream's state before the rename.
    if (file) file.close();
    if (!file) {
      // Read before the remove, which may itself change errno. The same order holds after a failed
      // rename below.
      error = std::strerror(errno);
      std::remove(temporary.c_str());
      return false;
    }
  }
  // Must come after the block above has closed the file. On POSIX systems it replaces an existing
  // file at `path` in one step.
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    error = std::strerror(errno);
    std::remove(temporary.c_str());
    return false;
  }
  return true;
}
