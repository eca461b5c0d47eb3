// An image's size read from its file header, before anything is decoded:
// a small file can declare an image of billions of pixels.
#pragma once

#include <cstdint>
#include <istream>
#include <opencv2/core.hpp>
#include <ostream>
#include <string>

// A size as a header declares it, px: PNG's and TIFF's sides reach 2^32 - 1,
// beyond an int.
struct DeclaredSize {
  uint64_t width = 0, height = 0;
  double pixels() const {
    return static_cast<double>(width) * static_cast<double>(height);
  }
};
bool operator==(const DeclaredSize& a, const DeclaredSize& b);
bool operator==(const DeclaredSize& a, const cv::Size& b);
std::ostream& operator<<(std::ostream& out, const DeclaredSize& size);

// The width and height that the header of the image file at `path`
// declares, for every format OpenCV's readers may decode: PNG, JPEG, BMP
// (Windows and OS/2 headers), PNM and PFM, TIFF, WebP, JPEG 2000 (JP2 and
// raw codestreams), OpenEXR, Radiance HDR, Sun raster and GIF. False for a
// path that is not a regular file (a FIFO is never opened), for any other
// format and for a header too short or malformed to say: such a file is
// not to be decoded, since nothing bounds what it would take. Each header
// is read as the decoder OpenCV links reads it (libjpeg's marker search,
// libtiff's first-of-twice tags, OpenCV's PNM and RGBE parsers); a TIFF
// tile or strip larger than the image counts at its own size, since OpenCV
// decodes through a buffer of one.
bool readImageSize(const std::string& path, DeclaredSize& size);
// The same of an encoded image in memory (a bag's compressed image).
bool readImageSize(const uint8_t* data, size_t bytes, DeclaredSize& size);
// The same of a stream positioned at the image's first byte.
bool readImageSize(std::istream& in, DeclaredSize& size);
