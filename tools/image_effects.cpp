/*
 * Builds table backgrounds and alters rendered images and marker plates in place, working on
 * CV_32F grey levels. makeBackground starts from flat grey and, depending on the kind, layers
 * texture and then clutter on it. paintOccluder changes a plate before it is rendered, while
 * renderImage applies applyLight and then applyMotionBlur to the rendered image. The functions
 * share no state but the caller's RNG, so adding, removing or reordering a draw changes whatever
 * is drawn later from the same seed. Values may leave 0 to 255 here; renderImage's conversion to 8
 * bits saturates them.
 */
#include "tools/image_effects.h"

#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>
#include <vector>

namespace {

// Smooth random field of about `cell` px features, zero mean, unit range.
cv::Mat smoothNoise(cv::Size size, int cell, cv::RNG& rng) {
  // One random value per cell plus two spare, so that an image smaller than a cell still has
  // values to interpolate: 960 rows with cell 60 give 18.
  cv::Mat coarse(std::max(2, size.height / cell + 2),
                 std::max(2, size.width / cell + 2), CV_32F);
  rng.fill(coarse, cv::RNG::UNIFORM, -0.5, 0.5);
  cv::Mat field;
  // Cubic interpolation can overshoot the drawn values a little, so 0.5 either way is not a strict
  // bound.
  cv::resize(coarse, field, size, 0, 0, cv::INTER_CUBIC);
  return field;
}

void addTexture(cv::Mat& image, cv::RNG& rng) {
  // Wood-like grain: long features along x, plus fine speckle.
  cv::Mat grain = smoothNoise(cv::Size(image.cols / 8 + 1, image.rows), 6, rng);
  // The grain has 6 px features at an eighth of the width; stretching x alone makes them about 48
  // px long and leaves them 6 px high.
  cv::resize(grain, grain, image.size(), 0, 0, cv::INTER_LINEAR);
  image += 18 * grain + 10 * smoothNoise(image.size(), 60, rng);
  cv::Mat speckle(image.size(), CV_32F);
  rng.fill(speckle, cv::RNG::NORMAL, 0, 3);
  image += speckle;
  // Stains: soft darker and lighter blotches.
  const int stains = rng.uniform(3, 8);
  for (int s = 0; s < stains; ++s) {
    cv::Mat blot = cv::Mat::zeros(image.size(), CV_32F);
    const cv::Point centre(rng.uniform(0, image.cols),
                           rng.uniform(0, image.rows));
    const int radius = rng.uniform(image.cols / 40 + 2, image.cols / 10 + 3);
    cv::ellipse(blot, centre, cv::Size(radius, radius * 2 / 3),
                rng.uniform(0, 180), 0, 360, cv::Scalar(1), cv::FILLED);
    // Sigma grows with the stain, so its outline stays soft at any size: radius 60 gives sigma 21.
    cv::GaussianBlur(blot, blot, cv::Size(0, 0), radius / 3.0 + 1);
    image += rng.uniform(-25.0, 15.0) * blot;
  }
}

// A square of `side` px: black border and random inner bits that no marker
// of `dictionary` decodes to, at any rotation.
cv::Mat fakeMarker(const cv::aruco::Dictionary& dictionary, int side,
                   cv::RNG& rng) {
  const int n = dictionary.markerSize;
  cv::Mat bits(n, n, CV_8U);
  for (int attempt = 0; attempt < 1000; ++attempt) {
    for (int r = 0; r < n; ++r)
      for (int c = 0; c < n; ++c) bits.at<uchar>(r, c) = rng.uniform(0, 2);
    int id = 0, rotation = 0;
    // 0.9 is the share of the dictionary's correctable bits a match may use; a pattern that close
    // to a marker is drawn again.
    if (!const_cast<cv::aruco::Dictionary&>(dictionary)
             .identify(bits, id, rotation, 0.9))
      break;
  }
  // One black cell all round: 4 x 4 bits sit in the middle of a 6 x 6 grid.
  cv::Mat cells(n + 2, n + 2, CV_8U, cv::Scalar(0));
  bits.copyTo(cells(cv::Rect(1, 1, n, n)));
  cv::Mat square;
  cv::resize(cells * 255, square, cv::Size(side, side), 0, 0,
             cv::INTER_NEAREST);
  square.convertTo(square, CV_32F);
  return square;
}

void addClutter(cv::Mat& image, const cv::aruco::Dictionary& dictionary,
                cv::RNG& rng) {
  const int w = image.cols, h = image.rows;
  const int shapes = rng.uniform(6, 14);
  for (int s = 0; s < shapes; ++s) {
    const cv::Scalar grey(rng.uniform(20, 230));
    const cv::Point at(rng.uniform(0, w), rng.uniform(0, h));
    const int size = rng.uniform(w / 60 + 2, w / 12 + 3);
    switch (rng.uniform(0, 3)) {
      case 0:
        cv::circle(image, at, size, grey, cv::FILLED, cv::LINE_AA);
        break;
      case 1:
        cv::rectangle(image, at, at + cv::Point(size * 2, size), grey,
                      cv::FILLED, cv::LINE_AA);
        break;
      default:
        cv::line(image, at, at + cv::Point(rng.uniform(-size, size) * 3, size),
                 grey, rng.uniform(2, 6), cv::LINE_AA);
    }
  }
  // Lines of "print": random letters in Hershey fonts.
  const int lines = rng.uniform(3, 7);
  for (int l = 0; l < lines; ++l) {
    std::string text;
    const int letters = rng.uniform(8, 24);
    // The draw is 0 about once in six, which puts a space and breaks the line into words.
    for (int k = 0; k < letters; ++k)
      text +=
          rng.uniform(0, 6) ? static_cast<char>('a' + rng.uniform(0, 26)) : ' ';
    cv::putText(image, text, cv::Point(rng.uniform(0, w), rng.uniform(0, h)),
                cv::FONT_HERSHEY_SIMPLEX, w / 1600.0 + rng.uniform(0.0, 0.4),
                cv::Scalar(rng.uniform(10, 60)), 1, cv::LINE_AA);
  }
  const int fakes = rng.uniform(1, 4);
  for (int f = 0; f < fakes; ++f) {
    const int side = rng.uniform(w / 40 + 8, w / 16 + 9);
    const cv::Rect at(rng.uniform(0, std::max(1, w - side)),
                      rng.uniform(0, std::max(1, h - side)), side, side);
    fakeMarker(dictionary, side, rng).copyTo(image(at & cv::Rect(0, 0, w, h)));
  }
}

}  // namespace

