/*
 * Writes the HTML report of a calibration check as one self-contained page, with its style sheet,
 * SVG charts and JPEG crops all inline. `writeHtml` emits the sections in reading order for a
 * solved run, and `writeRefusalPage` writes a shorter page when no pose could be solved. The
 * section writers append straight to the stream, so their call order is the page order and each
 * tag opened by one call must be closed by it or its caller. Two things tie the sections together:
 * the image's index in `analysis.images`, which makes the link targets, and one error level,
 * `reference`, which sets the colours of the maps. Text from outside goes through `html` on its
 * way into the markup, while a few helpers return finished markup that must be written as it is.
 */
#include "report/page.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

#include "check/robust.h"
#include "io/hand_eye.h"
#include "io/number_text.h"
#include "io/rig.h"
#include "io/text.h"
#include "report/recording_section.h"

// Without a threshold this returns true with `above` at 0, so a caller that wants to announce a
// pass must look at `info.hasThreshold` first, as `writeVerdict` does. `above` is set on both
// paths, so it need not be initialised for this call.
bool passes(const Analysis& analysis, const PageInfo& info, int& above) {
  above = info.hasThreshold ? imagesAbove(analysis, info.threshold) : 0;
  return above == 0;
}

// `text` for a page that declares UTF-8, in element text and quoted
// attributes alike: bytes that are not UTF-8 become U+FFFD, and control
// characters (C0, DEL, C1), which a page must not hold and a reader would
// not see, are shown as \x07 or \u0085.
std::string html(const std::string& text) {
  // Repairing the bytes first lets the loop below treat 0xc2 as the lead byte of a two-byte
  // character. Doing it after the escaping would be too late for that test.
  const std::string valid = validUtf8(text);
  std::string out;
  for (size_t i = 0; i < valid.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(valid[i]);
    const unsigned char next =
        i + 1 < valid.size() ? static_cast<unsigned char>(valid[i + 1]) : 0;
    char code[16];
    // Tab and newline are below 0x20 too, so they come out as the visible text \x09 and \x0a and
    // do not break a line on the page.
    if (c < 0x20 || c == 0x7f) {
      std::snprintf(code, sizeof code, "\\x%02x", c);
      out += code;
      continue;
    }
    if (c == 0xc2 && next >= 0x80 && next <= 0x9f) {
      std::snprintf(code, sizeof code, "\\u%04x", next);
      out += code;
      // The second byte has been used up. Without this step it would be copied alone on the next
      // turn and leave a stray continuation byte in the page.
      ++i;
      continue;
    }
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
        out += static_cast<char>(c);
    }
  }
  return out;
}

namespace {

// Encodes in groups of three bytes, 24 bits, cut into four 6-bit digits. A last group of one or
// two bytes is filled with zero bits and padded with `=`: the single byte 0x4d gives n = 0x4d0000,
// digits 19 and 16, so "TQ==". Empty input gives an empty string.
std::string base64(const std::vector<uchar>& bytes) {
  static const char* digits =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    const uint32_t n = bytes[i] << 16 |
                       (i + 1 < bytes.size() ? bytes[i + 1] << 8 : 0) |
                       (i + 2 < bytes.size() ? bytes[i + 2] : 0);
    // The shift binds tighter than `&`, so this reads as (n >> 18) & 63 and the index stays within
    // the 64 digits.
    out += digits[n >> 18 & 63];
    out += digits[n >> 12 & 63];
    out += i + 1 < bytes.size() ? digits[n >> 6 & 63] : '=';
    out += i + 2 < bytes.size() ? digits[n & 63] : '=';
  }
  return out;
}

// The id of an image's thumbnail figure and the target of the links to it. `i` must be the index
// in `analysis.images`, skipped images counted; a running number of kept images would send the
// links to the wrong picture.
std::string anchor(size_t i) { return "image-" + std::to_string(i); }

// Uses the image's own tag and robot pixel, not the entries of `image.points`, so an image with
// several tags still gives one number for its caption and its table row.
double pixelDistance(const ImageResult& image) {
  return cv::norm(image.tag.tagPixel - image.robotPixel);
}

// A round length near `value`: 1, 2 or 5 times a power of ten.
double roundLength(double value) {
  // Written as a negated comparison so that NaN takes this way out together with zero and negative
  // values, before `log10` sees them.
  if (!(value > 0)) return 1;
  // For 37 the power is 10; 50 is too long, 20 fits, so the result is 20. The steps are tried from
  // the largest down, so the first that fits is the longest round length not above `value`.
  const double power = std::pow(10.0, std::floor(std::log10(value)));
  for (const double step : {5.0, 2.0, 1.0}) {
    if (step * power <= value) return step * power;
  }
  // Reached only when rounding in `log10` or `pow` leaves the power itself a hair above `value`.
  return power;
}

// Green (no error) to red (at or above `reference`).
std::string errorColour(double error, double reference) {
  // A reference of zero counts as no error, which also avoids the division. The clamp keeps larger
  // errors at full red, where the hue would otherwise run below 0.
  const double t = reference > 0 ? std::clamp(error / reference, 0.0, 1.0) : 0;
  // The hue runs from 120 (green) down to 0 (red): an error of half the reference gives 60,
  // yellow.
  return "hsl(" + shortly(120 * (1 - t), 3) + ",75%,40%)";
}

// One image on a map: its robot-side point and its camera-side point, on
// the table plane or in the image.
struct MapArrow {
  // `arrowsOf` and `imageArrowsOf` fill this struct by position, so the order of the fields
  // matters: robot side, camera side, error, outlier, path. On an image map the two points hold
  // pixels despite their names.
  cv::Point2d robPlane, camPlane;
  double error = 0;
  bool outlier = false;
  std::string path;
};

// Where a map's points lie, and how its legend says so.
struct MapFrame {
  // Chooses the direction of y in `writeMap` and the wording of its legend. The errors have a unit
  // of their own, passed separately, because an image map has positions in px but errors in the
  // run's unit.
  bool image = false;  // image px (y down) rather than the table plane (y up)
  std::string unit;    // of the positions
};

// A camera on the gripper: the tag's solved centre on the map, world x y.
cv::Point2d tagCentreOf(const Analysis& analysis) {
  return {analysis.tag.tagInWorld[0], analysis.tag.tagInWorld[1]};
}

// Yields one arrow for each point, so an image with several tags gives several arrows. Each has
// its point's own error, but the outlier mark and the path are the image's and are shared by all
// of them.
std::vector<MapArrow> arrowsOf(const std::vector<ImageResult>& images) {
  std::vector<MapArrow> arrows;
  for (const ImageResult& image : images) {
    if (!image.kept()) continue;
    for (const PointResult* point : pointsOf(image))
      arrows.push_back({point->plane.robPlane, point->plane.camPlane,
                        point->error, image.outlier, image.path});
  }
  return arrows;
}

// The median length of the arrows' disagreements, in the map's unit.
double medianLength(const std::vector<MapArrow>& arrows) {
  std::vector<double> lengths;
  for (const MapArrow& arrow : arrows)
    lengths.push_back(cv::norm(arrow.camPlane - arrow.robPlane));
  // The check comes first so that `median` is not asked for the middle of an empty list, which
  // happens when no image was kept.
  return lengths.empty() ? 0 : median(lengths);
}

// The disagreement at the tag as the camera sees it: from the robot-placed
// centre's pixel towards the measured centre's.
std::vector<MapArrow> imageArrowsOf(const std::vector<ImageResult>& images) {
  // Follows the same steps as `arrowsOf` with pixels in place of plane offsets, so `writeMap` can
  // draw either. The error remains the point's error in the run's unit; only the positions are in
  // px.
  std::vector<MapArrow> arrows;
  for (const ImageResult& image : images) {
    if (!image.kept()) continue;
    for (const PointResult* point : pointsOf(image))
      arrows.push_back({cv::Point2d(point->robotPixel),
                        cv::Point2d(point->tag.tagPixel), point->error,
                        image.outlier, image.path});
  }
  return arrows;
}

// An outlier's ring on a map at (x, y), labelled with its file's name.
void writeOutlierRing(std::ostream& out, double x, double y,
                      const std::string& path) {
  // The ring is centred on the mark it belongs to, and the label is moved 12 right and 8 up so
  // that it starts outside the ring's radius of 10. Callers write this inside the image's own
  // group, which keeps its tooltip.
  out << "<circle cx=\"" << shortly(x, 6) << "\" cy=\"" << shortly(y, 6)
      << "\" r=\"10\" class=\"ring\"/><text x=\"" << shortly(x + 12, 6)
      << "\" y=\"" << shortly(y - 8, 6) << "\" class=\"label\">"
      << html(baseName(path)) << "</text>";
}

