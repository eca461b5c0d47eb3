// What makes a rendered capture look like a robot cell: table surfaces and
// clutter, uneven light, motion blur and a finger over the tag. All images
// are single-channel float grey levels (0 to 255); every effect draws from
// the RNG it is given, so a scene follows from its seed.
#pragma once

#include <opencv2/aruco.hpp>
#include <opencv2/core.hpp>
#include <string>

// Table grey level of a flat background.
constexpr double kTableGrey = 90;

// "flat": the table grey. "texture": a table surface with grain and stains.
// "clutter": the texture with random shapes, strokes like printed text and
// dark squares that look like markers but decode as none of `dictionary`.
// False for an unknown kind.
bool makeBackground(const std::string& kind, cv::Size size,
                    const cv::aruco::Dictionary& dictionary, cv::RNG& rng,
                    cv::Mat& background);

// Multiplies `image` by a linear light gradient (brightness changes by
// `gradient` times the mean across the image, in a random direction) and a
// vignette (corners darker by `vignette` times their brightness).
void applyLight(cv::Mat& image, double gradient, double vignette, cv::RNG& rng);

// A linear blur `length` px long in a random direction.
void applyMotionBlur(cv::Mat& image, double length, cv::RNG& rng);

// Paints a finger-like grey shape onto `plate` (a marker of `markerSide` px
// inside a white quiet zone, `plate` px square) across a random edge, until
// it covers `fraction` of the quiet zone's area. Above about 0.25 it
// touches the black border.
void paintOccluder(cv::Mat& plate, int markerSide, double fraction,
                   cv::RNG& rng);