bool makeBackground(const std::string& kind, cv::Size size,
                    const cv::aruco::Dictionary& dictionary, cv::RNG& rng,
                    cv::Mat& background) {
  // Set before the kind is checked, so an unknown kind returns false but still leaves a flat
  // table; neither case draws from the RNG.
  background = cv::Mat(size, CV_32F, cv::Scalar(kTableGrey));
  if (kind == "flat") return true;
  if (kind != "texture" && kind != "clutter") return false;
  addTexture(background, rng);
  if (kind == "clutter") addClutter(background, dictionary, rng);
  return true;
}

void applyLight(cv::Mat& image, double gradient, double vignette,
                cv::RNG& rng) {
  // Returns before the angle is drawn, so a scene without light effects uses up no random number
  // here.
  if (gradient <= 0 && vignette <= 0) return;
  const double angle = rng.uniform(0.0, 2 * M_PI);
  const double dx = std::cos(angle), dy = std::sin(angle);
  const double cx = (image.cols - 1) / 2.0, cy = (image.rows - 1) / 2.0;
  // Half the image's extent along the gradient's direction, which keeps the ramp within 1 ±
  // gradient / 2 whatever the angle: gradient 0.4 runs from about 0.8 to 1.2.
  const double half =
      0.5 * (std::abs(dx) * image.cols + std::abs(dy) * image.rows);
  const double corner2 = cx * cx + cy * cy;
  for (int r = 0; r < image.rows; ++r) {
    float* row = image.ptr<float>(r);
    for (int c = 0; c < image.cols; ++c) {
      const double x = c - cx, y = r - cy;
      const double ramp = 1 + gradient * 0.5 * (x * dx + y * dy) / half;
      const double fall = 1 - vignette * (x * x + y * y) / corner2;
      row[c] = static_cast<float>(row[c] * ramp * std::max(fall, 0.0));
    }
  }
}