// A map legend's colour scale at height `y`, then its range and the
// outlier ring's meaning `textY` and `ringY` below.
void writeColourScale(std::ostream& out, double legendX, double y,
                      double reference, const std::string& unit, double textY,
                      double ringY) {
  // Five swatches of 30 px show the colours at 0, 1/4, 1/2, 3/4 and the whole of `reference`. They
  // come from `errorColour`, the function that colours the marks, so the scale cannot drift from
  // the map.
  for (int k = 0; k <= 4; ++k) {
    out << "<rect x=\"" << legendX + 30 * k << "\" y=\"" << y
        << "\" width=\"30\" "
        << "height=\"12\" fill=\"" << errorColour(k * reference / 4, reference)
        << "\"/>";
  }
  out << "<text x=\"" << legendX << "\" y=\"" << textY << "\">error 0 to "
      << shortly(reference) << " " << html(unit) << "</text>"
      << "<text x=\"" << legendX << "\" y=\"" << ringY
      << "\">ringed: outlier</text>";
}

// Table-plane map: per kept image an arrow from its robot-side offset
// towards its camera-side offset, the difference magnified so that errors
// of `typical` show at about a twentieth of the map, or by `fixedFactor`
// when given. Returns the factor used.
double writeMap(std::ostream& out, const std::vector<MapArrow>& kept,
                double typical, double reference, const MapFrame& frame,
                const std::string& errorUnit, const std::string& id = "map",
                double fixedFactor = 0) {
  const std::string& unit = frame.unit;
  // Only the robot-side points set the bounds. The arrow tips depend on the magnification, which
  // is itself worked out from these bounds.
  double minX = INFINITY, maxX = -INFINITY, minY = INFINITY, maxY = -INFINITY;
  for (const MapArrow& image : kept) {
    minX = std::min(minX, image.robPlane.x);
    maxX = std::max(maxX, image.robPlane.x);
    minY = std::min(minY, image.robPlane.y);
    maxY = std::max(maxY, image.robPlane.y);
  }
  // The longer side rules both directions, so the plane is not stretched. The floor keeps the
  // divisions below finite when there is a single image, or when the points all coincide.
  const double extent = std::max({maxX - minX, maxY - minY, 1e-9});
  // With no disagreement at all the typical length is zero; the floor keeps the division that
  // follows finite.
  typical = std::max(typical, 1e-12);
  // With an extent of 400 and a typical error of 0.3, 400 / 20 / 0.3 is 66.7, rounded down to a
  // factor of 50; such an error is then drawn 15 long, just under a twentieth of the map. The
  // lower limit of 1 means that an automatic factor does not shrink large errors.
  const double factor = fixedFactor > 0
                            ? fixedFactor
                            : std::max(1.0, roundLength(extent / 20 / typical));
  // The margin of 8 % on each side leaves room for an arrow of typical length, about 5 % of the
  // extent at most when magnified, that starts at the edge.
  const double margin = 0.08 * extent;
  const double side = extent + 2 * margin;
  const double width = 760, height = 560, plot = 500;
  const double scale = plot / side;
  // The data are centred in the 500 px plot, so the shorter direction gets equal space on both
  // sides. The frame drawn below starts 10 px outside the plot, at 30 and 10.
  const double left = 40 + (plot - (maxX - minX) * scale) / 2;
  const double top = 20 + (plot - (maxY - minY) * scale) / 2;
  // World x to the right and world y up, as seen from above the table; an
  // image as it shows.
  const auto sx = [&](double x) { return left + (x - minX) * scale; };
  // SVG counts y downwards. Pixels already do, so they are only shifted, while plane positions are
  // measured from `maxY` to turn them over.
  const auto sy = [&](double y) {
    return frame.image ? top + (y - minY) * scale : top + (maxY - y) * scale;
  };

  // The id has to differ between the maps of one page: the main map keeps the default, and
  // `writeDiagnosis` passes "map-before" and "map-after".
  out << "<svg id=\"" << id << "\" class=\"chart\" viewBox=\"0 0 " << width
      << " " << height << "\" width=\"" << width << "\" height=\"" << height
      << "\" role=\"img\" aria-label=\""
      << (frame.image ? "image map" : "table-plane map")
      << "\" "
         "xmlns=\"http://www.w3.org/2000/svg\">\n"
      << "<defs><marker id=\"head\" viewBox=\"0 0 10 10\" refX=\"9\" "
         "refY=\"5\" markerWidth=\"6\" markerHeight=\"6\" "
         "orient=\"auto-start-reverse\"><path d=\"M0,0L10,5L0,10z\" "
         "fill=\"context-stroke\"/></marker></defs>\n"
      << "<rect x=\"30\" y=\"10\" width=\"" << plot + 20 << "\" height=\""
      << plot + 20 << "\" class=\"frame\"/>\n";
  for (const MapArrow* image = kept.data(); image != kept.data() + kept.size();
       ++image) {
    const cv::Point2d d = image->camPlane - image->robPlane;
    const double x0 = sx(image->robPlane.x), y0 = sy(image->robPlane.y);
    // Only the difference is magnified and the start stays at its true place. The tip is therefore
    // not where the camera put the point unless the factor is 1.
    const double x1 = sx(image->robPlane.x + factor * d.x);
    const double y1 = sy(image->robPlane.y + factor * d.y);
    const std::string colour = errorColour(image->error, reference);
    out << "<g class=\"arrow" << (image->outlier ? " outlier" : "")
        << "\"><title>" << html(image->path) << ": error "
        << shortly(image->error) << "</title>"
        << "<circle cx=\"" << shortly(x0, 6) << "\" cy=\"" << shortly(y0, 6)
        << "\" r=\"3\" fill=\"" << colour << "\"/>"
        << "<line x1=\"" << shortly(x0, 6) << "\" y1=\"" << shortly(y0, 6)
        << "\" x2=\"" << shortly(x1, 6) << "\" y2=\"" << shortly(y1, 6)
        << "\" stroke=\"" << colour << "\" marker-end=\"url(#head)\"/>";
    if (image->outlier) writeOutlierRing(out, x0, y0, image->path);
    out << "</g>\n";
  }
  // Scale bar: a round length of the plane, and what it means for arrows.
  const double bar = roundLength(extent / 4);
  // The bar is at most a quarter of the extent, so at most about 108 px (500 / 1.16 / 4), which
  // fits in the 200 px right of x = 560. With an extent of 400 and a factor of 50 the bar is 100
  // long and, measured along an arrow, stands for a disagreement of 2.
  const double legendX = 560;
  out << "<g class=\"legend\"><line x1=\"" << legendX << "\" y1=\"40\" x2=\""
      << shortly(legendX + bar * scale, 6) << "\" y2=\"40\" class=\"bar\"/>"
      << "<text x=\"" << legendX << "\" y=\"60\">" << shortly(bar) << " "
      << html(unit) << (frame.image ? " in the image" : " on the plane")
      << "</text>"
      << "<text x=\"" << legendX << "\" y=\"78\">arrows x" << shortly(factor)
      << ": the bar</text><text x=\"" << legendX << "\" y=\"94\">stands for "
      << shortly(bar / factor) << " " << html(unit)
      << (frame.image ? " apart" : " of error") << "</text>"
      << "<text x=\"" << legendX << "\" y=\"110\">dot: "
      << (frame.image ? "robot-placed centre" : "robot-side offset")
      << "</text>"
      << "<text x=\"" << legendX << "\" y=\"128\">arrow: towards the</text>"
      << "<text x=\"" << legendX << "\" y=\"146\">"
      << (frame.image ? "measured centre" : "camera-side offset") << "</text>";
  writeColourScale(out, legendX, 170, reference, errorUnit, 198, 230);
  out << "<text x=\"" << legendX << "\" y=\"260\">"
      << (frame.image ? "image x right, y down" : "world x right, y up")
      << "</text>"
      << "</g>\n</svg>\n";
  // The caller can hand this factor to a second map as `fixedFactor`, so that arrows of equal
  // length mean equal disagreements in both.
  return factor;
}

// Whether the images are of several tags, each kept one's a point of them.
bool showsSeveralTags(const std::vector<ImageResult>& images) {
  // `points` is filled only where tags are told apart, so one kept image with entries there is
  // enough to switch the scatter's legend to the wording for several tags.
  return std::any_of(images.begin(), images.end(), [](const ImageResult& i) {
    return i.kept() && !i.points.empty();
  });
}