void applyMotionBlur(cv::Mat& image, double length, cv::RNG& rng) {
  if (length <= 0) return;
  // Odd, so the kernel has a centre pixel, and with room around the line: length 5 gives side 9.
  const int side = 2 * static_cast<int>(std::ceil(length / 2)) + 3;
  cv::Mat kernel = cv::Mat::zeros(side * 8, side * 8, CV_32F);
  const double angle = rng.uniform(0.0, M_PI);
  const cv::Point2d centre(side * 4.0, side * 4.0);
  const cv::Point2d half(std::cos(angle) * length * 4,
                         std::sin(angle) * length * 4);
  // Drawn 8 times finer, then averaged down: a line of sub-pixel length.
  cv::line(kernel, centre - half, centre + half, cv::Scalar(1), 8, cv::LINE_AA);
  cv::resize(kernel, kernel, cv::Size(side, side), 0, 0, cv::INTER_AREA);
  // Weights that sum to 1 keep the image's mean brightness.
  kernel /= cv::sum(kernel)[0];
  cv::filter2D(image, image, -1, kernel, cv::Point(-1, -1), 0,
               cv::BORDER_REPLICATE);
}

void paintOccluder(cv::Mat& plate, int markerSide, double fraction,
                   cv::RNG& rng) {
  if (fraction <= 0) return;
  const int side = plate.cols;
  const int quiet = (side - markerSide) / 2;
  // A finger lies across one edge of the plate: an ellipse centred on that
  // edge, four times longer along it than deep. It grows until it covers
  // `fraction` of the quiet zone; up to about a quarter it stays in the
  // white, beyond that it reaches over the black border.
  const double along = rng.uniform(0.35, 0.65) * side;
  const int edge = rng.uniform(0, 4);
  // Depth of the 4:1 ellipse that passes through a pixel: 40 px along the edge or 10 px into the
  // plate both give 10.
  const auto reach = [&](int r, int c) {
    double a = 0, d = 0;  // along the edge, and into the plate
    switch (edge) {
      case 0:
        a = c - along;
        d = r;
        break;
      case 1:
        a = c - along;
        d = side - 1 - r;
        break;
      case 2:
        a = r - along;
        d = c;
        break;
      default:
        a = r - along;
        d = side - 1 - c;
        break;
    }
    return std::hypot(a / 4, d);
  };
  std::vector<float> reaches;
  for (int r = 0; r < side; ++r) {
    for (int c = 0; c < side; ++c) {
      const bool inQuiet =
          r < quiet || c < quiet || r >= side - quiet || c >= side - quiet;
      if (inQuiet) reaches.push_back(static_cast<float>(reach(r, c)));
    }
  }
  // Index of the quantile that covers the wanted share; needs a plate with a quiet zone. A plate
  // of 800 px around a 600 px marker has 280000 quiet pixels, so fraction 0.1 gives index 28000.
  const size_t count = std::min(reaches.size() - 1,
                                static_cast<size_t>(fraction * reaches.size()));
  // Puts the value of that rank in place without a full sort; its reach becomes the finger's
  // limit.
  std::nth_element(reaches.begin(), reaches.begin() + count, reaches.end());
  const double limit = reaches[count];
  // Skin-like grey, darker towards its rim.
  for (int r = 0; r < side; ++r) {
    float* row = plate.ptr<float>(r);
    for (int c = 0; c < side; ++c) {
      const double d = reach(r, c);
      // The limit comes from quiet pixels alone but applies to the whole plate, so a large finger
      // also covers marker cells. Grey falls from 180 at the edge to 135 at the rim.
      if (d <= limit) row[c] = static_cast<float>(180 - 45 * d / limit);
    }
  }
}