// A camera on the gripper: where each kept image puts the tag on the table
// plane, around the tag's solved centre `centre` (world), unmagnified;
// several tags each around its own, drawn at `centre`. The
// arrows' offsets are from each image's own camera foot: an image puts the
// tag at the centre moved by its camPlane - robPlane.
// Returns the half-width drawn (unit), or draws `fixedReach` when given: a
// map after a fix at the scale of the one before.
double writeTagScatter(std::ostream& out, const std::vector<MapArrow>& kept,
                       const cv::Point2d& centre, double reference,
                       const std::string& unit, bool severalTags,
                       const std::string& id = "map", double fixedReach = 0) {
  // Half the side of the square shown, in plane units: the largest offset in x or y, not the
  // length of the offset, because the frame is square.
  double reach = 0;
  for (const MapArrow& image : kept) {
    const cv::Point2d d = image.camPlane - image.robPlane;
    reach = std::max({reach, std::abs(d.x), std::abs(d.y)});
  }
  // The 15 % extra keeps the farthest dot off the frame: an offset of 10 gives a reach of 11.5, so
  // that dot lies 87 % of the way from the cross to the plot's edge. The floor covers offsets that
  // are all zero. An imposed reach replaces the measured one entirely.
  reach = fixedReach > 0 ? fixedReach : std::max(reach * 1.15, 1e-9);
  const double width = 760, height = 560, plot = 500;
  const double scale = plot / (2 * reach);
  const auto sx = [&](double x) { return 40 + (x - centre.x + reach) * scale; };
  // The centre lands at (290, 270) whatever the reach, because the plot spans `2 * reach` around
  // it and `reach * scale` is 250. Here y is turned over, since world y points up and SVG y down.
  const auto sy = [&](double y) { return 20 + (centre.y + reach - y) * scale; };
  out << "<svg id=\"" << id << "\" class=\"chart\" viewBox=\"0 0 " << width
      << " " << height << "\" width=\"" << width << "\" height=\"" << height
      << "\" role=\"img\" aria-label=\"where each image puts the tag\" "
         "xmlns=\"http://www.w3.org/2000/svg\">\n"
      << "<rect x=\"30\" y=\"10\" width=\"" << plot + 20 << "\" height=\""
      << plot + 20 << "\" class=\"frame\"/>\n";
  const double cx = sx(centre.x), cy = sy(centre.y);
  out << "<path d=\"M" << shortly(cx - 10, 6) << "," << shortly(cy, 6) << "h20M"
      << shortly(cx, 6) << "," << shortly(cy - 10, 6)
      << "v20\" class=\"bar\"/>\n";
  for (const MapArrow& image : kept) {
    // Adding the offset to one shared centre cancels the place of each camera foot, so images
    // taken from different positions, and different tags, can be compared around a single cross.
    const cv::Point2d at = centre + image.camPlane - image.robPlane;
    const double x = sx(at.x), y = sy(at.y);
    out << "<g class=\"arrow" << (image.outlier ? " outlier" : "")
        << "\"><title>" << html(image.path) << ": error "
        << shortly(image.error) << "</title><circle cx=\"" << shortly(x, 6)
        << "\" cy=\"" << shortly(y, 6) << "\" r=\"4\" fill=\""
        << errorColour(image.error, reference) << "\"/>";
    if (image.outlier) writeOutlierRing(out, x, y, image.path);
    out << "</g>\n";
  }
  // Half the reach is at most 125 px at this scale, so the bar stays within the legend's column.
  const double bar = roundLength(reach / 2);
  const double legendX = 560;
  out << "<g class=\"legend\"><line x1=\"" << legendX << "\" y1=\"40\" x2=\""
      << shortly(legendX + bar * scale, 6) << "\" y2=\"40\" class=\"bar\"/>"
      << "<text x=\"" << legendX << "\" y=\"60\">" << shortly(bar) << " "
      << html(unit) << " on the plane</text>"
      << "<text x=\"" << legendX << "\" y=\"86\">"
      << (severalTags ? "cross: each tag's centre" : "cross: the tag's centre,")
      << "</text><text x=\"" << legendX << "\" y=\"104\">"
      << (severalTags ? "(one cross for all)," : "solved from every image")
      << "</text>"
      << "<text x=\"" << legendX << "\" y=\"130\">dot: where an image's</text>"
      << "<text x=\"" << legendX
      << "\" y=\"148\">line of sight meets the</text>"
      << "<text x=\"" << legendX << "\" y=\"166\">table (not magnified)</text>";
  writeColourScale(out, legendX, 184, reference, unit, 212, 244);
  out << "<text x=\"" << legendX << "\" y=\"274\">world x right, y up</text>"
      << "</g>\n</svg>\n";
  // Unlike `writeMap`, this returns a length in plane units and not a factor. It means something
  // only when passed back to this same function as `fixedReach`.
  return reach;
}

// Error and leave-one-out error of every listed image, in list order.
void writeErrorChart(std::ostream& out, const Analysis& analysis,
                     const PageInfo& info) {
  const Summary& summary = analysis.summary;
  // The vertical range must cover everything drawn: the errors, the threshold line and the
  // leave-one-out errors, which can exceed `maxError`.
  double top =
      std::max(summary.maxError, info.hasThreshold ? info.threshold : 0);
  for (const ImageResult& image : analysis.images) {
    if (image.hasLooError) top = std::max(top, image.looError);
  }
  // Leaves a tenth free above the highest mark. When all values are zero the axis runs to 1, so
  // that `y` does not divide by zero.
  top = top > 0 ? top * 1.1 : 1;
  const double width = 760, height = 300, left = 70, right = 20, plotTop = 20;
  const double plotHeight = 230;
  // An empty list counts as one image to keep the step finite; the loop that draws the points then
  // has nothing to do.
  const size_t count = std::max<size_t>(analysis.images.size(), 1);
  const double step = (width - left - right) / count;
  // Each image sits in the middle of its own slot. Skipped images take a slot too, so the
  // positions match the rows of the image table.
  const auto x = [&](size_t i) { return left + step * (i + 0.5); };
  // Zero lies at the bottom, 250, and `top` at 20. With a range of 2.2 an error of 1.1 is drawn at
  // 135.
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
  // The levels' labels share one x at the right: each sits 4 px above its
  // line unless that would overlap the label above it (12 px text), then
  // kLabelLine below that label's baseline.
  struct Level {
    double e;
    const char* cls;
    const char* name;
    // Worked out below, once the order of the levels down the page is known; 0 until then.
    double baseline;
  };
  std::vector<Level> levels = {{summary.medianError, "median", "median", 0},
                               {summary.p95Error, "p95", "p95", 0}};
  if (info.hasThreshold)
    levels.push_back({info.threshold, "threshold", "threshold", 0});
  // Pointers into `levels`, so nothing may be added to that vector from here on: growing it could
  // move the entries and leave these dangling. That is why the threshold is pushed before.
  std::vector<Level*> downward;
  for (Level& l : levels) downward.push_back(&l);
  // Sorted by height on the page, so the largest value comes first. The sort is stable, so levels
  // of equal value keep the order median, p95, threshold.
  std::stable_sort(
      downward.begin(), downward.end(),
      [&](const Level* a, const Level* b) { return y(a->e) < y(b->e); });
  constexpr double kLabelLine = 14;
  for (size_t k = 0; k < downward.size(); ++k) {
    // With lines at y = 100 and 105 the labels would sit at 96 and 101. The second is pushed down
    // to 96 + 14 = 110. Going from the top down lets each push carry on to the next label.
    downward[k]->baseline = y(downward[k]->e) - 4;
    if (k > 0)
      downward[k]->baseline = std::max(downward[k]->baseline,
                                       downward[k - 1]->baseline + kLabelLine);
  }
  for (const Level& l : levels) {
    out << "<line x1=\"" << left << "\" x2=\"" << width - right << "\" y1=\""
        << shortly(y(l.e), 6) << "\" y2=\"" << shortly(y(l.e), 6)
        << "\" class=\"" << l.cls << "\"/><text x=\"" << width - right - 4
        << "\" y=\"" << shortly(l.baseline, 6) << "\" class=\"level\">"
        << l.name << " " << shortly(l.e) << "</text>\n";
  }
  for (size_t i = 0; i < analysis.images.size(); ++i) {
    const ImageResult& image = analysis.images[i];
    // A skipped image has no error to place, so it gets an x at the foot of its slot, and the
    // reader can still see where in the sequence it was left out.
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
    // The file name goes above the higher of the two values, so it does not cover either mark.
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

// A candidate's error in the rig's unit as read: a reading of the rig's
// lengths in another unit measures its errors in that one.
double inRigUnit(const Candidate& c, double error, const std::string& unit) {
  // Only a candidate that reads the rig's lengths in another unit has its error converted. One
  // read in millimetres with 2 of error, in a rig given in metres, becomes 2 * 0.001 / 1 = 0.002.
  // If either unit gives no positive size in metres, the error is returned unconverted.
  if (c.cause != Cause::positionUnit || c.lengthsUnit.empty()) return error;
  const double from = metresPerUnit(c.lengthsUnit), to = metresPerUnit(unit);
  return from > 0 && to > 0 ? error * from / to : error;
}

// A map of `images` in `measure`: where each puts the tag (a camera on the
// gripper) or the table-plane map where it measures on the plane, else the
// image map. Returns its magnification; `fixed` (non-zero) imposes one.
double writeMeasureMap(std::ostream& out,
                       const std::vector<ImageResult>& images,
                       ErrorMeasure measure, const Summary& summary,
                       bool eyeInHand, const cv::Point2d& tagCentre,
                       double reference, const std::string& unit,
                       const std::string& id, double fixed) {
  // The returned number depends on the branch: a half-width in plane units from `writeTagScatter`,
  // an arrow factor from `writeMap`. It may be passed as `fixed` only to a map of the same kind,
  // measure and unit, which `writeDiagnosis` checks before it reuses one.
  if (measure == ErrorMeasure::table) {
    const std::vector<MapArrow> arrows = arrowsOf(images);
    if (eyeInHand)
      return writeTagScatter(out, arrows, tagCentre, reference, unit,
                             showsSeveralTags(images), id, fixed);
    // The typical length only serves to choose a factor, so it is given as 0 when the factor is
    // imposed.
    return writeMap(out, arrows, fixed > 0 ? 0 : summary.medianError, reference,
                    MapFrame{false, unit}, unit, id, fixed);
  }
  const std::vector<MapArrow> arrows = imageArrowsOf(images);
  return writeMap(out, arrows, fixed > 0 ? 0 : medianLength(arrows), reference,
                  MapFrame{true, "px"}, unit, id, fixed);
}

// What the capture can see: the sentence, and each cause's sizes per axis.
void writeSensitivity(std::ostream& out, const Analysis& analysis,
                      const PageInfo& info) {
  const std::string sentence = sensitivitySentence(analysis, info.unit);
  // No sentence means there is nothing to report, so the whole section, table included, is left
  // out.
  if (sentence.empty()) return;
  out << "<section id=\"sensitivity\"><h2>What this capture can see</h2><p>"
      << html(sentence)
      << "</p><table class=\"cell\"><thead><tr><th>cause</th><th>smallest "
         "fault found, per axis</th><th>in</th></tr></thead><tbody>";
  for (const Sensitivity& s : analysis.diagnosis.sensitivity) {
    const bool offset =
        s.cause == Cause::tagOffset || s.cause == Cause::cameraOffset;
    const bool px = s.cause == Cause::principalPoint;
    std::string sizes;
    for (size_t a = 0; a < s.detectable.size(); ++a) {
      const double d = s.detectable[a];
      // An axis whose smallest visible fault is not finite is shown as "none". Otherwise the cause
      // decides the form: offsets are lengths, the principal point is in pixels, and the rest are
      // fractions shown as per cent, so 0.013 reads "1.3 %". The texts of the axes are joined in
      // order.
      sizes += (a ? ", " : "") + (std::isfinite(d)
                                      ? offset ? humanLength(d, info.unit)
                                        : px   ? shortly(d, 2) + " px"
                                               : shortly(100 * d, 2) + " %"
                                      : std::string("none"));
    }
    out << "<tr><td>" << causeName(s.cause) << "</td><td>" << html(sizes)
        << "</td><td>"
        << (offset ? "the gripper frame's x, y, z"
            : px   ? "the image's x, y"
                   : "the value")
        << "</td></tr>";
  }
  out << "</tbody></table></section>\n";
}

// Where the kept images put the target in the image (each point shaded by
// its depth, nearest darkest), and the gripper's tilts from its mean axis
// (radius, degrees) in their directions.
void writeCoverage(std::ostream& out, const Coverage& c, const PageInfo& info) {
  // The ranges and both drawings need at least one point; with none the section is not written at
  // all.
  if (c.points.empty()) return;
  out << "<section id=\"coverage\"><h2>Coverage</h2><p>";
  // Without an image size, neither the shares of the frame nor the left drawing can be worked out.
  // The sentence then starts in another way, and only the drawing of the tilts follows.
  if (!c.imageSize.empty()) {
    float left = INFINITY, right = -INFINITY, top = INFINITY,
          bottom = -INFINITY;
    for (const CoveragePoint& p : c.points) {
      left = std::min(left, p.pixel.x);
      right = std::max(right, p.pixel.x);
      top = std::min(top, p.pixel.y);
      bottom = std::max(bottom, p.pixel.y);
    }
    // These are the sides of the box around the points, not an area covered: points from x = 200
    // to 700 in an image 1000 wide give 50 %, even if there are only two of them.
    out << "The target fell over "
        << shortly(100.0 * (right - left) / c.imageSize.width, 2)
        << " % of the image's width and "
        << shortly(100.0 * (bottom - top) / c.imageSize.height, 2)
        << " % of its height, ";
  } else {
    out << "The target lay ";
  }
  out << "at depths from " << html(humanLength(c.minDepth, info.unit)) << " to "
      << html(humanLength(c.maxDepth, info.unit))
      << "; the gripper tilted up to " << shortly(c.maxTilt, 2)
      << " degrees from its mean axis and turned over "
      << shortly(c.turnSpread, 2)
      << " degrees about it. Left: each image's point in the image, darker "
         "nearer; right: each image's tilt in its direction, out to the "
         "circle's "
      << shortly(std::max(c.maxTilt, 10.0), 2) << " degrees.</p>";
  out << "<div class=\"pair\">";
  if (!c.imageSize.empty()) {
    // The image is drawn 360 px wide and its height follows at the same scale, so 1280 x 960
    // becomes 360 x 270. The 2 px added to the size and the shift by 1 leave room for the frame's
    // line.
    const double w = 360, scale = w / c.imageSize.width,
                 h = c.imageSize.height * scale;
    out << "<svg class=\"chart\" viewBox=\"0 0 " << shortly(w + 2, 6) << " "
        << shortly(h + 2, 6) << "\" width=\"" << shortly(w + 2, 6)
        << "\" height=\"" << shortly(h + 2, 6)
        << "\" role=\"img\" aria-label=\"where each image saw the target\" "
           "xmlns=\"http://www.w3.org/2000/svg\"><rect x=\"1\" y=\"1\" "
           "width=\""
        << shortly(w, 6) << "\" height=\"" << shortly(h, 6)
        << "\" class=\"frame\"/>";
    // Keeps the division below finite when all the depths are equal; every dot then gets the
    // darkest grey.
    const double span = std::max(c.maxDepth - c.minDepth, 1e-12);
    for (const CoveragePoint& p : c.points) {
      // The nearest point gets grey 40 and the farthest 200, so neither runs into pure black nor
      // fades into the white background.
      const int grey =
          static_cast<int>(40 + 160 * (p.depth - c.minDepth) / span);
      out << "<circle cx=\"" << shortly(1 + p.pixel.x * scale, 6) << "\" cy=\""
          << shortly(1 + p.pixel.y * scale, 6) << "\" r=\"4\" fill=\"rgb("
          << grey << "," << grey << "," << grey << ")\"><title>depth "
          << html(humanLength(p.depth, info.unit)) << "</title></circle>";
    }
    out << "</svg>";
  }
  const double size = 240, mid = size / 2, radius = mid - 20;
  // The circle stands for at least 10 degrees, so a capture with hardly any tilt shows as a
  // cluster in the middle and does not spread out to the rim.
  const double reach = std::max(c.maxTilt, 10.0);
  out << "<svg class=\"chart\" viewBox=\"0 0 " << size << " " << size
      << "\" width=\"" << size << "\" height=\"" << size
      << "\" role=\"img\" aria-label=\"the gripper's tilts\" "
         "xmlns=\"http://www.w3.org/2000/svg\"><circle cx=\""
      << mid << "\" cy=\"" << mid << "\" r=\"" << radius
      << "\" class=\"frame\" fill=\"none\"/><text x=\"" << mid + 4 << "\" y=\""
      << mid - radius + 12 << "\">" << shortly(reach, 2) << "&#176;</text>";
  for (const CoveragePoint& p : c.points) {
    // The radius grows in proportion to the tilt. With a reach of 10 degrees, a tilt of 5 in
    // direction 90 gives r = 50 and is drawn at (120, 70), straight above the middle; the minus
    // sign for y below makes angles run anticlockwise.
    const double r = radius * p.tilt / reach, a = p.tiltDirection * M_PI / 180;
    out << "<circle cx=\"" << shortly(mid + r * std::cos(a), 6) << "\" cy=\""
        << shortly(mid - r * std::sin(a), 6)
        << "\" r=\"3\" fill=\"#456\"><title>tilt " << shortly(p.tilt, 2)
        << "&#176;, turn " << shortly(p.turn, 3) << "&#176;</title></circle>";
  }
  out << "</svg></div></section>\n";
}

// The diagnosis: its causes with the map before and after, and every
// candidate weighed.
void writeDiagnosis(std::ostream& out, const Analysis& analysis,
                    const PageInfo& info, double reference) {
  const Diagnosis& diagnosis = analysis.diagnosis;
  out << "<section id=\"diagnosis\"><h2>Diagnosis</h2>";
  // Three outcomes are told apart in this order: a leading cause, drawn before and after; a choice
  // left undecided, told in one sentence; and no significant cause. The table of candidates
  // follows in each case.
  if (leadingCause(diagnosis) != nullptr) {
    out << "<p class=\"cause\">" << html(diagnosisSentence(analysis, info))
        << "</p><div class=\"pair\"><figure><figcaption>As read</figcaption>";
    // Each map in its run's own measure: the table plane where the run
    // measures on it, else the image, where the plane would magnify. Maps
    // of one kind share their scale.
    const double factor = writeMeasureMap(
        out, analysis.images, analysis.measure, analysis.summary,
        analysis.eyeInHand, tagCentreOf(analysis), reference, info.unit,
        "map-before", 0);
    // The results of the run repeated with the causes put right. It has its own images, measure,
    // unit and tag position, and the second map must use these, not those of the first run.
    const CureRun& cure = analysis.cure;
    // The scale of the first map may be carried over only if all three agree. A half-width is no
    // use as an arrow factor, and neither keeps its meaning in another unit.
    const bool sameKind = cure.measure == analysis.measure &&
                          cure.eyeInHand == analysis.eyeInHand &&
                          cure.unit == info.unit;
    // A rerun that gave no check has no measure of its own; its caption
    // has always named the tag's.
    const ErrorMeasure cureMeasure =
        cure.ran ? cure.measure : ErrorMeasure::tag;
    out << "</figure><figure><figcaption>With "
        << (diagnosis.chain.size() > 1 ? "every cause" : "the cause")
        << " put right"
        << (!sameKind ? " (" + std::string(measureWords(cureMeasure)) +
                            ", at its own scale)</figcaption>"
            : analysis.eyeInHand ? " (at the same scale)</figcaption>"
                                 : " (arrows magnified as much)</figcaption>");
    // When the rerun gave no result the figure keeps its caption but has no map. Both maps share
    // `reference`, so that a colour stands for the same error value.
    if (cure.ran)
      writeMeasureMap(out, cure.images, cure.measure, cure.summary,
                      cure.eyeInHand, {cure.tagInWorld[0], cure.tagInWorld[1]},
                      reference, cure.unit, "map-after", sameKind ? factor : 0);
    out << "</figure></div>";
  } else if (!analysis.undecided.empty()) {
    out << "<p class=\"cause\">" << html(undecidedSentence(analysis)) << "</p>";
  } else {
    out << "<p>No cause explains the disagreement better than its noise: "
           "none of the candidates below is significant.</p>";
  }
  out << "<table class=\"candidates\"><thead><tr><th>cause</th><th>significant"
         "</th><th>fitted</th><th>standard deviation</th><th>input</th>"
         "<th>test F / threshold</th><th>RMS error before &rarr; after</th>"
         "<th>reprojection before &rarr; after, px</th><th>images</th>"
         "</tr></thead><tbody>\n";
  for (const Candidate& c : diagnosis.candidates) {
    // A continuous cause has a fitted value, a reading only has a name. The offset and the camera
    // position are added where the candidate solved for them, since the fitted value alone would
    // not show them.
    std::string fitted = c.continuous ? valueText(c.fitted) : readingName(c);
    if (c.withOffset) fitted += ", tag at " + triple(c.offset);
    if (c.cause == Cause::mount)
      fitted += ", camera at " + triple(c.cameraPose.translation);
    std::string test =
        shortly(c.statistic, 3) + " / " + shortly(c.threshold, 3);
    // States why a fit with a good statistic can still be refused.
    if (!c.unphysical.empty()) test += ": not physical, " + c.unphysical;
    out << "<tr" << (c.significant ? " class=\"significant\"" : "") << "><td>"
        << html(causeName(c.cause)) << "</td><td>"
        << (c.significant ? (c.strong ? "yes" : "likely") : "no") << "</td><td>"
        << html(fitted) << "</td><td>"
        << html(c.continuous   ? valueText(c.sigma)
                : c.withOffset ? valueText({c.offsetSigma[0], c.offsetSigma[1],
                                            c.offsetSigma[2]})
                               : "")
        << "</td><td>" << html(c.continuous ? valueText(c.input) : "")
        << "</td><td>" << html(test) << "</td><td>" << shortly(c.rmsBefore)
        << " &rarr; " << shortly(inRigUnit(c, c.rmsAfter, info.unit))
        << "</td><td>" << shortly(c.reprojectionBefore, 3) << " &rarr; "
        << shortly(c.reprojectionAfter, 3) << "</td><td>" << c.images
        << "</td></tr>\n";
  }
  // Selects the words for the error that must not grow, so that the paragraph describes the
  // measure this run was judged by.
  const bool onPlane = analysis.measure == ErrorMeasure::table;
  out << "</tbody></table><p class=\"meta\">Each cause was fitted with the "
      << (analysis.eyeInHand
              ? "tag's centre (Ceres; the hand-eye held but for its own causes)"
              : "camera pose (Ceres)")
      << " on the tags' pixels and depths, with the causes "
         "already found; the most convincing significant one is put right and "
         "the rest weighed again, up to "
      << kMaxChain
      << " causes. A cause is significant when its F statistic exceeds the "
         "threshold of a "
      << shortly(kFalseBlameLevel, 2)
      << " chance of blame from noise alone, a value moves more than "
      << shortly(kSigmas, 2)
      << " standard deviations, the fit is physical and the "
      << (onPlane ? "plane error" : "run's error (not the plane's)")
      << " does not grow. The RMS columns are on the images each cause was "
         "fitted on (a rotation, unit or format reading on every kept image, "
         "the other causes on the inliers); the sentence above gives a run's "
         "figures. Lengths in "
      << html(info.unit) << ".</p></section>\n";
}

// Draws the crop with an SVG of the same size laid over it, so the marks stay sharp and are placed
// by coordinates. `i` is the index in `analysis.images`, which the links of the outlier lists and
// the image table rely on.
void writeThumbnail(std::ostream& out, const ImageResult& image, size_t i) {
  // Takes a point from image pixels to crop pixels. With an origin of (100, 50) and a scale of
  // 0.5, the point (300, 250) lands at (100, 100). Every mark has to pass through here to line up
  // with the picture.
  const auto at = [&](const cv::Point2f& p) {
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
      << "\" xmlns=\"http://www.w3.org/2000/svg\">";
  for (const PointResult* point : pointsOf(image)) {
    // The corners of a single tag are joined in their order to form its outline. Board corners
    // have no such outline and are drawn as dots below.
    if (point->tag.cornersOnBoard.empty()) {
      out << "<polygon points=\"";
      for (const cv::Point2f& corner : point->tag.corners) {
        const auto [x, y] = at(corner);
        out << x << "," << y << " ";
      }
      out << "\" class=\"corners\"/>";
    } else {
      // A board's corners, each a dot.
      for (const cv::Point2f& corner : point->tag.corners) {
        const auto [x, y] = at(corner);
        out << "<circle cx=\"" << x << "\" cy=\"" << y
            << "\" r=\"1.5\" fill=\"#00e5ff\"/>";
      }
    }
    const auto [px, py] = at(point->tag.tagPixel);
    const auto [rx, ry] = at(point->robotPixel);
    // The path moves 6 up and left of the robot's point, draws one diagonal, jumps back up 12 and
    // draws the other, so the cross is centred on the point, like the ring on the measured one.
    out << "<circle cx=\"" << px << "\" cy=\"" << py << "\" r=\"5\" "
        << "class=\"seen\"/>"
        << "<path d=\"M" << rx << " " << ry << "m-6,-6l12,12m0,-12l-12,12\" "
        << "class=\"placed\"/>";
    // A negative id means that the point has no tag number to show.
    if (point->id >= 0)
      out << "<text x=\"" << px << "\" y=\"" << py
          << "\" dx=\"7\" dy=\"-7\" font-size=\"13\" font-weight=\"bold\" "
             "fill=\"#00e5ff\" stroke=\"#000\" stroke-width=\"0.6\" "
             "paint-order=\"stroke\">"
          << point->id << "</text>";
  }
  out << "</svg></div><figcaption><b>" << html(baseName(image.path))
      << "</b> error " << shortly(image.error) << "<br>"
      << shortly(pixelDistance(image), 3) << " px apart"
      << (image.outlier ? " <span class=\"flag\">outlier</span>" : "");
  if (!image.tag.cornersOnBoard.empty())
    out << "<br>" << image.tag.corners.size() << " corners";
  // `image.points` is empty for an image measured as one tag or board, so these lines appear only
  // where the tags are listed one by one.
  for (const PointResult& point : image.points)
    out << "<br>tag " << point.id << ": error " << shortly(point.error);
  if (!image.leftOut.empty()) out << "<br>left out: " << html(image.leftOut);
  for (const std::string& warning : image.warnings)
    out << "<br><span class=\"warn\">&#9888; " << html(warning) << "</span>";
  out << "</figcaption></figure>\n";
}

// The class names here are the ones the writers put in their markup, so a rename has to be made in
// both places. The order matters as well: for a thumbnail both warned and an outlier, the two
// outline rules weigh the same, and the later one, for the outlier, wins. The 200 px of the crop
// apply to picture and overlay alike, which keeps the marks in place.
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
table{border-collapse:collapse;width:100%}table.cell{width:auto}table.cell th,table.cell td{text-align:left}th,td{padding:3px 8px;border-bottom:1px solid #ddd;text-align:right}
th:first-child,th:nth-child(2),th:last-child,td:first-child,td.status{text-align:left}tr.outlier td{background:#fdecea}
tr.skipped td{color:#777}.flag{color:#c62828;font-weight:bold}
.thumbs{display:flex;flex-wrap:wrap;gap:12px}
.thumb{margin:0;width:200px;break-inside:avoid}.thumb.warned .crop{outline:3px solid #ef6c00}.thumb.outlier .crop{outline:3px solid #c62828}
.warn{color:#b45309}td.warn{text-align:left;font-size:13px}.stats small{font-size:12px}
.crop{position:relative;width:200px;height:200px}.crop img,.crop svg{position:absolute;left:0;top:0;width:200px;height:200px}
.corners{fill:none;stroke:#00e5ff;stroke-width:1.5}
.seen{fill:none;stroke:#ffeb3b;stroke-width:2}.placed{stroke:#ff1744;stroke-width:2.5}
figcaption{font-size:13px}
.cause{font-weight:bold;color:#7a2e00}.pair{display:flex;flex-wrap:wrap;gap:12px}.pair figure{margin:0;flex:1 1 560px}
tr.significant td{background:#fff4e5}table.candidates td:nth-child(3),table.candidates td:nth-child(4),table.candidates td:nth-child(5){font-size:13px}
.key span{display:inline-block;margin-right:16px}
@media print{body{max-width:none;font-size:11pt}.verdict{background:none}section{break-inside:avoid-page}}
)";

// Which error measure the run uses, and why.
std::string measureSentence(const Summary& s, ErrorMeasure measure) {
  const std::string angles = shortly(s.minSightAngle, 2) + " to " +
                             shortly(s.maxSightAngle, 2) + " degrees";
  const std::string what = measure == ErrorMeasure::table
                               ? "on the table plane, as calibcheck does"
                           : measure == ErrorMeasure::sight
                               ? "across the line of sight at the tag"
                               : "as the 3-D distance of the two tag centres";
  // A measure set by hand is only stated. The reasons below describe the automatic choice and
  // would be wrong for it.
  if (!s.errorMeasureAuto)
    return "Errors are measured " + what + " (error_measure " +
           errorMeasureName(measure) + ").";
  if (measure == ErrorMeasure::table)
    return "Errors are measured " + what +
           ": every line of sight meets it "
           "at " +
           angles + ".";
  // This has to be tested before the last sentence, which blames the flat lines of sight and takes
  // for granted that the camera looks down on the table.
  if (!s.cameraAboveTable)
    return "The table plane is not below the camera and every tag, so "
           "errors are measured " +
           what + ".";
  return "Your camera looks across the cell (lines of sight " + angles +
         " above the table), so errors are measured " + what + ".";
}

// The document's head, up to the body.
void writeHead(std::ostream& out, const PageInfo& info) {
  // Leaves the body open: the caller writes the closing tags after its last section, as both page
  // writers do.
  out << "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
      << "<meta name=\"viewport\" content=\"width=device-width\">"
      << "<title>calibcheck report: " << html(info.folder) << "</title>"
      << "<style>" << kStyle << "</style></head><body>\n";
}

// The outliers, with the image names linked. Where the diagnosis found a
// cause, the images that still disagree with it put right are the ones to
// check; a convention slip disagrees everywhere, not in those images.
void writeOutliers(std::ostream& out, const Analysis& analysis) {
  const Diagnosis& d = analysis.diagnosis;
  // Joins the images picked by `flagged` into a list of links and passes over skipped ones, which
  // have no thumbnail to link to. The result is markup with the names already escaped, so it must
  // go to the stream without another call of `html`.
  const auto names = [&](const std::function<bool(size_t, size_t)>& flagged) {
    std::string text;
    size_t kept = 0;
    for (size_t i = 0; i < analysis.images.size(); ++i) {
      if (!analysis.images[i].kept()) continue;
      if (flagged(i, kept++))
        text += (text.empty() ? "" : ", ") + std::string("<a href=\"#") +
                anchor(i) + "\">" + html(baseName(analysis.images[i].path)) +
                "</a>";
    }
    return text;
  };
  const std::string asRead =
      names([&](size_t i, size_t) { return analysis.images[i].outlier; });
  // What the other images agree on: the camera's pose, or on the gripper
  // the tag's place.
  const std::string agreed =
      analysis.eyeInHand ? "the tag's place" : "the pose";
  // With no cause to put right, the outliers as read are the only ones there are, so the
  // comparison below is skipped.
  if (leadingCause(d) == nullptr) {
    if (!asRead.empty())
      out << "<p class=\"flag\">Outliers (they disagree with " << agreed
          << " the other images agree on; check their robot pose and image): "
          << asRead << "</p>";
    return;
  }
  const std::string afterFix =
      names([&](size_t i, size_t) { return outlierAfterCure(analysis, i); });
  // The list as read is shown only if it differs from the one afterwards; otherwise the same names
  // would stand twice, once as explained by the cause and once as not.
  if (!asRead.empty() && asRead != afterFix)
    out << "<p class=\"meta\">Outliers as read: " << asRead
        << " (they follow from the diagnosis's cause).</p>";
  if (!afterFix.empty())
    out << "<p class=\"flag\">With the diagnosis's causes put right these "
           "images still disagree with "
        << agreed << " the others agree on; check their robot pose and image: "
        << afterFix << "</p>";
}

// The verdict, the summary numbers and what the reader should know first.
void writeVerdict(std::ostream& out, const Analysis& analysis,
                  const PageInfo& info) {
  const Summary& s = analysis.summary;
  int above = 0;
  // True as well when there is no threshold, so both the class and the headline test
  // `hasThreshold` before they use it.
  const bool pass = passes(analysis, info, above);
  // A length on the page, with the run's unit.
  const auto length = [&](double value, int digits = 4) {
    // The result holds `&nbsp;` and an escaped unit, so it is markup. It and `error`, which builds
    // on it, must be written as they are: `html` would show the entity as text.
    return shortly(value, digits) + "&nbsp;" + html(info.unit);
  };
  // An error, in a metre run also in millimetres.
  const auto error = [&](double value) {
    return length(value) + html(inMillimetres(value, info.unit));
  };
  const char* verdictClass = !info.hasThreshold ? "none"
                             : pass             ? "pass"
                                                : "fail";
  out << "<header class=\"verdict " << verdictClass << "\"><h1>";
  const char* which = s.verdictFromLoo ? "leave-one-out " : "";
  if (!info.hasThreshold) {
    // The headline must quote the error the verdict is based on: the leave-one-out maximum when
    // the run is judged by it, the plain one otherwise.
    out << "No threshold given: maximal " << which << "error "
        << error(s.verdictFromLoo ? s.looMaxError : s.maxError);
  } else if (pass) {
    out << "PASS: every " << which << "error is at most "
        << error(info.threshold);
  } else {
    out << "FAIL: " << above << " of " << s.kept << " images above "
        << error(info.threshold) << (s.verdictFromLoo ? " leave-one-out" : "");
  }
  out << "</h1>";
  if (s.verdictFromLoo)
    out << "<p class=\"meta\">With fewer than " << kLooVerdictImages
        << " images the solve absorbs part of the robot's noise, so each "
           "image is judged by its error against the pose solved without it "
           "(its leave-one-out error); against the pose of every image the "
           "largest is "
        << error(s.maxError) << ".</p>";
  // Cautions that follow from another finding are held back here. They come after the diagnosis
  // sentence below, and only if there is a leading cause they can follow from.
  for (const Caution& caution : analysis.cautions)
    if (!caution.followsFrom)
      out << "<p class=\"warn caution\"><b>Caution</b> ("
          << cautionName(caution.kind) << "): " << html(cautionText(caution))
          << "</p>";
  out << "<div class=\"stats\">";
  const auto stat = [&](const std::string& name, const std::string& value) {
    out << "<div><b>" << value << "</b>" << name << "</div>";
  };
  stat("kept", std::to_string(s.kept));
  stat("skipped", std::to_string(s.skipped));
  stat("max error", error(s.maxError));
  stat("RMS error", error(s.rmsError));
  stat("median error", error(s.medianError));
  stat("p95 error", error(s.p95Error));
  // Where a cause was found, the outliers that matter are those left with it
  // put right (writeOutliers names them).
  const std::string afterFix =
      leadingCause(analysis.diagnosis) != nullptr
          ? " <small>" + std::to_string(outliersAfterCure(analysis)) +
                " after the fix</small>"
          : "";
  stat("outliers", std::to_string(s.outliers) + afterFix);
  stat("warnings", std::to_string(s.warnings) + " <small>on " +
                       std::to_string(s.imagesWithWarnings) +
                       " images</small>");
  out << "</div><p class=\"meta\">";
  if (analysis.eyeInHand) {
    // The camera moves with the gripper; the tag is what stands still.
    const std::vector<int>& ids = analysis.tagPlaceIds;
    // With no list of tag ids there is still one place to write, the single tag's, so the loop
    // runs at least once.
    const size_t places = std::max<size_t>(1, ids.size());
    out << "The camera rides the gripper; "
        << (ids.empty() ? "the tag's centre lies at "
                        : "the tags' centres lie at ");
    for (size_t p = 0; p < places; ++p) {
      const cv::Vec3d& x = analysis.tag.placeInWorld(static_cast<int>(p));
      // The height is told as a positive length with a word for the side: a tag at z = 120 over a
      // table at 100 reads 20 above. World coordinates are mentioned at the first place only, to
      // keep a list of several tags short.
      out << (p == 0 ? "" : "; ") << "(" << shortly(x[0], 6) << ", "
          << shortly(x[1], 6) << ", " << shortly(x[2], 6) << ")&nbsp;"
          << html(info.unit)
          << (ids.empty() ? "" : " (tag " + std::to_string(ids[p]) + ")")
          << (p == 0 ? " in world coordinates, " : ", ")
          << html(humanLength(std::abs(x[2] - info.tableHeight), info.unit))
          << (x[2] >= info.tableHeight ? " above" : " below")
          << " the table plane";
    }
    out << ".";
  } else {
    const cv::Vec3d& c = analysis.pose.centreInWorld();
    out << "Camera at (" << shortly(c[0], 6) << ", " << shortly(c[1], 6) << ", "
        << shortly(c[2], 6) << ")&nbsp;" << html(info.unit)
        << " in world coordinates, "
        << length(analysis.pose.heightAboveTable(), 6) << " above the table.";
  }
  out << " Lengths are in " << html(info.unit)
      << ", the robot positions' unit.</p>"
      << (analysis.hasGiven ? "<p class=\"meta\">" +
                                  html(givenSentence(analysis, info)) + "</p>"
                            : std::string())
      << "<p class=\"meta\">" << html(measureSentence(s, analysis.measure))
      << "</p>"
      << "<p class=\"meta\">Folder <b>" << html(info.folder) << "</b>, "
      << html(info.date) << ", OpenCV " << html(info.opencv) << ".</p>";
  writeOutliers(out, analysis);
  // A negative `tagId` means that no marker was chosen. The advice is given only then and only if
  // there is a marker to suggest; a choice already made is reported with its source instead.
  if (info.tagId < 0 && info.suggestedTagId >= 0) {
    out << "<p class=\"warn\">Some images show more than one marker, and "
           "calibcheck measures whichever the detector reports first. If "
           "marker "
        << info.suggestedTagId << " is the tag, run again with <code>--tag-id "
        << info.suggestedTagId << "</code> to measure only it.</p>";
  } else if (info.tagId >= 0) {
    out << "<p class=\"meta\">Only marker " << info.tagId
        << " was measured as the tag ("
        << (info.tagIdFromRig ? "the rig's <code>tag_id</code>"
                              : "<code>--tag-id</code>")
        << ").</p>";
  }
  // The link leads to the id that `writeDiagnosis` puts on its section, so the two have to stay
  // the same.
  if (leadingCause(analysis.diagnosis) != nullptr) {
    out << "<p class=\"cause\"><a href=\"#diagnosis\">Diagnosis</a>: "
        << html(diagnosisSentence(analysis, info)) << "</p>";
    for (const Caution& caution : analysis.cautions)
      if (caution.followsFrom)
        out << "<p class=\"meta caution\">"
            << html(followingCautionLine(caution)) << "</p>";
  }
  if (!analysis.undecided.empty())
    out << "<p class=\"cause\"><a href=\"#diagnosis\">Diagnosis</a>: "
        << html(undecidedSentence(analysis)) << "</p>";
  out << "</header>\n";
}

// A skipped image as the camera saw it, with the markers found in it.
void writeSceneThumbnail(std::ostream& out, const ImageResult& image) {
  // Writes nothing when there is no picture, so callers need not check first, except for a line
  // break they want to put before it.
  if (image.sceneThumbnail.empty()) return;
  out << "<img class=\"seen\" alt=\"what the camera saw in " << html(image.path)
      << "\" width=\"" << image.sceneThumbnailSize.width << "\" height=\""
      << image.sceneThumbnailSize.height << "\" src=\"data:image/jpeg;base64,"
      << base64(image.sceneThumbnail) << "\">";
}

// One row per listed image.
// What a kept image's status adds: a board's corner count, or the tags
// seen.
std::string keptDetail(const ImageResult& image) {
  // A board is described by its corners and the ids are left out. Otherwise the result may read ",
  // tags 3, 7; left out: ...", with the leading comma because it follows the word "kept". It is
  // plain text, which `writeImageTable` escapes.
  if (!image.tag.cornersOnBoard.empty())
    return ", " + std::to_string(image.tag.corners.size()) + " corners";
  std::string ids;
  for (const PointResult& point : image.points)
    ids += (ids.empty() ? "" : ", ") + std::to_string(point.id);
  if (image.points.empty()) return "";
  return (image.points.size() == 1 ? ", tag " : ", tags ") + ids +
         (image.leftOut.empty() ? "" : "; left out: " + image.leftOut);
}

void writeImageTable(std::ostream& out, const Analysis& analysis) {
  out << "<section><h2>Images</h2><table><thead><tr><th>image</th>"
         "<th>status</th><th>error</th><th>leave-one-out</th><th "
         "title=\"the robot's tag centre from the camera's line of sight\">off "
         "the sight</th><th title=\"measured minus robot distance along the "
         "line of sight\">depth</th><th title=\"3-D distance of the two tag "
         "centres\">3-D</th><th title=\"the line of sight below the "
         "horizontal\">angle</th><th>pixels apart</th><th>flag</th>"
         "<th>warnings</th></tr></thead><tbody>\n";
  for (size_t i = 0; i < analysis.images.size(); ++i) {
    const ImageResult& image = analysis.images[i];
    // A skipped row must fill the same eleven columns as a kept one: name and status, eight empty
    // cells, then the last cell, which holds the picture of the scene in place of warnings. A new
    // column needs a cell in both kinds of row and in the head.
    if (!image.kept()) {
      out << "<tr class=\"skipped\"><td>" << html(image.path)
          << "</td><td class=\"status\">skipped: " << html(statusText(image))
          << "</td><td></td><td></td><td></td><td></td><td></td><td></td>"
             "<td></td><td></td><td class=\"warn\">";
      writeSceneThumbnail(out, image);
      out << "</td></tr>\n";
      continue;
    }
    // The name links to the thumbnail that `writeThumbnails` draws under the same index. Skipped
    // rows have no link, since no thumbnail is written for them.
    out << "<tr" << (image.outlier ? " class=\"outlier\"" : "")
        << "><td><a href=\"#" << anchor(i) << "\">" << html(image.path)
        << "</a></td><td class=\"status\">kept" << html(keptDetail(image))
        << "</td><td>" << shortly(image.error) << "</td><td>"
        << (image.hasLooError ? shortly(image.looError) : "") << "</td><td>"
        << shortly(image.atTag.sightError) << "</td><td>"
        << shortly(image.atTag.depthError) << "</td><td>"
        << shortly(image.atTag.tagError) << "</td><td>"
        << shortly(image.atTag.sightAngle, 3) << "&deg;</td><td>"
        << shortly(pixelDistance(image), 3) << "</td><td>"
        << (image.outlier ? "<span class=\"flag\">outlier</span>" : "")
        << "</td><td class=\"warn\">";
    for (const std::string& warning : image.warnings)
      out << "<div>" << html(warning) << "</div>";
    out << "</td></tr>\n";
  }
  out << "</tbody></table></section>\n";
}

// The rig and the files read.
void writeCellTable(std::ostream& out, const PageInfo& info) {
  out << "<section><h2>Cell</h2><table class=\"cell\"><tbody>";
  for (const auto& [name, value] : info.cell)
    out << "<tr><th>" << html(name) << "</th><td>" << html(value)
        << "</td></tr>";
  out << "</tbody></table></section>\n";
}

void writeThumbnails(std::ostream& out, const Analysis& analysis) {
  // One image with board corners is enough to choose the board wording for the whole section. The
  // colours in the key are darker shades of those drawn on the crops, as these must be read on a
  // white page.
  const bool board = std::any_of(analysis.images.begin(), analysis.images.end(),
                                 [](const ImageResult& image) {
                                   return !image.tag.cornersOnBoard.empty();
                                 });
  if (board) {
    out << "<section><h2>Boards as the camera saw them</h2><p "
           "class=\"key\"><span style=\"color:#00a5bf\">dots: detected "
           "corners</span><span style=\"color:#b8a000\">ring: measured "
           "reference point (pixel)</span><span style=\"color:#ff1744\">cross: "
           "robot-placed reference point (robotPixel)</span></p><div "
           "class=\"thumbs\">\n";
  } else {
    out << "<section><h2>Tags as the camera saw them</h2><p "
           "class=\"key\"><span style=\"color:#00a5bf\">outline: detected "
           "corners</span><span style=\"color:#b8a000\">ring: measured centre "
           "(pixel)</span><span style=\"color:#ff1744\">cross: robot-placed "
           "centre (robotPixel)</span></p><div class=\"thumbs\">\n";
  }
  for (size_t i = 0; i < analysis.images.size(); ++i) {
    // Passes the position in the full list, not a count of the pictures written, because `anchor`
    // builds the link target from it.
    if (analysis.images[i].kept()) writeThumbnail(out, analysis.images[i], i);
  }
  out << "</div></section>\n";
}

}  // namespace

void writeRefusalPage(std::ostream& out, const Analysis& analysis,
                      const PageInfo& info, const std::string& refusal) {
  // This page draws on the image list and the page information only. The pose, the summary and the
  // maps are left out, as there is no solution to take them from.
  writeHead(out, info);
  out << "<header class=\"verdict fail\"><h1>No check: the camera pose "
         "cannot be solved</h1><p class=\"flag\">"
      << html(refusal) << "</p><p class=\"meta\">Folder <b>"
      << html(info.folder) << "</b>, " << html(info.date) << ", OpenCV "
      << html(info.opencv) << ".</p></header>\n";
  out << "<section><h2>Images</h2><table><thead><tr><th>image</th>"
         "<th>status</th><th>markers seen</th></tr></thead><tbody>\n";
  for (const ImageResult& image : analysis.images) {
    out << "<tr" << (image.kept() ? "" : " class=\"skipped\"") << "><td>"
        << html(image.path) << "</td><td class=\"status\">"
        << (image.kept() ? "kept" : "skipped: " + html(statusText(image)))
        << "</td><td>";
    // The markers seen are listed for kept and skipped images alike, which helps to find out why
    // too few could be used.
    for (size_t k = 0; k < image.markerIds.size(); ++k)
      out << (k ? ", " : "") << image.markerIds[k];
    if (!image.sceneThumbnail.empty()) out << "<br>";
    writeSceneThumbnail(out, image);
    out << "</td></tr>\n";
  }
  out << "</tbody></table></section>\n";
  writeCellTable(out, info);
  if (info.recording)
    writeRecordingSection(out, *info.recording, info.recordingOptions);
  // The heading and the key of the thumbnails would stand over nothing if no image was kept, so
  // the section is written only when there is one.
  if (std::any_of(analysis.images.begin(), analysis.images.end(),
                  [](const ImageResult& image) { return image.kept(); }))
    writeThumbnails(out, analysis);
  out << "</body></html>\n";
}

// Holds the whole page in memory, embedded pictures included; a caller that already has a stream
// can use `writeHtml` directly.
std::string toHtml(const Analysis& analysis, const PageInfo& info) {
  std::ostringstream out;
  writeHtml(out, analysis, info);
  return out.str();
}

void writeHtml(std::ostream& out, const Analysis& analysis,
               const PageInfo& info) {
  writeHead(out, info);
  writeVerdict(out, analysis, info);
  const Summary& s = analysis.summary;
  // The error drawn in full red. Without a threshold it is the 95th percentile or half the
  // maximum, whichever is larger: with 1.2 and 3 it is 1.5. One extreme error can thus raise the
  // level, but not so far that it alone turns red.
  const double reference = info.hasThreshold
                               ? info.threshold
                               : std::max(s.p95Error, s.maxError * 0.5);
  // A run measured at the tag draws the disagreement as the camera sees it:
  // the table plane it cannot see would magnify it.
  if (analysis.measure == ErrorMeasure::table && analysis.eyeInHand) {
    // Each of the three branches opens a section with its own heading; the closing tag after them
    // serves them all.
    out << "<section><h2>Where each image puts the tag</h2>";
    writeTagScatter(out, arrowsOf(analysis.images), tagCentreOf(analysis),
                    reference, info.unit, showsSeveralTags(analysis.images));
  } else if (analysis.measure == ErrorMeasure::table) {
    out << "<section><h2>Table-plane map</h2>";
    writeMap(out, arrowsOf(analysis.images), s.medianError, reference,
             MapFrame{false, info.unit}, info.unit);
  } else {
    const std::vector<MapArrow> arrows = imageArrowsOf(analysis.images);
    out << "<section><h2>Image map</h2>";
    // The typical length is taken from the pixel arrows themselves, because the summary's median
    // error is in the run's unit and would give a meaningless factor for positions in px.
    writeMap(out, arrows, medianLength(arrows), reference, MapFrame{true, "px"},
             info.unit);
  }
  out << "</section>\n";
  // The diagnosis gets the same `reference` as the main map, so its maps are coloured alike.
  if (analysis.diagnosed) writeDiagnosis(out, analysis, info, reference);
  writeSensitivity(out, analysis, info);
  writeCoverage(out, analysis.coverage, info);
  out << "<section><h2>Error per image</h2>";
  writeErrorChart(out, analysis, info);
  out << "</section>\n";
  writeImageTable(out, analysis);
  writeCellTable(out, info);
  if (info.recording)
    writeRecordingSection(out, *info.recording, info.recordingOptions);
  writeThumbnails(out, analysis);
  out << "</body></html>\n";
}
